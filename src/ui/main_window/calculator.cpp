/*
 * Builds the main window and serves as the FittingView through which the calculation, saving and
 * sending code reach its widgets. calculate() hands control to calcul_handler, which calls back
 * for inputs, page fields, headings and pictures, and leaves lenses with their inputs in session_.
 * Comparing those stored inputs with the live fields tells whether a result is out of date, which
 * greys the action buttons and blocks sending. Most widgets are held in ui_ through pointers that
 * can be empty, so methods test them before use. The constructor makes the database schema and the
 * layout before the floating buttons, the network and the result fields.
 */
#include "ui/main_window/calculator.h"

#include "core/translation_manager.h"
#include "ui/main_window/ui_helpers.h"
#include "ui/main_window/widget_registry.h"
#include "ui/actions/send_order.h"
#include "ui/main_window/calcul_handler.h"
#include "ui/network/network_adapter.h"
#include "ui/network/network_integration.h"
#include "services/chat/chat_api.h"
#include "ui/topography/topography_controller.h"
#include "ui/actions/pdf_action.h"
#include "ui/api_config_dialog.h"
#include "ui/chat_button.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "ui/topography/auto_import_dialog.h"
#include "ui/modal_porteur.h"
#include "ui/settings_dialog.h"
#include "ui/widgets/modern_menu_button.h"
#include "ui/widgets/result_card.h"
#include "tools/resultats_calculs.h"
#include "ui/actions/save_action.h"
#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/secure_config.h"
#include "utils/temporary_files.h"
#include "utils/number_format.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QStackedWidget>
#include <QTimer>
#include <QDir>
#include <QVBoxLayout>

#include <iostream>

using core::translate_text;
using translations::get_translations;
using translations::load_language;
using translations::save_language;
using translations::text_in;

namespace {
const logger_config::ModuleLogger logger("core.calculator");

}  // namespace


VYRNCalculator::VYRNCalculator() : QWidget(nullptr)
{
    setMinimumSize(800, 600);
    setWindowIcon(QIcon(helpers::resource_path("assets/launch.ico")));
    setWindowTitle(QString());

    current_language_ = load_language();

    // The registry comes from a global function and is only pointed at here, so the window does
    // not own it. It has to be set before the get_value and set_value family is called, because
    // those methods use the pointer without a test.
    widget_registry_ = &::widget_registry();
    widget_registry_->set_calculator(this);
    results_fields_ready_ = false;

    // The window takes 1400 by 750 unless the screen is too small, then 100 pixels less than the
    // screen: 1366 by 768 gives 1266 by 668. The minimum size set above still applies. Without a
    // primary screen the default size and place remain.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        resize(std::min(1400, g.width() - 100), std::min(750, g.height() - 100));
        // The frame, title bar included, is centred in the area left free by panels and taskbars,
        // while the size above is taken from the full screen.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    setAcceptDrops(true);

    // The layout already reads the history table (page 1 of the stack), so a
    // first start makes the schema before building it.
    database::init_db();
    build_layout();
    update_language_ui();

    // The three round buttons are stacked from the bottom right corner upwards. They are created
    // and placed in this order because the clear button's place depends on the other two.
    ui_.floating_btn = ui_helpers::create_floating_button("assets/user.png", "View patients and lenses",
                                                          [this] { open_porteurs_modal(); }, this);
    position_floating_button();
    ui_.chat_button = new ChatButton(this);
    ui_.chat_button->show();
    position_chat_button();
    create_clear_button();
    ui_.clear_button->show();
    position_clear_button();

    // Kept for the TMS-4 folder watch, which polls nothing yet.
    tms4_timer_ = new QTimer(this);
    tms4_timer_->start(2000);

    network_adapter_ = nullptr;
    // The network is optional. A missing package, a failed integration or an exception each leave
    // network_adapter_ null, and the window opens all the same.
    try {
        if (network_integration::lan_package_available()) {
            network_adapter_ = network_integration::integrate_network_system(this);
            if (network_adapter_)
                logger.info(QString::fromUtf8("Système réseau initialisé avec succès"));
            else
                logger.warn(QString::fromUtf8("Échec de l'initialisation du système réseau"));
        }
    } catch (const std::exception& e) {
        logger.error(QString::fromUtf8("Erreur initialisation réseau: ") + QString::fromUtf8(e.what()));
        network_adapter_ = nullptr;
    }

    installEventFilter(this);
    // Comes after the layout is built, so that fields already registered by then are kept and only
    // the gaps are filled.
    ensure_results_fields_exist();
    check_api_configuration();
}

// Defined here and not in the header because SettingsDialog, which account_settings_dialog_ owns,
// is a complete type in this place.
VYRNCalculator::~VYRNCalculator() = default;

TopographyController* VYRNCalculator::topography_controller() const { return ui_.topography_controller.data(); }

// True when a field of this eye no longer holds the value its stored lens was computed from. An
// eye without a lens or without stored inputs is never outdated. Changing a sphere from -3.00 to
// -3.25 makes the lens outdated, and setting it back to -3.00 makes it current again. A field that
// has gone missing also counts as a change, because an unset optional differs from a set one.
bool VYRNCalculator::result_outdated(const QString& eye) const
{
    const fitting::EyeFitting& fitted = session_.eye(eye);
    if (!fitted.has_result() || !fitted.inputs) return false;
    const calculation_engine::EyeInputs now = eye_inputs(eye);
    const calculation_engine::EyeInputs& then = *fitted.inputs;
    return now.sphere != then.sphere || now.cylinder != then.cylinder || now.axis != then.axis ||
           now.corneal_diameter != then.corneal_diameter || now.zo_choice != then.zo_choice ||
           now.k_flat != then.k_flat || now.k_steep != then.k_steep || now.axis_flat != then.axis_flat ||
           now.exc_flat != then.exc_flat || now.exc_steep != then.exc_steep;
}

// Each card is marked for its own eye, but the save, send, copy and PDF buttons act on both eyes,
// so one outdated lens disables all four.
void VYRNCalculator::refresh_result_state()
{
    bool any = false;
    for (const auto& [eye, card] :
         {std::pair{"OD", ui_.od_result_card.data()}, std::pair{"OS", ui_.os_result_card.data()}}) {
        // Computed before it is combined with any, so the second card is still checked when the
        // first is already outdated.
        const bool outdated = result_outdated(eye);
        any = any || outdated;
        if (card) card->set_outdated(outdated);
    }
    for (QPushButton* button :
         {ui_.top_save_btn.data(), ui_.top_send_btn.data(), ui_.top_copy_btn.data(), ui_.top_pdf_btn.data()})
        if (button) button->setEnabled(!any);
}

// The guard to call before results leave the window. It compares again by itself and does not rely
// on the disabled buttons, so it also covers calls that do not come from them. On a mismatch it
// marks the cards, names the eyes concerned in a warning and returns false.
bool VYRNCalculator::results_match_fields()
{
    QStringList eyes;
    if (result_outdated("OD")) eyes << translate_text(calculation_engine::kRightEyeTitle);
    if (result_outdated("OS")) eyes << translate_text(calculation_engine::kLeftEyeTitle);
    if (eyes.isEmpty()) return true;
    refresh_result_state();
    dialog_seam::warning(this, translate_text("Results out of date"),
                         translate_text("The fields changed after the last calculation:") + "\n" + eyes.join("\n") +
                             "\n\n" + translate_text("Press Zozorivov again to update the results."));
    return false;
}

// Gives null both for a name that was never registered and for a widget that has since been
// deleted, so callers have one case to test.
QWidget* VYRNCalculator::field(const QString& name) const { return ui_.fields.value(name).data(); }
QLabel* VYRNCalculator::field_label(const QString& name) const { return ui_.field_labels.value(name).data(); }
QString VYRNCalculator::field_label_original(const QString& name) const { return ui_.field_label_originals.value(name); }

// The names that clear_all_fields walks through, built at the first call and shared afterwards. A
// new result field has to be added here to be emptied with the others.
const QStringList& VYRNCalculator::result_widget_names()
{
    static const QStringList names = {
        "od_p_field", "od_m_field", "od_s_field", "od_t_field", "od_diameter_field", "od_zo_field", "od_astigmatisme_label",
        "os_p_field", "os_m_field", "os_s_field", "os_t_field", "os_diameter_field", "os_zo_field", "os_astigmatisme_label",
    };
    return names;
}

// Looks in the map first and searches the window's children only when the entry is missing or its
// widget has been deleted. A widget found that way replaces the entry, so the next call does not
// search again. Returns null when neither has it.
QWidget* VYRNCalculator::page_field(const QString& name)
{
    if (QWidget* widget = ui_.result_widgets.value(name).data()) return widget;
    // The clear deletes the page's fields; one found again among the
    // window's children by its name is kept.
    if (auto* found = findChild<QWidget*>(name)) {
        ui_.result_widgets[name] = found;
        return found;
    }
    return nullptr;
}

// Gives the calculation somewhere to write the five numeric values of each eye when the layout
// registered no such field. Zo and the astigmatism label are not created here, so those two can
// still be missing. The flag makes later calls return at once.
void VYRNCalculator::ensure_results_fields_exist()
{
    if (results_fields_ready_) return;
    for (const char* eye : {"od", "os"}) {
        for (const char* f : {"p", "m", "s", "t", "diameter"}) {
            const QString name = QStringLiteral("%1_%2_field").arg(eye, f);
            if (ui_.result_widgets.value(name)) continue;
            // These boxes have no parent and are never placed in a layout.
            // standalone_result_fields_ owns them, and the map only refers to them.
            auto box = std::make_unique<QDoubleSpinBox>();
            box->setObjectName(name);
            // Registered before the move, since box is null afterwards.
            ui_.result_widgets[name] = box.get();
            standalone_result_fields_.push_back(std::move(box));
        }
    }
    results_fields_ready_ = true;
}

// Resets one input field according to the kind of widget it is. An unknown name is logged and
// skipped, so one absent field does not stop clear_all_fields.
void VYRNCalculator::reset_numeric_field(const QString& name)
{
    QWidget* w = field(name);
    if (!w) {
        logger.error(QString::fromUtf8("Erreur effacement ") + name + ": champ absent");
        return;
    }
    if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
        // Names ending in "KFlat" or "K steep" go back to 30.0, any other decimal field to 0.0.
        // clear() must follow setValue(), which would write the number into the text again; in
        // this order the field looks empty.
        const bool is_k = name.endsWith("KFlat") || name.endsWith("K steep");
        d->setValue(is_k ? 30.0 : 0.0);
        d->clear();
    } else if (auto* i = qobject_cast<QSpinBox*>(w)) {
        i->setValue(0);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->clear();
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // A choice cannot be blank like a text field, so it returns to "Zo 5mm".
        c->setCurrentText("Zo 5mm");
    }
}

// Empties inputs, session, result widgets, previews and pictures, then hides the result area. One
// try surrounds it all: an exception is logged and the steps after it are not carried out.
void VYRNCalculator::clear_all_fields()
{
    try {
        if (ui_.name_input) ui_.name_input->clear();
        // Builds the full field names, ten per eye. The suffixes must match the registered names
        // letter for letter, odd spacing included, and the conversion from UTF-8 is needed for the
        // "ø".
        for (const QString& eye : {calculation_engine::kRightEyeTitle, calculation_engine::kLeftEyeTitle}) {
            for (const char* suffix : {"sphere", "cylinder", "axis", "KFlat", "K steep", "Axis flat", "Exc Flat",
                                       "Exc steep", "Corneal ø 30°", "Zo_combo"})
                reset_numeric_field(eye + "_" + QString::fromUtf8(suffix));
        }
        // Must come before refresh_result_state below: with no stored lens, no eye counts as
        // outdated and the action buttons are enabled again for the next calculation.
        session_.clear_results();

        for (const QString& name : result_widget_names()) {
            // Reads the map directly and not through page_field, because a deleted field needs no
            // search when there is nothing left to empty.
            QWidget* w = ui_.result_widgets.value(name).data();
            if (!w) continue;  // deleted by an earlier clear
            if (auto* d = qobject_cast<QAbstractSpinBox*>(w)) d->clear();
            else if (auto* e = qobject_cast<QLineEdit*>(w)) e->clear();
            else if (auto* l = qobject_cast<QLabel*>(w)) l->clear();
            else if (auto* p = qobject_cast<ParameterField*>(w)) p->setValue(0.0);
            else if (auto* z = qobject_cast<ZoField*>(w)) z->setValue(QString());
        }

        for (const auto& [preview, eye] : {std::pair{ui_.topo_image_od.data(), "OD"}, std::pair{ui_.topo_image_os.data(), "OS"}}) {
            if (!preview) continue;
            preview->clear();
            // The eye code is inserted before the lookup, so each eye's prompt is a translation
            // key of its own.
            preview->setText(translate_text(QStringLiteral("Topographie %1\n\nClick droit pour importer").arg(eye)));
        }
        if (ui_.topography_controller) {
            ui_.topography_controller->clear_topography("OD");
            ui_.topography_controller->clear_topography("OS");
        }

        // The classic page's cards keep only their heading.
        for (QVBoxLayout* layout : {ui_.result_layout_od.data(), ui_.result_layout_os.data()}) {
            if (!layout) continue;
            // Item 0 is the heading. Taking index 1 repeatedly works because the remaining items
            // move up after each removal.
            while (layout->count() > 1) {
                QLayoutItem* item = layout->takeAt(1);
                // A layout item does not own its widget, so both are deleted, the widget first
                // because it is reached through the item. Entries of ui_.result_widgets that
                // pointed at such a widget become null, which page_field is prepared for.
                delete item->widget();
                delete item;
            }
        }

        // The pictures are emptied and hidden but not deleted; show_fluorescein replaces them when
        // new ones arrive.
        for (auto* label : {&ui_.fluo_label_od, &ui_.fluo_label_os, &ui_.fluo_pivot_label_od, &ui_.fluo_pivot_label_os}) {
            if (*label) {
                (*label)->clear();
                (*label)->hide();
            }
        }
        if (!ui_.fluo_label_od) logger.warn("fluo_label_od absent");
        if (!ui_.fluo_label_os) logger.warn("fluo_label_os absent");

        // The element type is spelled out because the list mixes guarded pointers to different
        // widget classes, from which no common type could be deduced.
        for (QWidget* w : std::initializer_list<QWidget*>{ui_.results_section, ui_.action_buttons_container,
                                                           ui_.top_save_btn, ui_.top_send_btn, ui_.top_copy_btn,
                                                           ui_.top_pdf_btn})
            if (w) w->hide();
        for (ResultCard* card : {ui_.od_result_card.data(), ui_.os_result_card.data()})
            if (card) card->clear_values();
        refresh_result_state();
        if (ui_.results_title_label) ui_.results_title_label->hide();
    } catch (const std::exception& e) {
        logger.error(QString::fromUtf8("Erreur lors du nettoyage des champs: ") + QString::fromUtf8(e.what()));
    }
}

// Returns the id of the saved entry. A name that is empty after trimming and an exception while
// saving both give nothing and are told apart only in the log.
std::optional<qint64> VYRNCalculator::save_results_to_db(const QString& status)
{
    try {
        const QString name = session_.patient_name.trimmed();
        if (name.isEmpty()) {
            logger.warn(" Sauvegarde impossible: nom du patient manquant");
            return std::nullopt;
        }
        return save_action::save_current_results(*this, name, QString(), status);
    } catch (const std::exception& e) {
        logger.error(" Erreur save_results_to_db: " + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Renews texts in place, without rebuilding the window or recalculating. If a step throws, a
// warning is shown and the steps already done remain.
void VYRNCalculator::switch_language(const QString& code)
{
    try {
        // Saved before anything is relabelled, because the action buttons take their table from
        // load_language() and would otherwise still get the previous language.
        save_language(code);
        current_language_ = code;
        core::translation_manager().set_current_language(code);
        update_language_ui();
        translate_action_buttons_if_visible();
        if (ui_.floating_btn) ui_.floating_btn->setToolTip(translate_text("View patients and lenses"));
        if (ui_.chat_button) ui_.chat_button->setToolTip(translate_text("Open Chat Support"));
        if (ui_.clear_button) ui_.clear_button->setToolTip(translate_text("Nettoyer les champs"));
        // The tables are keyed by source text, so each button carries its own in a property.
        // Looking up the tooltip on display would fail once it had been translated.
        for (QPushButton* button : std::initializer_list<QPushButton*>{ui_.home_btn, ui_.history_btn,
                                                                       ui_.auto_import_btn, ui_.lock_btn, ui_.exit_btn})
            if (button) button->setToolTip(translate_text(button->property("_original_text").toString()));
        if (ui_.od_input_group) ui_.od_input_group->setTitle(translate_text(ui_.od_input_group_original_title));
        if (ui_.os_input_group) ui_.os_input_group->setTitle(translate_text(ui_.os_input_group_original_title));
        update_language_ui();
        // What the last calculation showed, and the footer, in the new language.
        calcul_handler::relabel_results(*this);
        for (ResultCard* card : {ui_.od_result_card.data(), ui_.os_result_card.data()})
            if (card) card->retranslate();
        for (const MainWindowUi::FooterLink& link : ui_.footer_links)
            if (link.label) link.label->setText(footer_link_html(link));
        logger.info("Language switched to: " + code);
    } catch (const std::exception& e) {
        logger.error(QStringLiteral("Erreur changement de langue: ") + QString::fromUtf8(e.what()));
        dialog_seam::warning(this, translate_text("Erreur"),
                             translate_text("Impossible de changer la langue:") + "\n" + QString::fromUtf8(e.what()));
    }
}

void VYRNCalculator::open_porteurs_modal()
{
    try {
        modal_porteur::show_porteurs_modal(this, current_language_);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logger.error("Erreur ouverture modal porteurs: " + error);
        dialog_seam::warning(this, translate_text("Erreur"), translate_text("Impossible d'ouvrir le modal porteurs:") + "\n" + error);
    }
}

void VYRNCalculator::open_auto_import_topography()
{
    auto_import_dialog::show_auto_import_dialog(this, QDir::home().filePath("Desktop"), ui_.topography_controller);
}

// Nothing is sent while a lens no longer matches its fields: the user gets the warning from
// results_match_fields and the caller gets false.
bool VYRNCalculator::send_and_export()
{
    if (!results_match_fields()) return false;
    return send_order::send_and_export(static_cast<FittingView&>(*this));
}

// Creates the settings dialog without showing it and hands ownership to the caller, which either
// runs it or opens a particular tab first.
std::unique_ptr<SettingsDialog> VYRNCalculator::modal_account_number()
{
    auto dialog = std::make_unique<SettingsDialog>(this);
    // Lets the chat take over new credentials as soon as they are changed in the dialog. Without a
    // chat button there is nothing to connect.
    if (auto* chat = qobject_cast<ChatButton*>(ui_.chat_button.data()))
        connect(dialog.get(), &SettingsDialog::api_config_changed, chat->chat_api, &chat::ChatAPI::reload_credentials);
    return dialog;
}

void VYRNCalculator::open_account_settings()
{
    try {
        // The dialog is kept in a member, so it still exists after exec() returns and is destroyed
        // when the next call replaces it.
        account_settings_dialog_ = modal_account_number();
        account_settings_dialog_->exec();
    } catch (const std::exception& e) {
        dialog_seam::critical(this, translate_text("Settings Error"),
                              translate_text("Error opening account modal") + ":\n" + QString::fromUtf8(e.what()));
    }
}

// The settings dialog's API tab when it has one; otherwise the API settings
// dialog, so that "Yes" always leads somewhere the key can be entered.
void VYRNCalculator::open_api_settings()
{
    std::unique_ptr<SettingsDialog> settings = modal_account_number();
    auto* tabs = settings ? settings->findChild<QTabWidget*>("tab_widget") : nullptr;
    // Index 4 is the fifth tab, so at least five must exist before it can be selected.
    if (tabs && tabs->count() > 4) {
        tabs->setCurrentIndex(4);
        settings->exec();
        return;
    }
    // The unused settings dialog is destroyed before the other one opens.
    settings.reset();
    show_api_configuration();
}

void VYRNCalculator::show_api_configuration() { api_config_dialog::show_api_config_dialog(this); }

// Only writes to the log. An absent configuration neither stops the start nor opens a dialog.
void VYRNCalculator::check_api_configuration()
{
    try {
        if (secure_config::is_configured())
            logger.info(QString::fromUtf8("Configuration API présente et sécurisée"));
        else
            logger.info(
                QString::fromUtf8("Configuration API non configurée (sera demandée lors de l'envoi de commande)"));
    } catch (const std::exception& e) {
        logger.error(QString::fromUtf8("Erreur vérification config API: ") + QString::fromUtf8(e.what()));
    }
}

void VYRNCalculator::print_results_to_pdf() { pdf_action::execute_pdf_action(*this); }

// An exception from the calculation is reported in an error box and ends the call.
void VYRNCalculator::calculate()
{
    // Declared outside the try so that show_calculation_results runs after it. An error while
    // showing results is then not reported as an error of the calculation.
    bool calculated = false;
    try {
        calculated = calcul_handler::handle_calculate(*this);
    } catch (const std::exception& e) {
        dialog_seam::critical(this, translate_text("Calculation Error"),
                              translate_text("Error during calculation:") + "\n" + QString::fromUtf8(e.what()));
        return;
    }
    // A refused calculation has said why; earlier results are not shown again.
    if (calculated) show_calculation_results();
}

void VYRNCalculator::center_on_screen() { ui_helpers::center_window_on_screen(this); }

void VYRNCalculator::set_topo_image(const QString& eye, const QString& image_path)
{
    // Any code other than "OD" selects the left preview, whereas set_lens_heading and
    // show_fluorescein ignore or refuse an unknown code.
    ui_helpers::set_topo_image(eye == "OD" ? ui_.topo_image_od.data() : ui_.topo_image_os.data(), eye, image_path);
}

void VYRNCalculator::set_lens_heading(const QString& eye, const QString& text)
{
    QLabel* label = eye == "OD" ? ui_.od_dynamic_label.data() : eye == "OS" ? ui_.os_dynamic_label.data() : nullptr;
    if (label) label->setText(text);
}

void VYRNCalculator::set_results_title(const QString& text)
{
    if (ui_.results_title_label) ui_.results_title_label->setText(text);
}

// Places a picture in the layout that holds the eye's topography preview, replacing the previous
// one of the same kind. The return value is an error text, and an empty string means success. Each
// eye has one place for the calculated picture and one for the pivot picture, so both kinds can be
// shown together.
QString VYRNCalculator::show_fluorescein(const QString& eye, const QPixmap& picture, FluoPicture kind,
                                         const QString& file)
{
    QLabel* preview = eye == "OD" ? ui_.topo_image_od.data() : eye == "OS" ? ui_.topo_image_os.data() : nullptr;
    if (!preview) return " Widget topographie " + eye + " non trouvé";
    QWidget* parent = preview->parentWidget();
    if (!parent) return " Layout parent non trouvé pour " + eye;
    QLayout* layout = parent->layout();
    if (!layout) return " Layout non disponible pour " + eye;

    const bool calculated = kind == FluoPicture::Calculated;
    // A reference to the member itself, so the assignment near the end updates ui_. The eye is
    // "OD" or "OS" here, since any other code left through the missing preview above.
    QPointer<QLabel>& slot = calculated ? (eye == "OD" ? ui_.fluo_label_od : ui_.fluo_label_os)
                                        : (eye == "OD" ? ui_.fluo_pivot_label_od : ui_.fluo_pivot_label_os);
    if (slot) {
        layout->removeWidget(slot);
        // Taken out of the layout at once but deleted only when control returns to the event loop,
        // so pending events for the old label do no harm.
        slot->deleteLater();
    }
    auto* label = new QLabel(parent);
    // Gives names such as "fluo_label_od" and "fluo_pivot_label_os".
    label->setObjectName((calculated ? "fluo_label_" : "fluo_pivot_label_") + eye.toLower());
    label->setPixmap(picture);
    label->setAlignment(Qt::AlignCenter);
    if (calculated) {
        label->setStyleSheet(theme::style(
            "border: 2px solid @fluo_border; border-radius: 8px; background-color: @fluo_fill; padding: 5px;"
            " margin-top: 10px;"));
    } else {
        label->setStyleSheet(theme::style(
            "border: 2px solid @fluo_pivot_border; border-radius: 8px; background-color: @fluo_pivot_fill;"
            " padding: 5px; margin-top: 6px;"));
        label->setToolTip(translate_text(QString::fromUtf8("Fluo théorique depuis topographie réelle (BETA)")));
    }
    layout->addWidget(label);
    slot = label;
    if (!file.isEmpty()) temporary_files::remove_with(label, file);
    return QString();
}

// Takes a snapshot of one eye's fields. A missing widget leaves its value unset, which keeps it
// distinct from a field that holds zero. The corneal diameter and the flat axis come from text
// fields and are passed on as typed, without being parsed here.
calculation_engine::EyeInputs VYRNCalculator::read_eye_inputs(const QString& eye_title) const
{
    namespace f = calculation_engine::field;
    auto name = [&](const QString& suffix) { return eye_title + "_" + suffix; };
    auto decimal = [&](const QString& suffix) -> std::optional<double> {
        if (auto* box = field_as<QDoubleSpinBox>(name(suffix))) return box->value();
        return std::nullopt;
    };
    auto text = [&](const QString& suffix) -> std::optional<QString> {
        if (auto* edit = field_as<QLineEdit>(name(suffix))) return edit->text();
        return std::nullopt;
    };
    calculation_engine::EyeInputs in;
    in.sphere = decimal(f::sphere);
    in.cylinder = decimal(f::cylinder);
    if (auto* axis = field_as<QSpinBox>(name(f::axis))) in.axis = axis->value();
    else in.axis.reset();
    in.corneal_diameter = text(f::corneal_diameter);
    if (auto* zo = field_as<QComboBox>(name(f::zo_combo))) in.zo_choice = zo->currentText();
    else in.zo_choice.reset();
    in.k_flat = decimal(f::k_flat);
    in.k_steep = decimal(f::k_steep);
    in.axis_flat = text(f::axis_flat);
    in.exc_flat = decimal(f::exc_flat);
    in.exc_steep = decimal(f::exc_steep);
    return in;
}

// Translates the eye code into the title that field names begin with. The calculation and
// result_outdated both read through here, so their snapshots are comparable value by value.
calculation_engine::EyeInputs VYRNCalculator::eye_inputs(const QString& eye) const
{
    return read_eye_inputs(calculation_engine::eye_title(eye));
}

// Reads the choice as it stands at the moment of the call, while a stored EyeInputs keeps the
// choice of the last calculation.
std::optional<QString> VYRNCalculator::zo_choice_text(const QString& eye)
{
    if (auto* zo = field_as<QComboBox>(calculation_engine::eye_title(eye) + "_" + calculation_engine::field::zo_combo))
        return zo->currentText();
    return std::nullopt;
}

void VYRNCalculator::set_wearer_name(const QString& name)
{
    if (ui_.name_input) ui_.name_input->setText(name);
    // The session is set even when there is no name field, and after the field, so it ends up with
    // exactly the name given here.
    session_.patient_name = name;
}

// Without a controller, or for an eye with nothing imported, the path and type come back empty.
fitting::EyeTopography VYRNCalculator::topography(const QString& eye) const
{
    if (!ui_.topography_controller) return {};
    return {ui_.topography_controller->pivot_paths.value(eye), ui_.topography_controller->topograph_types.value(eye)};
}

// Nothing is returned when there is no topography controller to write the pivot.
std::optional<QString> VYRNCalculator::write_order_pivot(qint64 entry_id, const QString& name)
{
    if (!ui_.topography_controller) return std::nullopt;
    return ui_.topography_controller->generate_pivot_for_order(entry_id, name);
}

QWidget* VYRNCalculator::get_widget(const QString& eye, const QString& f) const { return widget_registry_->get(eye, f); }
QVariant VYRNCalculator::get_value(const QString& eye, const QString& f, const QVariant& d) const
{
    return widget_registry_->get_value(eye, f, d);
}
bool VYRNCalculator::set_value(const QString& eye, const QString& f, const QVariant& v)
{
    return widget_registry_->set_value(eye, f, v);
}
std::vector<std::pair<QString, QVariant>> VYRNCalculator::get_eye_data(const QString& eye) const
{
    return widget_registry_->get_eye_data(eye);
}
bool VYRNCalculator::is_eye_valid(const QString& eye) const { return widget_registry_->is_eye_valid(eye); }

void VYRNCalculator::create_clear_button()
{
    auto* btn = new QPushButton(this);
    // The 60 pixel square and the 30 pixel radius in the style sheet together make a circle, so a
    // change to one requires a change to the other.
    btn->setFixedSize(60, 60);
    btn->setToolTip(translate_text("Nettoyer les champs"));
    const QPixmap eraser(helpers::resource_path("assets/ereaser.png"));
    if (!eraser.isNull()) {
        // The icon size follows the scaled picture, which keeps its proportions: an 88 by 44 image
        // becomes 44 by 22. If the file cannot be loaded, the button still works, without an icon.
        const QPixmap scaled = eraser.scaled(44, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        btn->setIcon(QIcon(scaled));
        btn->setIconSize(scaled.size());
    }
    btn->setStyleSheet(theme::style(
        "QPushButton { background-color: @floating_button; border-radius: 30px; border: none; padding: 8px; }"
        "QPushButton:hover { background-color: @floating_button_hover; }"
        " QPushButton:pressed { background-color: @brand_dark; }"));
    connect(btn, &QPushButton::clicked, this, &VYRNCalculator::clear_all_fields);
    ui_.clear_button = btn;
}

// Keeps the button 20 pixels from the right and bottom edges. In a window of 1400 by 750 a 60
// pixel button lands at 1320, 670. raise() keeps it above the other children of the window.
void VYRNCalculator::position_floating_button()
{
    QPushButton* button = ui_.floating_btn;
    if (!button) return;
    button->move(width() - button->width() - 20, height() - button->height() - 20);
    button->raise();
}

// The top button of the stack. It reads the position of the floating button, which must therefore
// be placed first. With a height of 750 and three 60 pixel buttons the floating one is at 670, so
// y is 670 - 60 - 12 = 598, and room for the chat button brings it to 598 - 72 = 526.
void VYRNCalculator::position_clear_button()
{
    QPushButton* button = ui_.clear_button;
    if (!button) return;
    int y = ui_.floating_btn ? ui_.floating_btn->y() - button->height() - 12 : height() - button->height() - 20;
    if (ui_.chat_button) y -= ui_.chat_button->height() + 12;  // the chat button sits in between
    button->move(width() - button->width() - 20, y);
    button->raise();
}

void VYRNCalculator::position_chat_button()
{
    QPushButton* button = ui_.chat_button;
    if (!button) return;
    // The 32 is the 20 pixel margin plus a 12 pixel gap. Only the floating button's height is
    // used, so its position does not matter here. In the same 750 pixel window this gives 598.
    const int y = ui_.floating_btn ? height() - ui_.floating_btn->height() - button->height() - 32
                                   : height() - button->height() - 20;
    button->move(width() - button->width() - 20, y);
    button->raise();
}

// The source text is the lookup key, emoji included, so it must be the same in the code and in the
// tables. A button that does not exist is skipped.
void VYRNCalculator::relabel(QPushButton* button, const QString& source, const translations::Table& table)
{
    if (button) button->setText(text_in(table, source));
}

// Uses the saved language and not current_language_, so the language must be saved before this is
// called.
void VYRNCalculator::translate_action_buttons_on_startup()
{
    const auto& table = get_translations(load_language());
    relabel(ui_.save_btn, QString::fromUtf8("💾 Save Order"), table);
    relabel(ui_.send_btn, QString::fromUtf8("🚀 Send Order"), table);
    relabel(ui_.copy_btn, QString::fromUtf8("📋 Copy Values"), table);
    relabel(ui_.print_btn, QString::fromUtf8("📄 Export PDF"), table);
    relabel(ui_.calculate_btn, "Zozorivov", table);
}

// The same captions for the top row of buttons, again from the saved language.
void VYRNCalculator::translate_action_buttons_before_display()
{
    const auto& table = get_translations(load_language());
    relabel(ui_.top_save_btn, QString::fromUtf8("💾 Save Order"), table);
    relabel(ui_.top_send_btn, QString::fromUtf8("🚀 Send Order"), table);
    relabel(ui_.top_copy_btn, QString::fromUtf8("📋 Copy Values"), table);
    relabel(ui_.top_pdf_btn, QString::fromUtf8("📄 Export PDF"), table);
}

void VYRNCalculator::translate_action_buttons_if_visible()
{
    // isVisible() is also false while a parent is hidden, so the top row is relabelled here only
    // when it is really on screen.
    if (ui_.action_buttons_container && ui_.action_buttons_container->isVisible())
        translate_action_buttons_before_display();
}
