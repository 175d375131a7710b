#pragma once
// The program's single main window and the context object of the whole
// interface: the calculation, ordering, result-action, import, LAN and
// settings code work through its fields, last results and operations.

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "core/calculation_engine.h"
#include "logic/send_order.h"
#include "tools/resultats_calculs.h"
#include "utils/translations.h"
#include "utils/json_file.h"
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class ActionHandler;
class FlexibleDoubleSpinBox;
class ModernMenuButton;
class ResultCard;
class TopographyController;
class WidgetRegistry;
class SettingsDialog;

// One eye's computed record ("S", "P", "M", "T", "Diameter", "Zo", "_warnings"
// and the input echoes), keyed by text.
using LensResult = QVariantMap;
// (cylinder, axis) of one eye.
using InternalAstigmatism = std::pair<double, int>;

class VYRNCalculator : public QWidget, public ResultPageHost {
    Q_OBJECT
public:
    static const QString kRightEye;  // "Right Eye (OD)"
    static const QString kLeftEye;   // "Left Eye (OS)"

    VYRNCalculator();
    ~VYRNCalculator() override;

    // --- state other modules read and write ---
    QString current_language;
    std::optional<LensResult> last_result_od = LensResult();
    std::optional<LensResult> last_result_os = LensResult();
    std::optional<InternalAstigmatism> astigmatisme_interne_od;
    std::optional<InternalAstigmatism> astigmatisme_interne_os;
    // The fields each eye's stored result was computed from, so that a result
    // is never saved or sent for values the fields no longer hold.
    std::optional<calculation_engine::EyeInputs> result_inputs_od;
    std::optional<calculation_engine::EyeInputs> result_inputs_os;
    bool results_fields_ready = false;
    WidgetRegistry* widget_registry = nullptr;
    QPointer<QPushButton> floating_btn;
    QPointer<QPushButton> clear_button;
    QPointer<QPushButton> chat_button;  // the support chat button (a ChatButton)
    QPointer<QObject> network_adapter;
    QPointer<TopographyController> topography_controller;

    // Layout widgets.
    QPointer<QVBoxLayout> menu_layout;
    QPointer<ModernMenuButton> home_btn;
    QPointer<ModernMenuButton> history_btn;
    QPointer<ModernMenuButton> auto_import_btn;
    QPointer<ModernMenuButton> lock_btn;
    QPointer<ModernMenuButton> exit_btn;
    QPointer<QPushButton> chat_sidebar_btn;  // the sidebar has no chat entry
    QPointer<QScrollArea> main_scroll_area;  // "mainScrollArea", page 0 of the stack
    QPointer<ResultCard> od_result_card;
    QPointer<ResultCard> os_result_card;
    QPointer<QScrollArea> result_page;  // the classic result page, page 2 of the stack
    ActionHandler* action_handler = nullptr;
    std::unique_ptr<SettingsDialog> _account_settings_dialog;
    QPointer<QLineEdit> name_input;
    QPointer<QLabel> topo_image_od;
    QPointer<QLabel> topo_image_os;
    QPointer<QLabel> title;
    QPointer<QWidget> od_input_group_widget;
    QPointer<QWidget> os_input_group_widget;
    QPointer<QGroupBox> od_input_group;
    QPointer<QGroupBox> os_input_group;
    QString od_input_group_original_title;
    QString os_input_group_original_title;
    QPointer<QStackedWidget> stack;
    QPointer<QWidget> results_section;
    QPointer<QWidget> action_buttons_container;
    QPointer<QPushButton> calculate_btn;
    QPointer<QPushButton> top_save_btn;
    QPointer<QPushButton> top_send_btn;
    QPointer<QPushButton> top_copy_btn;
    QPointer<QPushButton> top_pdf_btn;
    QPointer<QLabel> results_title_label;
    QPointer<QLabel> od_dynamic_label;
    QPointer<QLabel> os_dynamic_label;
    QPointer<QVBoxLayout> result_layout_od;
    QPointer<QVBoxLayout> result_layout_os;
    // The classic result page's widgets as the page handed them over.
    ResultPageWidgets result_page_widgets;
    QPointer<QPushButton> save_btn;
    QPointer<QPushButton> send_btn;
    QPointer<QPushButton> copy_btn;
    QPointer<QPushButton> print_btn;
    QPointer<QLabel> fluo_label_od;
    QPointer<QLabel> fluo_label_os;
    QPointer<QLabel> fluo_pivot_label_od;
    QPointer<QLabel> fluo_pivot_label_os;

    // --- eye input fields: "Right Eye (OD)_KFlat" and so on ---
    QWidget* field(const QString& name) const;
    template <typename T>
    T* field_as(const QString& name) const { return qobject_cast<T*>(field(name)); }
    void set_field(const QString& name, QWidget* widget);
    QStringList field_names() const { return fields_.keys(); }

    // Field labels kept for re-translation: "field_label_K_Flat_od" -> label, source text.
    QLabel* field_label(const QString& name) const;
    QString field_label_original(const QString& name) const;
    QStringList field_label_names() const { return field_labels_.keys(); }

    // The fourteen result widgets of the classic result page ("od_p_field" ... "os_astigmatisme_label").
    static const QStringList& result_widget_names();
    QWidget* result_widget(const QString& name) const;
    void set_result_widget(const QString& name, QWidget* widget);

    // One eye's input fields as plain values ("Right Eye (OD)" or "Left Eye (OS)");
    // a field the window lacks reads as absent.
    calculation_engine::EyeInputs read_eye_inputs(const QString& eye_title) const;

    // --- operations ---
    QWidget* build_eye_group(const QString& eye_title, const QStringList& field_list = {});
    // The eye's lens from its fields, stored as its last result; an empty map
    // (last result unchanged) when the formula fails.
    LensResult calculate_lens_od();
    LensResult calculate_lens_os();
    void ensure_results_fields_exist();
    void clear_all_fields() override;
    // Whether the eye ("OD"/"OS") has a stored result whose fields changed
    // since it was computed (an import, a drop, typing).
    bool result_outdated(const QString& eye) const;
    // Marks outdated result cards and holds back the result actions until
    // Zozorivov is pressed again.
    void refresh_result_state();
    // Before saving, sending, copying or printing: true when the results
    // match their fields; otherwise says so in a warning box.
    bool results_match_fields();
    std::optional<qint64> save_results_to_db(const QString& status = QStringLiteral("saved")) override;
    // Both eyes' records as a history entry stores them: the last results
    // with each eye's topography pivot path and topographer type.
    std::pair<QVariantMap, QVariantMap> history_records() const;
    // The entry of the last Send that did not go through: sending the same
    // results again re-sends it rather than recording a copy.
    send_order::UnsentEntry unsent_order;
    void switch_language(const QString& language_code);
    void update_language_ui();
    void open_porteurs_modal();
    std::unique_ptr<SettingsDialog> modal_account_number();
    void check_api_configuration();
    // The API settings dialog (endpoint URL and key), run modally.
    void show_api_configuration();
    void refresh_result_page() override {}
    void show_info_modal() {}
    void print_results_to_pdf() override;
    void open_auto_import_topography();
    bool send_and_export() override;

    // Layout operations (built by setup_ui).
    void switch_page(int index);
    void update_topography_styles();
    void _on_topography_imported(const QString& eye, const QString& image_path, const QVariantMap& keratometry,
                                 const QString& patient_name);
    void _on_topography_cleared(const QString& eye);
    void _on_topography_error(const QString& message);

    // What the classic result page reads and runs.
    QWidget* host_window() override { return this; }
    std::optional<QVariantMap> last_result(const QString& eye) override;
    void set_last_result(const QString& eye, const QVariantMap& result) override;
    std::optional<QString> zo_choice_text(const QString& eye) override;
    QString wearer_name() override;
    void center_on_screen();
    void set_topo_image(const QString& eye, const QString& image_path);
    void safe_set_dynamic_label(const QString& eye, const QString& text);

    // Registry shortcuts.
    QWidget* get_widget(const QString& eye, const QString& field) const;
    QVariant get_value(const QString& eye, const QString& field, const QVariant& default_value = QVariant()) const;
    bool set_value(const QString& eye, const QString& field, const QVariant& value);
    std::vector<std::pair<QString, QVariant>> get_eye_data(const QString& eye) const;
    bool is_eye_valid(const QString& eye) const;

    void position_floating_button();
    void position_clear_button();
    void position_chat_button();

    // Action-button labels from the language file's table.
    void translate_action_buttons_on_startup();
    void translate_action_buttons_before_display();
    void translate_action_buttons_if_visible();

    // Field fillers (records by eye code; fill_eye_fields takes field suffix -> value).
    void fill_eye_fields(const QString& eye_title, const nlohmann::ordered_json& values);
    void fill_fields_from_myah_auto(const std::map<QString, nlohmann::ordered_json>& records);
    void fill_fields_from_xref_auto(const std::map<QString, nlohmann::ordered_json>& records);
    void fill_fields_from_xref(const std::map<QString, nlohmann::ordered_json>& records);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    LensResult calculate_lens(const QString& eye_title, std::optional<LensResult>& store, const char* log_prefix);
    void create_clear_button();
    void reset_numeric_field(const QString& name);
    void watch_eye_input(QWidget* input);
    void relabel(QPushButton* button, const QString& source, const translations::Table& table);

    QMap<QString, QPointer<QWidget>> fields_;
    QMap<QString, QPointer<QLabel>> field_labels_;
    QMap<QString, QString> field_label_originals_;
    QMap<QString, QPointer<QWidget>> result_widgets_;
    // Free-standing result boxes made when the result page provided none.
    std::vector<std::unique_ptr<QDoubleSpinBox>> standalone_result_fields_;
    QTimer* tms4_timer_ = nullptr;
};
