/*
 * Shows the stored wearers, the lens pairs of the chosen one and the details of the chosen pair,
 * each pane filled from the one before it. A click on a wearer loads that wearer's rows into
 * rows_, and a lens item carries only an index into rows_, so the list and the vector have to be
 * emptied and refilled together. A click on a pair then fills the text, notes, topographies and
 * photos from that row. Record reads and writes go through short-lived RecordStore objects, and
 * their exceptions end as a message line, a warning box or a log entry. Edits of the notes are
 * written back at once, which is why the code itself changes that editor only with its signals
 * blocked.
 */
#include "ui/modal_porteur.h"

#include "ui/comparison_modal.h"
#include "ui/dialog_seam.h"
#include "ui/lens_documentation.h"
#include "ui/new_lenses.h"
#include "ui/theme.h"
#include "ui/wearers_details.h"
#include "utils/helpers.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>

namespace modal_porteur {

namespace {

using record_store::HistoryEntry;
using record_store::text;

using helpers::u8;

const logger_config::ModuleLogger logger("ui.modal_porteur");

// Reads what() as UTF-8, so accented letters in a message survive into the lists and the log.
QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A key found in the table wins, then a non-empty fallback, then the key itself. An empty fallback
// counts as none, so a missing translation still shows readable text, because the keys are whole
// phrases.
QString lookup(const translations::Table& table, const QString& key, const QString& fallback = QString())
{
    const auto it = table.constFind(key);
    if (it != table.constEnd()) return it.value();
    return fallback.isEmpty() ? key : fallback;
}

// Texts that follow the saved language rather than the window's.
QString saved_language_text(const QString& key)
{
    // The saved language is loaded again on each call, so these texts can differ in language from
    // those that text() takes from table_.
    return lookup(translations::get_translations(translations::load_language()), key);
}

QString section_title_style() { return theme::style("font-weight: bold; font-size: 16px; color: @text_body;"); }

QLabel* placeholder_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(theme::style("color: @text_muted; font-style: italic; font-size: 14px; padding: 20px;"));
    return label;
}

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text)
{
    // No is also passed last, the place QMessageBox::question has for its default button, so that
    // confirming a deletion takes a deliberate Yes.
    return dialog_seam::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

// A message line of a list: no check box, no data.
QListWidgetItem* plain_item(const QString& text)
{
    // New list items are user-checkable by default, so the flag has to be taken off. Without role
    // data, current_wearer() and row_index_of() treat such a line as no wearer and no pair, and
    // its check state reads as unchecked, so it doesn't count towards a comparison.
    auto* item = new QListWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    return item;
}

// Opens a one-action context menu at the pointer; true when the action was chosen.
bool run_delete_menu(QListWidget* list, const QPoint& position, const QString& action_text)
{
    // The menu lives on the stack and exec() blocks until it closes, so the lambda may hold chosen
    // by reference. Closing the menu without a choice leaves chosen false.
    QMenu menu(list);
    menu.setStyleSheet(theme::style("QMenu { background-color: white; color: @danger; border: 1px solid @hairline; }"
                                    "QMenu::item { padding: 6px 20px; }"
                                    "QMenu::item:selected { background-color: @danger_fill; color: @danger; }"));
    QAction* action = menu.addAction(action_text);
    bool chosen = false;
    QObject::connect(action, &QAction::triggered, &menu, [&chosen] { chosen = true; });
    // A scroll area reports its context-menu position in viewport coordinates, so the viewport
    // does the mapping; mapping from the list itself would shift the menu by the frame.
    menu.exec(list->viewport()->mapToGlobal(position));
    return chosen;
}

// ------------------------------------------------------------------
// Dialogs built elsewhere. Each is reached through exactly one of these
// functions, so connecting the real dialog is a one-line change here.

// Add-lens dialog for a new pair: AddLensDialog(main_window, porteur_name,
// previous_lens_data), run modally; nothing as previous data lets the dialog
// show its own example pair, and a date says the pair is the newest one,
// taken for want of a chosen one.
void open_add_lens(QWidget* main_window, qint64 wearer_id, const QString& porteur_name,
                   const std::optional<json_file::Json>& previous_lens_data,
                   const std::optional<QString>& newest_pair_date)
{
    // The id is not a constructor argument, so it has to be set before exec(), which returns only
    // when the dialog has closed.
    AddLensDialog dialog(main_window, porteur_name, previous_lens_data, newest_pair_date);
    dialog.wearer_id = wearer_id;
    dialog.exec();
}

// Side-by-side comparison of the ticked pairs:
// show_multi_comparison_modal(browser, lens_list, porteur_lens_rows).
void open_lens_comparison(QDialog* browser, QListWidget* lens_list, const std::vector<HistoryEntry>& rows)
{
    comparison_modal::show_multi_comparison_modal(browser, lens_list, rows);
}

// Documentation dialog of the current pair (notes, name, photos). It works
// on the browser: its current wearer and row, the loaded rows it updates
// after a save, refresh_list_widget() and display_lens_details().
void open_documentation(PorteursBrowser& browser)
{
    lens_documentation::show_comparison_modal(browser);
}

}  // namespace

std::vector<HistoryEntry> load_lens_rows(qint64 wearer_id)
{
    return record_store::RecordStore().entries_of_wearer(wearer_id);
}

// ---------------------------------------------------------------- browser

PorteursBrowser::PorteursBrowser(QWidget* main_window, const QString& window_language)
    : QDialog(main_window), main_window_(main_window), table_(translations::get_translations(window_language))
{
    setObjectName(QStringLiteral("porteurs_browser"));
    setWindowTitle(saved_language_text(u8("👁️ Patients and Lenses")));
    setMinimumSize(1200, 750);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(saved_language_text(QStringLiteral("List of registered wearers")), this);
    heading->setObjectName(QStringLiteral("browser_heading"));
    heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout->addWidget(heading);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(saved_language_text(u8("🔍 Search wearers by reference...")));
    search_->setStyleSheet(theme::style("QLineEdit { font-size: 14px; padding: 8px; border: 1px solid @control_border; "
                                        "border-radius: 8px; }"));
    layout->addWidget(search_);

    // Captions made here come from the window's table_, whereas the title, heading and search hint
    // above use the saved language.
    auto button = [this](const QString& key, const QString& style) {
        auto* b = new QPushButton(text(key), this);
        b->setStyleSheet(style);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    auto coloured = [](const char* background, const char* hover) {
        return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; "
                              "padding: 8px 16px; font-weight: bold; } QPushButton:hover { background-color: %2; }")
            .arg(QLatin1String(background), QLatin1String(hover));
    };

    // Stays hidden until update_compare_multi_btn() counts two ticked pairs.
    compare_btn_ =
        button(QStringLiteral("Compare selected lenses"), coloured(theme::kCompareButton, theme::kCompareButtonHover));
    compare_btn_->hide();
    layout->addWidget(compare_btn_);

    auto* wearer_buttons = new QHBoxLayout;
    // Both buttons act on the current wearer, so they start hidden and display_lens_list() shows
    // them once there is one.
    add_btn_ = button(u8("➕ Add a pair of lenses"), coloured(theme::kBrandTeal, theme::kBrandTealDark));
    details_btn_ =
        button(QStringLiteral("Wearer details"), coloured(theme::kNeutralButton, theme::kNeutralButtonHover));
    add_btn_->hide();
    details_btn_->hide();
    wearer_buttons->addWidget(add_btn_);
    wearer_buttons->addWidget(details_btn_);
    layout->addLayout(wearer_buttons);

    auto* panes = new QHBoxLayout;
    wearer_list_ = new QListWidget(this);
    wearer_list_->setObjectName(QStringLiteral("wearer_list"));
    wearer_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    wearer_list_->setStyleSheet(theme::style(
        "QListWidget { font-size: 16px; } QListWidget::item { background-color: @surface_soft; padding: 4px; }"
        "QListWidget::item:selected { background-color: @brand; color: white; }"));
    lens_list_ = new QListWidget(this);
    lens_list_->setObjectName(QStringLiteral("lens_list"));
    lens_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    lens_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    lens_list_->setStyleSheet(theme::style(
        "QListWidget { font-size: 14px; }"
        " QListWidget::item { background-color: white; border: 1px solid @group_border; }"
        "QListWidget::item:checked { background-color: @brand_teal_fill; }"
        "QListWidget::item:selected { background-color: @brand_teal; color: white; }"));
    // The stretch factors 1, 1 and 2 add up to 4, so the details pane aims at half the width and
    // each list at a quarter.
    panes->addWidget(wearer_list_, 1);
    panes->addWidget(lens_list_, 1);
    panes->addWidget(build_details_pane(), 2);
    layout->addLayout(panes);

    show_lenses_btn_ = button(u8("Show lenses 👀"), coloured(theme::kNeutralButton, theme::kNeutralButtonHover));
    show_lenses_btn_->hide();
    layout->addWidget(show_lenses_btn_);
    close_btn_ = button(QStringLiteral("Close"),
                        theme::style("QPushButton { background-color: @plain_button; color: black; border: none; "
                                     "border-radius: 6px; padding: 8px 16px; }"));
    layout->addWidget(close_btn_);

    // Needs wearer_list_, so it comes after the panes are built. It leaves the lens list empty
    // until a wearer is clicked.
    refresh_list_widget();

    // The list is queried again on each change of the search text. Trimming makes " 12 " search
    // for "12", and a text of spaces only acts as no filter.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { refresh_list_widget(t.trimmed()); });
    connect(wearer_list_, &QListWidget::itemClicked, this, [this] { display_lens_list_with_clear(); });
    connect(lens_list_, &QListWidget::itemClicked, this, [this] { display_lens_details(); });
    // itemChanged covers any change of an item's data, the ticking of its check box included, so
    // the button's state is counted afresh instead of being adjusted by one.
    connect(lens_list_, &QListWidget::itemChanged, this, [this] { update_compare_multi_btn(); });
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] { on_comment_change(); });
    connect(wearer_list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { show_wearer_context_menu(p); });
    connect(lens_list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { show_lens_context_menu(p); });
    // The list and rows_ go together because the ticked items hold only indices into rows_.
    connect(compare_btn_, &QPushButton::clicked, this,
            [this] { open_lens_comparison(this, lens_list_, rows_); });
    connect(add_btn_, &QPushButton::clicked, this, [this] { on_add_lens(); });
    connect(details_btn_, &QPushButton::clicked, this, [this] { on_wearer_details(); });
    connect(show_lenses_btn_, &QPushButton::clicked, this, [this] { show_comparison_modal(); });
    connect(close_btn_, &QPushButton::clicked, this, &QDialog::accept);
}

QString PorteursBrowser::text(const QString& key, const QString& fallback) const
{
    return lookup(table_, key, fallback);
}

// Builds the right-hand pane and sets the members that the display and clear methods write to. The
// two clear calls inside fill the boxes with their placeholders, so each must come after the
// layout or scroll area it uses has been created.
QWidget* PorteursBrowser::build_details_pane()
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("details_pane"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(400);

    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(15);
    layout->setContentsMargins(10, 10, 10, 10);
    auto title = [this, content](const QString& key) {
        auto* label = new QLabel(text(key), content);
        label->setStyleSheet(section_title_style());
        return label;
    };

    layout->addWidget(title(u8("📋 Référence Lentille")));
    details_ = new QTextEdit(content);
    details_->setObjectName(QStringLiteral("details_text"));
    details_->setReadOnly(true);
    details_->setMinimumHeight(200);
    details_->setMaximumHeight(250);
    details_->setStyleSheet(theme::style("QTextEdit { background-color: white; border: 1px solid @hairline; "
                                         "border-radius: 6px; padding: 12px; }"));
    layout->addWidget(details_);

    layout->addWidget(title(u8("💬 Notes Patient")));
    notes_ = new QPlainTextEdit(content);
    notes_->setObjectName(QStringLiteral("notes_editor"));
    notes_->setMaximumHeight(80);
    notes_->setPlaceholderText(saved_language_text(u8("📝 User's Comment")));
    layout->addWidget(notes_);

    auto* topo_section = new QVBoxLayout;
    topo_section->setObjectName(QStringLiteral("topo_main_layout"));
    topo_section->addWidget(title(u8("🌍 Topographies")));
    topo_box_ = new QFrame(content);
    topo_box_->setObjectName(QStringLiteral("topo_box"));
    topo_box_->setStyleSheet(theme::style("#topo_box { background-color: white; border: 1px solid @hairline; "
                                          "border-radius: 6px; }"));
    topo_layout_ = new QVBoxLayout(topo_box_);
    topo_section->addWidget(topo_box_);
    layout->addLayout(topo_section);
    // Works on topo_layout_ and topo_box_, both set just above; called any earlier it would go
    // through null pointers.
    clear_topographies();

    auto* fluo_section = new QVBoxLayout;
    fluo_section->setObjectName(QStringLiteral("fluo_main_layout"));
    fluo_section->addWidget(title(u8("🔬 Images Fluo")));
    auto* photo_box = new QFrame(content);
    photo_box->setObjectName(QStringLiteral("photo_box"));
    photo_box->setStyleSheet(theme::style("#photo_box { background-color: white; border: 1px solid @hairline; "
                                          "border-radius: 6px; }"));
    auto* photo_layout = new QVBoxLayout(photo_box);
    photo_scroll_ = new QScrollArea(photo_box);
    photo_scroll_->setObjectName(QStringLiteral("photo_scroll"));
    photo_scroll_->setWidgetResizable(true);
    // At least one whole row: a 120 px picture under its badge.
    photo_scroll_->setMinimumHeight(160);
    photo_scroll_->setMaximumHeight(250);
    photo_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    photo_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    photo_layout->addWidget(photo_scroll_);
    fluo_section->addWidget(photo_box);
    layout->addLayout(fluo_section);
    // Puts the first content into photo_scroll_, so the scroll area has to exist by now.
    clear_photos();
    layout->addStretch();

    // The scroll area takes ownership of content. It is handed over with its layout already in
    // place, as QScrollArea requires for the content to show.
    scroll->setWidget(content);
    return scroll;
}

// setPlainText() emits textChanged, which runs on_comment_change(). Unblocked, showing a pair
// would write its comment straight back, and clearing the editor while a pair is current would
// store an empty comment for it. The blocker restores the signals on return.
void PorteursBrowser::set_notes_silently(const QString& value)
{
    const QSignalBlocker blocker(notes_);
    notes_->setPlainText(value);
}

// Takes ownership of content, which must already have its layout. takeWidget() hands the old
// widget back to the caller, hence the delete; on the first call it returns null, and deleting
// null does nothing.
void PorteursBrowser::set_photo_content(QWidget* content)
{
    delete photo_scroll_->takeWidget();
    photo_scroll_->setWidget(content);
}

// Returns copies, so callers can keep the id and reference while a modal dialog runs or the list
// is rebuilt. The error line has no id and therefore gives nothing.
std::optional<std::pair<qint64, QString>> PorteursBrowser::current_wearer() const
{
    QListWidgetItem* item = wearer_list_->currentItem();
    if (!item) return std::nullopt;
    const QVariant id = item->data(kWearerIdRole);
    if (!id.isValid()) return std::nullopt;
    return std::pair{id.toLongLong(), item->data(kWearerRefRole).toString()};
}

std::optional<int> PorteursBrowser::current_row_index() const { return row_index_of(lens_list_->currentItem()); }

// Maps an item to its row by the stored index, not by its position in the list, since skipped rows
// make the two differ. The range check lets callers index rows_ directly: with three rows, 2 is
// accepted while 3 and -1 give nothing.
std::optional<int> PorteursBrowser::row_index_of(const QListWidgetItem* item) const
{
    if (!item) return std::nullopt;
    const QVariant index = item->data(kRowIndexRole);
    if (!index.isValid()) return std::nullopt;
    const int i = index.toInt();
    if (i < 0 || i >= static_cast<int>(rows_.size())) return std::nullopt;
    return i;
}

// Replaces the wearer items only; the lens list and rows_ are left alone, so
// delete_wearer_and_data() empties those itself.
void PorteursBrowser::refresh_list_widget(const QString& filter_text)
{
    wearer_list_->clear();
    try {
        for (const auto& [id, reference] : record_store::RecordStore().find_wearers(filter_text)) {
            auto* item = new QListWidgetItem(wearer_item_text(id, reference));
            item->setData(kWearerIdRole, id);
            item->setData(kWearerRefRole, reference);
            item->setSizeHint(QSize(0, 50));
            wearer_list_->addItem(item);
        }
    } catch (const std::exception& e) {
        // Drops wearers added before the failure, so that a partial list can't be taken for the
        // full one.
        wearer_list_->clear();
        wearer_list_->addItem(plain_item(QStringLiteral("Erreur : ") + error_text(e)));
    }
}

// display_lens_list() does all the clearing itself, so this click handler only forwards to it.
void PorteursBrowser::display_lens_list_with_clear()
{
    display_lens_list();
}

// Used whenever no pair is on view any more. The notes are emptied silently, because an ordinary
// clear would count as an edit by the user.
void PorteursBrowser::clear_pair_view()
{
    details_->clear();
    set_notes_silently(QString());
    show_lenses_btn_->hide();
    clear_topographies();
    clear_photos();
}

// Reloads the current wearer's pairs and rebuilds the items with fresh row indices. Everything old
// is dropped before the query, so with no wearer, or after a failure, no item can point to a row
// that is gone.
void PorteursBrowser::display_lens_list()
{
    // No pair is current once the list is reloaded: nothing of one stays on view.
    lens_list_->clear();
    rows_.clear();
    clear_pair_view();

    const auto wearer = current_wearer();
    if (!wearer) return;

    try {
        rows_ = load_lens_rows(wearer->first);
        if (rows_.empty()) {
            // The key has no full stop but the fallback has one, so a language without this entry
            // shows the French sentence with its stop.
            lens_list_->addItem(plain_item(text(QString::fromUtf8("Aucune lentille enregistrée pour ce porteur"),
                                                QString::fromUtf8("Aucune lentille enregistrée pour ce porteur."))));
        } else {
            for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
                const HistoryEntry& row = rows_[i];
                // A row with both eyes empty gets no item but stays in rows_. If the middle one of
                // three rows is empty, the list has two items, at positions 0 and 1, that carry
                // indices 0 and 2.
                if (is_empty_eye(row, true) && is_empty_eye(row, false)) continue;
                // The item is completed before addItem(): while it belongs to no list, these
                // setters emit no itemChanged, so filling the list doesn't run
                // update_compare_multi_btn() for each item.
                auto* item = new QListWidgetItem(lens_item_text(row));
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
                item->setData(kRowIndexRole, i);
                item->setSizeHint(QSize(0, 65));
                lens_list_->addItem(item);
            }
            lens_list_->clearSelection();
        }
    } catch (const std::exception& e) {
        // The rows go along with the items, since the load may have failed halfway; only the
        // message line is left.
        rows_.clear();
        lens_list_->clear();
        lens_list_->addItem(plain_item(QStringLiteral("Erreur lors du chargement : ") + error_text(e)));
    }
    // Reached with an empty list and after a failed load too, so a wearer's first pair can be
    // added.
    add_btn_->show();
    details_btn_->show();
    // Unlike clearSelection(), this also drops the current index. current_row_index() reads the
    // current item, so without it on_add_lens() could take a pair nobody chose as the previous
    // one.
    lens_list_->selectionModel()->clear();
}

// Counts the ticks over the whole list: one ticked pair keeps the button hidden, two or more show
// it.
void PorteursBrowser::update_compare_multi_btn()
{
    int checked = 0;
    for (int i = 0; i < lens_list_->count(); ++i)
        if (lens_list_->item(i)->checkState() == Qt::Checked) ++checked;
    compare_btn_->setVisible(checked >= 2);
}

// Picks the pair that the new one starts from: the current pair, else the first item that carries
// a row, else nothing. newest_date is set only in the second case, which is how the dialog can
// tell a chosen pair from an assumed one.
void PorteursBrowser::on_add_lens()
{
    const auto wearer = current_wearer();
    if (!wearer) return;
    std::optional<json_file::Json> previous;
    std::optional<QString> newest_date;
    if (const auto index = current_row_index()) {
        previous = build_previous_lens_data(rows_[*index]);
    } else {
        // No pair chosen: a new pair most often follows the latest one, the
        // list's first pair (skipped rows have no item).
        for (int i = 0; i < lens_list_->count() && !previous; ++i) {
            // Going through the items rather than rows_ passes over message lines and empty pairs.
            // If rows_[0] is empty on both eyes, the first item carries index 1 and rows_[1] is
            // used; the loop stops as soon as previous is set.
            if (const auto row = row_index_of(lens_list_->item(i))) {
                previous = build_previous_lens_data(rows_[*row]);
                newest_date = record_store::text(rows_[*row].date);
            }
        }
    }
    open_add_lens(main_window_, wearer->first, wearer->second, previous, newest_date);
    // Reloads however the dialog ended, as it returns no result here. The previous choice and the
    // ticks are lost in the process.
    display_lens_list();
}

// Looks the wearer up again by trimmed reference and opens the dialog with the id found there, not
// the one kept in the item. A reference with no match, or a failure, is only logged and opens
// nothing.
void PorteursBrowser::on_wearer_details()
{
    const auto wearer = current_wearer();
    if (!wearer) return;
    const QString reference = wearer->second.trimmed();
    try {
        const auto found = record_store::RecordStore().find_wearer(reference);
        if (!found) {
            logger.debug(QStringLiteral("No wearer found with reference: ") + reference);
            return;
        }
        wearers_details::WearerDetailsDialog dialog(found->id, reference, this);
        dialog.exec();
    } catch (const std::exception& e) {
        logger.error(QStringLiteral("Error retrieving wearer details: ") + error_text(e));
    }
}

// Fills all the panes for the current pair from the row already loaded; the pictures are fetched
// by entry id. A message line has no row, and display_lens_list() has already put the picture
// placeholders back by the time one is shown.
void PorteursBrowser::display_lens_details()
{
    const auto index = current_row_index();
    if (!index) {
        details_->clear();
        set_notes_silently(QString());
        show_lenses_btn_->hide();
        return;
    }
    const HistoryEntry& row = rows_[*index];
    details_->setPlainText(lens_details_text(row, table_));
    // Silent, or merely looking at a pair would save its comment again.
    set_notes_silently(record_store::text(row.comment));
    const qint64 entry_id = row.id;

    // takeAt() removes only the layout item; the widget still belongs to topo_box_ and would stay
    // visible. Both are deleted, the widget first, because it is reached through the item.
    while (QLayoutItem* item = topo_layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Null means there is nothing to draw for this entry, and the placeholder takes the row's
    // place.
    if (QWidget* topographies = create_simple_topography_widget(entry_id)) {
        topographies->setObjectName(QStringLiteral("topo_container"));
        topographies->setMaximumHeight(150);
        topographies->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        topographies->setParent(topo_box_);
        topo_layout_->addWidget(topographies);
    } else {
        auto* label = placeholder_label(text(QStringLiteral("Aucune topographie\ndisponible")), topo_box_);
        label->setObjectName(QStringLiteral("topo_placeholder"));
        topo_layout_->addWidget(label);
    }

    if (QWidget* photos = create_fluo_images_widget(entry_id)) {
        set_photo_content(photos);
    } else {
        // Created without a parent, because set_photo_content() passes it to the scroll area,
        // which then owns it.
        auto* holder = new QWidget;
        auto* holder_layout = new QVBoxLayout(holder);
        auto* label = placeholder_label(text(QStringLiteral("Aucune image disponible")), holder);
        label->setObjectName(QStringLiteral("photo_placeholder"));
        holder_layout->addWidget(label);
        set_photo_content(holder);
    }
    show_lenses_btn_->show();
}

// Leaves exactly one widget in the box, the placeholder. The loop ends when takeAt(0) returns
// null, so the first call, on an empty layout, is fine as well.
void PorteursBrowser::clear_topographies()
{
    while (QLayoutItem* item = topo_layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* label = placeholder_label(text(QStringLiteral("Sélectionnez une lentille pour voir les topographies")),
                                    topo_box_);
    label->setObjectName(QStringLiteral("topo_placeholder"));
    topo_layout_->addWidget(label);
}

void PorteursBrowser::clear_photos()
{
    auto* start = new QWidget;
    auto* start_layout = new QVBoxLayout(start);
    auto* label = placeholder_label(text(QStringLiteral("Aucune image fluo disponible")), start);
    label->setObjectName(QStringLiteral("photo_placeholder"));
    // Replaces the style set by placeholder_label() as a whole, so its font size and padding don't
    // apply here.
    label->setStyleSheet(theme::style("color: @text_muted; font-style: italic;"));
    start_layout->addWidget(label);
    set_photo_content(start);
}

// Runs on each edit, so there is no separate save step. Text typed while no pair is current is not
// stored anywhere.
void PorteursBrowser::on_comment_change()
{
    const auto index = current_row_index();
    if (!index) return;
    const QString comment = notes_->toPlainText();
    const qint64 entry_id = rows_[*index].id;
    try {
        // The store comes first: if it throws, rows_ keeps the old comment and still agrees with
        // what is stored. On success the copy in rows_ is updated too, so clicking back to this
        // pair shows the new text without a reload.
        record_store::RecordStore().update_comment(entry_id, comment);
        rows_[*index].comment = comment;
        logger.debug(u8("✅ Commentaire enregistré pour l'entrée ") + QString::number(entry_id));
    } catch (const std::exception& e) {
        logger.error(QStringLiteral(" Erreur sauvegarde commentaire : ") + error_text(e));
    }
}

// Asks twice before deleting, first through the menu and then through the question. A click below
// the last item hits nothing and opens no menu.
void PorteursBrowser::show_wearer_context_menu(const QPoint& position)
{
    QListWidgetItem* item = wearer_list_->itemAt(position);
    if (!item) return;
    // Read before the menu runs its own event loop.
    const QVariant id = item->data(kWearerIdRole);
    const QString reference = item->data(kWearerRefRole).toString();
    if (!run_delete_menu(wearer_list_, position, text(u8("🗑️ Supprimer ce porteur")))) return;
    // The error line carries no id, so a choice made on it ends here.
    if (!id.isValid()) return;
    // The whole sentence is translated: quotes and question mark follow each language.
    const QString question = text(u8("Voulez-vous vraiment supprimer le porteur « %1 » ?")).arg(reference) +
                             QStringLiteral("\n\n") +
                             text(u8("⚠️ Cette action supprimera également toutes les lentilles associées et leurs "
                                     "données (topographies, photos, etc.)."));
    if (ask(this, text(QStringLiteral("Confirmer la suppression")), question) != QMessageBox::Yes) return;
    delete_wearer_and_data(id.toLongLong(), reference);
}

// Deletes without asking; show_wearer_context_menu() has done that. The count returned by the
// store goes to the log only, and a failure is both logged and shown to the user.
void PorteursBrowser::delete_wearer_and_data(qint64 wearer_id, const QString& wearer_ref)
{
    try {
        const int entries = record_store::RecordStore().delete_wearer(wearer_id);
        logger.debug(u8("✅ Porteur ") + wearer_ref + QStringLiteral(" (ID:") + QString::number(wearer_id) +
                  u8(") supprimé avec ") + QString::number(entries) + u8(" entrées"));
        dialog_seam::information(this, text(u8("Suppression réussie")),
                                 text(u8("Le porteur a été supprimé avec succès.")));
    } catch (const std::exception& e) {
        logger.error(QStringLiteral(" Erreur suppression porteur: ") + record_store::failure_text(e));
        dialog_seam::warning(this, text(QStringLiteral("Erreur")),
                             text(QStringLiteral("Erreur lors de la suppression:")) + QStringLiteral(" ") +
                                 record_store::failure_text(e));
    }
    // Runs after success and failure alike, so the lists restart from what the store now holds.
    // With the wearer list rebuilt no wearer is chosen, hence the pairs, rows_ and the details go
    // as well.
    refresh_list_widget();
    lens_list_->clear();
    rows_.clear();
    clear_pair_view();
}

// The id and date are copied before the menu and the question run their event loops. From then on
// the deletion depends on the entry id, not on an index or a reference into rows_ that a reload
// would invalidate.
void PorteursBrowser::show_lens_context_menu(const QPoint& position)
{
    const auto index = row_index_of(lens_list_->itemAt(position));
    if (!index) return;
    const int i = *index;
    const qint64 entry_id = rows_[i].id;
    const QString date = record_store::text(rows_[i].date);
    if (!run_delete_menu(lens_list_, position, text(u8("🗑️ Supprimer cette paire de lentilles")))) return;
    const QString question = text(QStringLiteral("Voulez-vous vraiment supprimer cette paire de lentilles (%1) ?")).arg(date) +
                             QStringLiteral("\n\n") +
                             text(u8("⚠️ Les données associées (topographies, pivots, photos) seront également "
                                     "supprimées."));
    if (ask(this, text(QStringLiteral("Confirmer la suppression")), question) != QMessageBox::Yes) return;
    delete_lens_entry(entry_id, date);
}

// A failure returns early and leaves the list, the ticks and the details as they were, unlike a
// failed wearer deletion, which resets the view.
void PorteursBrowser::delete_lens_entry(qint64 entry_id, const QString& date)
{
    try {
        record_store::RecordStore().delete_entry(entry_id);
        logger.debug(u8("✅ Paire de lentilles ") + QString::number(entry_id) + QStringLiteral(" (") + date +
                  u8(") supprimée"));
    } catch (const std::exception& e) {
        logger.error(QStringLiteral(" Erreur suppression lentilles: ") + record_store::failure_text(e));
        dialog_seam::warning(this, text(QStringLiteral("Erreur")),
                             text(QStringLiteral("Erreur lors de la suppression:")) + QStringLiteral(" ") +
                                 record_store::failure_text(e));
        return;
    }
    dialog_seam::information(this, text(u8("Suppression réussie")),
                             text(u8("La paire de lentilles a été supprimée avec succès.")));
    // A full reload rather than the removal of one item: with row 1 of three gone, the last row
    // moves from index 2 to 1, and the index stored in its item would be wrong.
    display_lens_list();
}

// The documentation dialog works on the browser's current pair, so without one nothing is opened.
void PorteursBrowser::show_comparison_modal()
{
    if (!current_row_index()) return;
    open_documentation(*this);
}

// The browser lives on the stack and exec() blocks, so its rows, lists and table are released
// before this returns, and each opening starts from fresh data.
void show_porteurs_modal(QWidget* main_window, const QString& window_language)
{
    PorteursBrowser browser(main_window, window_language);
    browser.exec();
}

}  // namespace modal_porteur
