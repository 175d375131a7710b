// Timing of the program's start-up as a whole process: from the start to
// the main window shown, less the time the splash really stayed (at most
// its 2000 ms): a splash that ended early does not count as speed, one that
// ended late (the GUI thread busy) counts as start-up.
#include "bench_children.h"
#include "bench_clock.h"
#include "ui/main_window/calculator.h"
#include "core/startup.h"
#include "ui/main_window/startup_window.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

void BM_StartupBeyondSplash(benchmark::State& state)
{
    // A client installation that has started once already (database and
    // settings in place), as a practitioner starts it every day.
    QTemporaryDir home;
    const std::vector<std::string> env{"HOME=" + home.path().toStdString(), "QT_QPA_PLATFORM=offscreen",
                                       "CALCULATOR_MODE=client"};
    if (!bench_clock::run_self({"--child=startup"}, env).ok) state.SkipWithError("start-up failed");
    double cpu = 0, early = 0;
    for (auto _ : state) {
        const auto run = bench_clock::run_self({"--child=startup"}, env);
        // The program writes its own lines too; the child's is the last "shown" one.
        const size_t at = run.output.rfind("shown ");
        std::istringstream reply(at == std::string::npos ? std::string() : run.output.substr(at + 6));
        double shown_ms = 0, shown_cpu_ms = 0, splash_from_ms = 0, splash_to_ms = 0;
        if (!run.ok || !(reply >> shown_ms >> shown_cpu_ms >> splash_from_ms >> splash_to_ms)) {
            state.SkipWithError("start-up failed");
            break;
        }
        const double splash_ms = std::min<double>(splash_to_ms - splash_from_ms, startup_window::kSplashMs);
        state.SetIterationTime((shown_ms - run.started_ms - splash_ms) / 1e3);
        early += startup_window::kSplashMs - splash_ms;
        cpu += shown_cpu_ms;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["splash_early_ms"] = benchmark::Counter(early, benchmark::Counter::kAvgIterations);
}

}  // namespace

// Each start takes the splash's two seconds: a few iterations are enough.
BENCHMARK(BM_StartupBeyondSplash)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int bench_children::startup(int argc, char** argv)
{
    // The steps of the program's main() for a forced client, up to the
    // window shown and painted once. Prints when the window was shown, the
    // processor time then, and when the splash's time started and ended.
    startup_window::prepare_shell();
    if (!startup::resolve_configuration("client", "localhost").config) return 1;
    QApplication app(argc, argv);
    double splash_from = 0, splash_to = 0;
    startup_window::show_splash_then_main_window(
        startup_window::kSplashMs,
        [&app, &splash_from, &splash_to](VYRNCalculator* window) {
            if (!window) return app.exit(1);
            QApplication::processEvents();
            std::printf("shown %.3f %.3f %.3f %.3f\n", bench_clock::monotonic_ms(), bench_clock::process_cpu_ms(),
                        splash_from, splash_to);
            std::fflush(stdout);
            QTimer::singleShot(0, &app, [&app] { app.exit(0); });
        },
        [&splash_to] { splash_to = bench_clock::monotonic_ms(); });
    splash_from = bench_clock::monotonic_ms();  // the splash's time counts from the call's return
    return app.exec();
}
