#pragma once
// The differential topography flows of the add-lens dialog: for a topography
// slot, the choice between the baseline import (before the treatment) and the
// follow-up import (after it, with the differential analysis), the figures
// gallery and the full-screen view of one figure.

#include "topographes/differential_topography_core.h"
#include "ui/new_lenses.h"

#include <QString>
#include <memory>
#include <optional>
#include <utility>

class QDialog;

namespace differential_topography_core {

// Fills the dialog's differential hooks with the flows below; the add-lens
// dialog runs it at the end of each construction once registered with
// AddLensDialog::set_differential_installer. Running it again changes nothing.
void integrate_differential_system(AddLensDialog& dialog);

// The flows of one add-lens dialog. Every window opened here is a modal
// child of the add-lens dialog (or of the choice dialog for its file
// dialogs and message boxes).
class DifferentialFlows {
public:
    explicit DifferentialFlows(AddLensDialog& dialog);

    // (eye code, baseline pivot path or nothing): the eye's topography slot
    // property first; then the baselines the differential import wrote for
    // this wearer and eye, newest first; then "data/pivots", "data/temp" and
    // the working folder, each by the wearer's pivots (newest first) and then
    // by the eye's generic file names. A file that belongs to another wearer
    // or describes the other eye is never taken.
    std::pair<QString, std::optional<QString>> find_baseline_pivot_file(ImageSlotLabel* slot) const;

    // The choice dialog for a slot, not yet shown.
    std::unique_ptr<QDialog> make_import_dialog(ImageSlotLabel* slot);
    void show_differential_import_dialog(ImageSlotLabel* slot);

    // Started from the choice dialog's buttons; the choice dialog is accepted
    // on success and stays open on any failure.
    void import_baseline_topography(ImageSlotLabel* slot, QDialog* choice_dialog);
    void import_followup_topography_ui(ImageSlotLabel* slot, QDialog* choice_dialog);

    // The gallery of the figures that exist, not yet shown.
    std::unique_ptr<QDialog> make_images_gallery(const DifferentialImages& images);
    void show_differential_images_gallery(const DifferentialImages& images);

    // The full-screen view of one image, not yet shown; nothing when the
    // path names no existing file.
    std::unique_ptr<QDialog> make_image_fullscreen(const QString& image_path);
    void show_image_fullscreen_path(const QString& image_path);

private:
    AddLensDialog& dialog_;
};

// The summary of a follow-up import (missing statistics count as 0); the
// report line only when a report was written.
QString followup_summary_text(const Json& statistics, const QString& differential_path, size_t image_count,
                              const QString& report_path = QString());

// The gallery's title of a figure key.
QString gallery_title(const QString& key);

// The all_images map of an import as the slot keeps it (map order kept,
// anything but a text becomes an empty path).
DifferentialImages images_from_json(const Json& images);

}  // namespace differential_topography_core
