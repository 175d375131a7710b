#pragma once
// What pressing Zozorivov computes: selects the eyes, refuses a K steep
// below K flat, runs each eye's lens formula and internal astigmatism,
// writes the classic result page and stores each eye's LensResult (with the
// inputs it came from) in the main window.

#include <QString>
#include <QVariantMap>
#include <optional>

class VYRNCalculator;

namespace calcul_handler {

// Runs the calculation on the window. Returns false when it was refused
// (no usable eye, K steep below K flat, unreadable K, no eye computed): the
// refusal has been shown in a warning box and the stored results are
// unchanged. True when at least one eye has a new result; an eye that was
// not computed then holds no result (nothing) and no internal astigmatism.
bool handle_calculate(VYRNCalculator& window);

// Titles and astigmatism chips of the result cards, inline value labels and
// the success tooltip, then the fluorescein pictures of the stored results.
// Results are the records as the formula returned them;
// nothing or empty for an eye without a result.
bool update_result_display(VYRNCalculator& window, const std::optional<QVariantMap>& od_results,
                           const std::optional<QVariantMap>& os_results, double cyl_od, int axis_od, double cyl_os,
                           int axis_os);

}  // namespace calcul_handler
