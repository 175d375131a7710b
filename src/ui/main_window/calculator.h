#pragma once
// The program's single main window. It owns the fitting in progress (a
// FittingSession) and its widgets (MainWindowUi), and shows both to the
// flows it runs only through narrow interfaces: FittingView for the
// calculate flow, the result actions and the order flow, ResultPageHost for
// the classic result page, SettingsHost for the settings dialog.

#include "core/calculation_engine.h"
#include "ui/main_window/main_window_ui.h"
#include "logic/fitting_view.h"
#include "ui/actions/send_order.h"
#include "models/keratometry_record.h"
#include "ui/settings_dialog.h"
#include "utils/json_file.h"
#include "utils/translations.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QTimer;
class SettingsDialog;
class TopographyController;
class WidgetRegistry;

class VYRNCalculator : public QWidget, public FittingView, public SettingsHost {
    Q_OBJECT
public:
    VYRNCalculator();
    ~VYRNCalculator() override;

    // The widgets as the layout built them: for the window's own layout,
    // translation and event code, and for tests.
    const MainWindowUi& ui() const { return ui_; }
    TopographyController* topography_controller() const;
    // The settings dialog last opened from the sidebar or F9, while it lives.
    SettingsDialog* account_settings_dialog() const { return account_settings_dialog_.get(); }

    // --- eye input fields: "Right Eye (OD)_KFlat" and so on ---
    QWidget* field(const QString& name) const;
    template <typename T>
    T* field_as(const QString& name) const { return qobject_cast<T*>(field(name)); }
    QStringList field_names() const { return ui_.fields.keys(); }

    // Field labels kept for re-translation: "field_label_K_Flat_od" -> label, source text.
    QLabel* field_label(const QString& name) const;
    QString field_label_original(const QString& name) const;
    QStringList field_label_names() const { return ui_.field_labels.keys(); }

    // The fourteen result widgets of the classic result page ("od_p_field" ... "os_astigmatisme_label").
    static const QStringList& result_widget_names();
    QWidget* result_widget(const QString& name) const { return ui_.result_widgets.value(name).data(); }

    // One eye's input fields as plain values ("Right Eye (OD)" or "Left Eye (OS)");
    // a field the window lacks reads as absent.
    calculation_engine::EyeInputs read_eye_inputs(const QString& eye_title) const;

    // --- operations ---
    void clear_all_fields() override;
    // Whether the eye ("OD"/"OS") has a lens whose fields changed since it
    // was computed (an import, a drop, typing).
    bool result_outdated(const QString& eye) const;
    // Marks outdated result cards and holds back the result actions until
    // Zozorivov is pressed again.
    void refresh_result_state();
    bool results_match_fields() override;
    // A history entry of the fitting's lenses under the wearer name; nothing
    // without a name or when the write fails.
    std::optional<qint64> save_results_to_db(const QString& status = QStringLiteral("saved")) override;
    void switch_language(const QString& language_code) override;
    void update_language_ui();
    QString current_language() const override { return current_language_; }
    void open_porteurs_modal();
    std::unique_ptr<SettingsDialog> modal_account_number();
    // Runs the settings dialog modally (the sidebar's lock button and F9).
    void open_account_settings();
    void check_api_configuration();
    // The API settings dialog (endpoint URL and key), run modally.
    void show_api_configuration();
    void refresh_result_page() override {}
    void show_info_modal() {}
    void print_results_to_pdf() override;
    void open_auto_import_topography();
    bool send_and_export() override;
    // Zozorivov: the calculate flow, then the result cards and action buttons.
    void calculate();

    // Layout operations.
    void switch_page(int index);
    void open_history_page();
    void update_topography_styles();
    void _on_topography_imported(const QString& eye, const QString& image_path,
                                 const models::KeratometryRecord& keratometry, const QString& patient_name);
    void _on_topography_cleared(const QString& eye);
    void _on_topography_error(const QString& message);
    void center_on_screen();
    void set_topo_image(const QString& eye, const QString& image_path);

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
    // An imported keratometry into the eye's ("OD"/"OS") fields; with
    // `limit_eccentricities` the eccentricities are held within the range
    // the formula takes from a topography.
    void fill_keratometry(const QString& eye, const models::KeratometryRecord& keratometry,
                          bool limit_eccentricities = true);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- FittingView
    QWidget* host_window() override { return this; }
    fitting::FittingSession& session() override { return session_; }
    const fitting::FittingSession& session() const { return session_; }
    std::optional<QString> zo_choice_text(const QString& eye) override;
    calculation_engine::EyeInputs eye_inputs(const QString& eye) const override;
    void set_wearer_name(const QString& name) override;
    fitting::EyeTopography topography(const QString& eye) const override;
    std::optional<QString> write_order_pivot(qint64 entry_id, const QString& name) override;
    send_order::UnsentEntry& unsent_order() override { return unsent_order_; }
    void open_api_settings() override;
    QWidget* page_field(const QString& name) override;
    void set_lens_heading(const QString& eye, const QString& text) override;
    void set_results_title(const QString& text) override;
    QString show_fluorescein(const QString& eye, const QPixmap& picture, FluoPicture kind,
                             const QString& file = QString()) override;

    // ---- SettingsHost
    QObject* network_adapter() const override { return network_adapter_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The layout: pages, sidebar, eye groups, result cards (setup_ui.cpp).
    void build_layout();
    // The calculation's cards and action buttons once the flow succeeded (setup_ui.cpp).
    void show_calculation_results();
    // A file dropped on the window: its keratometry into the fields (event_handlers.cpp).
    void import_dropped_file(const QString& path);
    void create_clear_button();
    void ensure_results_fields_exist();
    void reset_numeric_field(const QString& name);
    void relabel(QPushButton* button, const QString& source, const translations::Table& table);

    MainWindowUi ui_;
    fitting::FittingSession session_;
    QString current_language_;
    WidgetRegistry* widget_registry_ = nullptr;
    QPointer<QObject> network_adapter_;
    std::unique_ptr<SettingsDialog> account_settings_dialog_;
    // The entry of the last Send that did not go through: sending the same
    // lenses again re-sends it rather than recording a copy.
    send_order::UnsentEntry unsent_order_;
    bool results_fields_ready_ = false;
    // Free-standing result boxes made when the result page provided none.
    std::vector<std::unique_ptr<QDoubleSpinBox>> standalone_result_fields_;
    QTimer* tms4_timer_ = nullptr;
};
