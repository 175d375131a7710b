#pragma once
// What pressing Zozorivov computes: selects the eyes, refuses a K steep
// below K flat, runs each eye's lens formula and internal astigmatism,
// writes the classic result page and stores each eye's LensResult (with the
// inputs it came from) in the fitting session.

#include "logic/fitting_view.h"

#include <QString>
#include <optional>

namespace calcul_handler {

// Runs the calculation on the window's fields. Returns false when it was
// refused (no usable eye, K steep below K flat, unreadable K, no eye
// computed): the refusal has been shown in a warning box and the session is
// unchanged. True when at least one eye has a new lens; an eye that was not
// computed then holds no lens, no inputs and no internal astigmatism.
bool handle_calculate(FittingView& view);

// Titles and astigmatism chips of the result cards, inline value labels and
// the success tooltip, then the fluorescein pictures of the session's
// lenses. The lenses are as the formula returned them; nothing for an eye
// without one.
bool update_result_display(FittingView& view, const std::optional<calculation_engine::LensResult>& od_results,
                           const std::optional<calculation_engine::LensResult>& os_results, double cyl_od, int axis_od,
                           double cyl_os, int axis_os);

// The result page's headings and astigmatism chips of the session's lenses
// again, in the interface language (after a change of language).
void relabel_results(FittingView& view);

}  // namespace calcul_handler
