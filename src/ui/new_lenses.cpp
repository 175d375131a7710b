/*
 * Builds the dialog in which a wearer's next lens pair is worked out: per eye a read-only column
 * with the recorded pair, two image slots, and an editable column that starts from that pair or,
 * without one, from a fixed example. The constructor builds the widgets and stores them in per-eye
 * members, which the later methods read and change. new_pair reads the edited values back and
 * drops a T that the chosen type does not have; on top of it, untouched_starting_values finds
 * example values still in place and confirm_starting_values asks about them. A separate popup
 * shows analysis statistics.
 */
#include "ui/new_lenses.h"

#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/translations.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const logger_config::ModuleLogger logger("ui.new_lenses");

}  // namespace

namespace new_lenses {

// Looks the text itself up as a key in the table of the saved language, which is read on each
// call. The text comes back unchanged for a language other than zh or en, for a key not in the
// table and after an exception, so the caller still has something to show.
QString translate_text(const QString& text)
{
    try {
        const QString language = translations::load_language();
        if (language == "zh" || language == "en") {
            const translations::Table& table = translations::get_translations(language);
            const auto it = table.constFind(text);
            if (it != table.constEnd()) return *it;
        }
    } catch (const std::exception& e) {
        logger()->debug(("Traduction impossible: " + QString::fromUtf8(e.what())).toStdString());
    }
    return text;
}

namespace {

// A statistic as a number; a missing key is 0, anything else not a number is an error.
double statistic(const json_file::Json& statistics, const char* key)
{
    if (!statistics.is_object() || !statistics.contains(key)) return 0.0;
    const auto& value = statistics.at(key);
    // A null is not a number either, so a key that is present but null throws, while an absent key
    // gives 0.
    if (!value.is_number()) throw std::runtime_error(std::string("statistique non numérique: ") + key);
    return value.get<double>();
}

// Keeps the value's own form where statistic would demand a number: a string stays as it is, and
// whatever is neither string nor float becomes JSON text, so a count of 1200 reads 1200. Escaped
// because the result goes into HTML.
QString as_it_comes(const json_file::Json& statistics, const char* key)
{
    if (!statistics.is_object() || !statistics.contains(key)) return QStringLiteral("0");
    const auto& value = statistics.at(key);
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).toHtmlEscaped();
    if (value.is_number_float()) return number_format::shortest(value.get<double>());
    return QString::fromStdString(value.dump()).toHtmlEscaped();
}

}  // namespace

// Throws when one of the four figures is present but not a number; _show_statistics_popup catches
// that. A mean of 0.1234 with a deviation of 0.05 reads 0.123 ± 0.050.
QString statistics_summary_html(const json_file::Json& statistics)
{
    const auto three = [&](const char* key) { return number_format::fixed(statistic(statistics, key), 3); };
    // Translations are escaped here, so that a < or & in a table entry shows as text and does not
    // break the markup.
    const auto words = [](const char* text) { return translate_text(QString::fromUtf8(text)).toHtmlEscaped(); };
    // The nine values go in with a single arg call, which replaces the markers in one pass: a
    // percent sign inside a value is not taken for a marker.
    return theme::style("<h3 style='color: @heading;'>%1</h3><p><b>%2</b> %3 ± %4 D<br><b>%5</b> %6 ± %7 mm<br>"
                        "<b>%8</b> %9</p>")
        .arg(words("📈 Résumé des Changements"), words("Courbure :"), three("curvature_change_mean"),
             three("curvature_change_std"), words("Élévation :"), three("elevation_change_mean"),
             three("elevation_change_std"), words("Points analysés :"), as_it_comes(statistics, "total_points"));
}

}  // namespace new_lenses

using new_lenses::translate_text;

namespace {

using helpers::u8;

// These two names serve as selector entries, as the type in a pair's record and in the toric test,
// so they must match recorded pairs letter by letter.
const QString kNight = QStringLiteral("VYR Night");
const QString kNightT = QStringLiteral("VYR Night T");

// Display-only texts of a current field whose previous value is empty.
QString readonly_fallback(const QString& eye, const QString& key)
{
    static const QMap<QString, QString> od{{"S", "44.50"}, {"P", "44.75"},    {"M", "1.00"},
                                           {"T", "1.50"},  {"Diameter", "11.20"}, {"Zo", "6mm"}};
    static const QMap<QString, QString> os{{"S", "43.00"}, {"P", "43.00"},    {"M", "0.25"},
                                           {"T", "0.00"},  {"Diameter", "10.20"}, {"Zo", "6mm"}};
    // An eye other than OD reads the left table, and a key missing there gives an empty text.
    // These texts go into the read-only column alone; the editable one starts from text_value,
    // which adds nothing for a missing value.
    return (eye == "OD" ? od : os).value(key);
}

double step_of(const QString& key) { return key == "Diameter" ? 0.2 : 0.25; }

// One eye's previous pair: a missing, empty or non-map entry is an empty map.
json_file::Json eye_entry(const json_file::Json& data, const char* eye)
{
    if (!data.is_object() || !data.contains(eye)) return json_file::Json::object();
    const auto& entry = data.at(eye);
    return entry.is_object() ? entry : json_file::Json::object();
}

// A number is turned into its JSON text, so -0.25 stored as a number or as a string reads the
// same; a missing or null key gives an empty text.
QString text_value(const json_file::Json& entry, const QString& key)
{
    const std::string k = key.toStdString();
    if (!entry.contains(k) || entry.at(k).is_null()) return QString();
    const auto& value = entry.at(k);
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// A missing type, or one that is not a string, counts as VYR Night. An unknown string is passed
// on, but the selector then stays on its first entry and is_toric says no, so that pair is treated
// as VYR Night too.
QString previous_type(const json_file::Json& entry)
{
    const QString type = text_value(entry, "type");
    return entry.contains("type") && entry.at("type").is_string() ? type : kNight;
}

QString accent(const QString& eye) { return eye == "OD" ? theme::kRightSlot : theme::kAccent; }
QString accent_dark(const QString& eye) { return eye == "OD" ? theme::kRightSlotDark : theme::kAccentDark; }

// Python-style floor division, for positions that may be negative.
int floor_div(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

// The type selectors set their own box: the main window's selector padding
// would leave "VYR Night T" no room.
const char* const kTypeSelectorStyle =
    "QComboBox { padding: 2px 6px; min-height: 26px; border: 1px solid @panel_border_hover; border-radius: 6px;"
    " background: white; color: @text_strong; font-size: 13px; }";

// Width of a text in the widget's own font, once its style sheet is applied.
int text_width(QWidget* widget, const QString& text)
{
    // Style sheet fonts are applied on polishing, which may otherwise wait until the widget is
    // shown; without this call the width could come from the wrong font.
    widget->ensurePolished();
    return widget->fontMetrics().horizontalAdvance(text) + 2;
}

// Wide enough for the widest lens value ("-00.00") in the field's own font,
// with its padding, its border and the edit's own inner margins.
int value_field_width(QLineEdit* field, int padding, int border)
{
    // With a text width of 50, a current field gets 50 + 2 * (8 + 1) + 8 = 76 pixels and a new one
    // 50 + 2 * (4 + 2) + 8 = 70.
    return text_width(field, QStringLiteral("-00.00")) + 2 * (padding + border) + 8;
}

// The padding and border each value field's own style sheet gives it.
constexpr int kCurrentPadding = 8, kCurrentBorder = 1;
constexpr int kNewPadding = 4, kNewBorder = 2;

QLabel* section_title(const QString& text, const QString& bar_colour)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(theme::style(
        "QLabel { font-size: 13px; font-weight: 700; color: @text_dark; border-left: 3px solid %1;"
        " padding-left: 8px; background: transparent; }")
            .arg(bar_colour));
    return label;
}

}  // namespace

// ---------------------------------------------------------------- ImageSlotLabel

ImageSlotLabel::ImageSlotLabel(QWidget* parent) : QLabel(parent)
{
    setMinimumSize(160, 160);
    setAlignment(Qt::AlignCenter);
}

void ImageSlotLabel::show_image(const QPixmap& image)
{
    // Scaled once to the slot's present size, and just this scaled copy is kept: the large preview
    // reads the file again from image_path.
    setPixmap(image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ImageSlotLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit pressed();
}

// ---------------------------------------------------------------- AddLensDialog

namespace {

AddLensDialog::DifferentialInstaller& installer()
{
    // A local static exists from the first call on, so an installer can be registered early
    // without depending on the order in which files are initialised.
    static AddLensDialog::DifferentialInstaller installer;
    return installer;
}

}  // namespace

// Swaps the installer that the constructor runs on each dialog built afterwards; dialogs already
// open are not touched. The former one is returned so that a caller can put it back, and an empty
// function turns the step off.
AddLensDialog::DifferentialInstaller AddLensDialog::set_differential_installer(DifferentialInstaller new_installer)
{
    DifferentialInstaller previous = std::move(installer());
    installer() = std::move(new_installer);
    return previous;
}

// This order gives the rows of both columns and the order of names in the confirmation question.
// The same strings are the keys in a pair's record and in new_pair, so renaming one cuts it off
// from recorded pairs.
const QStringList& AddLensDialog::parameter_keys()
{
    static const QStringList keys{"S", "P", "M", "T", "Diameter", "Zo"};
    return keys;
}

const QStringList& AddLensDialog::lens_types()
{
    static const QStringList types{kNight, kNightT};
    return types;
}

bool AddLensDialog::is_toric(const QString& type) { return type == kNightT; }

json_file::Json AddLensDialog::example_lens_data()
{
    // Both eyes are VYR Night, so the T entries stay out of sight until VYR Night T is chosen,
    // when the right eye offers 9.00 and the left 8.70. The exact text matters as well:
    // untouched_starting_values compares with it character by character.
    json_file::Json data = json_file::Json::object();
    data["OD"] = {{"type", "VYR Night"}, {"S", "-0.25"}, {"P", "0.50"}, {"M", "1.25"},
                  {"T", "9.00"},        {"Diameter", "11.0"}, {"Zo", "6"}};
    data["OS"] = {{"type", "VYR Night"}, {"S", "-1.00"}, {"P", "0.25"}, {"M", "1.00"},
                  {"T", "8.70"},        {"Diameter", "11.0"}, {"Zo", "6"}};
    return data;
}

// Without previous_lens_data the current column stays blank and the new one takes the example
// pair. With it, both columns start from the same record, the current one with display texts for
// missing values, the new one without.
AddLensDialog::AddLensDialog(QWidget* parent, const QString& porteur_name_,
                             std::optional<json_file::Json> previous_lens_data_,
                             const std::optional<QString>& newest_pair_date)
    : QDialog(parent), porteur_name(porteur_name_), previous_lens_data(std::move(previous_lens_data_))
{
    setWindowTitle(u8("✨ ") + translate_text("Lens Optimization"));
    place_on_screen(parent);
    setStyleSheet(theme::style(
        "QDialog { background-color: @surface_soft; color: @text_strong; font-size: 14px;"
        " font-family: 'SF Pro Display', 'Segoe UI', 'Helvetica Neue', Arial, sans-serif; }"
        "QScrollBar:vertical { width: 8px; background: @panel_shade; border: none; }"
        "QScrollBar::handle:vertical { background: @panel_border_hover; border-radius: 4px; min-height: 20px; }"
        "QScrollBar::handle:vertical:hover { background: @panel_border_strong; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        // The rows sit on their column's colour, not on the main window's white.
        "QWidget#parameter_row { background: transparent; }"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);
    column->setContentsMargins(0, 8, 0, 20);
    scroll->setWidget(content);

    // Header band.
    auto* header = new QFrame;
    header->setObjectName("header_band");
    header->setStyleSheet(theme::style(
        "QFrame#header_band { background-color: @add_lens_header; margin-bottom: 12px; }"));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(20, 12, 20, 12);
    // The band's labels are see-through: the main window's style paints
    // every widget white, which would hide their white text.
    auto* header_title = new QLabel(translate_text("LENS PARAMETER OPTIMIZATION"));
    header_title->setObjectName("header_title");
    header_title->setAlignment(Qt::AlignCenter);
    header_title->setStyleSheet(
        "color: white; background: transparent; font-size: 12px; font-weight: 600; letter-spacing: 1.5px;");
    auto* header_name = new QLabel(porteur_name);
    header_name->setObjectName("header_name");
    header_name->setTextFormat(Qt::PlainText);  // a reference is never markup
    header_name->setAlignment(Qt::AlignCenter);
    header_name->setStyleSheet("color: white; background: transparent; font-size: 20px; font-weight: 300;");
    header_layout->addWidget(header_title);
    header_layout->addWidget(header_name);
    column->addWidget(header);

    // Without a pair on record nothing is current: the new column starts
    // from the example pair, which is never taken for the wearer's own.
    // Without a chosen pair the values are not the practitioner's choice
    // either: the notice says which pair they come from.
    const json_file::Json start = previous_lens_data ? *previous_lens_data : example_lens_data();
    // Three cases: no pair gives the example warning, a pair with newest_pair_date names that
    // date, and a pair without it counts as chosen, so the text stays empty and no label is built.
    QString notice;
    if (!previous_lens_data)
        notice = translate_text("No lens pair on record for this wearer: the optimized values below are example "
                                "starting values. Check each one before saving or sending.");
    else if (newest_pair_date)
        notice = translate_text("No lens pair chosen in the list: the values below start from this wearer's newest "
                                "pair on record (%1). Check each one before saving or sending.")
                     .arg(*newest_pair_date);
    if (!notice.isEmpty()) {
        starting_values_notice = new QLabel(u8("⚠️ ") + notice);
        starting_values_notice->setObjectName("starting_values_notice");
        starting_values_notice->setTextFormat(Qt::PlainText);
        starting_values_notice->setWordWrap(true);
        starting_values_notice->setStyleSheet(theme::style(
            "QLabel { background: @warning_fill; color: @warning_text; border: 1px solid @warning_soft_border;"
            " border-radius: 8px; padding: 8px 12px; font-size: 13px; }"));
        auto* notice_row = new QHBoxLayout;
        notice_row->setContentsMargins(12, 0, 12, 0);
        notice_row->addWidget(starting_values_notice);
        column->addLayout(notice_row);
    }
    // No record and a record without this eye are kept apart: nullopt leaves the type and the
    // fields blank, while an empty object is shown as VYR Night with the fallback texts.
    auto current = [this](const char* eye) -> std::optional<json_file::Json> {
        if (!previous_lens_data) return std::nullopt;
        return eye_entry(*previous_lens_data, eye);
    };

    auto* eyes = new QHBoxLayout;
    eyes->setSpacing(20);
    eyes->setContentsMargins(12, 0, 12, 0);
    eyes->addWidget(build_eye_group("OD", current("OD"), eye_entry(start, "OD")), 1);
    eyes->addWidget(build_eye_group("OS", current("OS"), eye_entry(start, "OS")), 1);
    column->addLayout(eyes);
    column->addWidget(build_button_bar());
    column->addStretch();  // spare height below the buttons, not in the bands

    fit_texts();
    // Runs after the columns are built and measured, so that the installer receives a dialog whose
    // slots and fields exist.
    if (installer()) installer()(*this);
}

void AddLensDialog::fit_texts()
{
    // Sized from their text in the fonts they end up with: a parent's style
    // sheet (the main window's) changes fonts and paddings of the dialog.
    for (QLabel* label : findChildren<QLabel*>("key_label"))
        label->setMinimumWidth(std::max(35, text_width(label, label->text())));
    // Read-only fields get a minimum and may grow with the column, the editable ones a fixed width
    // between their two buttons. Each is measured in its own font, since the two kinds differ in
    // size.
    for (const auto* fields : {&readonly_OD, &readonly_OS})
        for (QLineEdit* field : *fields) field->setMinimumWidth(value_field_width(field, kCurrentPadding, kCurrentBorder));
    for (const auto* fields : {&edit_OD, &edit_OS})
        for (QLineEdit* field : *fields) field->setFixedWidth(value_field_width(field, kNewPadding, kNewBorder));
}

void AddLensDialog::showEvent(QShowEvent* event)
{
    // The constructor has measured once already, but a style sheet set on a parent since then can
    // change the fonts, so the widths are taken again before the dialog shows.
    fit_texts();
    QDialog::showEvent(event);
}

void AddLensDialog::place_on_screen(QWidget* parent)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const int sw = area.width();
    const int sh = area.height();
    // A share of the screen held within limits: 1920 by 1080 gives 1632 cut to 1600 and 864 cut to
    // 800. On 1366 by 768 the shares are 1161 and 614, so the minimum of 1400 by 650 wins.
    const int width = std::max(1400, std::min(static_cast<int>(sw * 0.85), 1600));
    const int height = std::max(650, std::min(static_cast<int>(sh * 0.8), 800));
    setMinimumSize(1400, 650);
    resize(width, height);
    int x = 0;
    int y = 0;
    if (parent) {
        const QRect frame = parent->frameGeometry();
        // Centres the dialog on the parent's frame: a parent at x 100 that is 1920 wide and a
        // dialog 1600 wide give 100 + 960 - 800 = 260.
        x = frame.x() + floor_div(frame.width(), 2) - width / 2;
        y = frame.y() + floor_div(frame.height(), 2) - height / 2;
        // The outer max has the last word: when the dialog is wider than the screen and sw - width
        // is negative, x ends at 0.
        x = std::max(0, std::min(x, sw - width));
        y = std::max(0, std::min(y, sh - height));
    } else {
        // Here the difference may be negative and is not limited: 1365 - 1400 = -35 gives -18,
        // where plain integer division would give -17.
        x = floor_div(sw - width, 2);
        y = floor_div(sh - height, 2);
    }
    move(x, y);
}

// Both sources of one eye meet here: current may be absent and feeds the read-only column, start
// is an object in any case and feeds the editable one.
QWidget* AddLensDialog::build_eye_group(const QString& eye, const std::optional<json_file::Json>& current,
                                        const json_file::Json& start)
{
    auto* group = new QFrame;
    group->setObjectName("eye_group");
    group->setStyleSheet("QFrame#eye_group { background-color: white; border-radius: 12px; }");
    auto* layout = new QVBoxLayout(group);
    auto* title = new QLabel(u8("◉ ") + translate_text(eye == "OD" ? "RIGHT EYE (OD)" : "LEFT EYE (OS)"));
    title->setStyleSheet(theme::style(
        "color: @text_body; font-size: 14px; font-weight: 700; border-bottom: 2px solid @field_border;"
        " padding-bottom: 6px;"));
    layout->addWidget(title);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    columns->setAlignment(Qt::AlignTop);
    columns->addWidget(build_current_column(eye, current), 0, Qt::AlignTop);
    columns->addWidget(build_image_column(eye), 0, Qt::AlignTop);
    columns->addWidget(build_new_column(eye, start), 0, Qt::AlignTop);
    layout->addLayout(columns);
    return group;
}

// Shows what is on record and takes no input: the selector is disabled and the fields are
// read-only. They are stored in combo_od_used or combo_os_used and in readonly_OD or readonly_OS,
// which fit_texts later walks through.
QWidget* AddLensDialog::build_current_column(const QString& eye, const std::optional<json_file::Json>& current)
{
    const bool right = eye == "OD";
    auto* box = new QFrame;
    box->setObjectName("current_column");
    box->setStyleSheet(
        QString("QFrame#current_column { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
                " border: 1px solid %3; border-radius: 12px; }")
            .arg(right ? theme::kRightColumnTop : theme::kLeftColumnTop,
                 right ? theme::kRightColumnBottom : theme::kLeftColumnBottom,
                 right ? theme::kRightColumnBorder : theme::kLeftColumnBorder));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(section_title(translate_text("Current Parameters"), theme::kPrimary));

    auto* combo = new QComboBox;
    combo->addItems(lens_types());
    combo->setStyleSheet(theme::style(kTypeSelectorStyle));
    // No pair on record: no current type either.
    if (current)
        combo->setCurrentText(previous_type(*current));
    else
        combo->setCurrentIndex(-1);
    combo->setEnabled(false);
    (right ? combo_od_used : combo_os_used) = combo;
    layout->addWidget(combo);

    QMap<QString, QLineEdit*>& fields = right ? readonly_OD : readonly_OS;
    for (const QString& key : parameter_keys()) {
        auto* row = new QWidget;
        row->setObjectName("parameter_row");
        row->setFixedHeight(50);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(translate_text(key));
        label->setObjectName("key_label");
        label->setStyleSheet(QString("font-size: 11px; color: %1; background: transparent;").arg(accent_dark(eye)));
        // Remains empty without a record, and so does T for a type that is not toric: the fallback
        // text is tried when neither applies.
        QString value;
        if (current) {
            value = text_value(*current, key);
            // A non-toric pair was ordered without T: no value is read where none was sent.
            if (key == "T" && !is_toric(previous_type(*current)))
                value.clear();
            else if (value.isEmpty())
                value = readonly_fallback(eye, key);
        }
        auto* field = new QLineEdit(value);
        field->setReadOnly(true);
        field->setFixedHeight(38);
        field->setStyleSheet(theme::style(
            "QLineEdit { background: white; border: %1px solid @panel_border; border-radius: 6px;"
            " padding: 0px %2px; color: @text_body; font-size: 14px; }")
                .arg(kCurrentBorder)
                .arg(kCurrentPadding));
        row_layout->addWidget(label);
        row_layout->addWidget(field);
        fields[key] = field;
        layout->addWidget(row);
    }
    layout->addStretch();
    return box;
}

// The first pass makes the topo slot and the second the fluo slot, and they land in label1 and
// label2 of the eye's side. slot_eye later tells the eye from these same members, so a slot stored
// elsewhere would count as left.
QWidget* AddLensDialog::build_image_column(const QString& eye)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(12);
    layout->addWidget(section_title(translate_text("Topography Data"), theme::kSuccess));
    for (const QString& kind : {QStringLiteral("topo"), QStringLiteral("fluo")}) {
        auto* slot = new ImageSlotLabel;
        slot->setStyleSheet(QString("ImageSlotLabel { border: 2px dashed %1; border-radius: 10px; background: white; }"
                                    "ImageSlotLabel:hover { border: 2px solid %1; }")
                                .arg(accent(eye)));
        slot->setContextMenuPolicy(Qt::CustomContextMenu);
        // kind is captured by value because the loop variable is gone when the signal comes; slot
        // is a plain pointer to a widget that lives in this dialog.
        connect(slot, &QWidget::customContextMenuRequested, this,
                [this, slot, kind](const QPoint& position) { show_context_menu(position, slot, kind); });
        connect(slot, &ImageSlotLabel::pressed, this, [this, slot] { show_image_fullscreen(slot); });
        layout->addWidget(slot);
        if (eye == "OD")
            (kind == "topo" ? od_image_label1 : od_image_label2) = slot;
        else
            (kind == "topo" ? os_image_label1 : os_image_label2) = slot;
    }
    layout->addStretch();
    return box;
}

// The editable side: each row's field goes into edit_OD or edit_OS, from where new_pair reads it
// back. The T row is also kept in a member of its own, because update_T_visibility hides it as a
// whole.
QWidget* AddLensDialog::build_new_column(const QString& eye, const json_file::Json& start)
{
    const bool right = eye == "OD";
    const QString colour = accent(eye);
    auto* box = new QFrame;
    box->setObjectName("new_column");
    box->setStyleSheet(
        QString("QFrame#new_column { background: white; border: 2px solid %1; border-radius: 12px; }").arg(colour));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(section_title(translate_text("Optimized Parameters"), theme::kDanger));

    auto* combo = new QComboBox;
    combo->addItems(lens_types());
    combo->setStyleSheet(theme::style(kTypeSelectorStyle));
    combo->setCurrentText(previous_type(start));
    (right ? combo_od_new : combo_os_new) = combo;
    layout->addWidget(combo);

    const QString button_style =
        QString("QPushButton { color: white; font-weight: 700; border: none; border-radius: 6px;"
                " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }")
            .arg(colour, accent_dark(eye));
    QMap<QString, QLineEdit*>& fields = right ? edit_OD : edit_OS;
    for (const QString& key : parameter_keys()) {
        auto* row = new QWidget;
        row->setObjectName("parameter_row");
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(translate_text(key));
        label->setObjectName("key_label");
        label->setStyleSheet(QString("font-size: 11px; font-weight: 600; color: %1; background: transparent;").arg(colour));
        auto* minus = new QPushButton(u8("−"));
        auto* plus = new QPushButton("+");
        for (auto* button : {minus, plus}) {
            button->setFixedSize(32, 32);
            button->setStyleSheet(button_style);
        }
        // A value missing from the record leaves the field empty; unlike in the current column, no
        // fallback text is put in.
        auto* field = new QLineEdit(text_value(start, key));
        field->setFixedHeight(38);
        field->setAlignment(Qt::AlignCenter);
        // Each chained arg fills the lowest marker still left, so the calls must come as colour,
        // border, padding, although %2 stands first in the text.
        field->setStyleSheet(QString("QLineEdit { font-size: 16px; font-weight: 600; border: %2px solid %1;"
                                     " border-radius: 6px; padding: 0px %3px; background: white; }")
                                 .arg(colour)
                                 .arg(kNewBorder)
                                 .arg(kNewPadding));
        // Zo switches between two values, so its buttons use no step.
        if (key == "Zo") {
            connect(minus, &QPushButton::clicked, this, [this, field] { toggle_zo(field, false); });
            connect(plus, &QPushButton::clicked, this, [this, field] { toggle_zo(field, true); });
        } else {
            const double step = step_of(key);
            connect(minus, &QPushButton::clicked, this, [this, field, step] { adjust_value(field, -step); });
            connect(plus, &QPushButton::clicked, this, [this, field, step] { adjust_value(field, step); });
        }
        row_layout->addWidget(label);
        row_layout->addWidget(minus);
        row_layout->addWidget(field);
        row_layout->addWidget(plus);
        fields[key] = field;
        layout->addWidget(row);
        if (key == "T") (right ? od_T_param_widget : os_T_param_widget) = row;
    }
    layout->addStretch();

    QWidget* t_row = right ? od_T_param_widget : os_T_param_widget;
    // Set by hand because the selector got its text before the connection below existed. The row
    // already has its parent from the layout at this point; shown without one it would open as a
    // window.
    t_row->setVisible(combo->currentText() == kNightT);
    connect(combo, &QComboBox::currentTextChanged, this, [this, eye] { update_T_visibility(eye); });
    return box;
}

QWidget* AddLensDialog::build_button_bar()
{
    auto* bar = new QFrame;
    bar->setObjectName("button_bar");
    bar->setStyleSheet(theme::style(
        "QFrame#button_bar { background: white; border-radius: 16px; border: 1px solid @panel_border; }"));
    auto* layout = new QHBoxLayout(bar);
    layout->addStretch();

    cancel_button = new QPushButton(translate_text("Cancel"));
    cancel_button->setFixedHeight(44);
    cancel_button->setMinimumWidth(120);
    cancel_button->setStyleSheet(theme::style(
        "QPushButton { background: @panel_border; color: @panel_text; border: none; border-radius: 10px;"
        " font-weight: 600; } QPushButton:hover { background: @panel_border_hover; }"));
    save_button = new QPushButton(u8("💾 ") + translate_text("Save"));
    save_button->setFixedHeight(44);
    save_button->setMinimumWidth(140);
    save_button->setStyleSheet(theme::style(
        "QPushButton { color: white; border: none; border-radius: 10px; font-weight: 600;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
        " stop:0 @add_lens_save_start, stop:1 @add_lens_save_end); }"));
    send_button = new QPushButton(u8("📤 ") + translate_text("Send Order"));
    send_button->setFixedHeight(44);
    send_button->setMinimumWidth(180);
    send_button->setStyleSheet(theme::style(
        "QPushButton { color: white; border: none; border-radius: 10px; font-weight: 600;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 @accent, stop:1 @accent_navy); }"));
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, &AddLensDialog::save_lens);
    connect(send_button, &QPushButton::clicked, this, &AddLensDialog::send_lens_order);

    layout->addWidget(cancel_button);
    layout->addSpacing(16);
    layout->addWidget(save_button);
    layout->addSpacing(16);
    layout->addWidget(send_button);
    layout->addStretch();
    return bar;
}

QString AddLensDialog::slot_eye(const ImageSlotLabel* slot) const
{
    return slot == od_image_label1 || slot == od_image_label2 ? QStringLiteral("OD") : QStringLiteral("OS");
}

// An empty field counts as 0, and so does text that does not parse, which leaves the step alone as
// the result. Plus on "-1.00" gives -0.75; plus on a Diameter of "11.0" gives 11.20, as the result
// has two decimals whatever was typed.
void AddLensDialog::adjust_value(QLineEdit* field, double step)
{
    if (!field) return;
    QString text = field->text().trimmed();
    if (text.isEmpty()) text = QStringLiteral("0");
    const std::optional<double> value = number_format::parse_decimal(text);
    field->setText(number_format::fixed(value ? *value + step : step, 2));
}

// Both buttons do the same: "5" and an empty field become 6, everything else becomes 5, so a
// recorded "6mm" turns into 5 and then into a plain 6.
void AddLensDialog::toggle_zo(QLineEdit* field, bool /*increase*/)
{
    if (!field) return;
    const QString text = field->text().trimmed();
    field->setText(text == "5" || text.isEmpty() ? QStringLiteral("6") : QStringLiteral("5"));
}

// Hides the row without clearing it: a T typed earlier is back when the type returns to VYR Night
// T, and new_pair leaves it out in the meantime.
void AddLensDialog::update_T_visibility(const QString& eye)
{
    QComboBox* combo = eye == "OD" ? combo_od_new : combo_os_new;
    QWidget* row = eye == "OD" ? od_T_param_widget : os_T_param_widget;
    if (combo && row) row->setVisible(combo->currentText() == kNightT);
}

// The dialog is the parent, but a new menu is made for each request, so the caller has to dispose
// of it or menus pile up until the dialog goes.
QMenu* AddLensDialog::slot_menu(ImageSlotLabel* slot, const QString& kind)
{
    auto* menu = new QMenu(this);
    menu->setStyleSheet(theme::style("QMenu { background: white; border: 1px solid @panel_border; border-radius: 8px; }"
                                     "QMenu::item { font-size: 13px; color: @panel_menu_text; padding: 6px 16px; }"
                                     "QMenu::item:selected { background: @panel_hover; }"));
    if (kind == "topo") {
        QAction* action = menu->addAction(translate_text(u8("📥 Import topo")));
        connect(action, &QAction::triggered, this, [this, slot] { show_differential_topo(slot); });
    } else {
        QAction* action = menu->addAction(translate_text(u8("Import fluo")));
        connect(action, &QAction::triggered, this, [this, slot] { import_fluo_image(slot); });
    }
    return menu;
}

void AddLensDialog::show_context_menu(const QPoint& position, ImageSlotLabel* slot, const QString& kind)
{
    if (!slot) return;
    QMenu* menu = slot_menu(slot, kind);
    menu->exec(slot->mapToGlobal(position));
    // Deferred, because the menu may still be finishing its own event handling; it is deleted once
    // control is back in the event loop.
    menu->deleteLater();
}

void AddLensDialog::show_differential_topo(ImageSlotLabel* slot)
{
    // Tries the direct handler first and the import dialog second; with neither set, the user gets
    // a warning instead of a menu entry that does nothing.
    if (differential_.show_differential_topo) {
        differential_.show_differential_topo(slot);
    } else if (differential_.show_differential_import_dialog) {
        differential_.show_differential_import_dialog(slot);
    } else {
        dialog_seam::warning(this, translate_text("Erreur"),
                             translate_text(u8("Le système de topographie différentielle n'est pas disponible")));
    }
}

void AddLensDialog::import_fluo_image(ImageSlotLabel* slot)
{
    if (!slot) return;
    // No folder of its own: the seam starts where the practitioner last picked a file.
    const QString path = dialog_seam::get_open_file_name(this, u8("Sélectionner une image fluo"), QString(),
                                                         "Images (*.png *.jpg *.jpeg *.bmp *.tiff)");
    if (path.isEmpty()) return;
    const QPixmap image(path);
    // Checked before the slot is touched, so a file that does not load leaves the former picture
    // and path in place.
    if (image.isNull()) {
        logger()->warn(("Image fluo illisible: " + path).toStdString());
        return;
    }
    slot->show_image(image);
    slot->image_path = path;
    slot->image_type = QStringLiteral("fluo");
}

void AddLensDialog::show_image_fullscreen(ImageSlotLabel* slot)
{
    // A click does nothing on a slot without a picture, or on one whose file has since been moved
    // or deleted.
    if (!slot || !slot->image_path || slot->image_path->isEmpty() || !QFileInfo(*slot->image_path).isFile()) return;
    const QPixmap image(*slot->image_path);
    QDialog preview(this);
    preview.setWindowTitle(translate_text("Image preview"));
    preview.setStyleSheet(theme::style("background-color: @picture_backdrop;"));
    preview.setMinimumSize(500, 500);
    auto* layout = new QVBoxLayout(&preview);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(&preview);
    label->setObjectName("preview_image");
    label->setAlignment(Qt::AlignCenter);
    QScreen* screen = preview.screen() ? preview.screen() : QGuiApplication::primaryScreen();
    // The picture is scaled to fit 80 percent of the screen each way, 1536 by 864 on 1920 by 1080,
    // with its proportions kept; a smaller one is enlarged.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 800);
    if (!image.isNull())
        label->setPixmap(image.scaled(static_cast<int>(area.width() * 0.8), static_cast<int>(area.height() * 0.8),
                                      Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(label);
    preview.exec();
}

void AddLensDialog::_show_statistics_popup(const QString& stats_image_path, const json_file::Json& statistics,
                                           const QString& patient_name, const QString& eye)
{
    try {
        // Made before any window exists: a figure that is not a number throws here, and an error
        // is logged in place of the popup.
        const QString summary = new_lenses::statistics_summary_html(statistics);
        const QString title =
            u8("📊 ") + translate_text("Analysis Statistics") + " - " + patient_name + " (" + eye + ")";
        QDialog popup;
        popup.setWindowTitle(title);
        popup.resize(800, 600);
        auto* layout = new QVBoxLayout(&popup);

        auto* heading = new QLabel(title);
        heading->setTextFormat(Qt::PlainText);
        heading->setAlignment(Qt::AlignCenter);
        heading->setStyleSheet(theme::style("font-size: 16px; font-weight: bold; color: @heading;"));
        layout->addWidget(heading);

        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setMinimumHeight(400);
        auto* image_label = new QLabel;
        image_label->setObjectName("statistics_image");
        image_label->setAlignment(Qt::AlignCenter);
        image_label->setStyleSheet(theme::style("background: white; border: 2px solid @hairline; border-radius: 8px;"));
        const QPixmap figure(stats_image_path);
        // A figure that does not load is replaced by a message, and the summary below is still
        // shown.
        if (figure.isNull())
            image_label->setText(u8("❌ ") + translate_text("Unable to load statistical image"));
        else
            image_label->setPixmap(figure.scaled(750, 500, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        scroll->setWidget(image_label);
        layout->addWidget(scroll);

        auto* summary_label = new QLabel(summary);
        summary_label->setObjectName("statistics_summary");
        summary_label->setTextFormat(Qt::RichText);
        summary_label->setStyleSheet(theme::style(
            "font-size: 12px; color: @text_body; background: @surface_soft; border-radius: 8px; padding: 10px;"));
        layout->addWidget(summary_label);

        auto* close = new QPushButton(u8("❌ ") + translate_text("Close"));
        close->setStyleSheet(theme::style(
            "QPushButton { color: white; background: @secondary; border: none; border-radius: 6px;"
            " padding: 8px 16px; } QPushButton:hover { background: @secondary_hover; }"));
        connect(close, &QPushButton::clicked, &popup, &QDialog::accept);
        layout->addWidget(close, 0, Qt::AlignCenter);
        popup.exec();
    } catch (const std::exception& e) {
        logger()->error(("Erreur popup statistiques: " + QString::fromUtf8(e.what())).toStdString());
    }
}

// Returns the six keys in each case: T is empty for a lens that is not toric, and a field that
// does not exist gives an empty text too, so the reader need not test for a missing key.
LensPair AddLensDialog::new_pair(const QString& eye) const
{
    const QMap<QString, QLineEdit*>& fields = eye == "OD" ? edit_OD : edit_OS;
    // A hidden T row still holds text; only a toric lens has a T.
    const bool toric = is_toric(new_type(eye));
    LensPair pair;
    for (const QString& key : parameter_keys()) {
        QLineEdit* field = fields.value(key);
        pair[key] = field && (key != "T" || toric) ? field->text().trimmed() : QString();
    }
    return pair;
}

// Empty when a recorded pair was the start, since the values are then not examples. Otherwise
// lists names such as "OD S" whose text still equals the example; T drops out for VYR Night, as
// new_pair empties it.
QStringList AddLensDialog::untouched_starting_values() const
{
    QStringList untouched;
    if (previous_lens_data) return untouched;
    const json_file::Json example = example_lens_data();
    for (const char* eye : {"OD", "OS"}) {
        const LensPair pair = new_pair(eye);
        const json_file::Json start = eye_entry(example, eye);
        for (const QString& key : parameter_keys()) {
            const QString value = pair.value(key).toString();
            // Compares text, not numbers: a Diameter of "11.0" raised and lowered again reads
            // "11.00" and is no longer listed, while Zo switched from 6 to 5 and back is.
            if (!value.isEmpty() && value == text_value(start, key)) untouched << QString(eye) + " " + key;
        }
    }
    return untouched;
}

// A Yes is remembered, so the question is not put again; after a No it comes back at the next call
// while example values remain. With nothing to ask about, the answer is true without a box.
bool AddLensDialog::confirm_starting_values()
{
    if (starting_values_confirmed_) return true;
    const QStringList untouched = untouched_starting_values();
    if (untouched.isEmpty()) return true;
    const auto answer = dialog_seam::question(
        this, translate_text("Example starting values"),
        translate_text("These optimized values are still the example starting values, which nobody entered:") +
            "\n" + untouched.join(", ") + "\n\n" + translate_text("Use them anyway?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    starting_values_confirmed_ = answer == QMessageBox::Yes;
    return starting_values_confirmed_;
}

QString AddLensDialog::new_type(const QString& eye) const
{
    QComboBox* combo = eye == "OD" ? combo_od_new : combo_os_new;
    // Without a selector the text is empty, which is_toric takes for a lens without T.
    return combo ? combo->currentText() : QString();
}
