/*
 * Builds the main window of the lens program and links its input fields, results and floating
 * buttons to the calculation, history, network and order code. A field table drives the two eye
 * groups, and each input is stored under "<eye title>_<suffix>", the name that read_eye_inputs
 * later uses to gather an EyeInputs for calculation_engine. A calculation ends in last_result_od
 * or last_result_os, which saving to the history reads. The inputs kept beside each result are
 * compared with the live fields at every edit, and a difference marks the card and blocks the
 * save, send, copy and PDF buttons. Larger jobs such as events, file imports, PDF and sending are
 * handed to helper namespaces with this window as argument.
 */
#include "core/calculator.h"
#include "core/event_handlers.h"
#include "core/file_handlers.h"

#include "core/translation_manager.h"
#include "core/ui_helpers.h"
#include "core/widget_registry.h"
#include "logic/send_order.h"
#include "logic/translation_handler.h"
#include "network/network_adapter.h"
#include "network/network_integration.h"
#include "services/chat/chat_api.h"
#include "services/topography/topography_controller.h"
#include "ui/actions/pdf_action.h"
#include "ui/api_config_dialog.h"
#include "ui/chat_button.h"
#include "ui/dialog_seam.h"
#include "ui/auto_import_dialog.h"
#include "ui/modal_porteur.h"
#include "ui/settings_dialog.h"
#include "ui/setup_ui.h"
#include "ui/widgets/modern_menu_button.h"
#include "ui/widgets/result_card.h"
#include "ui/widgets/flexible_double_spin_box.h"
#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/secure_config.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QStackedWidget>
#include <QTimer>
#include <QDir>
#include <QVBoxLayout>

#include <iostream>

using core::translate_text;
using translations::get_translations;
using translations::load_language;
using translations::save_language;

namespace {
auto logger() { return logger_config::get_logger("core.calculator"); }
void log_info(const QString& s) { logger()->info(s.toStdString()); }
void log_warning(const QString& s) { logger()->warn(s.toStdString()); }
void log_error(const QString& s) { logger()->error(s.toStdString()); }

// One cell of an eye's input grid. The suffix ends the field's name in fields_, while registry is
// its separate key in the widget registry, so the two may differ ("KFlat" and "kflat"). The
// numeric columns matter for Decimal; Integer takes just min and max from the row, and Text and Zo
// take none of them.
struct FieldSpec {
    int row, col, span;
    const char* label;
    enum Kind { Decimal, Integer, Text, Zo } kind;
    const char* suffix;
    const char* registry;
    double min, max, step, initial;
    // When set, it is handed to the box as its empty value; in the table the sphere and cylinder
    // rows set it, and the other rows leave the box's own behaviour.
    std::optional<double> empty;
    const char* placeholder;
};

// The suffixes have to stay equal to the strings in calculation_engine::field and to the list in
// clear_all_fields. A suffix changed here alone makes read_eye_inputs report the field as missing
// and the clear log an error.
const std::vector<FieldSpec>& field_specs()
{
    // Built on the first call and shared by both eyes. Zo starts in column 1 with span 2, so it
    // fills columns 1 and 2 beside the corneal diameter. The sphere range ends at 0, so that box
    // holds no positive power, and both K ranges begin at 30, the value a cleared K field goes
    // back to.
    static const std::vector<FieldSpec> specs = {
        {0, 0, 1, "Sphere", FieldSpec::Decimal, "sphere", "sphere", -30, 0, 0.25, 0, 0.0, "-3.00"},
        {0, 1, 1, "Cyl", FieldSpec::Decimal, "cylinder", "cylinder", -10, 10, 0.25, 0, 0.0, "-1.50"},
        {0, 2, 1, "Axis", FieldSpec::Integer, "axis", "axis", 0, 180, 1, 0, std::nullopt, nullptr},
        {1, 0, 1, "Corneal ø", FieldSpec::Text, "Corneal ø 30°", "corneal_diameter", 0, 0, 0, 0, std::nullopt, "10.0"},
        {1, 1, 2, "Zo", FieldSpec::Zo, "Zo_combo", "zo_combo", 0, 0, 0, 0, std::nullopt, nullptr},
        {2, 0, 1, "K Flat", FieldSpec::Decimal, "KFlat", "kflat", 30, 60, 0.25, 30, std::nullopt, "42.50"},
        {2, 1, 1, "K Steep", FieldSpec::Decimal, "K steep", "ksteep", 30, 60, 0.25, 30, std::nullopt, "43.75"},
        {2, 2, 1, "Axis Flat", FieldSpec::Text, "Axis flat", "axis_flat", 0, 0, 0, 0, std::nullopt, "0"},
        {3, 0, 1, "Exc Flat", FieldSpec::Decimal, "Exc Flat", "exc_flat", 0, 1, 0.01, 0, std::nullopt, "0.45"},
        {3, 1, 1, "Exc Steep", FieldSpec::Decimal, "Exc steep", "exc_steep", 0, 1, 0.01, 0, std::nullopt, "0.52"},
    };
    return specs;
}

// Makes a plain key from the untranslated label and the eye: "Corneal ø" with "od" gives
// "field_label_Corneal_o_od". The source text must go in, not the translation, or the key would
// change with the language.
QString label_key(const QString& source, const QString& prefix)
{
    QString k = source;
    k.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QString::fromUtf8("ø"), QStringLiteral("o"));
    return "field_label_" + k + "_" + prefix;
}

// Falls back to the source text itself, so a label without a translation shows its table wording
// instead of nothing.
QString lookup(const translations::Table& table, const QString& source)
{
    return table.value(source, source);
}
}  // namespace

// These titles are also the first part of every field name, so they stay untranslated here and
// must match the titles passed to build_eye_group. Translation is applied only where they are
// shown.
const QString VYRNCalculator::kRightEye = QStringLiteral("Right Eye (OD)");
const QString VYRNCalculator::kLeftEye = QStringLiteral("Left Eye (OS)");

// The order of the steps counts: the language is loaded before any text is built, the registry is
// set before build_eye_group registers widgets in it, and the layout exists before anything that
// looks for its fields.
VYRNCalculator::VYRNCalculator() : QWidget(nullptr)
{
    setMinimumSize(800, 600);
    setWindowIcon(QIcon(helpers::resource_path("assets/launch.ico")));
    setWindowTitle(QString());

    current_language = load_language();

    // The leading :: is needed because the member of the same name hides the free function inside
    // the class.
    widget_registry = &::widget_registry();
    widget_registry->set_calculator(this);
    results_fields_ready = false;

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        // Leaves 100 pixels of the screen free in each direction, up to 1400 x 750. A 1366 x 768
        // screen gives 1266 x 668, and a 1920 x 1080 one gives the full 1400 x 750. The minimum
        // size set above still wins on very small screens.
        resize(std::min(1400, g.width() - 100), std::min(750, g.height() - 100));
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    setAcceptDrops(true);

    // The layout already reads the history table (page 1 of the stack), so a
    // first start makes the schema before building it.
    database::init_db();
    setup_ui::setup_ui(*this);
    update_language_ui();

    floating_btn = ui_helpers::create_floating_button("assets/user.png", "View patients and lenses",
                                                      [this] { open_porteurs_modal(); }, this);
    // The three floating buttons are placed from the bottom up. The chat button needs the height
    // of this one, and the clear button needs this one's final position, so it comes last.
    position_floating_button();
    chat_button = new ChatButton(this);
    chat_button->show();
    position_chat_button();
    create_clear_button();
    clear_button->show();
    position_clear_button();

    // Kept for the TMS-4 folder watch, which polls nothing yet.
    tms4_timer_ = new QTimer(this);
    tms4_timer_->start(2000);

    // The network is optional: a missing package, a failed start or an exception leaves
    // network_adapter null and the window opens all the same. Code that uses the adapter has to
    // test it first.
    network_adapter = nullptr;
    try {
        if (network_integration::lan_package_available()) {
            network_adapter = network_integration::integrate_network_system(this);
            if (network_adapter)
                log_info(QString::fromUtf8("Système réseau initialisé avec succès"));
            else
                log_warning(QString::fromUtf8("Échec de l'initialisation du système réseau"));
        }
    } catch (const std::exception& e) {
        log_error(QString::fromUtf8("Erreur initialisation réseau: ") + QString::fromUtf8(e.what()));
        network_adapter = nullptr;
    }

    // The window filters its own events, which is how eventFilter gets to see them before the
    // normal handlers do.
    installEventFilter(this);
    // Runs after the layout, so result widgets already set under these names are kept and just the
    // gaps are filled.
    ensure_results_fields_exist();
    check_api_configuration();
}

VYRNCalculator::~VYRNCalculator() = default;

// Creates one eye's inputs and enters each one in three places: fields_ by full name, the registry
// by eye code and registry key, and field_labels_ for its label. The eye is told from "OD" in the
// title; any other title becomes the left eye. The returned container still has to be put in a
// layout by the caller.
QWidget* VYRNCalculator::build_eye_group(const QString& eye_title, const QStringList&)
{
    const bool right = eye_title.contains("OD");
    const QString prefix = right ? "od" : "os";
    const QString code = right ? "OD" : "OS";
    const translations::Table& table = get_translations(current_language);

    auto* container = new QWidget(this);
    auto* outer = new QVBoxLayout(container);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(15);

    auto* group = new QGroupBox(translate_text(eye_title), container);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    group->setStyleSheet(
        "QGroupBox { background: white; border: 1px solid #e0e0e0; border-radius: 8px; padding-top: 25px; "
        "margin-top: 10px; font-size: 16px; font-weight: 600; color: #2c5aa0; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; padding: 0 10px; }");
    auto* grid = new QGridLayout(group);
    grid->setSpacing(8);
    grid->setContentsMargins(10, 15, 10, 10);
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);

    for (const FieldSpec& spec : field_specs()) {
        const QString source = QString::fromUtf8(spec.label);
        auto* cell = new QWidget(group);
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(2, 2, 2, 2);
        h->setSpacing(5);
        auto* label = new QLabel(lookup(table, source), cell);
        label->setMaximumWidth(80);
        label->setStyleSheet("font-size: 11px; font-weight: 600; color: #495057;");
        ui_helpers::fit_field_label(label);
        const QString key = label_key(source, prefix);
        // The label and its source text are kept under the same key, so a later language change
        // can translate from the source again rather than from text that is already translated.
        field_labels_[key] = label;
        field_label_originals_[key] = source;

        QWidget* input = nullptr;
        switch (spec.kind) {
        case FieldSpec::Decimal: {
            auto* box = new FlexibleDoubleSpinBox(QString::fromUtf8(spec.placeholder), cell);
            box->setDecimals(2);
            // The range is set before the value because a spin box clamps setValue to its current
            // range. With Qt's default range of 0 to 99.99, other limits would be lost if the
            // order were turned round for a negative start value.
            box->setRange(spec.min, spec.max);
            box->setSingleStep(spec.step);
            if (spec.empty) box->setEmptyValue(*spec.empty);
            box->setValue(spec.initial);
            ui_helpers::disable_spinbox_button_focus(box);
            input = box;
            break;
        }
        case FieldSpec::Integer: {
            auto* box = new QSpinBox(cell);
            box->setRange(static_cast<int>(spec.min), static_cast<int>(spec.max));
            box->setSingleStep(1);
            box->setValue(0);
            ui_helpers::disable_spinbox_button_focus(box);
            input = box;
            break;
        }
        case FieldSpec::Text: {
            auto* edit = new QLineEdit(cell);
            edit->setPlaceholderText(QString::fromUtf8(spec.placeholder));
            input = edit;
            break;
        }
        case FieldSpec::Zo: {
            auto* combo = new QComboBox(cell);
            combo->addItems({"Zo 5mm", "Zo 6mm"});
            combo->setCurrentIndex(0);
            input = combo;
            break;
        }
        }
        // Spin boxes and combo boxes change value on the mouse wheel, so scrolling over one could
        // alter an input unnoticed. Line edits ignore the wheel and need no such guard.
        if (spec.kind != FieldSpec::Text) ui_helpers::wheel_only_when_focused(input);
        // Connected after the initial value is set, so building the form does not trigger
        // refresh_result_state for each field.
        watch_eye_input(input);
        input->setMinimumWidth(60);
        input->setMaximumWidth(spec.kind == FieldSpec::Zo ? QWIDGETSIZE_MAX : 150);
        input->setMinimumHeight(32);
        input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The full name, for example "Right Eye (OD)_KFlat", serves both as the object name and as
        // the key for field(). It is built from the untranslated title, so it is the same in every
        // language.
        const QString name = eye_title + "_" + QString::fromUtf8(spec.suffix);
        input->setObjectName(name);
        set_field(name, input);
        widget_registry->register_widget(code, QString::fromUtf8(spec.registry), input);
        h->addWidget(label, 1);
        h->addWidget(input, 2);
        grid->addWidget(cell, spec.row, spec.col, 1, spec.span);
    }
    outer->addWidget(group);

    // The title is kept untranslated beside the group because switch_language translates the group
    // heading again from it.
    if (right) {
        od_input_group = group;
        od_input_group_original_title = eye_title;
        od_input_group_widget = container;
    } else {
        os_input_group = group;
        os_input_group_original_title = eye_title;
        os_input_group_widget = container;
    }
    return container;
}

// Picks the change signal by widget type. qobject_cast accepts derived classes, so a subclass of
// QDoubleSpinBox takes the first branch. A type that is not listed gets no connection, and edits
// in it would not mark a result as outdated until some other field changes.
void VYRNCalculator::watch_eye_input(QWidget* input)
{
    const auto changed = [this] { refresh_result_state(); };
    if (auto* box = qobject_cast<QDoubleSpinBox*>(input))
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    else if (auto* box = qobject_cast<QSpinBox*>(input))
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    else if (auto* edit = qobject_cast<QLineEdit*>(input))
        connect(edit, &QLineEdit::textChanged, this, changed);
    else if (auto* combo = qobject_cast<QComboBox*>(input))
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
}

bool VYRNCalculator::result_outdated(const QString& eye) const
{
    const bool right = eye == "OD";
    const std::optional<LensResult>& result = right ? last_result_od : last_result_os;
    const auto& inputs = right ? result_inputs_od : result_inputs_os;
    if (!result || result->isEmpty() || !inputs) return false;
    const calculation_engine::EyeInputs now = read_eye_inputs(right ? kRightEye : kLeftEye);
    // Each member of EyeInputs has to appear in this comparison; a new one left out could change
    // without the result being marked. The members are optionals, so a field that has disappeared
    // also counts as a difference.
    return now.sphere != inputs->sphere || now.cylinder != inputs->cylinder || now.axis != inputs->axis ||
           now.corneal_diameter != inputs->corneal_diameter || now.zo_choice != inputs->zo_choice ||
           now.k_flat != inputs->k_flat || now.k_steep != inputs->k_steep || now.axis_flat != inputs->axis_flat ||
           now.exc_flat != inputs->exc_flat || now.exc_steep != inputs->exc_steep;
}

// Marks each card for its own eye, but a single outdated eye disables all four buttons, since
// save, send, copy and PDF work on both eyes together.
void VYRNCalculator::refresh_result_state()
{
    bool any = false;
    for (const auto& [eye, card] : {std::pair{"OD", od_result_card.data()}, std::pair{"OS", os_result_card.data()}}) {
        const bool outdated = result_outdated(eye);
        any = any || outdated;
        if (card) card->set_outdated(outdated);
    }
    for (QPushButton* button : {top_save_btn.data(), top_send_btn.data(), top_copy_btn.data(), top_pdf_btn.data()})
        if (button) button->setEnabled(!any);
}

// Last check before an action uses the results. It returns true when neither eye is outdated,
// which includes having no results at all, so callers must test for missing results themselves.
// Otherwise it names the eyes in a warning and returns false.
bool VYRNCalculator::results_match_fields()
{
    QStringList eyes;
    if (result_outdated("OD")) eyes << translate_text(kRightEye);
    if (result_outdated("OS")) eyes << translate_text(kLeftEye);
    if (eyes.isEmpty()) return true;
    // Brings the cards and buttons up to date first, so they already show the state that the
    // warning describes.
    refresh_result_state();
    dialog_seam::warning(this, translate_text("Results out of date"),
                         translate_text("The fields changed after the last calculation:") + "\n" + eyes.join("\n") +
                             "\n\n" + translate_text("Press Zozorivov again to update the results."));
    return false;
}

// An unknown name gives null, so callers have to test the result; the same holds for field_label
// and result_widget.
QWidget* VYRNCalculator::field(const QString& name) const { return fields_.value(name).data(); }
void VYRNCalculator::set_field(const QString& name, QWidget* widget) { fields_[name] = widget; }
QLabel* VYRNCalculator::field_label(const QString& name) const { return field_labels_.value(name).data(); }
QString VYRNCalculator::field_label_original(const QString& name) const { return field_label_originals_.value(name); }

// Every name under which a result widget may be stored, with a lower-case eye prefix.
// clear_all_fields walks this list, so a result widget under a name not listed here keeps its old
// content.
const QStringList& VYRNCalculator::result_widget_names()
{
    static const QStringList names = {
        "od_p_field", "od_m_field", "od_s_field", "od_t_field", "od_diameter_field", "od_zo_field", "od_astigmatisme_label",
        "os_p_field", "os_m_field", "os_s_field", "os_t_field", "os_diameter_field", "os_zo_field", "os_astigmatisme_label",
    };
    return names;
}

QWidget* VYRNCalculator::result_widget(const QString& name) const { return result_widgets_.value(name).data(); }
void VYRNCalculator::set_result_widget(const QString& name, QWidget* widget) { result_widgets_[name] = widget; }

// Gives each of the ten names for P, M, S, T and diameter a box even when the layout set none, so
// later code can look them up. Once the ready flag is set, further calls return at once.
void VYRNCalculator::ensure_results_fields_exist()
{
    if (results_fields_ready) return;
    for (const char* eye : {"od", "os"}) {
        for (const char* f : {"p", "m", "s", "t", "diameter"}) {
            const QString name = QStringLiteral("%1_%2_field").arg(eye, f);
            if (result_widget(name)) continue;
            auto box = std::make_unique<QDoubleSpinBox>();
            box->setObjectName(name);
            // The box has no parent and is never shown by this code. standalone_result_fields_
            // owns it, and the name table just points to it, so the pointer passed here must be
            // taken before the move below.
            set_result_widget(name, box.get());
            standalone_result_fields_.push_back(std::move(box));
        }
    }
    results_fields_ready = true;
}

// Resets one input by its widget type; a name with no widget is logged and skipped, so the other
// fields are still cleared.
void VYRNCalculator::reset_numeric_field(const QString& name)
{
    QWidget* w = field(name);
    if (!w) {
        log_error(QString::fromUtf8("Erreur effacement ") + name + ": champ absent");
        return;
    }
    if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
        const bool is_k = name.endsWith("KFlat") || name.endsWith("K steep");
        // 30 is the lower end of the K range, so a 0 would be clamped to it anyway. clear() then
        // blanks the text and has to come second, because setValue writes the number back into the
        // box.
        d->setValue(is_k ? 30.0 : 0.0);
        d->clear();
    } else if (auto* i = qobject_cast<QSpinBox*>(w)) {
        i->setValue(0);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->clear();
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // The combo box is not editable, so this selects the entry with exactly this text; it must
        // match the one added in build_eye_group.
        c->setCurrentText("Zo 5mm");
    }
}

// Empties the inputs, results, topography and cards in one go. Resetting the fields fires their
// change signals while the old results are still stored, so cards may be marked outdated for a
// moment; the refresh near the end settles that. An exception is logged and skips the steps that
// remain.
void VYRNCalculator::clear_all_fields()
{
    try {
        if (name_input) name_input->clear();
        for (const QString& eye : {kRightEye, kLeftEye}) {
            for (const char* suffix : {"sphere", "cylinder", "axis", "KFlat", "K steep", "Axis flat", "Exc Flat",
                                       "Exc steep", "Corneal ø 30°", "Zo_combo"})
                reset_numeric_field(eye + "_" + QString::fromUtf8(suffix));
        }
        // The results become empty records rather than absent optionals, so code reading them must
        // test for emptiness as well as for a value, as result_outdated does.
        last_result_od = LensResult();
        last_result_os = LensResult();
        // Without kept inputs both eyes count as up to date, which lets the later refresh remove
        // the marks and enable the buttons again.
        result_inputs_od.reset();
        result_inputs_os.reset();

        for (const QString& name : result_widget_names()) {
            QWidget* w = result_widget(name);
            if (!w) continue;  // deleted by an earlier clear
            if (auto* d = qobject_cast<QAbstractSpinBox*>(w)) d->clear();
            else if (auto* e = qobject_cast<QLineEdit*>(w)) e->clear();
            else if (auto* l = qobject_cast<QLabel*>(w)) l->clear();
            else if (auto* p = qobject_cast<ParameterField*>(w)) p->setValue(0.0);
            else if (auto* z = qobject_cast<ZoField*>(w)) z->setValue(QString());
        }

        if (topo_image_od) {
            topo_image_od->clear();
            topo_image_od->setText(translate_text("Topographie OD\n\nClick droit pour importer"));
        }
        if (topo_image_os) {
            topo_image_os->clear();
            topo_image_os->setText(translate_text("Topographie OS\n\nClick droit pour importer"));
        }
        if (topography_controller) {
            topography_controller->clear_topography("OD");
            topography_controller->clear_topography("OS");
        }

        // The classic page's cards keep only their heading.
        for (QVBoxLayout* layout : {result_layout_od.data(), result_layout_os.data()}) {
            if (!layout) continue;
            // Item 0 is the heading. Index 1 is taken each time because the later items move up
            // after a removal. takeAt hands over the layout item but does not delete its widget,
            // so both are deleted here; for a spacer widget() is null and that delete does
            // nothing.
            while (layout->count() > 1) {
                QLayoutItem* item = layout->takeAt(1);
                delete item->widget();
                delete item;
            }
        }

        astigmatisme_interne_od.reset();
        astigmatisme_interne_os.reset();

        for (auto* label : {&fluo_label_od, &fluo_label_os, &fluo_pivot_label_od, &fluo_pivot_label_os}) {
            if (*label) {
                (*label)->clear();
                (*label)->hide();
            }
        }
        if (!fluo_label_od) log_warning("fluo_label_od absent");
        if (!fluo_label_os) log_warning("fluo_label_os absent");

        for (QWidget* w : std::initializer_list<QWidget*>{results_section, action_buttons_container, top_save_btn,
                                                           top_send_btn, top_copy_btn, top_pdf_btn})
            if (w) w->hide();
        for (ResultCard* card : {od_result_card.data(), os_result_card.data()})
            if (card) card->clear_values();
        // Has to follow the reset of the results and of their kept inputs, or it would judge the
        // emptied fields against the old calculation and leave the buttons disabled.
        refresh_result_state();
        if (results_title_label) results_title_label->hide();
    } catch (const std::exception& e) {
        log_error(QString::fromUtf8("Erreur lors du nettoyage des champs: ") + QString::fromUtf8(e.what()));
    }
}

// Gives the right and the left record for the history, each made of the stored result plus its
// pivot path and topograph type. Both extra keys are always set, with a null QVariant when there
// is no value, and an eye without a result still gives a record holding just these two.
std::pair<QVariantMap, QVariantMap> VYRNCalculator::history_records() const
{
    QMap<QString, QString> pivots, types;
    if (topography_controller) {
        pivots = topography_controller->get_pivot_paths();
        types = topography_controller->get_topograph_types();
    }
    auto record = [&](const std::optional<LensResult>& r, const QString& eye) {
        QVariantMap m = r.value_or(LensResult());
        m["pivot_path"] = pivots.value(eye).isEmpty() ? QVariant() : QVariant(pivots.value(eye));
        m["topograph_type"] = types.value(eye).isEmpty() ? QVariant() : QVariant(types.value(eye));
        return m;
    };
    return {record(last_result_od, "OD"), record(last_result_os, "OS")};
}

// Saves both eyes as one history entry and returns its id. A blank patient name, a failed save or
// an exception all give nullopt, with the reason only in the log, so the caller has to tell the
// user.
std::optional<qint64> VYRNCalculator::save_results_to_db(const QString& status)
{
    try {
        const QString name = name_input ? name_input->text().trimmed() : QString();
        if (name.isEmpty()) {
            log_warning(" Sauvegarde impossible: nom du patient manquant");
            return std::nullopt;
        }
        const auto [od, os] = history_records();
        const auto id = database::save_results(name, QString(), od, os, QString(), QString(), status, QString());
        if (!id) {
            log_error(QString::fromUtf8(" Échec de la sauvegarde"));
            return std::nullopt;
        }
        return id;
    } catch (const std::exception& e) {
        log_error(" Erreur save_results_to_db: " + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The order matters: the language is saved first because the button translation reads it back with
// load_language() instead of using current_language. An exception after that point leaves the new
// language stored although part of the window may still show the old one.
void VYRNCalculator::switch_language(const QString& code)
{
    try {
        save_language(code);
        current_language = code;
        core::translation_manager().set_current_language(code);
        update_language_ui();
        translate_action_buttons_if_visible();
        if (floating_btn) floating_btn->setToolTip(translate_text("View patients and lenses"));
        if (chat_button) chat_button->setToolTip(translate_text("Open Chat Support"));
        if (clear_button) clear_button->setToolTip(translate_text("Nettoyer les champs"));
        for (QPushButton* button : std::initializer_list<QPushButton*>{home_btn, history_btn, auto_import_btn, lock_btn,
                                                                       chat_sidebar_btn, exit_btn})
            if (button) button->setToolTip(translate_text(button->property("_original_text").toString()));
        if (od_input_group) od_input_group->setTitle(translate_text(od_input_group_original_title));
        if (os_input_group) os_input_group->setTitle(translate_text(os_input_group_original_title));
        update_language_ui();
        log_info("Language switched to: " + code);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Erreur changement de langue: ") + QString::fromUtf8(e.what()));
        dialog_seam::warning(this, "Erreur", "Impossible de changer la langue:\n" + QString::fromUtf8(e.what()));
    }
}

// Catches everything so that a failed translation costs just some labels; the constructor and
// switch_language both rely on being able to go on afterwards.
void VYRNCalculator::update_language_ui()
{
    try {
        translation_handler::translate_app(*this);
    } catch (const std::exception& e) {
        log_error(QString::fromUtf8("Erreur mise à jour UI langue: ") + QString::fromUtf8(e.what()));
    }
}

void VYRNCalculator::open_porteurs_modal()
{
    try {
        modal_porteur::show_porteurs_modal(*this);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log_error("Erreur ouverture modal porteurs: " + error);
        dialog_seam::warning(this, "Erreur", "Impossible d'ouvrir le modal porteurs:\n" + error);
    }
}

void VYRNCalculator::open_auto_import_topography()
{
    auto_import_dialog::show_auto_import_dialog(this, QDir::home().filePath("Desktop"));
}

// Refuses before anything is sent if a result no longer fits the fields; results_match_fields has
// then already warned the user.
bool VYRNCalculator::send_and_export()
{
    if (!results_match_fields()) return false;
    return send_order::send_and_export(*this);
}

// The caller owns the dialog although the window is also its Qt parent. It must be destroyed
// before the window, since the window deletes its remaining children and the unique_ptr would then
// delete it a second time.
std::unique_ptr<SettingsDialog> VYRNCalculator::modal_account_number()
{
    auto dialog = std::make_unique<SettingsDialog>(this);
    // Lets the chat pick up changed credentials without a restart. The connection ends when the
    // dialog is destroyed, and it is skipped when there is no chat button.
    if (auto* chat = qobject_cast<ChatButton*>(chat_button.data()))
        connect(dialog.get(), &SettingsDialog::api_config_changed, chat->chat_api, &chat::ChatAPI::reload_credentials);
    return dialog;
}

void VYRNCalculator::show_api_configuration() { api_config_dialog::show_api_config_dialog(this); }

// Writes the state to the log and nothing more, so a start without a configuration goes on without
// asking for one.
void VYRNCalculator::check_api_configuration()
{
    try {
        if (secure_config::is_configured())
            log_info(QString::fromUtf8("Configuration API présente et sécurisée"));
        else
            log_info(QString::fromUtf8("Configuration API non configurée (sera demandée lors de l'envoi de commande)"));
    } catch (const std::exception& e) {
        log_error(QString::fromUtf8("Erreur vérification config API: ") + QString::fromUtf8(e.what()));
    }
}

void VYRNCalculator::print_results_to_pdf()
{
    pdf_action::execute_pdf_action(this);
}

void VYRNCalculator::center_on_screen() { ui_helpers::center_window_on_screen(this); }

// Any code other than "OD" selects the left eye's image.
void VYRNCalculator::set_topo_image(const QString& eye, const QString& image_path)
{
    ui_helpers::set_topo_image(eye == "OD" ? topo_image_od.data() : topo_image_os.data(), eye, image_path);
}

// Takes lower-case codes, unlike the methods around it: "od" and "os" select a label, while "OD"
// matches neither and leaves both unchanged.
void VYRNCalculator::safe_set_dynamic_label(const QString& eye, const QString& text)
{
    QLabel* label = eye == "od" ? od_dynamic_label.data() : eye == "os" ? os_dynamic_label.data() : nullptr;
    if (label) label->setText(text);
}

// Takes the raw state of one eye's fields, for the formula as well as for result_outdated. Texts
// are passed on untrimmed, so adding a space to a corneal diameter of "10.0" is enough to mark the
// result outdated.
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
    // EyeInputs starts with the defaults of a new group, so a missing field has to be reset
    // explicitly. Otherwise a missing axis would look like a real axis of 0, and a missing Zo
    // choice like 5mm.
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

// Reads the fields, checks them and runs the formula. The store is written only after both engine
// calls succeed, so on an error the previous result stays in place while the caller gets an empty
// one. Callers therefore have to look at the return value, not at the store, to see whether this
// run worked.
LensResult VYRNCalculator::calculate_lens(const QString& eye_title, std::optional<LensResult>& store,
                                          const char* log_prefix)
{
    try {
        ensure_results_fields_exist();
        const auto parameters = calculation_engine::extract_parameters(eye_title, read_eye_inputs(eye_title));
        LensResult result = calculation_engine::calculate_lens_parameters(parameters).to_map();
        store = result;
        return result;
    } catch (const std::exception& e) {
        log_error(QString::fromUtf8(log_prefix) + QString::fromUtf8(e.what()));
        return LensResult();
    }
}

LensResult VYRNCalculator::calculate_lens_od() { return calculate_lens(kRightEye, last_result_od, "Erreur calcul OD: "); }
LensResult VYRNCalculator::calculate_lens_os() { return calculate_lens(kLeftEye, last_result_os, "Erreur calcul OS: "); }

// Returns a copy, so changes to it do not reach the window; they have to go back through
// set_last_result. Any code other than "OD" means the left eye.
std::optional<QVariantMap> VYRNCalculator::last_result(const QString& eye)
{
    return eye == "OD" ? last_result_od : last_result_os;
}

// Replaces the result alone. The inputs kept for comparison are left as they are, so the outdated
// check goes on using them until they are replaced too.
void VYRNCalculator::set_last_result(const QString& eye, const QVariantMap& result)
{
    (eye == "OD" ? last_result_od : last_result_os) = result;
}

// The choice as shown, for example "Zo 5mm", not the bare zone. An absent optional means that the
// field does not exist, which differs from an empty text.
std::optional<QString> VYRNCalculator::zo_choice_text(const QString& eye)
{
    const QString title = eye == "OD" ? kRightEye : kLeftEye;
    if (auto* zo = field_as<QComboBox>(title + "_" + calculation_engine::field::zo_combo)) return zo->currentText();
    return std::nullopt;
}

QString VYRNCalculator::wearer_name() { return name_input ? name_input->text().trimmed() : QString(); }

// The registry methods take the eye code and the registry key, such as "OD" with "kflat", and not
// the full field name used by field().
QWidget* VYRNCalculator::get_widget(const QString& eye, const QString& f) const { return widget_registry->get(eye, f); }
QVariant VYRNCalculator::get_value(const QString& eye, const QString& f, const QVariant& d) const
{
    return widget_registry->get_value(eye, f, d);
}
bool VYRNCalculator::set_value(const QString& eye, const QString& f, const QVariant& v)
{
    return widget_registry->set_value(eye, f, v);
}
std::vector<std::pair<QString, QVariant>> VYRNCalculator::get_eye_data(const QString& eye) const
{
    return widget_registry->get_eye_data(eye);
}
bool VYRNCalculator::is_eye_valid(const QString& eye) const { return widget_registry->is_eye_valid(eye); }

// Creates the button without placing it; position_clear_button must follow once the other floating
// buttons exist.
void VYRNCalculator::create_clear_button()
{
    auto* btn = new QPushButton(this);
    btn->setFixedSize(60, 60);
    btn->setToolTip(translate_text("Nettoyer les champs"));
    const QPixmap eraser(helpers::resource_path("assets/ereaser.png"));
    if (!eraser.isNull()) {
        // 44 pixels is what the 60 pixel button leaves inside its 8 pixel padding on both sides
        // (60 - 2 * 8). The radius of 30 below, half the size, makes the button round. If the
        // image cannot be loaded, the button stays usable without an icon.
        const QPixmap scaled = eraser.scaled(44, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        btn->setIcon(QIcon(scaled));
        btn->setIconSize(scaled.size());
    }
    btn->setStyleSheet(
        "QPushButton { background-color: #1a5490; border-radius: 30px; border: none; padding: 8px; }"
        "QPushButton:hover { background-color: #2a6bb8; } QPushButton:pressed { background-color: #163b75; }");
    connect(btn, &QPushButton::clicked, this, &VYRNCalculator::clear_all_fields);
    clear_button = btn;
}

void VYRNCalculator::position_floating_button()
{
    if (!floating_btn) return;
    floating_btn->move(width() - floating_btn->width() - 20, height() - floating_btn->height() - 20);
    floating_btn->raise();
}

// Stacks above the other two with gaps of 12. In a window 800 high with buttons of 60, the
// floating button is at y 720, so this starts at 720 - 60 - 12 = 648 and the chat button moves it
// up by 72 to 576. It reads the floating button's current y, so that one has to be placed first.
void VYRNCalculator::position_clear_button()
{
    if (!clear_button) return;
    int y = floating_btn ? floating_btn->y() - clear_button->height() - 12 : height() - clear_button->height() - 20;
    if (chat_button) y -= chat_button->height() + 12;  // the chat button sits in between
    clear_button->move(width() - clear_button->width() - 20, y);
    clear_button->raise();
}

void VYRNCalculator::position_chat_button()
{
    if (!chat_button) return;
    // The 32 is the bottom margin of 20 plus a gap of 12. With a window 800 high and buttons of 60
    // this gives 648, ending 12 above the floating button at 720. It works from heights alone, so
    // it does not matter whether the floating button has moved yet.
    const int y = floating_btn ? height() - floating_btn->height() - chat_button->height() - 32
                               : height() - chat_button->height() - 20;
    chat_button->move(width() - chat_button->width() - 20, y);
    chat_button->raise();
}

// Looks up the fixed source text on every call and not the button's present text, so it can be
// repeated after any number of language changes. A missing button is skipped.
void VYRNCalculator::relabel(QPushButton* button, const QString& source, const translations::Table& table)
{
    if (button) button->setText(lookup(table, source));
}

// Covers the buttons without the top_ prefix and the calculate button;
// translate_action_buttons_before_display covers the top_ row. Both read the saved language, so a
// new choice must be saved before they are called.
void VYRNCalculator::translate_action_buttons_on_startup()
{
    const auto& table = get_translations(load_language());
    relabel(save_btn, QString::fromUtf8("💾 Save Order"), table);
    relabel(send_btn, QString::fromUtf8("🚀 Send Order"), table);
    relabel(copy_btn, QString::fromUtf8("📋 Copy Values"), table);
    relabel(print_btn, QString::fromUtf8("📄 Export PDF"), table);
    relabel(calculate_btn, "Zozorivov", table);
}

void VYRNCalculator::translate_action_buttons_before_display()
{
    const auto& table = get_translations(load_language());
    relabel(top_save_btn, QString::fromUtf8("💾 Save Order"), table);
    relabel(top_send_btn, QString::fromUtf8("🚀 Send Order"), table);
    relabel(top_copy_btn, QString::fromUtf8("📋 Copy Values"), table);
    relabel(top_pdf_btn, QString::fromUtf8("📄 Export PDF"), table);
}

// A hidden row is left alone and keeps its old wording, so translate_action_buttons_before_display
// has to be called before the row is shown again.
void VYRNCalculator::translate_action_buttons_if_visible()
{
    if (action_buttons_container && action_buttons_container->isVisible()) translate_action_buttons_before_display();
}

// The buttons are not in a layout, so they have to be moved by hand at each resize. The floating
// button goes before the clear button, which reads its position. Each of these methods returns at
// once if its button does not exist yet.
void VYRNCalculator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    event_handlers::handle_resize_event(event, *this);
    position_floating_button();
    position_clear_button();
    position_chat_button();
}

void VYRNCalculator::closeEvent(QCloseEvent* event) { event_handlers::handle_close_event(event, *this); }

void VYRNCalculator::dragEnterEvent(QDragEnterEvent* event) { event_handlers::handle_drag_enter_event(event, *this); }

void VYRNCalculator::dropEvent(QDropEvent* event) { event_handlers::handle_drop_event(event, *this); }

// Offers just the window's own events to the handler. Returning true stops an event there, so the
// window's normal event methods, such as closeEvent or resizeEvent, would not run for it.
bool VYRNCalculator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event_handlers::handle_event_filter(watched, event, *this)) return true;
    return QWidget::eventFilter(watched, event);
}

// This and the three methods after it add no checks of their own; they pass the records on to
// file_handlers with this window as the target, so rules about keys and values belong there.
void VYRNCalculator::fill_eye_fields(const QString& eye_title, const nlohmann::ordered_json& values)
{
    file_handlers::fill_eye_fields(eye_title, values, *this);
}

void VYRNCalculator::fill_fields_from_myah_auto(const std::map<QString, nlohmann::ordered_json>& records)
{
    file_handlers::fill_fields_from_myah_auto(records, *this);
}

void VYRNCalculator::fill_fields_from_xref_auto(const std::map<QString, nlohmann::ordered_json>& records)
{
    file_handlers::fill_fields_from_xref_auto(records, *this);
}

void VYRNCalculator::fill_fields_from_xref(const std::map<QString, nlohmann::ordered_json>& records)
{
    file_handlers::fill_fields_from_xref(records, *this);
}
