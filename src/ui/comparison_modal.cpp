/*
 * Shows the ticked lens records side by side in a modal dialog, one column per record, and lets
 * the user delete photos from it. show_multi_comparison_modal turns ticked list items into
 * pointers to the caller's rows and hands them to run_once, which builds and runs one dialog.
 * build_column takes lens and refraction values from the row but reads photos from the record
 * store, and a PhotoCarousel pages through them. A confirmed deletion closes the dialog and makes
 * the loop build a new one, so photos are read afresh. The caller's rows must stay unchanged until
 * that loop ends.
 */
#include "ui/comparison_modal.h"

#include "core/translation_manager.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/entry_images.h"
#include "utils/helpers.h"
#include "utils/progress_lines.h"
#include "utils/record_store.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <iostream>
#include <tuple>

namespace comparison_modal {

namespace {

using record_store::Cell;
using record_store::HistoryEntry;
using record_store::text;

using helpers::u8;
QString t(const QString& key) { return core::translate_text(key); }
using progress_lines::say;

// Present unless NULL or the empty text.
bool present(const Cell& value) { return value && !value->isEmpty(); }

// The widget takes ownership of the effect and can hold just one, so a second call would replace
// the first shadow.
void add_shadow(QWidget* widget, int dy, int alpha)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, dy);
    shadow->setColor(theme::colour(theme::kShadow, alpha));
    widget->setGraphicsEffect(shadow);
}

// The QFrame selector also matches the frames and labels inside the card, since QLabel derives
// from QFrame. A child that should have no outline must say "border: none" in its own style.
QFrame* light_card(QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setStyleSheet(theme::style("QFrame { background-color: @surface_soft; border: 1px solid @panel_border; "
                                     "border-radius: 8px; }"));
    return card;
}

// "border: none" is needed here: without it the title would inherit the outline from light_card's
// QFrame rule.
QLabel* block_title(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(theme::style("font-size: 14px; font-weight: 700; color: @heading; border: none;"));
    return label;
}

// Opens its own RecordStore for the query and keeps the store's order, which becomes the order of
// the carousel. A database exception is not handled here; build_column catches it.
std::vector<ImagePair> read_images(qint64 entry_id)
{
    std::vector<ImagePair> out;
    for (const record_store::ImageRow& image : record_store::RecordStore().images_of_entry(entry_id))
        out.emplace_back(image.path, image.image_type);
    return out;
}

// Lens line of one eye: type • S P M • T ∅ Zo.
QString lens_line(const record_store::LensValues& lens)
{
    // Only an empty T gets a substitute. With S "-3.00", P "7.80", M "0.50" and no T, the middle
    // of the line reads "S:-3.00 P:7.80 M:0.50 • T:0.00".
    const QString t_value = text(lens.t);
    return text(lens.type) + u8(" • S:") + text(lens.s) + QStringLiteral(" P:") + text(lens.p) +
           QStringLiteral(" M:") + text(lens.m) + u8(" • T:") + (t_value.isEmpty() ? QStringLiteral("0.00") : t_value) +
           u8(" ∅:") + text(lens.diameter) + QStringLiteral(" ") + text(lens.zo);
}

// Builds one record's column from top to bottom: date, lens, refraction, photos. A block without
// data is left out altogether. `on_delete` is passed on to the carousel, which calls it with the
// image path and the entry's id.
QWidget* build_column(const HistoryEntry& row, QWidget* parent, std::vector<PhotoCarousel*>& carousels,
                      const std::function<void(const QString&, qint64)>& on_delete)
{
    auto* column = new QFrame(parent);
    column->setObjectName(QStringLiteral("comparison_column"));
    // Selecting by object name keeps this border off the frames and labels nested in the column.
    column->setStyleSheet(theme::style("QFrame#comparison_column { background-color: white; "
                                       "border: 1px solid @panel_border; border-radius: 12px; }"));
    add_shadow(column, 2, 8);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QLabel(u8("📅 ") + text(row.date), column);
    header->setObjectName(QStringLiteral("column_date"));
    header->setFixedHeight(80);
    header->setAlignment(Qt::AlignCenter);
    header->setStyleSheet(theme::style("background-color: @brand; color: white; font-size: 16px; font-weight: 700; "
                                       "border-top-left-radius: 12px; border-top-right-radius: 12px;"));
    layout->addWidget(header);

    // The body has its own widget so that the 15-pixel margins apply to the blocks only, while the
    // date header reaches the column's edges.
    auto* content = new QWidget(column);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(15, 15, 15, 15);
    body->setSpacing(15);
    layout->addWidget(content);

    // Lens block.
    const bool any_lens = present(row.od.lens.s) || present(row.od.lens.p) || present(row.od.lens.m) ||
                          present(row.os.lens.s) || present(row.os.lens.p) || present(row.os.lens.m);
    // One value in either eye is enough for the card to appear; the lines inside it follow a
    // stricter rule.
    if (any_lens) {
        QFrame* card = light_card(content);
        card->setObjectName(QStringLiteral("lens_block"));
        auto* card_layout = new QVBoxLayout(card);
        card_layout->addWidget(block_title(t(u8("👓 Lens Parameters")), card));
        // Holds what differs between the eyes, so that one loop body can build both lines. `lens`
        // points into the row and `name` becomes the line's object name.
        struct EyeSpec {
            const record_store::LensValues* lens;
            const char* title;
            const char* colour;
            const char* name;
        };
        for (const EyeSpec& eye : {EyeSpec{&row.od.lens, "👁 Right Eye (OD)", theme::kBrand, "lens_line_od"},
                                   EyeSpec{&row.os.lens, "👁 Left Eye (OS)", theme::kBrandTeal, "lens_line_os"}}) {
            // An eye gets its line only when S, P and M are all present. With S and P alone it is
            // skipped, even though the card is shown.
            if (!(present(eye.lens->s) && present(eye.lens->p) && present(eye.lens->m))) continue;
            auto* box = new QFrame(card);
            box->setStyleSheet(QStringLiteral("QFrame { background-color: white; border-radius: 6px; border: none; }"));
            auto* box_layout = new QVBoxLayout(box);
            auto* title = new QLabel(t(u8(eye.title)), box);
            title->setStyleSheet(
                QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(QLatin1String(eye.colour)));
            auto* line = new QLabel(lens_line(*eye.lens), box);
            line->setObjectName(QLatin1String(eye.name));
            line->setWordWrap(true);
            line->setStyleSheet(theme::style("font-size: 10px; font-family: 'SF Mono', Monaco, 'Courier New', "
                                             "monospace; color: @panel_heading;"));
            box_layout->addWidget(title);
            box_layout->addWidget(line);
            card_layout->addWidget(box);
        }
        body->addWidget(card);
    }

    // Refraction block.
    bool any_refraction = false;
    // Same scheme as the lens block: any of the six values brings up the card, but an eye's line
    // needs its sphere, cylinder and axis together.
    for (const record_store::InputEcho* in : {&row.od.inputs, &row.os.inputs})
        any_refraction = any_refraction || present(in->sphere) || present(in->cylinder) || present(in->axis);
    if (any_refraction) {
        QFrame* card = light_card(content);
        card->setObjectName(QStringLiteral("refraction_block"));
        auto* card_layout = new QVBoxLayout(card);
        card_layout->addWidget(block_title(t(u8("🔬 Refraction")), card));
        for (const auto& [in, prefix, name] :
             {std::tuple<const record_store::InputEcho*, const char*, const char*>{&row.od.inputs, "OD: ",
                                                                                   "refraction_od"},
              std::tuple<const record_store::InputEcho*, const char*, const char*>{&row.os.inputs, "OS: ",
                                                                                   "refraction_os"}}) {
            if (!(present(in->sphere) && present(in->cylinder) && present(in->axis))) continue;
            // Sphere "-2.00", cylinder "-0.75" and axis "90" for the right eye give "OD: -2.00
            // (-0.75) 90°".
            auto* line = new QLabel(QLatin1String(prefix) + text(in->sphere) + QStringLiteral(" (") +
                                        text(in->cylinder) + QStringLiteral(") ") + text(in->axis) + u8("°"),
                                    card);
            line->setObjectName(QLatin1String(name));
            line->setStyleSheet(theme::style("font-size: 12px; color: @panel_heading; background-color: white; "
                                             "border: none; padding: 4px;"));
            card_layout->addWidget(line);
        }
        body->addWidget(card);
    }

    // Photo block.
    const qint64 entry_id = row.id;
    // A failure while reading or building the photos is logged and costs only this block; the lens
    // and refraction blocks added before it stay in the column.
    try {
        std::vector<ImagePair> images = read_images(entry_id);
        if (!images.empty()) {
            QFrame* card = light_card(content);
            card->setObjectName(QStringLiteral("photo_block"));
            card->setFixedHeight(280);
            auto* card_layout = new QVBoxLayout(card);
            auto* head = new QHBoxLayout;
            auto* count = new QLabel(t(u8("📷 Photos")) + QStringLiteral(" (") + QString::number(images.size()) + QStringLiteral(")"), card);
            count->setObjectName(QStringLiteral("photo_count"));
            count->setStyleSheet(theme::style("font-size: 14px; font-weight: 700; color: @brand; border: none;"));
            head->addWidget(count);
            head->addStretch();
            // The carousel empties and refills this strip on each page. The fixed height keeps the
            // card from changing size when a page holds fewer photos.
            auto* strip_holder = new QWidget(card);
            strip_holder->setObjectName(QStringLiteral("photo_strip"));
            strip_holder->setFixedHeight(200);
            auto* strip = new QHBoxLayout(strip_holder);
            strip->setSpacing(8);
            strip->setContentsMargins(0, 0, 0, 0);
            // Worked out before the next statement moves `images` into the carousel; the vector
            // must not be read after that.
            const bool paged = images.size() > 2;
            // The column is the carousel's parent, so the carousel lives as long as the buttons
            // connected to it and is destroyed with the dialog.
            auto* carousel = new PhotoCarousel(std::move(images), strip, entry_id, on_delete, column);
            carousels.push_back(carousel);
            // One or two photos get no paging controls. The carousel then has no navigation set
            // and leaves that part of its update out.
            if (paged) {
                const QString nav_style = theme::style(
                    "QPushButton { background-color: @brand; color: white; border: none; border-radius: 12px; }"
                    "QPushButton:hover { background-color: @brand_light; }"
                    "QPushButton:disabled { background-color: @panel_control; color: grey; }");
                auto* prev = new QPushButton(u8("◀"), card);
                prev->setObjectName(QStringLiteral("carousel_prev"));
                auto* next = new QPushButton(u8("▶"), card);
                next->setObjectName(QStringLiteral("carousel_next"));
                for (QPushButton* b : {prev, next}) {
                    b->setFixedSize(25, 25);
                    b->setStyleSheet(nav_style);
                    b->setCursor(Qt::PointingHandCursor);
                }
                auto* page = new QLabel(QStringLiteral("1/") + QString::number(carousel->page_count()), card);
                page->setObjectName(QStringLiteral("carousel_page"));
                page->setStyleSheet(
                    theme::style("font-size: 11px; font-weight: 600; color: @brand; border: none;"));
                head->addWidget(prev);
                head->addWidget(page);
                head->addWidget(next);
                QObject::connect(prev, &QPushButton::clicked, carousel, &PhotoCarousel::prev_page);
                QObject::connect(next, &QPushButton::clicked, carousel, &PhotoCarousel::next_page);
                // Must come before show_current_page below, which disables "previous" on the first
                // page and writes the page label through these pointers.
                carousel->set_navigation(prev, next, page);
            }
            card_layout->addLayout(head);
            card_layout->addWidget(strip_holder);
            // The constructor does not fill the strip, so without this call it would stay empty
            // until a page is turned.
            carousel->show_current_page();
            body->addWidget(card);
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("Erreur chargement images entry ") + QString::number(entry_id) + QStringLiteral(": ") +
              QString::fromUtf8(e.what()));
    }
    // Takes up the spare height, so that the blocks start at the top in each column, however few
    // there are.
    body->addStretch();
    return column;
}

// Builds one comparison dialog and runs it; true when an image was deleted
// and the comparison must be shown anew.
bool run_once(QWidget* parent, int ticked, const std::vector<const HistoryEntry*>& selected)
{
    // The dialog lives on the stack and owns the widgets built below; they all go when this
    // function returns. Each round of the comparison therefore starts from nothing.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("lens_comparison"));
    dialog.setWindowTitle(t(u8("🔁 Lens Comparison")));
    dialog.setMinimumSize(1400, 800);
    dialog.resize(1600, 850);
    dialog.setStyleSheet(theme::style("QDialog#lens_comparison { background-color: @comparison_fill; }"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 15, 20, 15);
    layout->setSpacing(15);

    auto* header = new QFrame(&dialog);
    header->setStyleSheet(QStringLiteral("QFrame { background-color: white; border-radius: 10px; }"));
    add_shadow(header, 1, 10);
    auto* header_layout = new QHBoxLayout(header);
    // The number is put in after translation, so a translated title must keep the literal
    // "{count}". It counts ticked items, which can be more than the columns shown when an item has
    // no usable row.
    auto* title = new QLabel(t(u8("🔁 Lens Comparison - {count} pairs")).replace(QStringLiteral("{count}"), QString::number(ticked)), header);
    title->setObjectName(QStringLiteral("comparison_title"));
    title->setStyleSheet(theme::style("font-size: 18px; font-weight: 600; color: @heading;"));
    header_layout->addWidget(title);
    layout->addWidget(header);

    auto* scroll = new QScrollArea(&dialog);
    // Together with the resizable setting, the columns widen to fill the dialog and scroll only
    // once their minimum sizes no longer fit.
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(theme::style(
        "QScrollBar:horizontal { height: 12px; background: @plain_scroll_track; }"
        "QScrollBar:vertical { width: 12px; background: @plain_scroll_track; }"
        "QScrollBar::handle { background: @brand; border-radius: 6px; min-width: 30px; min-height: 30px; }"
        "QScrollBar::handle:hover { background: @brand_light; }"));
    auto* columns_holder = new QWidget(scroll);
    auto* columns = new QHBoxLayout(columns_holder);
    columns->setSpacing(20);
    columns->setContentsMargins(10, 10, 10, 10);

    // Set by the deletion callback and read after exec() returns; it is how a deletion inside the
    // dialog reaches the loop outside.
    bool reopen = false;
    // Captures the dialog and the flag by reference. This holds because the carousels and buttons
    // that keep copies of the callback belong to the dialog and cannot outlive this function.
    // accept() ends exec(), so the view is rebuilt instead of being patched in place.
    auto on_delete = [&dialog, &reopen](const QString& path, qint64 entry_id) {
        if (delete_image_and_refresh(&dialog, path, entry_id)) {
            reopen = true;
            dialog.accept();
        }
    };
    std::vector<PhotoCarousel*> carousels;
    // The equal stretch of 1 shares the spare width evenly between the records.
    for (const HistoryEntry* row : selected) columns->addWidget(build_column(*row, columns_holder, carousels, on_delete), 1);
    // Called once the holder has its layout: QScrollArea needs the layout in place before
    // setWidget, or the content may not show. The scroll area takes ownership of the holder.
    scroll->setWidget(columns_holder);
    layout->addWidget(scroll, 1);

    auto* close = new QPushButton(t(QStringLiteral("Close Comparison")), &dialog);
    close->setObjectName(QStringLiteral("close_comparison"));
    close->setFixedHeight(40);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(theme::style(
        "QPushButton { background-color: @brand; color: white; border: none; border-radius: 8px; "
        "font-size: 14px; font-weight: 600; padding: 0 30px; }"
        "QPushButton:hover { background-color: @brand_light; }"
        "QPushButton:pressed { background-color: @brand_pressed; }"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignCenter);

    dialog.exec();
    // Still false when the dialog was closed by its button, by Escape or by the window frame,
    // which ends the caller's loop.
    return reopen;
}

}  // namespace

// ---------------------------------------------------------------- carousel

PhotoCarousel::PhotoCarousel(std::vector<ImagePair> images, QHBoxLayout* strip, qint64 entry_id,
                             std::function<void(const QString&, qint64)> on_delete, QObject* parent)
    : QObject(parent), images_(std::move(images)), strip_(strip), entry_id_(entry_id), on_delete_(std::move(on_delete))
{
}

// Division rounded up: with a kPerPage of 2, five photos give (5 + 2 - 1) / 2 = 3 pages. An empty
// list still counts as one page, so the label cannot read "1/0" and page 0 stays valid.
int PhotoCarousel::page_count() const
{
    return std::max(1, static_cast<int>((images_.size() + kPerPage - 1) / kPerPage));
}

// Keeps plain pointers without taking ownership; the controls belong to the photo card. Nothing is
// refreshed here, so show_current_page has to follow.
void PhotoCarousel::set_navigation(QPushButton* prev, QPushButton* next, QLabel* page_label)
{
    prev_ = prev;
    next_ = next;
    label_ = page_label;
}

// Deleting a layout item does not delete its widget, so both are deleted. For a stretch, widget()
// is null and the first delete does nothing. The widgets go at once, so this must not run inside a
// click handler of a button in the strip; the paging buttons sit outside it.
void PhotoCarousel::clear_layout()
{
    while (QLayoutItem* item = strip_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Rebuilds the strip for page_ and then brings the controls into line with it. Each change of page
// ends here.
void PhotoCarousel::show_current_page()
{
    clear_layout();
    // The page covers the indexes from `first` up to but not including `last`. With a kPerPage of
    // 2 and five photos, page_ 2 gives first 4 and last min(5, 6) = 5, so one photo.
    const size_t first = static_cast<size_t>(page_) * kPerPage;
    const size_t last = std::min(images_.size(), first + kPerPage);
    for (size_t i = first; i < last; ++i) {
        const auto& [path, type] = images_[i];
        // A photo whose file is gone is left out but keeps its place in the paging, so a page may
        // show fewer photos than it covers and the page count stays the same.
        if (path.isEmpty() || !QFileInfo::exists(path)) continue;
        strip_->addWidget(create_photo_widget(path, type));
    }
    // A page that is not full gets a stretch, which holds its photos to the left. The sizes are
    // unsigned: were `first` beyond the end, last - first would wrap to a huge number, and the
    // inner min turns that into 0.
    if (last - std::min(first, last) < static_cast<size_t>(kPerPage)) strip_->addStretch();
    if (prev_ && next_ && label_) {
        prev_->setEnabled(page_ > 0);
        next_->setEnabled(page_ < page_count() - 1);
        label_->setText(QString::number(page_ + 1) + QStringLiteral("/") + QString::number(page_count()));
    }
}

void PhotoCarousel::prev_page()
{
    // The button is disabled on the first page, but the slot keeps its own bound so that a direct
    // call cannot make page_ negative.
    if (page_ <= 0) return;
    --page_;
    show_current_page();
}

void PhotoCarousel::next_page()
{
    // Same guard at the other end: page_ stops at page_count() - 1, as the first page is 0.
    if (page_ >= page_count() - 1) return;
    ++page_;
    show_current_page();
}

// Returns a box without a parent; adding it to the strip gives it one. The picture is loaded from
// disk on each call, so also each time a page is shown again.
QWidget* PhotoCarousel::create_photo_widget(const QString& path, const QString& image_type)
{
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("comparison_photo"));
    box->setProperty("image_path", path);
    box->setStyleSheet(QStringLiteral("QFrame#comparison_photo { background-color: white; border-radius: 6px; }"));
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(6);

    auto* picture = new QLabel(box);
    picture->setObjectName(QStringLiteral("comparison_picture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet(theme::style("border: 1px solid @panel_border; border-radius: 4px;"));
    const QPixmap pixmap(path);
    // An unreadable image leaves the picture area empty, but the badge and the delete button are
    // still added, so the entry's photo can be removed.
    if (!pixmap.isNull()) {
        // Landscape pictures are fitted to a width of 140, portrait and square ones to a height of
        // 120, with the proportions kept: 400x300 becomes 140x105 and 300x400 becomes 90x120.
        // Smaller pictures are enlarged by the same rule.
        picture->setPixmap(pixmap.width() > pixmap.height()
                               ? pixmap.scaledToWidth(140, Qt::SmoothTransformation)
                               : pixmap.scaledToHeight(120, Qt::SmoothTransformation));
    }
    layout->addWidget(picture, 0, Qt::AlignCenter);

    auto* row = new QHBoxLayout;
    auto* badge = new QLabel(image_type.isEmpty() ? QStringLiteral("IMG") : entry_images::type_label(image_type), box);
    badge->setObjectName(QStringLiteral("comparison_badge"));
    badge->setStyleSheet(theme::style("color: white; font-size: 9px; font-weight: 600; background-color: @brand; "
                                      "border-radius: 8px; padding: 2px 6px;"));
    auto* remove = new QPushButton(u8("🗑"), box);
    remove->setObjectName(QStringLiteral("comparison_delete"));
    remove->setFixedSize(20, 20);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(theme::style(
        "QPushButton { background-color: @remove_fill; border: 1px solid @remove_border; "
        "border-radius: 10px; }"
        "QPushButton:hover { background-color: @remove_border; }"));
    // The id and the callback are copied into locals so that the click handler does not reach
    // through the carousel. The carousel is still the connection's context object: if it is
    // destroyed first, Qt drops the queued call.
    const qint64 entry_id = entry_id_;
    auto on_delete = on_delete_;
    // Queued: the deletion may close the dialog that owns this button.
    connect(remove, &QPushButton::clicked, this, [on_delete, path, entry_id] {
        if (on_delete) on_delete(path, entry_id);
    }, Qt::QueuedConnection);
    row->addWidget(badge);
    row->addStretch();
    row->addWidget(remove);
    layout->addLayout(row);
    return box;
}

// ---------------------------------------------------------------- deletion

bool delete_image_and_refresh(QWidget* dialog, const QString& path, qint64 entry_id)
{
    // Refused before the question is asked, since an empty path names no image to remove.
    if (path.isEmpty()) {
        say(QStringLiteral("Suppression impossible : chemin d'image vide"));
        return false;
    }
    dialog_seam::MessageRequest request;
    request.kind = dialog_seam::MessageKind::Question;
    request.parent = dialog;
    request.title = t(QStringLiteral("Confirm Deletion"));
    request.text = t(QStringLiteral("Delete this photo?"));
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    // Pressing Enter straight away answers No, so a deletion takes a deliberate choice.
    request.default_button = QMessageBox::No;
    // Anything but Yes leaves the record and the file alone, and false keeps the open dialog as it
    // is.
    if (dialog_seam::show_message(request) != QMessageBox::Yes) return false;

    // A photo of both eyes on another entry may share the file: it stays then.
    try {
        // The entry's id goes along with the path, since the same path may belong to more than one
        // entry. The returned fate concerns the file, and two outcomes that leave it undeleted are
        // logged, not shown in a box.
        const record_store::FileFate fate = record_store::RecordStore().remove_image(entry_id, path);
        if (fate == record_store::FileFate::Outside)
            say(QStringLiteral("Fichier non supprimé (hors du dossier de données): ") + path);
        else if (fate == record_store::FileFate::Failed)
            say(QStringLiteral("Erreur suppression fichier: ") + path);
    } catch (const std::exception& e) {
        say(QStringLiteral("Erreur suppression image: ") + record_store::failure_text(e));
    }
    // Also reached after a logged failure. The rebuilt dialog reads the store again and so shows
    // whatever state the removal left behind.
    return true;
}

// Reads the ticks once, at the start; later rounds reuse the same selection. `selected` holds
// pointers into porteur_lens_rows, so that vector must not be resized or replaced before this
// returns.
void show_multi_comparison_modal(QWidget* parent, QListWidget* lens_list,
                                 const std::vector<HistoryEntry>& porteur_lens_rows)
{
    if (!lens_list) return;
    std::vector<const HistoryEntry*> selected;
    int ticked = 0;
    for (int i = 0; i < lens_list->count(); ++i) {
        QListWidgetItem* item = lens_list->item(i);
        if (item->checkState() != Qt::Checked) continue;
        // Counted before the row is looked up, so that the title gives the number of ticks even if
        // some have no row.
        ++ticked;
        const QVariant index = item->data(modal_porteur::kRowIndexRole);
        if (!index.isValid()) continue;
        const int row = index.toInt();
        // The stored index must still lie inside the vector. An item whose index is out of range
        // gets no column, instead of a read past the end.
        if (row < 0 || row >= static_cast<int>(porteur_lens_rows.size())) continue;
        selected.push_back(&porteur_lens_rows[static_cast<size_t>(row)]);
    }
    // The minimum applies to ticks, not to columns: three ticks with one unusable index go ahead
    // with two columns and a title that says 3.
    if (ticked < 2) return;
    // Each round shows a new dialog and returns true after a confirmed deletion. The loop ends
    // when the user closes the comparison without deleting a photo.
    while (run_once(parent, ticked, selected)) {
    }
}

}  // namespace comparison_modal
