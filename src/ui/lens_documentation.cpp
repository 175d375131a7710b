/*
 * Shows one history entry in a modal dialog: lens values of both eyes, a strip of photos, the
 * wearer's name and a comment. The constructor reads the row from the browser once, builds the
 * widgets and ends by loading the photos. Photo additions and deletions go to the record store at
 * once and then reload the strip, whereas name and comment are written only by Save. A save
 * updates the store first, then the browser's copy of the row, then the browser's views. The strip
 * is redrawn from photos_ and position_, which display_photos() turns into at most three cards and
 * the state of the arrows.
 */
#include "ui/lens_documentation.h"

#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/entry_images.h"
#include "ui/widgets/pressable_label.h"
#include "utils/helpers.h"
#include "utils/record_store.h"
#include "utils/logger_config.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>

namespace lens_documentation {

namespace {

using record_store::Cell;
using record_store::HistoryEntry;
using record_store::text;

using helpers::u8;

const logger_config::ModuleLogger logger("ui.lens_documentation");
QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A cell without a value and a cell with an empty text both count as not set.
bool is_set(const Cell& value) { return value && !value->isEmpty(); }

// A cell without a value becomes an invalid QVariant, which create_lens_box() shows as a dash.
QVariant value_of(const Cell& value) { return value ? QVariant(*value) : QVariant(); }

// Returned with its @names resolved, so it can be inserted into a sheet that does not pass through
// theme::style itself.
QString teal_gradient()
{
    return theme::style("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @brand_teal, stop:1 @brand_teal_dark)");
}

// theme::style runs while %1 is still in the text; the gradient goes in afterwards, as it is
// already resolved.
QString arrow_style()
{
    return theme::style("QPushButton { background: %1; color: white; border: none; border-radius: 8px; "
                        "font-size: 16px; font-weight: bold; }"
                        "QPushButton:disabled { background: @panel_control; color: @panel_faint; }")
        .arg(teal_gradient());
}

// The result does not go through theme::style, so both arguments must be literal colours and not
// @names.
QString gradient_button_style(const QString& from, const QString& to)
{
    return QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); "
                          "color: white; border: none; border-radius: 8px; padding: 8px 16px; font-weight: 600; }")
        .arg(from, to);
}

// The eye dialog of a new photo: OK closes only with at least one box ticked.
class EyeDialog : public QDialog {
public:
    // The text function is used during construction alone and is not stored, so a temporary may be
    // passed.
    EyeDialog(QWidget* parent, const std::function<QString(const QString&)>& text) : QDialog(parent)
    {
        setObjectName(QStringLiteral("eye_dialog"));
        setWindowTitle(text(QStringLiteral("Select Eye")));
        setFixedWidth(300);
        auto* layout = new QVBoxLayout(this);
        auto* question = new QLabel(text(QStringLiteral("Which eye is this image for?")), this);
        question->setStyleSheet(QStringLiteral("font-size: 15px;"));
        layout->addWidget(question);
        od = new QCheckBox(text(QStringLiteral("Right Eye (OD)")), this);
        od->setObjectName(QStringLiteral("eye_od"));
        os = new QCheckBox(text(QStringLiteral("Left Eye (OS)")), this);
        os->setObjectName(QStringLiteral("eye_os"));
        layout->addWidget(od);
        layout->addWidget(os);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        // With no box ticked, OK does nothing and the dialog stays open. An accepted dialog
        // therefore always has at least one eye chosen, which on_add_photo() relies on.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (od->isChecked() || os->isChecked()) accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }
    // Read by the caller after exec(). The boxes belong to the dialog, so they must be read while
    // it still exists.
    QCheckBox* od = nullptr;
    QCheckBox* os = nullptr;
};

}  // namespace

// The browser is both parent and data source and must outlive the dialog, which keeps a reference
// to it. The widgets are created with the dialog as parent, and the layouts move those inside the
// scroll area over to its body.
LensDocumentationDialog::LensDocumentationDialog(modal_porteur::PorteursBrowser& browser, int row_index)
    : QDialog(&browser), browser_(browser), row_index_(row_index)
{
    // at() throws for an index outside the rows, and a negative index becomes a huge one in the
    // cast and throws too. The reference is used within this constructor alone; later calls work
    // with entry_id_ and row_index_.
    const HistoryEntry& row = browser_.porteur_lens_rows().at(static_cast<size_t>(row_index_));
    entry_id_ = row.id;

    setObjectName(QStringLiteral("lens_documentation"));
    setWindowTitle(tr_text(u8("🔍 Lenses details - Photos and Documentation")));
    setMinimumSize(1200, 700);
    // Together with the minimum of 700 this fixes the height, while the width can still grow.
    setMaximumHeight(700);
    // Scroll area, viewport and body each get a transparent background by object name, as
    // otherwise they could cover the dialog's gradient.
    setStyleSheet(theme::style("QDialog#lens_documentation { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                               "stop:0 @panel_fill, stop:1 @panel_border); }"
                               "#documentation_scroll, #documentation_viewport, #documentation_body "
                               "{ background: transparent; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(15);
    outer->setContentsMargins(20, 20, 20, 20);

    // Everything above the Save/Close row scrolls: at the dialog's height
    // limit the photo strip would otherwise run under those buttons.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("documentation_scroll"));
    scroll->viewport()->setObjectName(QStringLiteral("documentation_viewport"));
    // Lets the body follow the width of the viewport, so the rows inside can stretch; without it
    // the body would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("documentation_body"));
    auto* layout = new QVBoxLayout(body);
    layout->setSpacing(15);
    layout->setContentsMargins(0, 0, 0, 0);
    // The body's layout is installed before this call, as Qt asks; a layout set later would leave
    // the body hidden until shown by hand. Rows added to that layout further down are still picked
    // up.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // The browser's current wearer comes first, then the name stored with the entry. With neither,
    // the field stays empty and shows its placeholder.
    QString name;
    if (const auto wearer = browser_.current_wearer())
        name = wearer->second;
    else if (is_set(row.nom))
        name = text(row.nom);

    auto* heading = new QLabel(tr_text(u8("🔍 Details")) + QStringLiteral(" - ") + text(row.date), this);
    heading->setObjectName(QStringLiteral("documentation_heading"));
    heading->setStyleSheet(theme::style(
        "font-size: 18px; font-weight: 600; color: white; padding: 12px; border-radius: 10px; "
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
        " stop:0 @brand, stop:0.5 @accent_dark, stop:1 @accent_navy);"));
    layout->addWidget(heading);

    auto* name_row = new QHBoxLayout;
    auto* name_label = new QLabel(tr_text(u8("👤 Patient Name:")), this);
    name_label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    name_label->setMinimumWidth(120);
    name_edit_ = new QLineEdit(name, this);
    name_edit_->setPlaceholderText(tr_text(QStringLiteral("Enter patient name")));
    name_row->addWidget(name_label);
    name_row->addWidget(name_edit_, 1);
    layout->addLayout(name_row);

    auto* lens_row = new QHBoxLayout;
    lens_row->setSpacing(15);
    // The order must match the list of names in create_lens_box(), which pairs values and names by
    // index alone.
    auto values = [](const record_store::LensValues& lens) {
        return QVariantList{value_of(lens.s), value_of(lens.p),        value_of(lens.m),
                            value_of(lens.t), value_of(lens.diameter), value_of(lens.zo)};
    };
    QFrame* od_box = create_lens_box(tr_text(QStringLiteral("OD (Right eye)")), u8("👁️"), values(row.od.lens),
                                     QString::fromLatin1(theme::kRightEyeAccent), text(row.od.lens.type));
    od_box->setObjectName(QStringLiteral("lens_box_od"));
    QFrame* os_box = create_lens_box(tr_text(QStringLiteral("OS (Left Eye)")), u8("👁️"), values(row.os.lens),
                                     QString::fromLatin1(theme::kLeftEyeAccent), text(row.os.lens.type));
    os_box->setObjectName(QStringLiteral("lens_box_os"));
    lens_row->addWidget(od_box);
    lens_row->addWidget(os_box);
    layout->addLayout(lens_row);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(15);

    auto* photos_half = new QVBoxLayout;
    auto* photos_title = new QLabel(tr_text(u8("📷 Photos")), this);
    photos_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    photos_half->addWidget(photos_title);
    auto* strip = new QHBoxLayout;
    prev_btn_ = new QPushButton(u8("◀"), this);
    next_btn_ = new QPushButton(u8("▶"), this);
    for (QPushButton* arrow : {prev_btn_, next_btn_}) {
        arrow->setFixedSize(30, 80);
        arrow->setStyleSheet(arrow_style());
    }
    // Holds the photo cards. display_photos() empties and refills its layout, so nothing lasting
    // should be added to it here.
    photo_area_ = new QWidget(this);
    photo_area_->setObjectName(QStringLiteral("photo_area"));
    photo_area_->setFixedHeight(380);
    photo_layout_ = new QHBoxLayout(photo_area_);
    photo_layout_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    photo_layout_->setSpacing(15);
    photo_layout_->setContentsMargins(20, 20, 20, 20);
    strip->addWidget(prev_btn_);
    strip->addWidget(photo_area_, 1);
    strip->addWidget(next_btn_);
    photos_half->addLayout(strip);
    bottom->addLayout(photos_half, 1);

    auto* notes_half = new QVBoxLayout;
    auto* notes_header = new QHBoxLayout;
    auto* notes_title = new QLabel(tr_text(u8("💬 User comment")), this);
    notes_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    add_photo_btn_ = new QPushButton(tr_text(u8("➕ Add photo")), this);
    add_photo_btn_->setMinimumWidth(100);
    add_photo_btn_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                       "font-size: 12px; padding: 6px 10px; }")
            .arg(teal_gradient()));
    notes_header->addWidget(notes_title);
    notes_header->addStretch();
    notes_header->addWidget(add_photo_btn_);
    notes_half->addLayout(notes_header);
    notes_edit_ = new QTextEdit(this);
    // Pasted text arrives without formatting, in line with save_changes(), which stores plain
    // text.
    notes_edit_->setAcceptRichText(false);
    notes_edit_->setPlaceholderText(tr_text(QStringLiteral("Add or modify comments...")));
    notes_edit_->setMinimumHeight(250);
    notes_edit_->setStyleSheet(theme::style("QTextEdit { font-size: 14px; border-radius: 14px; padding: 8px; "
                                            "background: white; border: 1px solid @panel_border; }"));
    // Set as plain text, so markup characters in a stored comment show as typed and are saved back
    // unchanged.
    notes_edit_->setPlainText(text(row.comment));
    notes_half->addWidget(notes_edit_);
    bottom->addLayout(notes_half, 1);
    layout->addLayout(bottom);

    outer->addSpacing(5);
    auto* buttons = new QHBoxLayout;
    save_btn_ = new QPushButton(tr_text(u8("💾 Save")), this);
    save_btn_->setStyleSheet(gradient_button_style(theme::kBrand, theme::kBrandShade));
    close_btn_ = new QPushButton(tr_text(QStringLiteral("Close")), this);
    close_btn_->setStyleSheet(gradient_button_style(theme::kPanelTextMuted, theme::kPanelTextSoft));
    for (QPushButton* b : {save_btn_, close_btn_}) b->setMinimumSize(120, 40);
    buttons->addStretch();
    buttons->addWidget(save_btn_);
    buttons->addWidget(close_btn_);
    buttons->addStretch();
    outer->addLayout(buttons);

    connect(prev_btn_, &QPushButton::clicked, this, [this] { navigate_prev(); });
    connect(next_btn_, &QPushButton::clicked, this, [this] { navigate_next(); });
    connect(add_photo_btn_, &QPushButton::clicked, this, [this] { on_add_photo(); });
    connect(save_btn_, &QPushButton::clicked, this, [this] { save_changes(); });
    // Closing drops unsaved edits of name and comment. Photos added or deleted before that stay
    // so, since those steps write to the store at once.
    connect(close_btn_, &QPushButton::clicked, this, &QDialog::reject);

    // Must come last: it fills photo_layout_ and sets the arrows, so these have to exist by now.
    load_photos();
}

// Uses browser_, which the initialiser list has already set, so the constructor body may call
// this.
QString LensDocumentationDialog::tr_text(const QString& key) const { return browser_.text(key); }

// Draws one eye's values as a grid of three columns. A list shorter than six is allowed, because
// params.value() gives an invalid value past the end and that shows as a dash.
QFrame* LensDocumentationDialog::create_lens_box(const QString& title, const QString& icon, const QVariantList& params,
                                                 const QString& color_accent, const QString& lens_type)
{
    auto* box = new QFrame(this);
    // This rule also matches the labels inside, as QLabel is a QFrame. The title therefore
    // switches its border off, and the value labels set their own.
    box->setStyleSheet(QStringLiteral("QFrame { background: white; border: 1px solid %1; border-radius: 12px; }")
                           .arg(color_accent));
    auto* layout = new QVBoxLayout(box);
    QString heading = icon + QStringLiteral(" ") + title;
    // A title "A" with type "B" reads "A (B)"; an empty type adds no brackets.
    if (!lens_type.isEmpty()) heading += QStringLiteral(" (") + lens_type + QStringLiteral(")");
    auto* title_label = new QLabel(heading, box);
    title_label->setObjectName(QStringLiteral("lens_box_title"));
    title_label->setStyleSheet(
        QStringLiteral("font-size: 14px; font-weight: 600; color: %1; border: none;").arg(color_accent));
    layout->addWidget(title_label);

    auto* grid = new QGridLayout;
    const QStringList names{QStringLiteral("S"), QStringLiteral("P"), QStringLiteral("M"),
                            QStringLiteral("T"), tr_text(u8("Diamètre")), QStringLiteral("ZO")};
    for (int i = 0; i < names.size(); ++i) {
        // Null and empty values both end as a dash, so a box always shows all six names.
        const QVariant value = params.value(i);
        const QString shown = !value.isNull() && !modal_porteur::cell_text(value).isEmpty()
                                  ? modal_porteur::cell_text(value)
                                  : u8("—");
        auto* label = new QLabel(names[i] + QStringLiteral(": ") + shown, box);
        label->setObjectName(QStringLiteral("lens_value"));
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(75);
        label->setStyleSheet(QStringLiteral("font-size: 12px; border: 1px solid %1; border-radius: 8px; padding: 4px;")
                                 .arg(color_accent));
        // Index 4, the diameter, goes to row 4 / 3 = 1 and column 4 % 3 = 1, the middle of the
        // second row.
        grid->addWidget(label, i / 3, i % 3);
    }
    layout->addLayout(grid);
    return box;
}

// Rebuilds photos_ from the store and starts again at the first photo, so an earlier scroll
// position is lost after adding or deleting. The list is cleared first: if the read fails, the
// error is logged and no outdated cards remain.
void LensDocumentationDialog::load_photos()
{
    photos_.clear();
    position_ = 0;
    try {
        for (const record_store::ImageRow& image : record_store::RecordStore().images_of_entry(entry_id_)) {
            // Rows without a path, or whose file no longer exists, are left out of the strip but
            // stay in the store.
            if (image.path.isEmpty() || !QFileInfo::exists(image.path)) continue;
            photos_.emplace_back(image.path, image.image_type);
        }
    } catch (const std::exception& e) {
        logger()->error((QStringLiteral("Erreur chargement photos: ") + error_text(e)).toStdString());
    }
    display_photos();
}

// Redraws the strip from photos_ and position_. Code that changes either of them has to call this
// afterwards, since cards and arrows do not follow by themselves.
void LensDocumentationDialog::display_photos()
{
    // Deferred: a card's own delete button may be the one being clicked.
    while (QLayoutItem* item = photo_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hiding and detaching take the card out of view at once, while the object itself
            // lives on until control is back in the event loop.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller. Deleting it does not delete the
        // widget it held.
        delete item;
    }
    const int count = static_cast<int>(photos_.size());
    // With 5 photos and position_ 2 the loop shows indexes 2, 3 and 4; with 2 photos it stops
    // after index 1.
    for (int i = position_; i < std::min(position_ + 3, count); ++i) {
        const QString path = photos_[static_cast<size_t>(i)].first;
        const QString type = photos_[static_cast<size_t>(i)].second;
        auto* card = new QWidget(photo_area_);
        card->setObjectName(QStringLiteral("photo_card"));
        card->setProperty("image_path", path);
        card->setFixedSize(190, 220);
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setContentsMargins(0, 0, 0, 0);
        card_layout->setSpacing(4);
        // A photo stored without an eye type gets no badge. A type other than "OD" or "OS" still
        // gets one, in the neutral colour.
        if (!type.isEmpty()) {
            const QString colour = type == QLatin1String("OD")   ? theme::kRightEyeAccent
                                   : type == QLatin1String("OS") ? theme::kLeftEyeAccent
                                                                 : theme::kPanelLabel;
            auto* badge = new QLabel(u8("👁️ ") + entry_images::type_label(type), card);
            badge->setObjectName(QStringLiteral("photo_badge"));
            badge->setFixedHeight(18);
            badge->setStyleSheet(QStringLiteral("background-color: %1; color: white; font-weight: bold; "
                                                "font-size: 10px; border-radius: 9px; padding: 0px 6px;")
                                     .arg(colour));
            card_layout->addWidget(badge, 0, Qt::AlignLeft);
        }
        // The path is captured by value, as photos_ may have been rebuilt by the time the picture
        // is pressed.
        auto* picture = new PressableLabel([this, path] { show_photo(path); }, card);
        picture->setObjectName(QStringLiteral("photo_picture"));
        // The picture is scaled to fit 160 by 160, which leaves 6 pixels on each side for the
        // border and some space.
        picture->setFixedSize(172, 172);
        picture->setAlignment(Qt::AlignCenter);
        picture->setCursor(Qt::PointingHandCursor);
        picture->setStyleSheet(theme::style(
            "border: 1px solid @panel_border; border-radius: 10px; background: white;"));
        // A file that cannot be read as an image leaves the frame blank, but the card remains, so
        // the photo can still be deleted.
        const QPixmap pixmap(path);
        if (!pixmap.isNull())
            picture->setPixmap(pixmap.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        card_layout->addWidget(picture, 0, Qt::AlignCenter);
        auto* remove = new QPushButton(u8("🗑 ") + tr_text(QStringLiteral("Delete")), card);
        remove->setObjectName(QStringLiteral("photo_delete"));
        remove->setStyleSheet(gradient_button_style(theme::kDeleteButton, theme::kDeleteButtonEnd));
        // delete_photo() receives a reference to this lambda's own copy of the path. The copy
        // survives the reload inside that call because the card is deleted later, not at once.
        connect(remove, &QPushButton::clicked, this, [this, path] { delete_photo(path); });
        card_layout->addWidget(remove);
        photo_layout_->addWidget(card);
    }
    if (photos_.empty()) {
        auto* none = new QLabel(tr_text(QStringLiteral("No photos available")), photo_area_);
        none->setObjectName(QStringLiteral("no_photos"));
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(theme::style("color: @text_muted; font-size: 16px;"));
        photo_layout_->addWidget(none);
    }
    // For 4 photos, position_ 0 enables the right arrow alone, and position_ 1 the left one alone,
    // as 1 + 3 is not below 4. With three photos or fewer both stay off.
    prev_btn_->setEnabled(position_ > 0);
    next_btn_->setEnabled(position_ + 3 < count);
}

// Moves by one photo, not by a page of three. The test keeps position_ from going below 0 even if
// the call does not come from the button.
void LensDocumentationDialog::navigate_prev()
{
    if (position_ > 0) --position_;
    display_photos();
}

// Stops once the last photo is in view, so the strip keeps three cards whenever there are at least
// three photos.
void LensDocumentationDialog::navigate_next()
{
    if (position_ + 3 < static_cast<int>(photos_.size())) ++position_;
    display_photos();
}

// Loads the file again, since the card holds just a reduced picture. The view lives on the stack
// and exec() blocks until it is closed.
void LensDocumentationDialog::show_photo(const QString& path)
{
    QDialog view(this);
    view.setObjectName(QStringLiteral("photo_view"));
    view.setWindowTitle(tr_text(QStringLiteral("Photo")));
    auto* layout = new QVBoxLayout(&view);
    auto* picture = new QLabel(&view);
    picture->setObjectName(QStringLiteral("photo_view_picture"));
    picture->setAlignment(Qt::AlignCenter);
    const QPixmap pixmap(path);
    // An unreadable file gives a message in place of the picture. Other images are fitted into 800
    // by 600 in proportion, and small ones are enlarged: 400 by 200 becomes 800 by 400.
    if (pixmap.isNull())
        picture->setText(tr_text(QStringLiteral("Cannot display this image")));
    else
        picture->setPixmap(pixmap.scaled(800, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(picture);
    auto* close = new QPushButton(tr_text(QStringLiteral("Close")), &view);
    connect(close, &QPushButton::clicked, &view, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignCenter);
    view.exec();
}

void LensDocumentationDialog::delete_photo(const QString& path)
{
    dialog_seam::MessageRequest request;
    request.kind = dialog_seam::MessageKind::Warning;
    request.parent = this;
    request.title = tr_text(QStringLiteral("Delete Photo"));
    request.text = tr_text(QStringLiteral("Are you sure you want to delete this photo?"));
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    // No is preselected, so pressing Enter by habit deletes nothing.
    request.default_button = QMessageBox::No;
    // Any result but Yes, such as closing the box, keeps the photo.
    if (dialog_seam::show_message(request) != QMessageBox::Yes) return;

    try {
        record_store::RecordStore().remove_image(entry_id_, path);
    } catch (const std::exception& e) {
        // The strip is left as it was, because the reload below is reached only after a successful
        // removal.
        logger()->error((QStringLiteral("Erreur suppression photo: ") + error_text(e)).toStdString());
        return;
    }
    load_photos();
}

// Copies the file first, then asks for the eye, then writes to the store. Each exit before the
// store call succeeds has to remove the copy, or a file that no entry refers to would stay in the
// images folder.
void LensDocumentationDialog::on_add_photo()
{
    const QString source = dialog_seam::get_open_file_name(this, tr_text(u8("Sélectionner une photo")), QString(),
                                                           QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif)"));
    // An empty name means the file choice was cancelled.
    if (source.isEmpty()) return;
    // Declared outside the try block so that the handler can see it. If the copying itself throws,
    // it is still empty and there is nothing to remove.
    QString copy;
    try {
        copy = entry_images::copy_into_images_folder(source);

        EyeDialog eyes(this, [this](const QString& key) { return tr_text(key); });
        // Cancelling here comes after the copy was made, so the copy has to go. The chosen source
        // file is not touched.
        if (eyes.exec() != QDialog::Accepted) {
            QFile::remove(copy);
            return;
        }
        // Holds one or two entries, since the eye dialog cannot be accepted without a tick. With
        // both ticked, one copied file is passed along with "OD" and "OS".
        QStringList types;
        if (eyes.od->isChecked()) types << QStringLiteral("OD");
        if (eyes.os->isChecked()) types << QStringLiteral("OS");

        record_store::RecordStore().add_images(entry_id_, copy, types);
    } catch (const std::exception& e) {
        // No row points at the copy: do not leave it behind.
        if (!copy.isEmpty()) QFile::remove(copy);
        dialog_seam::warning(this, tr_text(QStringLiteral("Erreur")),
                             tr_text(QStringLiteral("Impossible d'ajouter la photo")) + QStringLiteral(": ") +
                                 record_store::failure_text(e));
        return;
    }
    // Reloaded before the message, so the strip behind it is already up to date.
    load_photos();
    dialog_seam::information(this, tr_text(QStringLiteral("Succès")),
                             tr_text(QStringLiteral("Photo ajoutée avec succès!")));
}

// Writes to the store before touching the browser. If the store throws, the warning is shown, the
// browser's row keeps its old values and the dialog stays open with the typed text intact.
void LensDocumentationDialog::save_changes()
{
    const QString notes = notes_edit_->toPlainText();
    // Spaces around the name are removed, while the comment is kept exactly as typed. An emptied
    // name field is passed on as an empty text.
    const QString name = name_edit_->text().trimmed();
    try {
        record_store::RecordStore().update_comment_and_name(entry_id_, notes, name);
    } catch (const std::exception& e) {
        dialog_seam::warning(this, tr_text(QStringLiteral("Erreur")),
                             tr_text(QStringLiteral("Impossible de sauvegarder")) + QStringLiteral(": ") +
                                 record_store::failure_text(e));
        return;
    }
    auto& rows = browser_.porteur_lens_rows();
    // The index is checked again, as the rows belong to the browser and are fetched anew here. If
    // it no longer fits, the copy in memory is skipped, though the store has already been updated.
    if (row_index_ >= 0 && row_index_ < static_cast<int>(rows.size())) {
        rows[static_cast<size_t>(row_index_)].comment = notes;
        rows[static_cast<size_t>(row_index_)].nom = name;
    }
    // Both calls come after the row was changed, so whatever they read from it is the new name and
    // comment.
    browser_.refresh_list_widget();
    browser_.display_lens_details();
    dialog_seam::information(this, tr_text(QStringLiteral("Succès")),
                             tr_text(QStringLiteral("Modifications sauvegardées!")));
    // Closes the dialog after the success message has been shown; the failure path above returns
    // before this.
    accept();
}

// Does nothing when the browser has no current row. Otherwise it blocks until the dialog is
// closed, and the dialog is destroyed on return, before the browser it refers to.
void show_comparison_modal(modal_porteur::PorteursBrowser& browser)
{
    const auto index = browser.current_row_index();
    if (!index) return;
    LensDocumentationDialog dialog(browser, *index);
    dialog.exec();
}

}  // namespace lens_documentation
