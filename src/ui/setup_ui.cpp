/*
 * Builds the calculator window's widget tree and handles its main buttons and the results of
 * topography imports. setup_ui creates the sidebar, then the calculation page from top to bottom,
 * and puts that page, the history page and the result page into a stack. The build helpers share
 * the window object: each stores the widgets it makes in the window's members, where later helpers
 * and the click handlers find them, so the order of the build calls matters. A calculation leaves
 * its results on the window, and on_calculate_clicked then shows or clears one card for each eye.
 * The topography controller's signals pass through thin window methods to the functions that fill
 * in the patient name, the preview and the keratometry fields.
 */
#include "ui/setup_ui.h"

#include "core/calculator.h"
#include "core/translation_manager.h"
#include "core/ui_helpers.h"
#include "logic/calcul_handler.h"
#include "services/topography/topography_controller.h"
#include "tools/resultats_calculs.h"
#include "ui/actions/action_handler.h"
#include "ui/dialog_seam.h"
#include "ui/settings_dialog.h"
#include "ui/widgets/modern_menu_button.h"
#include "ui/widgets/result_card.h"
#include "utils/helpers.h"
#include "utils/history.h"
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
    QPixmap pixmap(helpers::resource_path(relative_path));
    // A picture that did not load is handed back null, and the caller tests for that.
    if (pixmap.isNull()) return pixmap;
    // One side over the limit is enough to scale, and the tighter limit decides the factor. In a
    // 180 by 65 box, a 360 by 100 picture becomes 180 by 50, while a 100 by 40 one stays as it is.
    if (pixmap.width() > width || pixmap.height() > height)
        pixmap = pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

// Returns a label even when the picture cannot be loaded. It is then empty, but it still takes its
// place in the row, so the stretch factors of its neighbours keep their meaning.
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
    // The filter is a child of the button it watches, so Qt deletes it together with the button
    // and button_ needs no null check.
    ExitIconSwapper(ModernMenuButton* button) : QObject(button), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            const QIcon& icon = event->type() == QEvent::Enter ? button_->active_icon() : button_->normal_icon();
            // Without a usable picture for the new state the button keeps the icon it has, rather
            // than going blank.
            if (!icon.isNull()) button_->setIcon(icon);
            button_->setIconSize(QSize(20, 20));
        }
        // The event is only observed here. Passing it on lets the button carry out its own enter
        // and leave handling, including the hover style.
        return QObject::eventFilter(watched, event);
    }

private:
    ModernMenuButton* button_;
};

// Makes a sidebar button from the two pictures "<icon>_normal.png" and "<icon>_active.png". It
// shows the translated text, but the source text is kept as well, because a translation cannot
// serve as the key for translating again.
ModernMenuButton* menu_button(QWidget* parent, const char* icon, const char* source, const char* color, int icon_size)
{
    const QString base = QStringLiteral("assets/icons/") + icon;
    auto* button = new ModernMenuButton(base + "_normal.png", base + "_active.png", translate_text(source), color,
                                        QSize(70, 70), QSize(icon_size, icon_size), parent);
    // Read back at the end of setup_ui to make the tooltip. The property name has to be the same
    // in both places.
    button->setProperty("_original_text", QString::fromUtf8(source));
    return button;
}

// Creates the five sidebar buttons and stores them on the window before connecting them. The
// caller still has to place the returned frame in the window's layout.
QWidget* build_sidebar(VYRNCalculator& w)
{
    auto* sidebar = new QFrame(&w);
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(90);
    sidebar->setStyleSheet("QFrame#sidebar { background-color: #3a3a3a; border-right: 3px solid #1e4b92; }");
    auto* layout = new QVBoxLayout(sidebar);
    layout->setAlignment(Qt::AlignTop);
    layout->setContentsMargins(10, 30, 10, 30);
    layout->setSpacing(15);
    w.menu_layout = layout;

    w.home_btn = menu_button(sidebar, "home", "Calculation", "#1e4b92", 35);
    w.history_btn = menu_button(sidebar, "history", "Order History", "#28a745", 40);
    w.auto_import_btn = menu_button(sidebar, "eye_import", "Auto Import Topo", "#9333ea", 35);
    w.lock_btn = menu_button(sidebar, "settings", "Account Settings", "#ffc107", 28);
    w.exit_btn = menu_button(sidebar, "exit", "Exit Application", "#dc3545", 40);
    // No chat button is built in this sidebar, so code that uses this member has to expect null.
    w.chat_sidebar_btn = nullptr;

    w.exit_btn->setStyleSheet(
        "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #f8f9fa);"
        " border: none; border-radius: 20px; font-size: 22px; color: #6c757d; font-weight: 500; padding: 5px; }"
        " QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #dc3545, stop:1 #c82333);"
        " color: white; font-size: 24px; }"
        " QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #c82333,"
        " stop:1 #bd2130); color: white; }");
    w.exit_btn->installEventFilter(new ExitIconSwapper(w.exit_btn));

    layout->addWidget(w.home_btn);
    layout->addWidget(w.history_btn);
    layout->addWidget(w.auto_import_btn);
    // The stretch takes up the free height, which pushes the separator, the settings button and
    // the exit button to the bottom.
    layout->addStretch(1);
    auto* separator = new QFrame(sidebar);
    separator->setFixedHeight(2);
    separator->setStyleSheet("QFrame { background-color: #555555; border: none; }");
    layout->addWidget(separator);
    layout->addWidget(w.lock_btn);
    layout->addWidget(w.exit_btn);

    // The window is also the context object of the connections below, so Qt drops them when the
    // window is destroyed and no lambda runs with a dangling pointer.
    VYRNCalculator* window = &w;
    QObject::connect(w.home_btn, &QPushButton::clicked, window, [window] { window->switch_page(0); });
    // Unlike the home button, this one does not merely switch pages: the history page is rebuilt
    // first, so that it is current on each visit.
    QObject::connect(w.history_btn, &QPushButton::clicked, window, [window] { open_history_page(*window); });
    QObject::connect(w.auto_import_btn, &QPushButton::clicked, window,
                     [window] { window->open_auto_import_topography(); });
    QObject::connect(w.lock_btn, &QPushButton::clicked, window, [window] { open_account_settings(*window); });
    QObject::connect(w.exit_btn, &QPushButton::clicked, window, [window] { window->close(); });
    return sidebar;
}

// The three pictures share the width 1:3:1. Equal shares on both sides keep the title in the
// middle as long as the side pictures fit into theirs.
QLayout* build_logo_row(VYRNCalculator& w, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(20);
    row->addWidget(picture_label("assets/halvoren.png", 180, 65, Qt::AlignLeft | Qt::AlignVCenter, page), 1);
    w.title = picture_label("assets/logo_vyr_night.png", 900, 130, Qt::AlignCenter, page);
    row->addWidget(w.title, 3);
    row->addWidget(picture_label("assets/chine.png", 70, 70, Qt::AlignRight | Qt::AlignVCenter, page), 1);
    return row;
}

// Creates the two preview labels and stores them on the window. It has to run before
// build_preview_grid, which places these labels in their boxes.
void build_preview_labels(VYRNCalculator& w, QWidget* page)
{
    for (const QString eye : {"OD", "OS"}) {
        // The slot is a reference to the window's own member, so the assignment at the end of the
        // loop stores the label there.
        QPointer<QLabel>& slot = eye == "OD" ? w.topo_image_od : w.topo_image_os;
        // A label that already exists is kept. The member is a QPointer, so it reads as null again
        // once its label has been deleted.
        if (slot) continue;
        // The eye is part of the text that is looked up, for example "Topographie OD" followed by
        // the hint, so each eye needs its own translation entry.
        auto* label = new QLabel(translate_text("Topographie " + eye + "\n\nClick droit pour importer"), page);
        label->setObjectName("topo_label_" + eye.toLower());
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumSize(180, 180);
        slot = label;
    }
}

QLayout* build_name_row(VYRNCalculator& w, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    w.name_input = new QLineEdit(page);
    w.name_input->setObjectName("name_input");
    w.name_input->setPlaceholderText(translate_text("Patient Name"));
    w.name_input->setStyleSheet(
        "QLineEdit { height: 45px; border: 2px solid #e9ecef; border-radius: 10px; padding: 8px 15px;"
        " font-size: 16px; background: white; }"
        " QLineEdit:focus { border: 2px solid #1e4b92; background: #f8f9ff; }");
    row->addWidget(w.name_input);
    return row;
}

// Puts the right eye's group first, then a line, then the left eye's group. The two titles passed
// here are also the prefixes from which on_topography_imported forms its field names.
QLayout* build_eye_row(VYRNCalculator& w, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 20, 0);
    row->addWidget(w.build_eye_group(VYRNCalculator::kRightEye, {}));
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(2);
    line->setStyleSheet("color: #dee2e6;");
    row->addWidget(line);
    row->addWidget(w.build_eye_group(VYRNCalculator::kLeftEye, {}));
    return row;
}

// Wraps an existing preview label in a titled box. Adding the label to the layout makes it a child
// of the box, so from then on it is deleted with the box.
QGroupBox* preview_box(const QString& eye, QLabel* preview, QWidget* page)
{
    auto* box = new QGroupBox(translate_text("Topographie " + eye), page);
    box->setObjectName("groupbox_topo_" + eye.toLower());
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(preview, 0, Qt::AlignHCenter | Qt::AlignTop);
    return box;
}

// Lays out preview and card for the right eye, then the same for the left, in one row. Both labels
// and both cards must already exist on the window.
QLayout* build_preview_grid(VYRNCalculator& w, QWidget* page)
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(20, 0, 20, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);
    grid->addWidget(preview_box("OD", w.topo_image_od, page), 0, 0, Qt::AlignTop);
    grid->addWidget(w.od_result_card, 0, 1, Qt::AlignTop);
    grid->addWidget(preview_box("OS", w.topo_image_os, page), 0, 2, Qt::AlignTop);
    grid->addWidget(w.os_result_card, 0, 3, Qt::AlignTop);
    // Columns 0 and 2, the previews, get stretch 2, and columns 1 and 3, the cards, get 1. Spare
    // width therefore goes to the previews two to one.
    for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, column % 2 == 0 ? 2 : 1);
    return grid;
}

// One row of the action button table. The slot is a pointer to the window member that receives the
// button, and the handler is the method called on a click. Each colour pair holds the top and the
// bottom colour of a vertical gradient.
struct ActionButtonDef {
    QPointer<QPushButton> VYRNCalculator::*slot;
    const char* emoji;
    const char* source;
    const char* normal[2];
    const char* hover[2];
    const char* pressed[2];
    const char* text_color;
    void (ActionHandler::*handler)();
};

// Builds the calculate button and, below it, the row of action buttons, which stays hidden until a
// calculation has produced a result.
QWidget* build_calculation_section(VYRNCalculator& w, QWidget* page)
{
    auto* section = new QWidget(page);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    w.calculate_btn = new QPushButton(QString::fromUtf8("🔬 ") + translate_text("Zozorivov Lens Parameters"), section);
    w.calculate_btn->setObjectName("calculate_btn");
    w.calculate_btn->setFixedWidth(300);
    w.calculate_btn->setCursor(Qt::PointingHandCursor);
    w.calculate_btn->setStyleSheet(
        "QPushButton { padding: 10px 25px; font-weight: bold; font-size: 16px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1e4b92, stop:1 #163b75); color: white;"
        " border: none; border-radius: 12px; min-height: 35px; }"
        " QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2c5aa0, stop:1 #1e4b92); }"
        " QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #163b75,"
        " stop:1 #0f2a5a); }");
    auto* shadow = new QGraphicsDropShadowEffect(w.calculate_btn);
    shadow->setBlurRadius(15);
    shadow->setColor(QColor(0, 0, 0, 100));
    shadow->setOffset(0, 3);
    // The button takes ownership of the effect. A widget holds one graphics effect at a time, so
    // setting another would delete this shadow.
    w.calculate_btn->setGraphicsEffect(shadow);
    auto* calc_row = new QHBoxLayout;
    calc_row->addStretch(1);
    calc_row->addWidget(w.calculate_btn);
    calc_row->addStretch(1);
    layout->addLayout(calc_row);

    // Must exist before the loop below, which connects the buttons to it.
    w.action_handler = new ActionHandler(&w);
    w.action_buttons_container = new QWidget(section);
    w.action_buttons_container->setObjectName("action_buttons_container");
    auto* actions = new QHBoxLayout(w.action_buttons_container);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(15);
    actions->addStretch(1);
    // A new action button needs a row here, a matching QPointer member on the window and a handler
    // method. It must also be added to the list in on_calculate_clicked, or it will stay hidden.
    const ActionButtonDef defs[] = {
        {&VYRNCalculator::top_save_btn, "💾 ", "Save Order", {"#E53935", "#C62828"}, {"#F44336", "#D32F2F"},
         {"#C62828", "#B71C1C"}, "white", &ActionHandler::handle_save_action},
        {&VYRNCalculator::top_send_btn, "🚀 ", "Send Order", {"#3B82F6", "#1E40AF"}, {"#60A5FA", "#3B82F6"},
         {"#1E40AF", "#1E3A8A"}, "white", &ActionHandler::handle_send_action},
        {&VYRNCalculator::top_copy_btn, "📋 ", "Copy Values", {"#10B981", "#047857"}, {"#34D399", "#10B981"},
         {"#047857", "#065F46"}, "white", &ActionHandler::handle_copy_action},
        {&VYRNCalculator::top_pdf_btn, "📄 ", "Export PDF", {"#FDE047", "#EAB308"}, {"#FEF08A", "#FDE047"},
         {"#EAB308", "#CA8A04"}, "#1F2937", &ActionHandler::handle_pdf_action},
    };
    // Taking a reference to an array of exactly two colours lets the compiler reject a list of any
    // other length.
    const auto gradient = [](const char* const (&stops)[2]) {
        return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)").arg(stops[0], stops[1]);
    };
    for (const ActionButtonDef& def : defs) {
        auto* button = new QPushButton(QString::fromUtf8(def.emoji) + translate_text(def.source),
                                       w.action_buttons_container);
        button->setCursor(Qt::PointingHandCursor);
        // The markers are numbered by argument and not by position: %1, %2 and %3 are the normal,
        // hover and pressed backgrounds, and %4 is the text colour. One arg() call replaces all
        // four in a single pass, so inserted text is not searched for markers again.
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %4; border: none; border-radius: 12px;"
                           " padding: 12px 24px; font-size: 13px; font-weight: 600; min-width: 130px; }"
                           " QPushButton:hover { background: %2; margin-top: -2px; }"
                           " QPushButton:pressed { background: %3; margin-top: 0px; }"
                           // Held back while a result is out of date.
                           " QPushButton:disabled { background: #e2e8f0; color: #94a3b8; }")
                .arg(gradient(def.normal), gradient(def.hover), gradient(def.pressed), def.text_color));
        // Hidden separately from the container. Qt keeps an explicitly hidden child hidden when
        // its parent is shown, so on_calculate_clicked has to show each button as well as the
        // container.
        button->hide();
        QObject::connect(button, &QPushButton::clicked, w.action_handler, def.handler);
        w.*(def.slot) = button;
        actions->addWidget(button);
    }
    actions->addStretch(1);
    w.action_buttons_container->hide();
    layout->addWidget(w.action_buttons_container);

    VYRNCalculator* window = &w;
    QObject::connect(w.calculate_btn, &QPushButton::clicked, window, [window] { on_calculate_clicked(*window); });
    return section;
}

// Builds the section that appears after a calculation and that the page then scrolls to. It starts
// hidden and is kept on the window for on_calculate_clicked.
QWidget* build_results_section(VYRNCalculator& w, QWidget* page)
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
    title->setStyleSheet("color: #1e4b92;");
    title_layout->addWidget(icon);
    title_layout->addWidget(title, 1);
    title_row->hide();
    layout->addWidget(title_row);

    section->hide();
    w.results_section = section;
    return section;
}

// Builds a centred row of three text links. The first opens a dialog within the program, the other
// two open web pages.
QLayout* build_footer(VYRNCalculator& w, QWidget* page)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto link = [&](const QString& url, const QString& text, const char* color) {
        // The text is escaped because the label renders it as HTML. The address and the colour go
        // in unescaped, so they must be fixed strings that are valid inside an attribute.
        auto* label = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
                                     .arg(url, color, text.toHtmlEscaped()),
                                 page);
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        return label;
    };
    auto* info = link("#info", "General Information", "#6c757d");
    // "#info" is only a marker. QLabel emits linkActivated only while it does not open links by
    // itself, so with this set to true the information dialog would not appear.
    info->setOpenExternalLinks(false);
    VYRNCalculator* window = &w;
    QObject::connect(info, &QLabel::linkActivated, window, [window] { window->show_info_modal(); });
    row->addWidget(info);
    row->addSpacing(20);
    auto* maker = link(kMakerSiteUrl, "Halvoren", "#1e4b92");
    maker->setOpenExternalLinks(true);
    row->addWidget(maker);
    row->addSpacing(20);
    auto* orthok = link(kOrthoKSiteUrl, "Ortho-K Lenses", "#1e4b92");
    orthok->setOpenExternalLinks(true);
    row->addWidget(orthok);
    row->addStretch(1);
    return row;
}

// Set on the window, so it also reaches the widgets inside it, and a widget with its own style
// sheet wins where the two conflict. The up and down buttons are shrunk to nothing, which makes
// the spin boxes look like plain text fields.
const char* const kWindowStyle =
    "QWidget { background-color: white; font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif; }"
    " QLineEdit, QSpinBox, QDoubleSpinBox { height: 42px; border: 2px solid #e9ecef; border-radius: 8px;"
    " padding: 8px 12px; font-size: 14px; background: white; }"
    " QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 2px solid #1e4b92; background: #f8f9ff; }"
    " QComboBox { height: 42px; border: 2px solid #e9ecef; border-radius: 8px; padding: 8px 12px; font-size: 14px;"
    " background: white; color: #495057; }"
    " QComboBox:focus { border: 2px solid #1e4b92; background: #f8f9ff; }"
    " QComboBox::drop-down { width: 25px; border-left: 2px solid #e9ecef; }"
    " QComboBox QAbstractItemView { background: white; color: #495057; selection-background-color: #1e4b92;"
    " selection-color: white; border: 1px solid #dee2e6; }"
    " QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button"
    " { width: 0px; height: 0px; }"
    " QGroupBox { background: white; border: 2px solid #e9ecef; border-radius: 15px; padding: 15px;"
    " margin-top: 15px; font-weight: 600; }"
    " QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; font-size: 18px;"
    " color: #2c5aa0; background: white; }"
    // The result cards paint their own gradient behind their parts.
    " ResultCard QWidget { background: transparent; }";

}  // namespace

// Builds the whole window content and connects it. It is meant to run once for a window, because
// it installs the root layout and a widget can have only one.
void setup_ui(VYRNCalculator& w)
{
    QWidget* sidebar = build_sidebar(w);

    // Created without a parent. The page passes to the frame, the frame to the scroll area and the
    // scroll area to the stack, and each takes ownership of what it receives.
    auto* page = new QWidget;
    page->setObjectName("calculation_page");
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(5, 20, 15, 0);
    page_layout->setSpacing(15);

    page_layout->addLayout(build_logo_row(w, page));
    build_preview_labels(w, page);
    page_layout->addLayout(build_name_row(w, page));
    page_layout->addLayout(build_eye_row(w, page));

    // The cards have to be created before build_preview_grid places them. The window is only their
    // first parent, since the page's layout takes them over.
    w.od_result_card = new ResultCard("OD", &w);
    w.os_result_card = new ResultCard("OS", &w);
    page_layout->addLayout(build_preview_grid(w, page));
    page_layout->addSpacing(15);
    page_layout->addWidget(build_calculation_section(w, page));
    page_layout->addWidget(build_results_section(w, page));
    page_layout->addStretch(1);
    page_layout->addLayout(build_footer(w, page));

    // An extra frame around the page, whose right margin leaves 10 pixels between the content and
    // the vertical scroll bar.
    auto* frame = new QFrame;
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 10, 0);
    frame_layout->addWidget(page);

    auto* scroll = new QScrollArea;
    // on_calculate_clicked looks the scroll area up by this name, so the two strings must stay the
    // same.
    scroll->setObjectName("mainScrollArea");
    // Lets the content follow the size of the visible area. Without it the frame would not widen
    // with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Both result cards beside their previews need about 1200 pixels; a
    // narrower window scrolls sideways rather than cutting off the left eye.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(
        "QScrollArea { background: transparent; padding-right: 5px; }"
        " QScrollBar:vertical { width: 12px; background: #f1f3f5; border: none; border-radius: 6px; }"
        " QScrollBar::handle:vertical { background: #c1c7cd; border-radius: 6px; min-height: 30px; }"
        " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
        " QScrollBar:horizontal { height: 12px; background: #f1f3f5; border: none; border-radius: 6px; }"
        " QScrollBar::handle:horizontal { background: #c1c7cd; border-radius: 6px; min-width: 30px; }"
        " QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }"
        " QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }");
    scroll->setWidget(frame);
    w.main_scroll_area = scroll;

    w.setStyleSheet(QString::fromLatin1(kWindowStyle));

    auto* root = new QHBoxLayout(&w);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(sidebar);
    // The order in which pages are added sets their index: 0 for the calculation, 1 for the
    // history, 2 for the results. switch_page and open_history_page rely on these numbers.
    w.stack = new QStackedWidget(&w);
    root->addWidget(w.stack);
    w.stack->addWidget(scroll);
    w.stack->addWidget(history::build_history_page());
    QScrollArea* result_page = resultats_calculs::build_result_page(w, w.result_page_widgets);
    w.stack->addWidget(result_page);
    w.result_page = result_page;

    // The page hands its widgets to the window under their attribute names.
    ResultPageWidgets& p = w.result_page_widgets;
    // The pointers are copied into the array at this moment, so this must come after
    // build_result_page, which receives the structure they are read from.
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
    for (const auto& [name, widget] : fields) w.set_result_widget(QString::fromLatin1(name), widget);
    w.od_dynamic_label = p.od_dynamic_label;
    w.os_dynamic_label = p.os_dynamic_label;
    w.result_layout_od = p.result_layout_od;
    w.result_layout_os = p.result_layout_os;
    w.results_title_label = p.results_title_label;
    // These four belong to the result page. The window also has the top_ buttons under the
    // calculate button, which are separate widgets.
    w.save_btn = p.save_btn.data();
    w.send_btn = p.send_btn.data();
    w.print_btn = p.print_btn.data();
    w.copy_btn = p.copy_btn.data();

    // The minimum width is below what the calculation page needs to show everything, so at this
    // size the horizontal scroll bar comes into use.
    w.setMinimumSize(980, 640);
    // Called once the stack is filled, so that the highlighted sidebar button and the visible page
    // agree from the start.
    w.switch_page(0);
    w.update_topography_styles();

    // Created after the preview labels exist. Its signals are connected before
    // setup_context_menus, so an import started from a menu already finds its receivers.
    w.topography_controller = new TopographyController(&w);
    VYRNCalculator* window = &w;
    QObject::connect(w.topography_controller, &TopographyController::topography_imported, window,
                     [window](const QString& eye, const QString& image, const QVariantMap& k, const QString& name) {
                         window->_on_topography_imported(eye, image, k, name);
                     });
    QObject::connect(w.topography_controller, &TopographyController::topography_cleared, window,
                     [window](const QString& eye) { window->_on_topography_cleared(eye); });
    QObject::connect(w.topography_controller, &TopographyController::error_occurred, window,
                     [window](const QString& message) { window->_on_topography_error(message); });
    w.topography_controller->setup_context_menus();

    // Repeated after the controller's set-up. The function assigns fixed values, so a second call
    // does no harm and restores the look if the labels were changed in between.
    w.update_topography_styles();
    w.translate_action_buttons_on_startup();
    // Each tooltip is translated from the source text kept by menu_button. Buttons that no longer
    // exist are skipped.
    for (ModernMenuButton* button : {w.home_btn.data(), w.history_btn.data(), w.auto_import_btn.data(),
                                     w.lock_btn.data(), w.exit_btn.data()})
        if (button) button->setToolTip(translate_text(button->property("_original_text").toString()));
}

// Replaces the history page with a newly built one and switches to it. The new page is built
// first, so if that throws, the old page is still in the stack.
void open_history_page(VYRNCalculator& w)
{
    QWidget* fresh = history::build_history_page();
    if (QWidget* old = w.stack->widget(1)) {
        w.stack->removeWidget(old);
        // removeWidget takes the page out of the stack without deleting it. The deletion waits for
        // the event loop, so events still being delivered to the old page find a live object.
        old->deleteLater();
    }
    // It has to go back in at 1. Taking the old page out moved the result page from index 2 to 1,
    // and inserting here moves it back to 2.
    w.stack->insertWidget(1, fresh);
    w.switch_page(1);
}

// Marks the settings button as active for as long as the dialog is open, since exec() returns only
// once it is closed. A std::exception is reported to the user and does not skip the line that
// resets the button.
void open_account_settings(VYRNCalculator& w)
{
    if (w.lock_btn) w.lock_btn->set_modal_active(true);
    try {
        w._account_settings_dialog = w.modal_account_number();
        w._account_settings_dialog->exec();
    } catch (const std::exception& e) {
        dialog_seam::critical(&w, translate_text("Settings Error"),
                              translate_text("Error opening account modal") + ":\n" + QString::fromUtf8(e.what()));
    }
    if (w.lock_btn) w.lock_btn->set_modal_active(false);
}

// Runs the calculation, then shows the results section, the action buttons and a card for each eye
// that has a result. It stops early, leaving the display untouched, when the calculation fails, is
// refused or yields nothing for both eyes.
void on_calculate_clicked(VYRNCalculator& w)
{
    bool calculated = false;
    try {
        calculated = calcul_handler::handle_calculate(w);
    } catch (const std::exception& e) {
        dialog_seam::critical(&w, "Calculation Error", "Error during calculation:\n" + QString::fromUtf8(e.what()));
        return;
    }
    // A refused calculation has said why; earlier results are not shown again.
    if (!calculated) return;

    // Two conditions for each eye: the result may be absent altogether, or present without any
    // entries.
    const bool od = w.last_result_od && !w.last_result_od->isEmpty();
    const bool os = w.last_result_os && !w.last_result_os->isEmpty();
    if (!od && !os) {
        dialog_seam::warning(&w, translate_text("No Results"), translate_text("No calculation results available."));
        return;
    }

    w.results_section->show();
    w.results_section->raise();
    w.action_buttons_container->show();
    w.translate_action_buttons_before_display();
    for (QPushButton* button : {w.top_save_btn.data(), w.top_send_btn.data(), w.top_copy_btn.data(),
                                w.top_pdf_btn.data()})
        if (button) button->show();

    // Shows one card and gives it its values. The record is read without a check, so the caller
    // must have made sure that it is present. An exception is logged and goes no further, so
    // trouble with one card does not keep the other from being updated.
    const auto fill = [&](ResultCard* card, const std::optional<LensResult>& record,
                          const std::optional<InternalAstigmatism>& pair) {
        try {
            // When no internal astigmatism was stored for the eye, the card gets 0.0 and 0.
            const InternalAstigmatism shown = pair.value_or(InternalAstigmatism(0.0, 0));
            card->show();
            card->update_values(*record, shown.first, shown.second);
        } catch (const std::exception& e) {
            logger()->error(std::string("Erreur mise à jour carte résultat: ") + e.what());
        }
    };
    // A card whose eye was not computed this time is hidden with its stale lens.
    if (od) fill(w.od_result_card, w.last_result_od, w.astigmatisme_interne_od);
    else w.od_result_card->clear_values();

    // The left eye must meet one more condition: P, S or M has to be a number other than zero.
    // With P "0.00", S "-1.25" and M missing, S is enough to show the card. With all three zero,
    // missing or unreadable, the card is cleared and a line is logged.
    bool os_values = false;
    if (os) {
        for (const char* key : {"P", "S", "M"}) {
            const auto value = number_format::parse_decimal(w.last_result_os->value(key).toString());
            if (value && *value != 0.0) os_values = true;
        }
    }
    if (os_values) {
        fill(w.os_result_card, w.last_result_os, w.astigmatisme_interne_os);
    } else {
        w.os_result_card->clear_values();
        if (os) logger()->info("Carte OS cachée (pas de données)");
    }

    w.refresh_result_state();

    // Lets Qt handle the pending show and layout events first. Other handlers may run during this
    // call too, so the widgets needed below are looked up only afterwards.
    QApplication::processEvents();
    QPointer<QScrollArea> scroll = w.findChild<QScrollArea*>("mainScrollArea");
    QPointer<QWidget> target = w.results_section.data();
    if (scroll) {
        // The delay gives the newly shown section time to get its final position before the page
        // scrolls to it. The scroll area is the timer's context, so its destruction cancels the
        // call, and the guarded pointers are tested again because the section may be gone by then.
        QTimer::singleShot(400, scroll, [scroll, target] {
            if (scroll && target) scroll->ensureWidgetVisible(target);
        });
    }
}

// Applies an import in three independent steps: patient name, preview picture, keratometry. Each
// is skipped when its input is empty, and a picture that cannot be shown does not hold back the
// measured values.
void on_topography_imported(VYRNCalculator& w, const QString& eye, const QString& image_path,
                            const QVariantMap& keratometry, const QString& patient_name)
{
    // Placeholder names are treated like an empty name, both in the import and in the field. An
    // imported name therefore replaces "Unknown Patient" in the field but never a name that was
    // typed in.
    const QStringList unknown = {"Unknown", "Unknown Patient"};
    if (!patient_name.isEmpty() && !unknown.contains(patient_name) && w.name_input) {
        const QString current = w.name_input->text();
        if (current.isEmpty() || unknown.contains(current)) w.name_input->setText(patient_name);
    }

    // Any eye other than "OD" or "OS" gives null here, and the picture is then ignored.
    QLabel* preview = eye == "OD" ? w.topo_image_od.data() : eye == "OS" ? w.topo_image_os.data() : nullptr;
    if (preview && !image_path.isEmpty()) {
        const QPixmap pixmap(image_path);
        // If the path is not a file or the picture does not load, the preview keeps what it showed
        // before and the error is only logged.
        if (QFileInfo(image_path).isFile() && !pixmap.isNull()) {
            // The map keeps its shape inside the preview; its temporary
            // file goes with the preview or the next map shown there.
            ui_helpers::show_preview(preview, pixmap);
            temporary_files::remove_with(preview, image_path, QStringLiteral("picture"));
        } else {
            logger()->error(("Image topographie introuvable ou illisible: " + image_path).toStdString());
        }
    }

    if (keratometry.isEmpty()) return;
    const QString title = eye == "OD" ? VYRNCalculator::kRightEye : VYRNCalculator::kLeftEye;
    // One measured value: the suffix completes the name of the input field, the keys are the
    // spellings under which the import may deliver it, and the flag marks the values that are
    // limited to a range.
    struct Mapping {
        const char* suffix;
        const char* keys[3];
        bool eccentricity;
    };
    // The suffixes are not spelled alike ("KFlat" but "K steep") and must match the window's field
    // names letter for letter. A name that matches no field causes only a warning in the log, and
    // its value is not entered.
    const Mapping mappings[] = {
        {"KFlat", {"K flat", "KFlat", "k_flat"}, false},
        {"K steep", {"K steep", "KSteep", "k_steep"}, false},
        {"Axis flat", {"Axis flat", "AxisFlat", "axis_flat"}, false},
        {"Axis steep", {"Axis steep", "AxisSteep", "axis_steep"}, false},
        {"Exc Flat", {"Exc flat", "ExcFlat", "exc_flat"}, true},
        {"Exc steep", {"Exc steep", "ExcSteep", "exc_steep"}, true},
    };
    for (const Mapping& m : mappings) {
        const QString name = title + "_" + QString::fromLatin1(m.suffix);
        // Each value has its own try block, so one that cannot be used is logged and the remaining
        // ones are still filled in.
        try {
            // The first spelling found wins, in the order of the table: with both "KFlat" and
            // "k_flat" in the map, "KFlat" is used. If none is present, the field keeps its
            // current content.
            const char* const* key = std::find_if(std::begin(m.keys), std::end(m.keys),
                                                  [&](const char* k) { return keratometry.contains(k); });
            if (key == std::end(m.keys)) continue;
            QVariant value = keratometry.value(*key);
            if (value.isNull()) continue;

            bool numeric = false;
            // Text counts as numeric if it can be read with a decimal point: "7.80" gives 7.8,
            // while "7,80" leaves the flag false.
            double number = value.toDouble(&numeric);
            if (m.eccentricity && numeric) {
                // Eccentricities are held between 0.4 and 0.6: 0.72 becomes 0.6, 0.25 becomes 0.4,
                // and 0.5 passes unchanged with no log entry.
                const double clamped = std::clamp(number, 0.4, 0.6);
                if (clamped != number) {
                    logger()->info(("   Excentricité clampée: " + number_format::fixed(number, 2) + " → "
                                    + number_format::fixed(clamped, 2))
                                       .toStdString());
                    number = clamped;
                    // Both variables have to change, because the spin boxes take the number and
                    // the text field takes the value.
                    value = clamped;
                }
            }

            QWidget* field = w.field(name);
            if (!field) {
                logger()->warn(("Champ absent: " + name).toStdString());
                continue;
            }
            if (auto* box = qobject_cast<QDoubleSpinBox*>(field)) {
                // A spin box cannot show text, so the exception leads to the catch below, which
                // logs it with the field name. The box keeps its old value.
                if (!numeric) throw std::runtime_error("valeur non numérique");
                box->setValue(number);
            } else if (auto* box = qobject_cast<QSpinBox*>(field)) {
                if (!numeric) throw std::runtime_error("valeur non numérique");
                // The cast drops the decimals without rounding, so 89.7 is entered as 89.
                box->setValue(static_cast<int>(number));
            } else if (auto* edit = qobject_cast<QLineEdit*>(field)) {
                // A double is written in its shortest form, and anything else keeps its own text.
                // A clamped value is a double even if it arrived as text, so "0.72" is entered as
                // 0.6 in that form.
                const bool is_double = value.type() == QVariant::Double;
                edit->setText(is_double ? number_format::shortest(value.toDouble()) : value.toString());
            }
        } catch (const std::exception& e) {
            logger()->error(("Erreur remplissage " + name + ": " + e.what()).toStdString());
        }
    }
}

// Only writes to the log. The patient name and the keratometry fields keep what the import
// entered.
void on_topography_cleared(VYRNCalculator&, const QString& eye)
{
    logger()->info(("Topographie effacée: " + eye).toStdString());
}

void on_topography_error(VYRNCalculator& w, const QString& message)
{
    dialog_seam::critical(&w, "Erreur Topographie", message);
}

}  // namespace setup_ui

// ---- Window operations of the layout ---------------------------------------

void VYRNCalculator::switch_page(int index)
{
    // Home and history are highlighted for pages 0 and 1. On page 2, the results, neither of them
    // is. The null checks allow a call before the sidebar or the stack has been built.
    if (home_btn) home_btn->set_active(index == 0);
    if (history_btn) history_btn->set_active(index == 1);
    if (stack) stack->setCurrentIndex(index);
}

// Gives both previews the same fixed look. The 200 by 200 size replaces the minimum of 180 set
// when the labels were created.
void VYRNCalculator::update_topography_styles()
{
    for (QLabel* label : {topo_image_od.data(), topo_image_os.data()}) {
        if (!label) continue;
        label->setFixedSize(200, 200);
        // With scaled contents the label would stretch the picture to fill its square and distort
        // a map that is not square.
        label->setScaledContents(false);
        label->setAlignment(Qt::AlignCenter);
        label->setCursor(Qt::PointingHandCursor);
        label->setStyleSheet(
            "QLabel { background-color: white; border: 2px solid #d0d0d0; border-radius: 8px; min-height: 150px;"
            " max-width: 400px; } QLabel:hover { border-color: #4a90e2; background-color: #f0f8ff; }");
    }
}

void VYRNCalculator::_on_topography_imported(const QString& eye, const QString& image_path,
                                             const QVariantMap& keratometry, const QString& patient_name)
{
    setup_ui::on_topography_imported(*this, eye, image_path, keratometry, patient_name);
}

void VYRNCalculator::_on_topography_cleared(const QString& eye) { setup_ui::on_topography_cleared(*this, eye); }

void VYRNCalculator::_on_topography_error(const QString& message) { setup_ui::on_topography_error(*this, message); }
