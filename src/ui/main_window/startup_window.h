#pragma once
// The visible part of start-up: the splash, then the update check and the
// main window. Split from the entry point so that the start-up can be timed
// by the benchmarks exactly as the program runs it.

#include <QPointer>
#include <functional>

class VYRNCalculator;

namespace startup_window {

constexpr int kSplashMs = 2000;

// What must exist before the application object: the high-DPI attributes,
// the per-user paths, the log, and the hooks of the differential analysis
// and of the LAN widgets.
void prepare_shell();

// Shows the splash and, splash_ms later (never earlier), asks for updates
// and opens the main window (shown, centred, the splash closed). The window
// and the differential figures are set up while the splash is up.
// on_splash_end, when given, runs as the splash's time is up; on_shown once
// the window has been shown. Needs the application object; returns at once,
// the splash's time counting from then, and the event loop does the rest.
void show_splash_then_main_window(int splash_ms = kSplashMs,
                                  std::function<void(VYRNCalculator*)> on_shown = {},
                                  std::function<void()> on_splash_end = {});

}  // namespace startup_window
