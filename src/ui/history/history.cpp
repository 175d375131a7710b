/*
 * Shows the stored orders as a searchable page of cards and runs the actions a card offers: PDF,
 * delete, send, edit and photos. HistoryPage reads entries through RecordStore, filters them in
 * refresh_results() and builds one card per listed row. Deleting and editing do not patch the
 * cards; they write to the store and call rebuild_history(), which swaps the whole page inside its
 * QStackedWidget. The newest page is kept in remembered_page(), and older ones stop refreshing.
 * The photo dialog closes with kReopen after a change to one photo, and import_image() then opens
 * a fresh one.
 */
#include "ui/history/history.h"

#include "ui/actions/pdf_action.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/database.h"
#include "utils/entry_images.h"
#include "utils/helpers.h"
#include "utils/progress_lines.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <iostream>
#include <stdexcept>

namespace history {
namespace {

using helpers::u8;

using progress_lines::say;

const char* const kFontStack = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif";

translations::Table page_table()
{
    // With a language other than en or zh the page gets an empty table, and lookup() then falls
    // back to its keys, which are the English texts.
    const QString language = translations::load_language();
    if (language == "en" || language == "zh") return translations::get_translations(language);
    return {};
}

QString lookup(const translations::Table& table, const QString& key, const QString& fallback = QString())
{
    // A null fallback means none was given, so the key itself is shown; an empty but non-null one
    // is returned as it is. On a miss, lookup(table, "Saved") therefore gives "Saved", while a
    // fallback of QString("") gives a blank text.
    const auto it = table.constFind(key);
    if (it != table.constEnd()) return it.value();
    return fallback.isNull() ? key : fallback;
}

QPointer<HistoryPage>& remembered_page()
{
    // Holds the page built last. The QPointer resets itself when that page is destroyed, so
    // current_page() yields null rather than a dangling pointer.
    static QPointer<HistoryPage> page;
    return page;
}

using record_store::HistoryEntry;
using record_store::text;

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Yes/No box with the warning icon, No as default.
QMessageBox::StandardButton confirm(QWidget* parent, const QString& title, const QString& text)
{
    dialog_seam::MessageRequest request;
    request.kind = dialog_seam::MessageKind::Warning;
    request.parent = parent;
    request.title = title;
    request.text = text;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.default_button = QMessageBox::No;
    return dialog_seam::show_message(request);
}

QString button_style(const QString& scheme)
{
    struct Colors {
        const char* background;
        const char* hover;
        const char* text;
        const char* border;
    };
    // Starting colours, used for "default" and for a scheme name not listed below; a misspelt name
    // therefore gives a white button, not an error.
    Colors c{"white", theme::kPanelFill, theme::kPanelText, "1.5px solid @panel_border"};
    if (scheme == "primary") c = {theme::kAccent, theme::kAccentDark, "white", "none"};
    else if (scheme == "success") c = {theme::kButtonSuccess, theme::kButtonSuccessHover, "white", "none"};
    else if (scheme == "danger") c = {theme::kButtonDanger, theme::kButtonDangerHover, "white", "none"};
    else if (scheme == "warning") c = {theme::kButtonWarning, theme::kButtonWarningHover, "white", "none"};
    else if (scheme == "info") c = {theme::kButtonInfo, theme::kButtonInfoHover, "white", "none"};
    // Bordered buttons recolour their border on hover, the others keep none.
    const bool bordered = QString::fromLatin1(c.border) != "none";
    // One arg() call fills all six places together, so a percent sign in an inserted value is not
    // taken for a placeholder.
    return QString("QPushButton { background: %1; color: %2; border: %3; border-radius: 8px; "
                   "padding: 0px 16px; font-size: 13px; font-weight: 600; font-family: %4; min-width: 90px; }"
                   "QPushButton:hover { background: %5; %6 }"
                   "QPushButton:pressed { padding-top: 1px; padding-bottom: -1px; }")
        .arg(c.background, c.text, c.border, kFontStack, c.hover,
             bordered ? QString("border-color: %1;").arg(c.hover) : QString("border: none;"));
}

// Contains @ names, so it has to pass through theme::style() before it reaches setStyleSheet().
const char* const kDialogStyle =
    "QDialog { background: white; }"
    "QLabel { font-size: 14px; font-weight: 600; color: @panel_label; }"
    "QLineEdit { border: 2px solid @panel_border; border-radius: 8px; background: @history_field_fill;"
    " padding: 6px; }"
    "QLineEdit:focus { background: white; border-color: @brand; }"
    "QLineEdit[readOnly=\"true\"] { background: @history_read_only_fill; color: @history_muted_text; }";

}  // namespace

// ---------------------------------------------------------------------------
// Small widgets

StyledButton::StyledButton(const QString& text, const QString& color_scheme, QWidget* parent)
    : QPushButton(text, parent), color_scheme_(color_scheme)
{
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
    apply_style();
}

// Colours are filled in first and the @ names resolved afterwards, because an inserted value such
// as the default border itself holds @panel_border.
void StyledButton::apply_style() { setStyleSheet(theme::style(button_style(color_scheme_))); }

// ---------------------------------------------------------------------------
// Data

std::vector<HistoryEntry> list_entries() { return record_store::RecordStore().list_entries(); }

QString images_dir() { return QDir(database::get_data_dir()).filePath("images"); }

// ---------------------------------------------------------------------------
// Page

HistoryPage::HistoryPage(QWidget* parent) : QFrame(parent), table_(page_table())
{
    // Qt writes the :: of a namespaced class as -- in style sheets, so history--HistoryPage
    // matches this class; renaming the namespace or class would silently drop the rule.
    setStyleSheet(QString("history--HistoryPage { background: white; } QWidget { font-family: %1; }").arg(kFontStack));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(32, 24, 32, 24);
    root->setSpacing(20);

    // Header.
    auto* header = new QFrame(this);
    header->setObjectName("history_header_container");
    header->setStyleSheet(theme::style(
        "#history_header_container { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 white, stop:1 @history_card_hover); border: 1.5px solid @panel_border; border-radius: 12px; }"));
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setSpacing(16);
    auto* icon = new QLabel(header);
    icon->setObjectName("icon_container");
    icon->setFixedSize(48, 48);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(
        theme::style("#icon_container { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 @accent, "
                     "stop:1 @accent_deep); border-radius: 12px; color: white; font-size: 24px; }"));
    // A missing or unreadable icon file gives a null pixmap, and the emoji takes its place.
    const QPixmap picture(helpers::resource_path("assets/icons/order.png"));
    if (!picture.isNull())
        icon->setPixmap(picture.scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        icon->setText(u8("📦"));
    header_layout->addWidget(icon);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->setAlignment(Qt::AlignVCenter);
    // The table key includes the emoji, but the header has its own icon, so the text is looked up
    // with the emoji and then stripped of it. On a miss the plain English title is used.
    QString title_text = table_.contains(u8("📦 Order and Calculation History"))
                             ? table_.value(u8("📦 Order and Calculation History"))
                             : QStringLiteral("Order and Calculation History");
    title_text.replace(u8("📦 "), QString());
    auto* title = new QLabel(title_text, header);
    title->setObjectName("history_title_label");
    title->setStyleSheet(
        theme::style("font-size: 19px; font-weight: 700; color: @panel_title; letter-spacing: -0.3px;"));
    auto* subtitle = new QLabel(text("Manage your orders and view calculation details"), header);
    subtitle->setStyleSheet(theme::style("font-size: 12px; color: @panel_text_muted;"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header_layout->addLayout(titles, 1);
    header_layout->addStretch();
    root->addWidget(header);

    // Search and filters.
    auto* search_box = new QFrame(this);
    search_box->setObjectName("search_container");
    search_box->setStyleSheet(theme::style(
        "#search_container { background: white; border: 1.5px solid @panel_border; border-radius: 12px; }"));
    auto* search_layout = new QHBoxLayout(search_box);
    search_layout->setSpacing(16);
    search_ = new QLineEdit(search_box);
    search_->setPlaceholderText(text(u8("🔍 Search by name...")));
    search_->setFixedHeight(40);
    search_->setMinimumWidth(280);
    search_->setStyleSheet(theme::style(
        "QLineEdit { font-size: 14px; background: @panel_fill; border: 1.5px solid @panel_border; "
        "border-radius: 8px; padding: 0 12px; }"
        "QLineEdit:hover { background: white; border-color: @panel_border_hover; }"
        "QLineEdit:focus { background: white; border-color: @accent; }"));
    search_layout->addWidget(search_);
    search_layout->addStretch();
    auto* filters = new QFrame(search_box);
    filters->setObjectName("filters_container");
    filters->setStyleSheet(
        theme::style("#filters_container { background: @panel_fill; border: 1.5px solid @panel_border; "
                     "border-radius: 10px; }"
                     "QCheckBox::indicator { width: 18px; height: 18px; border: 1.5px solid @panel_border_hover; "
                     "border-radius: 4px; background: white; }"
                     // A styled indicator draws no tick of its own.
                     "QCheckBox::indicator:checked { background: @accent; border-color: @accent; "
                     "image: url(:/icons/check_white.png); }"));
    auto* filters_layout = new QHBoxLayout(filters);
    filters_layout->setSpacing(12);
    auto* filters_label = new QLabel(text("Filters:"), filters);
    filters_label->setStyleSheet(theme::style("font-size: 13px; font-weight: 600; color: @panel_text_muted;"));
    saved_ = new QCheckBox(text("Saved"), filters);
    sent_ = new QCheckBox(text("Sent"), filters);
    // Ticked before the signals are connected further down, so setting the initial state does not
    // trigger a refresh.
    saved_->setChecked(true);
    sent_->setChecked(true);
    auto* reset = new QPushButton(text("Reset"), filters);
    reset->setObjectName("reset_button");
    reset->setStyleSheet(theme::style(
        "#reset_button { font-size: 11px; background: transparent; border: 1px solid @panel_border_hover; "
        "border-radius: 6px; padding: 2px 8px; }"));
    filters_layout->addWidget(filters_label);
    filters_layout->addWidget(saved_);
    filters_layout->addWidget(sent_);
    filters_layout->addWidget(reset);
    search_layout->addWidget(filters);
    root->addWidget(search_box);

    // List.
    root->addSpacing(16);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("history_scroll_area");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setStyleSheet(theme::style(
        "#history_scroll_area { background: transparent; }"
        "QScrollBar:vertical { width: 12px; background: @plain_scroll_track; }"
        "QScrollBar::handle:vertical { background: @panel_control; min-height: 30px; border-radius: 6px; }"
        "QScrollBar::handle:vertical:hover { background: @panel_faint; }"));
    content_ = new QWidget();
    content_->setObjectName("history_list_content");
    content_->setStyleSheet("#history_list_content { background: transparent; }");
    scroll_->viewport()->setObjectName("history_list_viewport");
    scroll_->viewport()->setStyleSheet("#history_list_viewport { background: transparent; }");
    list_layout_ = new QVBoxLayout(content_);
    list_layout_->setAlignment(Qt::AlignTop);
    list_layout_->setSpacing(15);
    scroll_->setWidget(content_);
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The range changes when cards come or go and when a resize alters the layout; each time the
    // view returns to the top, so a new search result is read from its first card.
    connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int) { bar->setValue(0); });
    root->addWidget(scroll_, 1);

    // Must come before refresh_results(), which does nothing for a page that is not the remembered
    // one. From here on a page built earlier is inactive.
    remembered_page() = this;

    try {
        // A trial read whose result is dropped: refresh_results() catches a store failure itself,
        // so this is where one becomes visible on the page. After a failure the constructor ends
        // early, and search, filters and Reset stay unconnected, which leaves the message in
        // place.
        list_entries();
    } catch (const std::exception& e) {
        auto* error = new QLabel(text("Error loading data:") + " " + error_text(e), content_);
        error->setAlignment(Qt::AlignCenter);
        error->setStyleSheet(theme::style("color: @history_error; font-size: 16px;"));
        list_layout_->addWidget(error);
        return;
    }
    refresh_results();
    // All three inputs lead to the same full refresh, which reads the current widget states
    // itself, so the signal arguments are dropped.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh_results(); });
    connect(saved_, &QCheckBox::stateChanged, this, [this] { refresh_results(); });
    connect(sent_, &QCheckBox::stateChanged, this, [this] { refresh_results(); });
    // Reset clears the search and ticks both filters.
    connect(reset, &QPushButton::clicked, this, [this] {
        // Each setter emits its signal if the value really changes, so a click leads to between
        // zero and three refreshes.
        search_->clear();
        saved_->setChecked(true);
        sent_->setChecked(true);
    });
}

QString HistoryPage::text(const QString& key, const QString& fallback) const { return lookup(table_, key, fallback); }

void HistoryPage::refresh_results()
{
    // A replaced page lives on for a short time and can still receive signals; this check keeps it
    // from reading the store and building cards again.
    if (remembered_page() != this || !content_ || !list_layout_) return;
    while (list_layout_->count() > 0) {
        // Taking from the end avoids shifting the remaining items. takeAt() detaches the layout
        // item but leaves the widget a child of content_, so the widget is hidden at once and
        // deleted by the event loop, while the item is freed here.
        QLayoutItem* item = list_layout_->takeAt(list_layout_->count() - 1);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    std::vector<HistoryEntry> rows;
    try {
        // A failed read is logged and leaves rows empty, so the user sees the same label as with
        // an empty store.
        rows = list_entries();
    } catch (const std::exception& e) {
        say(u8("❌ Erreur chargement historique: ") + error_text(e));
    }
    // Tests the rows before filtering: when entries exist but none pass the filters, the list
    // stays blank without this label.
    if (rows.empty()) {
        auto* empty = new QLabel(text("No data available"), content_);
        empty->setObjectName("history_empty_label");
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(theme::style("color: @history_muted_text; font-size: 16px;"));
        list_layout_->addWidget(empty);
        return;
    }

    // Normalised once for the whole loop: "  ABC " becomes "abc", and blanks alone become an empty
    // search.
    const QString search = search_->text().trimmed().toLower();
    for (const HistoryEntry& row : rows) {
        if (!is_listed(row, search, saved_->isChecked(), sent_->isChecked())) continue;
        if (!list_layout_) return;
        list_layout_->addWidget(build_card(row));
    }
}

QWidget* HistoryPage::build_card(const HistoryEntry& row)
{
    const qint64 entry_id = row.id;
    const QString reference = record_store::text(row.wearer_reference);
    const QString date = record_store::text(row.date);
    const QString status = record_store::text(row.status);
    // The two flags are used separately: strip and badge look at sent alone, the Send and Edit
    // buttons at saved alone. A status that is neither gets the saved look without those two
    // buttons.
    const bool sent = status == "sent";
    const bool saved = status == "saved";

    auto* card = new AnimatedCard(content_);
    card->setProperty("entry_id", entry_id);
    card->setProperty("statut", status);
    card->setStyleSheet(theme::style(
        "history--AnimatedCard { background: white; border: 2px solid @panel_border; border-radius: 16px; "
        "margin-bottom: 20px; }"
        "history--AnimatedCard:hover { border-color: @accent; background: @history_card_hover; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* strip = new QFrame(card);
    strip->setObjectName("card_header_strip");
    strip->setFixedHeight(48);
    // arg() runs inside the theme::style() call, so @ names in the template and in the inserted
    // values are both resolved.
    strip->setStyleSheet(theme::style(
        QString("#card_header_strip { border-top-left-radius: 12px; border-top-right-radius: 12px; "
                "border-bottom: 1.5px solid @panel_border; background: qlineargradient(x1:0, y1:0, x2:1, "
                "y2:0, stop:0 %1, stop:1 %2); }")
            .arg(sent ? theme::kHistorySentTop : theme::kHistoryCardHover,
                 sent ? theme::kHistorySentBottom : theme::kPanelFill)));
    auto* strip_layout = new QHBoxLayout(strip);
    strip_layout->setContentsMargins(16, 0, 16, 0);
    strip_layout->setSpacing(12);
    auto* name = new QLabel(u8("👤 ") + reference, strip);
    name->setObjectName("card_reference_label");
    // Stored text is shown as typed. QLabel's default format guesses, and a reference containing
    // tags would be rendered as rich text.
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(theme::style("font-size: 15px; font-weight: 700; color: @panel_title;"));
    auto* when = new QLabel(u8("📅 ") + date, strip);
    when->setTextFormat(Qt::PlainText);
    when->setStyleSheet(theme::style("font-size: 13px; font-weight: 500; color: @panel_text_muted;"));
    // The tables hold the status words without their emoji.
    auto* badge = new QLabel(sent ? u8("✅ ") + text("Sent", "Sent") : u8("💾 ") + text("Saved", "Saved"), strip);
    badge->setObjectName("status_badge");
    badge->setStyleSheet(QString("font-size: 13px; font-weight: 700; border: 1.5px solid %1; border-radius: 10px; "
                                 "padding: 6px 16px; color: %2; background: %3;")
                             .arg(sent ? theme::kButtonSuccess : theme::kAccent,
                                  sent ? theme::kHistorySentBadgeText : theme::kHistorySavedBadgeText,
                                  sent ? theme::kHistorySentBadgeFill : theme::kHistorySavedBadgeFill));
    strip_layout->addWidget(name);
    strip_layout->addWidget(when);
    strip_layout->addStretch();
    strip_layout->addWidget(badge);
    layout->addWidget(strip);

    auto* content = new QWidget(card);
    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(20, 20, 20, 20);
    content_layout->setSpacing(16);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(12);
    for (const QString& eye : {QStringLiteral("OD"), QStringLiteral("OS")}) {
        // An eye without a line gets no label, so a card may show two lines, one or none.
        const QString line = eye_line(row, eye);
        if (line.isEmpty()) continue;
        auto* label = new QLabel(line, content);
        label->setObjectName(eye == "OD" ? "od_line" : "os_line");
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setStyleSheet(
            QString("font-size: 15px; font-weight: 700; font-family: 'SF Mono', 'Monaco', 'Consolas', "
                    "'Courier New', monospace; letter-spacing: 0.5px; border: 2px solid %1; border-radius: 10px; "
                    "padding: 12px 16px; color: %2; background: %3;")
                .arg(eye == "OD" ? theme::kHistoryRightBorder : theme::kHistoryLeftBorder,
                     eye == "OD" ? theme::kHistoryRightText : theme::kAccentDeep,
                     eye == "OD" ? theme::kHistoryRightFill : theme::kHistoryLeftFill));
        lines->addWidget(label);
    }
    content_layout->addLayout(lines, 1);

    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(6);
    buttons->setAlignment(Qt::AlignTop);
    auto* row1 = new QHBoxLayout();
    auto* pdf = new StyledButton(text(u8("📄 PDF")), "default", content);
    pdf->setObjectName("pdf_button");
    auto* del = new StyledButton(text(u8("🗑 Delete")), "default", content);
    del->setObjectName("delete_button");
    row1->addWidget(pdf);
    row1->addWidget(del);
    buttons->addLayout(row1);
    auto* row2 = new QHBoxLayout();
    if (saved) {
        auto* send = new StyledButton(text(u8("📤 Send Order")), "default", content);
        send->setObjectName("send_order_button");
        auto* edit = new StyledButton(text(u8("📝 Edit")), "default", content);
        edit->setObjectName("edit_button");
        row2->addWidget(send);
        row2->addWidget(edit);
        connect(send, &QPushButton::clicked, this, [this, entry_id] { send_entry_order(entry_id, this, table_); });
        // The row is captured by value because it lives in a vector local to refresh_results(),
        // which is gone by the time of a click. The dialog therefore starts from the values as
        // they were when the card was built.
        connect(edit, &QPushButton::clicked, this, [row] { show_edit_dialog(row); });
    }
    buttons->addLayout(row2);
    auto* row3 = new QHBoxLayout();
    const QString photo_label = u8("\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F ");
    // The shipped tables key this text without the zero-width joiner.
    const QString photo_key = photo_label + "Photo documentation";
    // Three steps: the key as written, the key without U+200D, then the short label. Removing that
    // character leaves both U+FE0F selectors in place, so a table key must contain them to match.
    const QString photo_text = table_.contains(photo_key)
                                   ? table_.value(photo_key)
                                   : table_.value(QString(photo_key).remove(QChar(0x200D)), photo_label + "Photo");
    auto* photo = new StyledButton(photo_text, "default", content);
    photo->setObjectName("import_button");
    row3->addWidget(photo);
    row3->addStretch();
    buttons->addLayout(row3);
    content_layout->addLayout(buttons);
    layout->addWidget(content);

    // Worked out while the card is built, not on the click, and copied into the lambda; a rebuild
    // is what brings edited values into the PDF.
    const std::optional<record_store::LensValues> od = pdf_eye(row, "OD");
    const std::optional<record_store::LensValues> os = pdf_eye(row, "OS");
    connect(pdf, &QPushButton::clicked, this,
            [reference, od, os, date] { pdf_action::generate_pdf_from_history(reference, od, os, date); });
    // The rebuild is handed over as a callback, so it runs after a successful deletion and not
    // after a refusal or an error.
    connect(del, &QPushButton::clicked, this, [entry_id] { delete_entry(entry_id, [] { rebuild_history(); }); });
    connect(photo, &QPushButton::clicked, this, [entry_id] { import_image(entry_id); });
    return card;
}

QFrame* build_history_page() { return new HistoryPage(); }

HistoryPage* current_page() { return remembered_page().data(); }

void rebuild_history()
{
    try {
        QWidget* old = current_page();
        // The page has to sit directly in a QStackedWidget, because the swap works on its indexes.
        // With no page, or with another kind of parent, a line is logged and nothing changes.
        auto* stack = old ? qobject_cast<QStackedWidget*>(old->parentWidget()) : nullptr;
        if (!stack) {
            say(u8("❌ Aucune page d'historique dans une pile de pages"));
            return;
        }
        // Both numbers are read before the swap, since removing a page moves the ones behind it
        // and can change the current index.
        const int index = stack->currentIndex();
        const int position = stack->indexOf(old);
        // The constructor registers the new page, so from this line current_page() no longer gives
        // the old one; that is why it was fetched first.
        QFrame* page = build_history_page();
        stack->removeWidget(old);
        stack->insertWidget(position, page);
        // Example with the history page at 3: if 3 is current, page 0 is selected and a timer goes
        // back to 3 after 10 ms; if 1 is current, 1 is set again, because the swap may have moved
        // it.
        if (index == position) {
            stack->setCurrentIndex(0);
            QPointer<QStackedWidget> guard(stack);
            QTimer::singleShot(10, [guard, position] {
                if (guard) guard->setCurrentIndex(position);
            });
        } else {
            stack->setCurrentIndex(index);
        }
        // The click that led here may come from a button on the old page whose handler is still
        // running, so the page is deleted 100 ms later. removeWidget() leaves the stack as its
        // parent; if the stack goes first, the guard is null and deleting null does nothing.
        QPointer<QWidget> old_guard(old);
        QTimer::singleShot(100, [old_guard] { delete old_guard.data(); });
    } catch (const std::exception& e) {
        say(u8("❌ Erreur rebuild_history: ") + error_text(e));
    }
}

// ---------------------------------------------------------------------------
// Deleting

void delete_entry(qint64 entry_id, const std::function<void()>& refresh_callback)
{
    const translations::Table table = page_table();
    const auto answer = confirm(nullptr, lookup(table, "Confirm Deletion"),
                                lookup(table, "Are you sure you want to delete this order?") + "\n\n" +
                                    lookup(table, "This action cannot be undone."));
    if (answer != QMessageBox::Yes) return;
    // On an exception the success message and the callback are both skipped, so the cards stay as
    // they are.
    try {
        record_store::RecordStore().delete_entry(entry_id);
    } catch (const std::exception& e) {
        dialog_seam::critical(nullptr, lookup(table, "Error"), lookup(table, "Failed to delete order:") + " " + error_text(e));
        return;
    }
    dialog_seam::information(nullptr, lookup(table, "Success"), lookup(table, u8("Order deleted successfully ✅")));
    // The callback may be empty, and calling an empty std::function would throw.
    if (refresh_callback) refresh_callback();
}

// ---------------------------------------------------------------------------
// Editing

namespace {
// A label is a translation key and also the name field() searches for. Its position ties it to a
// value, so this list, os_labels(), edited_values() and the targets in save() must keep the same
// order: index 2 is "P" here, "P OS" in the next list and lens.p in the other two.
const QStringList& od_labels()
{
    static const QStringList labels = {"OD XOV", "S", "P", "M", "T", "Diameter", "Zo"};
    return labels;
}
// Differs from the right-eye list at indexes 0, 2 and 3, so a label known for one eye may be
// unknown for the other.
const QStringList& os_labels()
{
    static const QStringList labels = {"OS XOB", "S", "P OS", "M OS", "T", "Diameter", "Zo"};
    return labels;
}
// The entry's values in the order of the labels above.
std::vector<const record_store::Cell*> edited_values(const record_store::LensValues& lens)
{
    // The pointers lead into lens itself and nothing is copied, so they are usable while it
    // exists.
    return {&lens.type, &lens.s, &lens.p, &lens.m, &lens.t, &lens.diameter, &lens.zo};
}
}  // namespace

EditDialog::EditDialog(const HistoryEntry& entry, const translations::Table& table, QWidget* parent)
    : QDialog(parent), entry_(entry)
{
    setWindowTitle(lookup(table, u8("✏️ Modify Order")));
    setFixedWidth(600);
    setModal(true);
    setStyleSheet(theme::style(kDialogStyle));
    auto* root = new QVBoxLayout(this);
    root->setSpacing(20);

    auto* name_form = new QFormLayout();
    name_ = new QLineEdit(record_store::text(entry.wearer_reference), this);
    name_form->addRow(lookup(table, "Name:"), name_);
    root->addLayout(name_form);

    auto* eyes = new QHBoxLayout();
    eyes->setSpacing(20);
    for (const QString& eye : {QStringLiteral("OD"), QStringLiteral("OS")}) {
        const bool right = eye == "OD";
        auto* group = new QFrame(this);
        group->setStyleSheet(theme::style("QFrame { background: @history_field_fill; border-radius: 10px; }"));
        auto* group_layout = new QVBoxLayout(group);
        auto* title = new QLabel(right ? lookup(table, "Right Eye (OD)") : lookup(table, "Left Eye (OS)"), group);
        title->setStyleSheet(QString("font-size: 16px; font-weight: 700; color: %1;")
                                 .arg(right ? theme::kBrand : theme::kBrandTeal));
        group_layout->addWidget(title);
        auto* form = new QFormLayout();
        form->setSpacing(10);
        const QStringList& labels = right ? od_labels() : os_labels();
        // A reference, so the push_back below fills the member that save() and field() read.
        auto& fields = right ? od_ : os_;
        const auto values = edited_values(entry.eye(eye).lens);
        for (int i = 0; i < labels.size(); ++i) {
            auto* edit = new QLineEdit(record_store::text(*values[static_cast<size_t>(i)]), group);
            // The first value can be seen but not edited. Its field is still added to the vector,
            // because save() counts positions from it.
            if (i == 0) edit->setReadOnly(true);
            form->addRow(lookup(table, labels[i]), edit);
            fields.push_back(edit);
        }
        group_layout->addLayout(form);
        eyes->addWidget(group);
    }
    root->addLayout(eyes);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* cancel = new StyledButton(lookup(table, "Cancel"), "default", this);
    cancel->setObjectName("cancel_button");
    auto* save_button = new StyledButton(lookup(table, u8("💾 Save Changes")), "primary", this);
    save_button->setObjectName("save_button");
    buttons->addWidget(cancel);
    buttons->addWidget(save_button);
    root->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A failed save() leaves the dialog open with what was typed, so the user can retry or cancel.
    connect(save_button, &QPushButton::clicked, this, [this] {
        if (save()) accept();
    });
}

QLineEdit* EditDialog::field(const QString& eye, const QString& label) const
{
    // "Name" belongs to neither eye and returns before the eye is looked at. Otherwise the index
    // in the label list is the index in the field list: "P OS" with eye OS is 2, while "P" with OS
    // is not found and gives null. An eye other than OD is treated as OS.
    if (label == "Name") return name_;
    const QStringList& labels = eye == "OD" ? od_labels() : os_labels();
    const int i = labels.indexOf(label);
    const auto& fields = eye == "OD" ? od_ : os_;
    return i < 0 ? nullptr : fields[static_cast<size_t>(i)];
}

bool EditDialog::save()
{
    // Rebuilds a full LensValues from the fields by position. The loop stops at the shorter of the
    // two sequences, so missing fields would leave the remaining cells at their defaults.
    const auto typed = [](const std::vector<QLineEdit*>& fields) {
        record_store::LensValues lens;
        record_store::Cell* targets[] = {&lens.type, &lens.s, &lens.p, &lens.m, &lens.t, &lens.diameter, &lens.zo};
        for (size_t i = 0; i < fields.size() && i < std::size(targets); ++i) *targets[i] = fields[i]->text().trimmed();
        return lens;
    };
    try {
        // The store receives the complete set of values, not the differences. dvo has no field in
        // this dialog, so the value from the opened entry is passed back.
        record_store::RecordStore().update_lens_values(entry_.id, name_->text().trimmed(), record_store::text(entry_.dvo).trimmed(),
                                                       typed(od_), typed(os_));
    } catch (const std::exception& e) {
        dialog_seam::critical(this, "Error", "Failed to update order: " + error_text(e));
        return false;
    }
    return true;
}

void show_edit_dialog(const HistoryEntry& entry)
{
    EditDialog dialog(entry, page_table());
    // Cancel leaves the page alone; after an accepted save it is rebuilt, since the cards hold
    // copies of the old values.
    if (dialog.exec() == QDialog::Accepted) rebuild_history();
}

// ---------------------------------------------------------------------------
// Photos

std::vector<std::pair<QString, QString>> entry_photos(qint64 entry_id)
{
    std::vector<std::pair<QString, QString>> photos;
    try {
        for (const record_store::ImageRow& row : record_store::RecordStore().images_of_entry(entry_id))
            photos.emplace_back(row.path, row.image_type);
    } catch (const std::exception& e) {
        say(u8("❌ Erreur récupération images: ") + error_text(e));
        // An exception can come after some rows were added; clearing makes the result all or
        // nothing, and the caller then sees an entry without photos.
        photos.clear();
    }
    return photos;
}

EyeChoiceDialog::EyeChoiceDialog(QWidget* parent) : QDialog(parent)
{
    // Takes the table of the loaded language directly, without the limit to en and zh that
    // page_table() applies.
    const translations::Table& table = translations::get_translations(translations::load_language());
    setWindowTitle(lookup(table, "Select Eye"));
    setFixedWidth(300);
    setModal(true);
    setStyleSheet(theme::style(QString(kDialogStyle)) +
                  "QCheckBox { font-size: 15px; } "
                  "QCheckBox::indicator { width: 20px; height: 20px; }");
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(lookup(table, "Which eye is this image for?"), this);
    question->setStyleSheet(theme::style("font-size: 16px; color: @panel_heading;"));
    layout->addWidget(question);
    od_ = new QCheckBox(lookup(table, "Right Eye (OD)"), this);
    os_ = new QCheckBox(lookup(table, "Left Eye (OS)"), this);
    layout->addWidget(od_);
    layout->addWidget(os_);
    auto* buttons = new QHBoxLayout();
    ok_ = new QPushButton(lookup(table, "OK"), this);
    auto* cancel = new QPushButton(lookup(table, "Cancel"), this);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] {
        // With neither box ticked the click is ignored, so accepting through this button means at
        // least one choice was made.
        if (od_->isChecked() || os_->isChecked()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// OD wins when both boxes are ticked: one image carries one type.
QString EyeChoiceDialog::image_type() const { return od_->isChecked() ? QStringLiteral("OD") : QStringLiteral("OS"); }

std::function<QString()>& PhotoDialog::eye_chooser()
{
    // Handed out by reference so that the chooser can be replaced, for instance by a function that
    // answers without a dialog. An empty string stands for cancelled.
    static std::function<QString()> chooser = [] {
        EyeChoiceDialog dialog;
        return dialog.exec() == QDialog::Accepted ? dialog.image_type() : QString();
    };
    return chooser;
}

PhotoDialog::PhotoDialog(qint64 entry_id, const translations::Table& table, QWidget* parent)
    : QDialog(parent), entry_id_(entry_id), table_(table), photos_(entry_photos(entry_id))
{
    // photos_ was read once, in the initialiser; later changes show when a new dialog is built.
    setWindowTitle(lookup(table, u8("📷 Photo Documentation")));
    setFixedWidth(700);
    setMinimumHeight(500);
    setModal(true);
    setStyleSheet("QDialog { background: white; }");
    auto* root = new QVBoxLayout(this);
    root->setSpacing(20);
    auto* title = new QLabel(lookup(table, "Manage Photos"), this);
    title->setStyleSheet(theme::style("font-size: 20px; font-weight: 700; color: @panel_heading;"));
    root->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(theme::style("QScrollArea { background: @history_field_fill; border-radius: 10px; }"));
    auto* content = new QWidget();
    auto* list = new QVBoxLayout(content);
    list->setSpacing(15);
    if (photos_.empty()) {
        auto* none = new QLabel(lookup(table, "No photos available"), content);
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(theme::style("color: @history_muted_text; font-size: 16px;"));
        list->addWidget(none);
    }
    for (const auto& [path, type] : photos_) {
        auto* card = new QFrame(content);
        card->setStyleSheet(theme::style(
            "QFrame#photo_card { background: white; border-radius: 8px; border: 1px solid @panel_border; }"));
        card->setObjectName("photo_card");
        auto* row = new QHBoxLayout(card);
        auto* picture = new QLabel(card);
        picture->setFixedSize(150, 150);
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(
            theme::style("border: 1px solid @panel_border; border-radius: 8px; background: @history_field_fill;"));
        // A file that exists but cannot be decoded also gives a null pixmap, so it gets the same
        // "Missing file" text as an absent one.
        const QPixmap pixmap = (!path.isEmpty() && QFileInfo::exists(path)) ? QPixmap(path) : QPixmap();
        if (!pixmap.isNull()) {
            picture->setPixmap(pixmap.scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            picture->setText(lookup(table, "Missing file"));
            // The sheet is plain declarations without a selector, so one more can be appended;
            // setting the colour alone would drop the border and background.
            picture->setStyleSheet(picture->styleSheet() + " color: red;");
        }
        row->addWidget(picture);
        auto* column = new QVBoxLayout();
        if (!type.isEmpty()) {
            auto* badge = new QLabel(lookup(table, "Eye:") + " " + entry_images::type_label(type), card);
            badge->setTextFormat(Qt::PlainText);
            badge->setMaximumWidth(80);
            badge->setStyleSheet(
                theme::style("color: white; background: @brand; border-radius: 12px; font-size: 13px; "
                             "font-weight: 600; padding: 2px 6px;"));
            column->addWidget(badge);
        }
        column->addStretch();
        auto* remove = new StyledButton(lookup(table, u8("🗑 Delete")), "danger", card);
        remove->setFixedWidth(100);
        // A structured binding cannot be captured by a lambda before C++20, and path refers into
        // photos_, so the lambda gets its own copy.
        const QString photo_path = path;
        connect(remove, &QPushButton::clicked, this, [this, photo_path] { delete_photo(photo_path); });
        // Added in the order of photos_, so delete_button(i) belongs to photo i.
        delete_buttons_.push_back(remove);
        column->addWidget(remove);
        row->addLayout(column);
        row->addStretch();
        list->addWidget(card);
    }
    list->addStretch();
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    add_ = new StyledButton(lookup(table, u8("➕ Add photo"), u8("📷 Import New Photo")), "primary", this);
    delete_all_ = new StyledButton(lookup(table, u8("🗑 Delete"), u8("🗑 Delete All Photos")), "danger", this);
    close_ = new StyledButton(lookup(table, "Close"), "default", this);
    actions->addWidget(add_);
    actions->addWidget(delete_all_);
    actions->addStretch();
    actions->addWidget(close_);
    root->addLayout(actions);
    connect(add_, &QPushButton::clicked, this, &PhotoDialog::add_photo);
    connect(delete_all_, &QPushButton::clicked, this, &PhotoDialog::delete_all_photos);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

QPushButton* PhotoDialog::delete_button(int index) const
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge number; an
    // index outside the list gives null.
    return index >= 0 && index < static_cast<int>(delete_buttons_.size()) ? delete_buttons_[static_cast<size_t>(index)]
                                                                          : nullptr;
}

void PhotoDialog::delete_photo(const QString& path)
{
    // A single photo goes without a question, unlike delete_all_photos(). An error keeps this
    // dialog open with its list unchanged.
    try {
        record_store::RecordStore().remove_image(entry_id_, path);
    } catch (const std::exception& e) {
        dialog_seam::critical(this, lookup(table_, "Error"), lookup(table_, "Failed to delete photo:") + " " + error_text(e));
        return;
    }
    // Closes with the code that makes import_image() build a new dialog, so the list is read again
    // rather than a card being removed here.
    done(kReopen);
}

void PhotoDialog::add_photo()
{
    const QString chosen =
        dialog_seam::get_open_file_name(this, lookup(table_, "Select Image"), QString(),
                                        lookup(table_, "Images") + " (*.png *.jpg *.jpeg *.bmp)");
    // Both questions come before any writing, so cancelling either leaves no file and no row.
    if (chosen.isEmpty()) return;
    // eye_chooser() returns the stored function and the second pair of parentheses calls it; an
    // empty function counts as cancelled.
    const QString type = eye_chooser() ? eye_chooser()() : QString();
    if (type.isEmpty()) return;

    // The copy is named by a fresh identifier; of the chosen name only a
    // plain extension is kept.
    QString suffix = QFileInfo(chosen).suffix();
    static const QRegularExpression plain_suffix("^[A-Za-z0-9]{1,16}$");
    // scan.JPG keeps JPG; a suffix with a space, a sign or more than 16 characters is cleared, and
    // the copy then has no extension.
    if (!plain_suffix.match(suffix).hasMatch()) suffix.clear();
    const QString folder = images_dir();
    // The fresh name keeps photos with equal file names apart: adding a.png twice gives two files.
    const QString target = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                 (suffix.isEmpty() ? QString() : "." + suffix));
    // mkpath() also succeeds when the folder exists. It is evaluated first, and if it fails the
    // copy is not attempted.
    if (!QDir().mkpath(folder) || !QFile::copy(chosen, target)) {
        dialog_seam::critical(this, lookup(table_, "Error"), lookup(table_, "Failed to copy photo:") + " " + chosen);
        return;
    }
    // The row is written after the file, so a row added here has its copy in place; if writing the
    // row fails, the copy is removed again.
    try {
        record_store::RecordStore().add_image(entry_id_, target, type);
    } catch (const std::exception& e) {
        QFile::remove(target);  // no row refers to the copy
        dialog_seam::critical(this, lookup(table_, "Error"), lookup(table_, "Failed to add photo:") + " " + error_text(e));
        return;
    }
    done(kReopen);
}

void PhotoDialog::delete_all_photos()
{
    // Without photos the button does nothing, not even ask.
    if (photos_.empty()) return;
    const auto answer =
        confirm(this, lookup(table_, "Confirm Deletion"), lookup(table_, "Are you sure you want to delete all photos?"));
    if (answer != QMessageBox::Yes) return;
    try {
        record_store::RecordStore().remove_all_images(entry_id_);
    } catch (const std::exception& e) {
        dialog_seam::critical(this, lookup(table_, "Error"), lookup(table_, "Failed to delete photos:") + " " + error_text(e));
        return;
    }
    // Closed with Accepted rather than kReopen, so import_image() ends instead of showing an empty
    // dialog. The rebuild comes after closing and replaces the page behind it.
    accept();
    rebuild_history();
}

void import_image(qint64 row_id)
{
    const translations::Table table = page_table();
    for (;;) {
        // A new object on each round rereads the photos from the store. The loop goes on while the
        // dialog closes with kReopen, as after adding or deleting one photo; Close or deleting all
        // photos leaves it. The table is loaded once, outside.
        PhotoDialog dialog(row_id, table);
        if (dialog.exec() != PhotoDialog::kReopen) return;
    }
}

}  // namespace history
