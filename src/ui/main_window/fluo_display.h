#pragma once
// The fluorescein part of the calculate flow: after each calculation a
// progress dialog runs while each calculated eye's simulated fluorescein
// picture is drawn, and the picture is shown under that eye's topography
// preview. The pictures are drawn off the GUI thread; the GUI thread keeps
// the dialog painted meanwhile. Their files ("outputs/fluorescein" in the
// user's folder) are packed and written once the pictures are shown.

#include "logic/fitting_view.h"
#include "utils/fluo_generator_cadrelle.h"

#include <QImage>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class QProgressDialog;

namespace calcul_handler {

// Draws and shows the pictures of the session's eyes that have a lens.
// Never throws: every failure is logged and leaves the previews as they were.
void generate_and_display_fluo_images(FittingView& view);

// Progress value 10 + (step / total) x 80 with the label naming the eyes.
void update_progress(QProgressDialog& dialog, double step, int total, const QString& message, bool has_od,
                     bool has_os);

using FluoProgress = std::function<void(double step, int total, const QString& message)>;

// The pictures already fitted to 200 x 200 by the drawing threads, so the
// GUI thread need not read the large files back (null: not drawn).
struct FittedPictures {
    QImage od;
    QImage os;
};

// Draws the given eyes' pictures for output_dir from the view's eye fields
// (see generate_fluo_from_calculation_results; their files are queued),
// announcing the steps through progress meanwhile. Throws what the
// generator throws.
fluo_generator_cadrelle::FluoPaths generate_fluo_from_calculation_results_with_progress(
    const std::optional<calculation_engine::LensResult>& results_od,
    const std::optional<calculation_engine::LensResult>& results_os, const FittingView& view,
    const QString& output_dir, const FluoProgress& progress = {}, FittedPictures* fitted = nullptr);

// Shows the picture, fitted to 200 x 200, under the eye's ("OD"/"OS")
// preview, replacing the eye's earlier picture. `fitted`, when not null, is
// the file's picture already fitted.
void display_fluo_under_topography(FittingView& view, const QString& image_path, const QString& eye,
                                   const QImage& fitted = QImage());

// The picture drawn on the eye's imported topography (pivot file), shown
// under the regular one; silent unless the drawing itself fails. Nothing in
// the window calls it.
void _try_display_fluo_from_pivot(FittingView& view, const QString& eye,
                                  const calculation_engine::LensResult& eye_results);
void display_fluo_from_pivot_under_topography(FittingView& view, const QString& image_path, const QString& eye);

}  // namespace calcul_handler
