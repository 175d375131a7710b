#pragma once
// The add-lens dialog: a wearer's current lens pair beside the new,
// optimised pair, with a topography and a fluorescein image slot per eye.
// Save writes the new pair to the history with copies of the slot images;
// Send Order records it and hands it to the order flow as a session.

#include "ui/actions/send_order.h"
#include "utils/json_file.h"

#include <QDialog>
#include <QLabel>
#include <QMap>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QMenu;
class QPushButton;
class QLineEdit;

namespace new_lenses {

// This module's text lookup: the saved language is read at every call; "zh"
// and "en" use their table's entry, everything else shows the text itself.
QString translate_text(const QString& text);

// The summary lines of a differential statistics map (missing keys read as 0).
QString statistics_summary_html(const json_file::Json& statistics);

}  // namespace new_lenses

// Figure key -> PNG path of one follow-up import, in the order the import made them.
using DifferentialImages = std::vector<std::pair<QString, QString>>;

// One of the dialog's four image slots. Unset properties are nothing.
class ImageSlotLabel : public QLabel {
    Q_OBJECT
public:
    explicit ImageSlotLabel(QWidget* parent = nullptr);

    std::optional<QString> image_path;
    // "fluo", "baseline_topo" or "differential_topo".
    std::optional<QString> image_type;
    std::optional<QString> pivot_path;
    std::optional<QString> differential_path;
    std::optional<DifferentialImages> all_images;

    // Shows the image scaled into the slot's current size (aspect kept, smooth).
    void show_image(const QPixmap& image);

signals:
    // Any mouse button pressed on the slot.
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class AddLensDialog;

// The differential topography flows, filled in by integrate_differential_system.
// An empty hook is an operation that is not installed.
struct DifferentialHooks {
    // Replacement entry of the topography slot's "Import topo".
    std::function<void(ImageSlotLabel* slot)> show_differential_topo;
    // (eye code, baseline pivot path or nothing) for a slot.
    std::function<std::pair<QString, std::optional<QString>>(ImageSlotLabel* slot)> find_baseline_pivot_file;
    std::function<void(ImageSlotLabel* slot)> show_differential_import_dialog;
    std::function<void(ImageSlotLabel* slot, QDialog* choice_dialog)> import_baseline_topography;
    std::function<void(ImageSlotLabel* slot, QDialog* choice_dialog)> import_followup_topography_ui;
    std::function<void(const DifferentialImages& images)> show_differential_images_gallery;
    std::function<void(const QString& image_path)> show_image_fullscreen_path;
};

// One eye's lens values as typed: "S", "P", "M", "T", "Diameter", "Zo".
using LensPair = QVariantMap;

class AddLensDialog : public QDialog {
    Q_OBJECT
public:
    // previous_lens_data: {"OD": {...}, "OS": {...}} with "type", "S", "P",
    // "M", "T", "Diameter", "Zo" as texts. Nothing (a wearer without a lens
    // pair) leaves the current column empty and starts the new column from a
    // built-in example pair, which the dialog marks as starting values.
    // newest_pair_date: given when previous_lens_data is the wearer's newest
    // pair, taken because the practitioner chose none; the dialog says so.
    explicit AddLensDialog(QWidget* parent = nullptr, const QString& porteur_name = QString(),
                           std::optional<json_file::Json> previous_lens_data = std::nullopt,
                           const std::optional<QString>& newest_pair_date = std::nullopt);

    // Installs the differential flows on every dialog built afterwards (an
    // empty installer removes them); returns the previous installer.
    using DifferentialInstaller = std::function<void(AddLensDialog&)>;
    static DifferentialInstaller set_differential_installer(DifferentialInstaller installer);

    // Parameter keys in display order, and the two lens types.
    static const QStringList& parameter_keys();
    static const QStringList& lens_types();
    // The starting values of the new column when the caller passes no pair.
    static json_file::Json example_lens_data();
    // Whether a type selector's text names the toric lens.
    static bool is_toric(const QString& type);

    QString porteur_name;
    // The wearer's `wearers` row id when the caller knows it; the
    // differential flows tell this wearer's files from another's by it.
    std::optional<qint64> wearer_id;
    std::optional<json_file::Json> previous_lens_data;
    QComboBox* combo_od_used = nullptr;
    QComboBox* combo_os_used = nullptr;
    QComboBox* combo_od_new = nullptr;
    QComboBox* combo_os_new = nullptr;
    QMap<QString, QLineEdit*> readonly_OD, readonly_OS;
    QMap<QString, QLineEdit*> edit_OD, edit_OS;
    QWidget* od_T_param_widget = nullptr;
    QWidget* os_T_param_widget = nullptr;
    ImageSlotLabel* od_image_label1 = nullptr;
    ImageSlotLabel* od_image_label2 = nullptr;
    ImageSlotLabel* os_image_label1 = nullptr;
    ImageSlotLabel* os_image_label2 = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* send_button = nullptr;
    // Says where the values come from when no pair was chosen: the example
    // pair (no pair on record) or the wearer's newest pair; null when the
    // dialog opened on a chosen pair.
    QLabel* starting_values_notice = nullptr;

    DifferentialHooks& differential() { return differential_; }
    // "OD" for the right eye's two slots, "OS" otherwise.
    QString slot_eye(const ImageSlotLabel* slot) const;

    void adjust_value(QLineEdit* field, double step);
    void toggle_zo(QLineEdit* field, bool increase);
    void update_T_visibility(const QString& eye);
    // kind: "topo" (slot 1) or "fluo" (slot 2). The menu is built by slot_menu.
    void show_context_menu(const QPoint& position, ImageSlotLabel* slot, const QString& kind = QStringLiteral("topo"));
    QMenu* slot_menu(ImageSlotLabel* slot, const QString& kind);
    void show_differential_topo(ImageSlotLabel* slot);
    void import_fluo_image(ImageSlotLabel* slot);
    void show_image_fullscreen(ImageSlotLabel* slot);
    void _show_statistics_popup(const QString& stats_image_path, const json_file::Json& statistics,
                                const QString& patient_name, const QString& eye);

    // The new pair of one eye ("OD"/"OS"): the fields' texts, trimmed; T is
    // the empty text unless the eye's new type is toric.
    LensPair new_pair(const QString& eye) const;
    QString new_type(const QString& eye) const;
    // The new values ("OD S", "OS Diameter"...) that still hold the example
    // value they started with; T only for a toric eye. Empty when the dialog
    // opened on a lens pair.
    QStringList untouched_starting_values() const;
    // The wearer and the new pair as the order flow takes them: an eye with
    // both S and P has a lens of the selector's type ("VYR Night" when it
    // shows nothing), T only for a toric lens.
    fitting::FittingSession order_session() const;

    void save_lens();
    void send_lens_order();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // current: the eye's pair on record, nothing for none; start: what the
    // new column starts from.
    QWidget* build_eye_group(const QString& eye, const std::optional<json_file::Json>& current,
                             const json_file::Json& start);
    QWidget* build_current_column(const QString& eye, const std::optional<json_file::Json>& current);
    QWidget* build_image_column(const QString& eye);
    QWidget* build_new_column(const QString& eye, const json_file::Json& start);
    QWidget* build_button_bar();
    void place_on_screen(QWidget* parent);
    // Key labels and value fields wide enough for their texts.
    void fit_texts();
    // The history entry and image copies of Save, in one transaction.
    void write_saved_entry();
    // While example starting values are untouched, asks once whether to go
    // on with them; true to go on.
    bool confirm_starting_values();

    DifferentialHooks differential_;
    bool starting_values_confirmed_ = false;
    // The entry of a Send Order that did not go through.
    send_order::UnsentEntry unsent_order_;
};
