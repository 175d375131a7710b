// The main window's content: the sidebar, the page stack (calculation page,
// history page, classic result page), the eye input groups, the result
// cards beside the topography previews, the Zozorivov button with its result
// actions, and the topography controller with the slots that fill the
// window from an import.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "ui/main_window/ui_helpers.h"
#include "ui/main_window/widget_registry.h"
#include "ui/main_window/calcul_handler.h"
#include "ui/topography/topography_controller.h"
#include "tools/resultats_calculs.h"
#include "ui/actions/action_handler.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "ui/widgets/flexible_double_spin_box.h"
#include "ui/widgets/modern_menu_button.h"
#include "ui/widgets/result_card.h"
#include "utils/helpers.h"
#include "ui/history/history.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/temporary_files.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace setup_ui {
namespace {

using core::translate_text;

// Web sites of the footer links.
const char* const kMakerSiteUrl = "https://www.halvoren.com/en/";
const char* const kOrthoKSiteUrl = "https://www.orthok-lenses.com/en/";

const logger_config::ModuleLogger logger("ui.setup_ui");

// The picture fitted within the box, never scaled up; empty when it does not load.
QPixmap fitted(const QString& relative_path, int width, int height)
{
    // A picture that fails to load gives a null pixmap, returned at once, so callers test isNull()
    // rather than rely on a size.
    QPixmap pixmap(helpers::resource_path(relative_path));
    if (pixmap.isNull()) return pixmap;
    // One side over its limit is enough to scale, and KeepAspectRatio then fits both sides. An
    // 1800 by 200 picture in a 900 by 130 box has ratios 0.5 and 0.65; the smaller one wins and
    // the result is 900 by 100.
    if (pixmap.width() > width || pixmap.height() > height)
        pixmap = pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

// The label is made even when the picture cannot be loaded. It then stays empty but still takes
// its place in the row, so the neighbouring columns do not shift. The parent owns it.
QLabel* picture_label(const QString& relative_path, int width, int height, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const QPixmap pixmap = fitted(relative_path, width, height);
    if (!pixmap.isNull()) label->setPixmap(pixmap);
    label->setAlignment(alignment);
    return label;
}

// Swaps the exit button's icon under the pointer.
class ExitIconSwapper : public QObject {
public:
    // Passing the button as the QObject parent ties the filter's life to it: the filter is deleted
    // along with the button, so nobody else has to free it.
    ExitIconSwapper(ModernMenuButton* button) : QObject(button), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            // Enter selects the active icon and Leave the normal one; no other event type reaches
            // this line.
            const QIcon& icon = event->type() == QEvent::Enter ? button_->active_icon() : button_->normal_icon();
            // A null icon, for instance from a missing picture, leaves the current one in place
            // instead of blanking the button.
            if (!icon.isNull()) button_->setIcon(icon);
            button_->setIconSize(QSize(20, 20));
        }
        // The base filter returns false, so the button still receives the Enter and Leave events
        // itself and its style sheet hover rules keep working.
        return QObject::eventFilter(watched, event);
    }

private:
    ModernMenuButton* button_;
};

// Builds one sidebar button from a base icon name: "home" gives assets/icons/home_normal.png and
// assets/icons/home_active.png. The pictures must exist in such pairs.
ModernMenuButton* menu_button(QWidget* parent, const char* icon, const char* source, const char* color, int icon_size)
{
    const QString base = QStringLiteral("assets/icons/") + icon;
    auto* button = new ModernMenuButton(base + "_normal.png", base + "_active.png", translate_text(source), color,
                                        QSize(70, 70), QSize(icon_size, icon_size), parent);
    // The untranslated text stays on the button because its visible text is already translated.
    // build_layout reads this property to make the tooltip, so the property name must match there.
    button->setProperty("_original_text", QString::fromUtf8(source));
    return button;
}

// Creates the left column and stores its buttons in ui, where switch_page later finds the two it
// highlights. The click handlers take the window as context object, so the connections end with
// the window.
QWidget* build_sidebar(VYRNCalculator& w, MainWindowUi& ui)
{
    auto* sidebar = new QFrame(&w);
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(90);
    sidebar->setStyleSheet(
        theme::style("QFrame#sidebar { background-color: @sidebar; border-right: 3px solid @brand; }"));
    auto* layout = new QVBoxLayout(sidebar);
    layout->setAlignment(Qt::AlignTop);
    layout->setContentsMargins(10, 30, 10, 30);
    layout->setSpacing(15);
    ui.menu_layout = layout;

    ui.home_btn = menu_button(sidebar, "home", "Calculation", theme::kBrand, 35);
    ui.history_btn = menu_button(sidebar, "history", "Order History", theme::kMenuHistory, 40);
    ui.auto_import_btn = menu_button(sidebar, "eye_import", "Auto Import Topo", theme::kMenuImport, 35);
    ui.lock_btn = menu_button(sidebar, "settings", "Account Settings", theme::kMenuSettings, 28);
    ui.exit_btn = menu_button(sidebar, "exit", "Exit Application", theme::kDanger, 40);

    ui.exit_btn->setStyleSheet(theme::style(
        "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @surface, stop:1 @surface_soft);"
        " border: none; border-radius: 20px; font-size: 22px; color: @text_muted; font-weight: 500; padding: 5px; }"
        " QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @danger, stop:1 @danger_dark);"
        " color: white; font-size: 24px; }"
        " QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @danger_dark,"
        " stop:1 @danger_deep); color: white; }"));
    // The filter watches the same button that owns it. A style sheet can change the colours on
    // hover, but the icon set through setIcon has to be swapped in code.
    ui.exit_btn->installEventFilter(new ExitIconSwapper(ui.exit_btn));

    layout->addWidget(ui.home_btn);
    layout->addWidget(ui.history_btn);
    layout->addWidget(ui.auto_import_btn);
    // The stretch takes up the spare height, which pushes the separator, the account button and
    // the exit button to the bottom of the column.
    layout->addStretch(1);
    auto* separator = new QFrame(sidebar);
    separator->setFixedHeight(2);
    separator->setStyleSheet(theme::style("QFrame { background-color: @sidebar_separator; border: none; }"));
    layout->addWidget(separator);
    layout->addWidget(ui.lock_btn);
    layout->addWidget(ui.exit_btn);

    VYRNCalculator* window = &w;
    QObject::connect(ui.home_btn, &QPushButton::clicked, window, [window] { window->switch_page(0); });
    // History goes through open_history_page rather than switch_page(1), because the page is
    // rebuilt on each opening; a plain switch would show the old content.
    QObject::connect(ui.history_btn, &QPushButton::clicked, window, [window] { window->open_history_page(); });
    QObject::connect(ui.auto_import_btn, &QPushButton::clicked, window,
                     [window] { window->open_auto_import_topography(); });
    ModernMenuButton* lock = ui.lock_btn;
    // The button is marked before the settings call and unmarked once that call returns, so the
    // mark lasts exactly as long as the call does.
    QObject::connect(ui.lock_btn, &QPushButton::clicked, window, [window, lock] {
        lock->set_modal_active(true);
        window->open_account_settings();
        lock->set_modal_active(false);
    });
    // close() sends the window a close event first, so a close handler can still refuse; quitting
    // the application directly would skip that step.
    QObject::connect(ui.exit_btn, &QPushButton::clicked, window, [window] { window->close(); });
    return sidebar;
}

// The stretch factors 1, 3 and 1 give both side pictures the same share of the width, which keeps
// the title picture near the middle.
QLayout* build_logo_row(MainWindowUi& ui, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(20);
    row->addWidget(picture_label("assets/halvoren.png", 180, 65, Qt::AlignLeft | Qt::AlignVCenter, page), 1);
    ui.title = picture_label("assets/logo_vyr_night.png", 900, 130, Qt::AlignCenter, page);
    row->addWidget(ui.title, 3);
    row->addWidget(picture_label("assets/chine.png", 70, 70, Qt::AlignRight | Qt::AlignVCenter, page), 1);
    return row;
}

// Must run before build_preview_grid, which puts these labels into their group boxes without
// checking for null.
void build_preview_labels(MainWindowUi& ui, QWidget* page)
{
    for (const QString eye : {"OD", "OS"}) {
        // slot is a reference to the pointer inside ui, so the assignment at the end of the loop
        // body stores the label in the window's own structure.
        QPointer<QLabel>& slot = eye == "OD" ? ui.topo_image_od : ui.topo_image_os;
        // A label that already exists is kept, so calling this again does not create a second one
        // or lose a picture being shown.
        if (slot) continue;
        // The full sentence, line breaks included, is the text handed to the translator. Changing
        // a character here changes the lookup key for both eyes.
        auto* label = new QLabel(translate_text("Topographie " + eye + "\n\nClick droit pour importer"), page);
        label->setObjectName("topo_label_" + eye.toLower());
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumSize(180, 180);
        slot = label;
    }
}

QLayout* build_name_row(MainWindowUi& ui, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    ui.name_input = new QLineEdit(page);
    ui.name_input->setObjectName("name_input");
    ui.name_input->setPlaceholderText(translate_text("Patient Name"));
    ui.name_input->setStyleSheet(theme::style(
        "QLineEdit { height: 45px; border: 2px solid @field_border; border-radius: 10px; padding: 8px 15px;"
        " font-size: 16px; background: white; }"
        " QLineEdit:focus { border: 2px solid @brand; background: @focus_fill; }"));
    row->addWidget(ui.name_input);
    return row;
}

// One row of the table from which both eye groups are built. It gives the grid position, the kind
// of widget, the names it is stored under and its numeric limits, so a new field is added in one
// place for both eyes.
struct FieldSpec {
    int row, col, span;
    const char* label;
    // The kind decides which of the later members count. Decimal uses the limits, step and start
    // value; Integer takes just min and max, with step 1 and start 0 set in the builder; Text and
    // Zo ignore the numbers.
    enum Kind { Decimal, Integer, Text, Zo } kind;
    // Last part of the widget's object name and of its key in ui.fields. The spelling is irregular
    // ("KFlat" but "K steep"), and fill_keratometry writes the same strings out by hand, so a
    // change here must be repeated there.
    const char* suffix;
    // Name under which the widget is entered in the shared registry, next to the eye code. It is
    // separate from the suffix, so the two may differ, as with "K steep" and "ksteep".
    const char* registry;
    double min, max, step, initial;
    // Set for Sphere and Cyl, both with 0.0. For the other decimal fields it stays unset and
    // setEmptyValue is not called.
    std::optional<double> empty;
    const char* placeholder;
};

// The table is built on the first call and then shared, so both eye groups read the same entries
// and get the same layout.
const std::vector<FieldSpec>& field_specs()
{
    // The grid has three columns. Zo starts in column 1 with span 2, so it fills columns 1 and 2
    // and its row holds two entries where the others hold three.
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

// Gives the key for a field's label, distinct for the two eyes: "Corneal ø" with prefix "od"
// becomes "field_label_Corneal_o_od".
QString label_key(const QString& source, const QString& prefix)
{
    QString k = source;
    // Spaces become underscores and ø becomes a plain o. replace() changes the string in place,
    // which is why it works on a copy of the source text.
    k.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QString::fromUtf8("ø"), QStringLiteral("o"));
    return "field_label_" + k + "_" + prefix;
}

// Any change of an eye field marks that eye's lens as outdated.
void watch_eye_input(VYRNCalculator& w, QWidget* input)
{
    VYRNCalculator* window = &w;
    // The slot passes no eye and no value: a change in either group asks the window to work out
    // the result state again. It captures the window pointer by value, since it runs long after
    // this function has returned.
    const auto changed = [window] { window->refresh_result_state(); };
    // The casts are tried in turn and the first match is connected. A widget of another type
    // passes through without a connection, so a new kind of field needs its own branch here or its
    // edits go unnoticed.
    if (auto* box = qobject_cast<QDoubleSpinBox*>(input))
        QObject::connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), window, changed);
    else if (auto* whole = qobject_cast<QSpinBox*>(input))
        QObject::connect(whole, QOverload<int>::of(&QSpinBox::valueChanged), window, changed);
    else if (auto* edit = qobject_cast<QLineEdit*>(input))
        QObject::connect(edit, &QLineEdit::textChanged, window, changed);
    else if (auto* combo = qobject_cast<QComboBox*>(input))
        QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), window, changed);
}

// Builds the input box of one eye from field_specs() and files every input three ways: as object
// name, in ui.fields and in the widget registry. The title doubles as the key prefix, so it must
// arrive untranslated.
QWidget* build_eye_group(VYRNCalculator& w, MainWindowUi& ui, const QString& eye_title)
{
    // A title containing "OD" means the right eye and anything else is taken as the left, so a
    // misspelt title would silently build a second left group.
    const bool right = eye_title.contains("OD");
    const QString prefix = right ? "od" : "os";
    const QString code = right ? "OD" : "OS";
    // The labels use the table of the language current at this moment; the group does not follow a
    // later language change by itself.
    const translations::Table& table = translations::get_translations(w.current_language());

    auto* container = new QWidget(&w);
    auto* outer = new QVBoxLayout(container);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(15);

    auto* group = new QGroupBox(translate_text(eye_title), container);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    group->setStyleSheet(theme::style(
        "QGroupBox { background: white; border: 1px solid @group_border; border-radius: 8px; padding-top: 25px; "
        "margin-top: 10px; font-size: 16px; font-weight: 600; color: @brand_light; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; padding: 0 10px; }"));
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
        // The source text is passed as the default too, so a label missing from the table shows
        // its English name instead of nothing.
        auto* label = new QLabel(table.value(source, source), cell);
        label->setMaximumWidth(80);
        label->setStyleSheet(theme::style("font-size: 11px; font-weight: 600; color: @text_body;"));
        ui_helpers::fit_field_label(label);
        const QString key = label_key(source, prefix);
        ui.field_labels[key] = label;
        // The label itself holds translated text, so the source is stored under the same key for
        // looking up the translation again.
        ui.field_label_originals[key] = source;

        QWidget* input = nullptr;
        switch (spec.kind) {
        case FieldSpec::Decimal: {
            auto* box = new FlexibleDoubleSpinBox(QString::fromUtf8(spec.placeholder), cell);
            box->setDecimals(2);
            // Range before value, because a spin box clamps a new value to the range in force at
            // that moment. Decimals come first since the limits are rounded to them.
            box->setRange(spec.min, spec.max);
            box->setSingleStep(spec.step);
            // The value is handed over just where the table gives one; reading an unset optional
            // with * would be undefined.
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
            // The entries are plain text that is not translated, and the first one, "Zo 5mm", is
            // selected at the start.
            combo->addItems({"Zo 5mm", "Zo 6mm"});
            combo->setCurrentIndex(0);
            input = combo;
            break;
        }
        }
        // Spin boxes and combo boxes change their value on a wheel turn, so scrolling the page
        // across them could alter a measurement unnoticed. A line edit does not react to the wheel
        // and is left out.
        if (spec.kind != FieldSpec::Text) ui_helpers::wheel_only_when_focused(input);
        // Connected after the start values are set, so filling them in does not trigger
        // refresh_result_state. At this point the result cards and the action buttons have not
        // been created yet.
        watch_eye_input(w, input);
        input->setMinimumWidth(60);
        // Zo spans two columns and may grow freely, while the one-column inputs stop at 150
        // pixels.
        input->setMaximumWidth(spec.kind == FieldSpec::Zo ? QWIDGETSIZE_MAX : 150);
        input->setMinimumHeight(32);
        input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The name joins title, underscore and suffix, as in the title followed by "_KFlat". It
        // uses the source title, not the translated one shown on the box, so lookups give the same
        // result in each language.
        const QString name = eye_title + "_" + QString::fromUtf8(spec.suffix);
        input->setObjectName(name);
        ui.fields[name] = input;
        // The registry uses the short eye code and the registry name, for example "OD" with
        // "kflat", so code that reaches a field this way does not need the long title.
        widget_registry().register_widget(code, QString::fromUtf8(spec.registry), input);
        h->addWidget(label, 1);
        h->addWidget(input, 2);
        grid->addWidget(cell, spec.row, spec.col, 1, spec.span);
    }
    outer->addWidget(group);

    // Three entries are kept per eye: the titled box, its untranslated title and the outer
    // container that holds the box.
    if (right) {
        ui.od_input_group = group;
        ui.od_input_group_original_title = eye_title;
        ui.od_input_group_widget = container;
    } else {
        ui.os_input_group = group;
        ui.os_input_group_original_title = eye_title;
        ui.os_input_group_widget = container;
    }
    return container;
}

QLayout* build_eye_row(VYRNCalculator& w, MainWindowUi& ui, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 20, 0);
    // The titles come from calculation_engine, as do those fill_keratometry uses for its lookups;
    // a literal here could break the match. The group starts as a child of the window and moves to
    // the page when this row joins the page's layout.
    row->addWidget(build_eye_group(w, ui, calculation_engine::kRightEyeTitle));
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(2);
    line->setStyleSheet(theme::style("color: @hairline;"));
    row->addWidget(line);
    row->addWidget(build_eye_group(w, ui, calculation_engine::kLeftEyeTitle));
    return row;
}

// Frames one preview label. The Fixed width policy keeps the box at the width its label asks for,
// so spare room in the grid does not stretch it.
QGroupBox* preview_box(const QString& eye, QLabel* preview, QWidget* page)
{
    auto* box = new QGroupBox(translate_text("Topographie " + eye), page);
    box->setObjectName("groupbox_topo_" + eye.toLower());
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto* layout = new QVBoxLayout(box);
    // Adding the label to this layout also makes the box its parent, although it was created on
    // the page.
    layout->addWidget(preview, 0, Qt::AlignHCenter | Qt::AlignTop);
    return box;
}

// Needs the preview labels and both result cards to exist already, since it places them without a
// null check. Each eye takes two neighbouring columns, preview first and card second.
QLayout* build_preview_grid(MainWindowUi& ui, QWidget* page)
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(20, 0, 20, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);
    grid->addWidget(preview_box("OD", ui.topo_image_od, page), 0, 0, Qt::AlignTop);
    grid->addWidget(ui.od_result_card, 0, 1, Qt::AlignTop);
    grid->addWidget(preview_box("OS", ui.topo_image_os, page), 0, 2, Qt::AlignTop);
    grid->addWidget(ui.os_result_card, 0, 3, Qt::AlignTop);
    // Even columns hold previews and get weight 2, odd ones hold cards and get weight 1, so the
    // spare width is shared 2, 1, 2, 1.
    for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, column % 2 == 0 ? 2 : 1);
    return grid;
}

// Describes one result button: where it is stored, what it shows, its colours and what it runs.
// The two member pointers let a single loop build all the buttons.
struct ActionButtonDef {
    // Points to a member of MainWindowUi rather than to a widget, so the table can be written
    // before the buttons exist.
    QPointer<QPushButton> MainWindowUi::*slot;
    const char* emoji;
    const char* source;
    // The first colour is the top of the gradient and the second the bottom; hover and pressed
    // follow the same order.
    const char* normal[2];
    const char* hover[2];
    const char* pressed[2];
    const char* text_color;
    void (ActionHandler::*handler)();
};

QWidget* build_calculation_section(VYRNCalculator& w, MainWindowUi& ui, QWidget* page)
{
    auto* section = new QWidget(page);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    ui.calculate_btn = new QPushButton(QString::fromUtf8("🔬 ") + translate_text("Zozorivov Lens Parameters"), section);
    ui.calculate_btn->setObjectName("calculate_btn");
    ui.calculate_btn->setFixedWidth(300);
    ui.calculate_btn->setCursor(Qt::PointingHandCursor);
    ui.calculate_btn->setStyleSheet(theme::style(
        "QPushButton { padding: 10px 25px; font-weight: bold; font-size: 16px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @brand, stop:1 @brand_dark); color: white;"
        " border: none; border-radius: 12px; min-height: 35px; }"
        " QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @brand_light,"
        " stop:1 @brand); }"
        " QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @brand_dark,"
        " stop:1 @brand_deep); }"));
    auto* shadow = new QGraphicsDropShadowEffect(ui.calculate_btn);
    shadow->setBlurRadius(15);
    shadow->setColor(theme::colour(theme::kShadow, 100));
    shadow->setOffset(0, 3);
    // The button takes ownership of the effect, and a widget holds one graphics effect at a time,
    // so setting another would delete this shadow.
    ui.calculate_btn->setGraphicsEffect(shadow);
    auto* calc_row = new QHBoxLayout;
    calc_row->addStretch(1);
    calc_row->addWidget(ui.calculate_btn);
    calc_row->addStretch(1);
    layout->addLayout(calc_row);

    // Created before the button loop because each button connects to it. The window is its parent
    // and keeps it alive as long as the buttons can be clicked.
    ui.action_handler = new ActionHandler(w, &w);
    ui.action_buttons_container = new QWidget(section);
    ui.action_buttons_container->setObjectName("action_buttons_container");
    auto* actions = new QHBoxLayout(ui.action_buttons_container);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(15);
    actions->addStretch(1);
    using namespace theme;
    const ActionButtonDef defs[] = {
        {&MainWindowUi::top_save_btn, "💾 ", "Save Order", {kSaveTop, kSaveBottom}, {kSaveHoverTop, kSaveHoverBottom},
         {kSaveBottom, kSavePressedBottom}, "white", &ActionHandler::handle_save_action},
        {&MainWindowUi::top_send_btn, "🚀 ", "Send Order", {kSendTop, kSendBottom}, {kSendHoverTop, kSendTop},
         {kSendBottom, kSendPressedBottom}, "white", &ActionHandler::handle_send_action},
        {&MainWindowUi::top_copy_btn, "📋 ", "Copy Values", {kCopyTop, kCopyBottom}, {kCopyHoverTop, kCopyTop},
         {kCopyBottom, kCopyPressedBottom}, "white", &ActionHandler::handle_copy_action},
        {&MainWindowUi::top_pdf_btn, "📄 ", "Export PDF", {kPdfTop, kPdfBottom}, {kPdfHoverTop, kPdfTop},
         {kPdfBottom, kPdfPressedBottom}, kPdfText, &ActionHandler::handle_pdf_action},
    };
    // Takes a reference to an array of exactly two colours, so a list of another length fails to
    // compile. The first replaces %1 at stop 0 and the second %2 at stop 1.
    const auto gradient = [](const char* const (&stops)[2]) {
        return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)").arg(stops[0], stops[1]);
    };
    for (const ActionButtonDef& def : defs) {
        auto* button = new QPushButton(QString::fromUtf8(def.emoji) + translate_text(def.source),
                                       ui.action_buttons_container);
        button->setCursor(Qt::PointingHandCursor);
        // The gradients and the text colour are put in first, and theme::style then receives the
        // complete sheet with its @ names. The numbers do not follow the order of use: %4 is the
        // text colour, inside the first rule.
        button->setStyleSheet(
            theme::style(QStringLiteral("QPushButton { background: %1; color: %4; border: none; border-radius: 12px;"
                                        " padding: 12px 24px; font-size: 13px; font-weight: 600; min-width: 130px; }"
                                        " QPushButton:hover { background: %2; margin-top: -2px; }"
                                        " QPushButton:pressed { background: %3; margin-top: 0px; }"
                                        // Held back while a result is out of date.
                                        " QPushButton:disabled { background: @disabled_fill; color: @disabled_text; }")
                             .arg(gradient(def.normal), gradient(def.hover), gradient(def.pressed), def.text_color)));
        // The buttons are hidden one by one as well as through their container. Showing the
        // container does not bring back a child hidden explicitly, so show_calculation_results has
        // to show both.
        button->hide();
        QObject::connect(button, &QPushButton::clicked, ui.action_handler, def.handler);
        // Writes the button into the member of ui that the table row names, where
        // show_calculation_results picks it up.
        ui.*(def.slot) = button;
        actions->addWidget(button);
    }
    actions->addStretch(1);
    ui.action_buttons_container->hide();
    layout->addWidget(ui.action_buttons_container);

    VYRNCalculator* window = &w;
    QObject::connect(ui.calculate_btn, &QPushButton::clicked, window, [window] { window->calculate(); });
    return section;
}

// Builds the area below the calculation buttons, hidden until there is a result.
// show_calculation_results shows it and scrolls to it.
QWidget* build_results_section(MainWindowUi& ui, QWidget* page)
{
    auto* section = new QFrame(page);
    section->setObjectName("results_section");
    section->setStyleSheet("QFrame#results_section { background: transparent; margin-top: 20px; }");
    auto* layout = new QVBoxLayout(section);
    layout->setSpacing(20);

    auto* title_row = new QFrame(section);
    title_row->setStyleSheet("QFrame { background: white; border-radius: 10px; padding: 15px; }");
    auto* title_layout = new QHBoxLayout(title_row);
    auto* icon = new QLabel(QString::fromUtf8("📊"), title_row);
    icon->setFont(QFont("Segoe UI", 24));
    auto* title = new QLabel(translate_text("Calculation Results"), title_row);
    title->setObjectName("inline_results_title");
    QFont title_font("Segoe UI", 18);
    title_font.setBold(true);
    title->setFont(title_font);
    title->setStyleSheet(theme::style("color: @brand;"));
    title_layout->addWidget(icon);
    title_layout->addWidget(title, 1);
    // This row is hidden on its own, so showing the section later does not reveal it; it would
    // need a show() of its own.
    title_row->hide();
    layout->addWidget(title_row);

    section->hide();
    ui.results_section = section;
    return section;
}

QLayout* build_footer(VYRNCalculator& w, MainWindowUi& ui, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Makes one footer label and records it in ui.footer_links. The entry keeps the address,
    // colour and untranslated text, which is what footer_link_html needs to produce the markup
    // again.
    auto link = [&](const QString& url, const QString& text, const char* color) {
        const MainWindowUi::FooterLink footer{new QLabel(page), url, text, QString::fromLatin1(color)};
        footer.label->setText(footer_link_html(footer));
        footer.label->setTextFormat(Qt::RichText);
        // Rich text alone only displays the link; this flag lets the label react to clicks and
        // keyboard focus on it.
        footer.label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        ui.footer_links.push_back(footer);
        // footer is a local copy, but the label belongs to the page, so the returned pointer stays
        // valid after the lambda ends.
        return footer.label.data();
    };
    auto* info = link("#info", "General Information", theme::kTextMuted);
    // "#info" is not a web address. With external opening off, the label emits linkActivated
    // instead of handing the target to the desktop, and the connection below shows the information
    // dialog.
    info->setOpenExternalLinks(false);
    VYRNCalculator* window = &w;
    QObject::connect(info, &QLabel::linkActivated, window, [window] { window->show_info_modal(); });
    row->addWidget(info);
    row->addSpacing(20);
    auto* maker = link(kMakerSiteUrl, "Halvoren", theme::kBrand);
    maker->setOpenExternalLinks(true);
    row->addWidget(maker);
    row->addSpacing(20);
    auto* orthok = link(kOrthoKSiteUrl, "Ortho-K Lenses", theme::kBrand);
    orthok->setOpenExternalLinks(true);
    row->addWidget(orthok);
    row->addStretch(1);
    return row;
}

// Base look for the whole window; the @ names are filled in by theme::style in build_layout. A
// sheet set on a widget itself wins over this one, as with the name field and the action buttons.
// The spin box arrows get zero size, so values are changed by typing, keys or wheel.
const char* const kWindowStyle =
    "QWidget { background-color: white; font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif; }"
    " QLineEdit, QSpinBox, QDoubleSpinBox { height: 42px; border: 2px solid @field_border; border-radius: 8px;"
    " padding: 8px 12px; font-size: 14px; background: white; }"
    " QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 2px solid @brand; background: @focus_fill; }"
    " QComboBox { height: 42px; border: 2px solid @field_border; border-radius: 8px; padding: 8px 12px;"
    " font-size: 14px; background: white; color: @text_body; }"
    " QComboBox:focus { border: 2px solid @brand; background: @focus_fill; }"
    " QComboBox::drop-down { width: 25px; border-left: 2px solid @field_border; }"
    " QComboBox QAbstractItemView { background: white; color: @text_body; selection-background-color: @brand;"
    " selection-color: white; border: 1px solid @hairline; }"
    " QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button"
    " { width: 0px; height: 0px; }"
    " QGroupBox { background: white; border: 2px solid @field_border; border-radius: 15px; padding: 15px;"
    " margin-top: 15px; font-weight: 600; }"
    " QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; font-size: 18px;"
    " color: @brand_light; background: white; }"
    // The result cards paint their own gradient behind their parts.
    " ResultCard QWidget { background: transparent; }";

}  // namespace

}  // namespace setup_ui

QString footer_link_html(const MainWindowUi::FooterLink& link)
{
    // The translated text is escaped, so a "&" in it appears as typed rather than starting an
    // entity. The address and colour go in unescaped and must already be valid inside a quoted
    // attribute. All three are replaced in one pass, so a percent sign followed by a digit in one
    // is not filled by the next.
    return QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
        .arg(link.url, link.color, core::translate_text(link.source_text).toHtmlEscaped());
}

using namespace setup_ui;

// Builds the content once, from the inside out. The order matters: the sections fill ui as they
// go, later steps read those pointers, and the topography controller comes last because it needs
// the finished preview labels and name field.
void VYRNCalculator::build_layout()
{
    VYRNCalculator& w = *this;
    MainWindowUi& ui = ui_;
    QWidget* sidebar = build_sidebar(w, ui);

    auto* page = new QWidget;
    page->setObjectName("calculation_page");
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(5, 20, 15, 0);
    page_layout->setSpacing(15);

    page_layout->addLayout(build_logo_row(ui, page));
    // Adds nothing to the layout yet; the labels are placed by build_preview_grid further down.
    build_preview_labels(ui, page);
    page_layout->addLayout(build_name_row(ui, page));
    page_layout->addLayout(build_eye_row(w, ui, page));

    // The cards must exist before build_preview_grid runs. They start as children of the window
    // and move to the page when the grid joins its layout.
    ui.od_result_card = new ResultCard("OD", &w);
    ui.os_result_card = new ResultCard("OS", &w);
    page_layout->addLayout(build_preview_grid(ui, page));
    page_layout->addSpacing(15);
    page_layout->addWidget(build_calculation_section(w, ui, page));
    page_layout->addWidget(build_results_section(ui, page));
    page_layout->addStretch(1);
    page_layout->addLayout(build_footer(w, ui, page));

    auto* frame = new QFrame;
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 10, 0);
    frame_layout->addWidget(page);

    auto* scroll = new QScrollArea;
    scroll->setObjectName("mainScrollArea");
    // Lets the frame grow with the viewport. Without it the frame would keep its own size hint and
    // leave empty space in a large window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Both result cards beside their previews need about 1200 pixels; a
    // narrower window scrolls sideways rather than cutting off the left eye.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(theme::style(
        "QScrollArea { background: transparent; padding-right: 5px; }"
        " QScrollBar:vertical { width: 12px; background: @scroll_track; border: none; border-radius: 6px; }"
        " QScrollBar::handle:vertical { background: @scroll_handle; border-radius: 6px; min-height: 30px; }"
        " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
        " QScrollBar:horizontal { height: 12px; background: @scroll_track; border: none; border-radius: 6px; }"
        " QScrollBar::handle:horizontal { background: @scroll_handle; border-radius: 6px; min-width: 30px; }"
        " QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }"
        " QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }"));
    // The scroll area takes ownership of the frame, and with it of the page inside, which is why
    // both were created without a parent.
    scroll->setWidget(frame);
    ui.main_scroll_area = scroll;

    w.setStyleSheet(theme::style(QString::fromLatin1(kWindowStyle)));

    auto* root = new QHBoxLayout(&w);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(sidebar);
    ui.stack = new QStackedWidget(&w);
    root->addWidget(ui.stack);
    // The order of these additions fixes the page numbers: 0 calculation, 1 history, 2 classic
    // results. switch_page and open_history_page use the numbers directly, so a page inserted
    // earlier would break them.
    ui.stack->addWidget(scroll);
    ui.stack->addWidget(history::build_history_page());
    // This call also fills ui.result_page_widgets, so the copying below must come after it.
    QScrollArea* result_page = resultats_calculs::build_result_page(w, ui.result_page_widgets);
    ui.stack->addWidget(result_page);
    ui.result_page = result_page;

    // The page hands its widgets to the window under their attribute names.
    ResultPageWidgets& p = ui.result_page_widgets;
    const std::pair<const char*, QWidget*> fields[] = {
        {"od_p_field", p.od_p_field},   {"od_m_field", p.od_m_field},
        {"od_s_field", p.od_s_field},   {"od_t_field", p.od_t_field},
        {"od_diameter_field", p.od_diameter_field}, {"od_zo_field", p.od_zo_field},
        {"od_astigmatisme_label", p.od_astigmatisme_label},
        {"os_p_field", p.os_p_field},   {"os_m_field", p.os_m_field},
        {"os_s_field", p.os_s_field},   {"os_t_field", p.os_t_field},
        {"os_diameter_field", p.os_diameter_field}, {"os_zo_field", p.os_zo_field},
        {"os_astigmatisme_label", p.os_astigmatisme_label},
    };
    // Stores the result fields by name, so they can be looked up by a string such as "od_p_field".
    for (const auto& [name, widget] : fields) ui.result_widgets[QString::fromLatin1(name)] = widget;
    ui.od_dynamic_label = p.od_dynamic_label;
    ui.os_dynamic_label = p.os_dynamic_label;
    ui.result_layout_od = p.result_layout_od;
    ui.result_layout_os = p.result_layout_os;
    ui.results_title_label = p.results_title_label;
    ui.save_btn = p.save_btn.data();
    ui.send_btn = p.send_btn.data();
    ui.print_btn = p.print_btn.data();
    ui.copy_btn = p.copy_btn.data();

    w.setMinimumSize(980, 640);
    // Possible only now, as the stack and the menu buttons must exist for the page and its
    // highlight to be set.
    w.switch_page(0);
    w.update_topography_styles();

    ui.topography_controller = new TopographyController(&w);
    VYRNCalculator* window = &w;
    // The window is the context object of these connections, so the slots are no longer called
    // once it is destroyed.
    QObject::connect(ui.topography_controller, &TopographyController::topography_imported, window,
                     [window](const QString& eye, const QString& image, const models::KeratometryRecord& k,
                              const QString& name) { window->_on_topography_imported(eye, image, k, name); });
    QObject::connect(ui.topography_controller, &TopographyController::topography_cleared, window,
                     [window](const QString& eye) { window->_on_topography_cleared(eye); });
    QObject::connect(ui.topography_controller, &TopographyController::error_occurred, window,
                     [window](const QString& message) { window->_on_topography_error(message); });
    // The controller keeps this callback, so it holds a guarded pointer: if the name field is
    // gone, the callback returns an empty string instead of reading freed memory.
    QPointer<QLineEdit> name_field = ui.name_input;
    ui.topography_controller->patient_name_source = [name_field] {
        return name_field ? name_field->text() : QString();
    };
    // Both labels are passed as they are now. A preview label created later would have no context
    // menu until this is called for it.
    ui.topography_controller->setup_context_menus(ui.topo_image_od, ui.topo_image_os);
    // The session's wearer name is the name field's text.
    QObject::connect(ui.name_input, &QLineEdit::textChanged, window,
                     [window](const QString& text) { window->session().patient_name = text; });

    w.update_topography_styles();
    w.translate_action_buttons_on_startup();
    // Tooltips come from the source text stored by menu_button, not from the visible text, which
    // would otherwise be translated a second time.
    for (ModernMenuButton* button : {ui.home_btn.data(), ui.history_btn.data(), ui.auto_import_btn.data(),
                                     ui.lock_btn.data(), ui.exit_btn.data()})
        if (button) button->setToolTip(translate_text(button->property("_original_text").toString()));
}

// ---- Window operations of the layout ---------------------------------------

void VYRNCalculator::open_history_page()
{
    // The new page is built in full before the old one is taken out, so the stack has its
    // replacement ready.
    QWidget* fresh = history::build_history_page();
    if (QWidget* old = ui_.stack->widget(1)) {
        // removeWidget takes the page out without deleting it, hence the deleteLater, which waits
        // for the event loop in case a handler of that page is still running.
        ui_.stack->removeWidget(old);
        old->deleteLater();
    }
    // Removing the old page moved the classic result page from index 2 to 1; inserting at 1 pushes
    // it back to 2, so the page numbers stay valid.
    ui_.stack->insertWidget(1, fresh);
    switch_page(1);
}

// Shows what the session holds and calculates nothing itself. One eye with a result is enough to
// go on; with none, the user gets a warning and the window stays as it was.
void VYRNCalculator::show_calculation_results()
{
    const fitting::EyeFitting& od = session_.od;
    const fitting::EyeFitting& os = session_.os;
    if (!od.has_result() && !os.has_result()) {
        dialog_seam::warning(this, translate_text("No Results"), translate_text("No calculation results available."));
        return;
    }

    ui_.results_section->show();
    ui_.results_section->raise();
    ui_.action_buttons_container->show();
    // Runs before the individual buttons are shown, so their texts are handled while they are
    // still hidden.
    translate_action_buttons_before_display();
    for (QPushButton* button :
         {ui_.top_save_btn.data(), ui_.top_send_btn.data(), ui_.top_copy_btn.data(), ui_.top_pdf_btn.data()})
        if (button) button->show();

    // Call this just for an eye with a result, because *eye.result is read without a check. An
    // exception is logged and stops here, so trouble with one card does not keep the other eye
    // from being shown.
    const auto fill = [&](ResultCard* card, const fitting::EyeFitting& eye) {
        try {
            // Without an internal astigmatism a default-constructed one is used, so the card still
            // gets a cylinder and an axis.
            const ast_interne::InternalAstigmatism shown =
                eye.internal_astigmatism.value_or(ast_interne::InternalAstigmatism());
            card->show();
            card->update_values(*eye.result, shown.cylinder, shown.axis);
        } catch (const std::exception& e) {
            logger()->error(std::string("Erreur mise à jour carte résultat: ") + e.what());
        }
    };
    // A card whose eye was not computed this time is hidden with its stale lens.
    if (od.has_result()) fill(ui_.od_result_card, od);
    else ui_.od_result_card->clear_values();

    // The left card needs more than a result: one of three values must be a number other than
    // zero. With "0.00", "-2.00" and "0.00" the card is shown; with "0.00" three times, or text
    // that does not parse, it is cleared.
    bool os_values = false;
    if (os.has_result()) {
        for (const QString* value : {&os.result->P, &os.result->S, &os.result->M}) {
            const auto number = number_format::parse_decimal(*value);
            if (number && *number != 0.0) os_values = true;
        }
    }
    if (os_values) {
        fill(ui_.os_result_card, os);
    } else {
        ui_.os_result_card->clear_values();
        // Logged when a result exists but held no usable values. A left eye without a result is an
        // ordinary case and leaves no entry.
        if (os.has_result()) logger()->info("Carte OS cachée (pas de données)");
    }

    // Comes after both cards are filled or cleared, so the state is judged on what is now
    // displayed.
    refresh_result_state();

    // Lets pending show and layout events run, so the new sections have a real position before the
    // scrolling. Other events may run here too, which is why the pointers below are guarded ones
    // taken afterwards.
    QApplication::processEvents();
    QPointer<QScrollArea> scroll = ui_.main_scroll_area.data();
    QPointer<QWidget> target = ui_.results_section.data();
    if (scroll) {
        // The jump waits 400 milliseconds. The scroll area is the timer's context, so the call is
        // dropped if it is destroyed first; the target can vanish separately and is checked
        // inside.
        QTimer::singleShot(400, scroll, [scroll, target] {
            if (scroll && target) scroll->ensureWidgetVisible(target);
        });
    }
}

// The highlight follows the index, so page 2, the classic result page, leaves both buttons
// unmarked. The null checks allow a call while the window is only partly built.
void VYRNCalculator::switch_page(int index)
{
    if (ui_.home_btn) ui_.home_btn->set_active(index == 0);
    if (ui_.history_btn) ui_.history_btn->set_active(index == 1);
    if (ui_.stack) ui_.stack->setCurrentIndex(index);
}

// Sets fixed values and reads no state, so it can be called repeatedly; build_layout does so
// twice.
void VYRNCalculator::update_topography_styles()
{
    for (QLabel* label : {ui_.topo_image_od.data(), ui_.topo_image_os.data()}) {
        if (!label) continue;
        // Replaces the 180 pixel minimum given at creation with an exact 200 by 200, so a loaded
        // map cannot change the size of the grid.
        label->setFixedSize(200, 200);
        label->setScaledContents(false);
        label->setAlignment(Qt::AlignCenter);
        label->setCursor(Qt::PointingHandCursor);
        label->setStyleSheet(theme::style(
            "QLabel { background-color: white; border: 2px solid @drop_border; border-radius: 8px; min-height: 150px;"
            " max-width: 400px; }"
            " QLabel:hover { border-color: @brand_sky; background-color: @drop_hover_fill; }"));
    }
}

void VYRNCalculator::_on_topography_imported(const QString& eye, const QString& image_path,
                                             const models::KeratometryRecord& keratometry,
                                             const QString& patient_name)
{
    const QStringList unknown = {"Unknown", "Unknown Patient"};
    if (!patient_name.isEmpty() && !unknown.contains(patient_name) && ui_.name_input) {
        const QString current = ui_.name_input->text();
        if (current.isEmpty() || unknown.contains(current)) ui_.name_input->setText(patient_name);
    }

    // An eye code other than "OD" or "OS" gives no preview here and no values below; at most the
    // name is taken over.
    QLabel* preview = eye == "OD" ? ui_.topo_image_od.data() : eye == "OS" ? ui_.topo_image_os.data() : nullptr;
    if (preview && !image_path.isEmpty()) {
        const QPixmap pixmap(image_path);
        // Both checks are needed: the path must be a real file and its content must decode as a
        // picture. If either fails, the previous preview stays and the error is logged.
        if (QFileInfo(image_path).isFile() && !pixmap.isNull()) {
            // The map keeps its shape inside the preview; its temporary
            // file goes with the preview or the next map shown there.
            ui_helpers::show_preview(preview, pixmap);
            // Registered only after the picture has been loaded, since the pixmap holds its own
            // pixels and no longer needs the file.
            temporary_files::remove_with(preview, image_path, QStringLiteral("picture"));
        } else {
            logger()->error(("Image topographie introuvable ou illisible: " + image_path).toStdString());
        }
    }
    // Not tied to the picture: the measurements are filled in even when the image is missing or
    // unreadable.
    if (eye == "OD" || eye == "OS") fill_keratometry(eye, keratometry);
}

// Copies the measurements into the input fields of one eye. A value the record lacks leaves its
// field as it is, so figures from an earlier import or typed by hand can remain beside new ones.
void VYRNCalculator::fill_keratometry(const QString& eye, const models::KeratometryRecord& keratometry,
                                      bool limit_eccentricities)
{
    const QString title = calculation_engine::eye_title(eye);
    const auto set_number = [&](const char* suffix, const std::optional<double>& value) {
        if (!value) return;
        // The spin box rounds to two decimals and clamps to its range: 42.504 becomes 42.50, and a
        // K value of 62 becomes 60.00 without a message.
        if (auto* box = field_as<QDoubleSpinBox>(title + "_" + QString::fromLatin1(suffix))) box->setValue(*value);
        else logger()->warn(("Champ absent: " + title + "_" + suffix).toStdString());
    };
    // Passes a missing value through, and a present one too when limiting is off, so set_number
    // needs to know nothing about the limit.
    const auto eccentricity = [&](const std::optional<double>& value) -> std::optional<double> {
        if (!value || !limit_eccentricities) return value;
        const double limited = calculation_engine::limit_imported_eccentricity(*value);
        // Exact comparison is right here: a value the limit did not touch should compare equal,
        // and just a changed one is worth a log entry.
        if (limited != *value)
            logger()->info(("   Excentricité clampée: " + number_format::fixed(*value, 2) + " → " +
                            number_format::fixed(limited, 2))
                               .toStdString());
        return limited;
    };
    // Each field whose value really changes emits its signal, so one import can call
    // refresh_result_state several times through watch_eye_input.
    set_number("KFlat", keratometry.k_flat);
    set_number("K steep", keratometry.k_steep);
    // The axis is stored as text and goes into a line edit, so it bypasses set_number with its
    // rounding and clamping. A missing field is skipped without a warning.
    if (keratometry.axis_flat) {
        if (auto* edit = field_as<QLineEdit>(title + "_Axis flat")) edit->setText(*keratometry.axis_flat);
    }
    set_number("Exc Flat", eccentricity(keratometry.exc_flat));
    set_number("Exc steep", eccentricity(keratometry.exc_steep));
}

// Clearing a map is just logged here; the measurements it brought stay in the input fields.
void VYRNCalculator::_on_topography_cleared(const QString& eye)
{
    logger()->info(("Topographie effacée: " + eye).toStdString());
}

void VYRNCalculator::_on_topography_error(const QString& message)
{
    // The title is translated but the message is shown as received, so the sender has to supply
    // text fit for the user.
    dialog_seam::critical(this, translate_text("Erreur Topographie"), message);
}
