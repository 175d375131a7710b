/*
 * Builds the page that shows the lens values of both eyes and runs the actions of its four
 * buttons. Values flow one way: the session's stored result for an eye, or an empty record, fills
 * that eye's card, and the fields' edits are not read back here. The buttons work on the host:
 * they bring the stored records up to date, save, send, export or copy them, and after a
 * successful save or send clear the window and refresh the page. Both sides share the host and the
 * set of widget pointers filled while building, so the host must outlive the buttons. The Zo text
 * passes through one helper that reduces it to one of the two combo items.
 */
#include "tools/resultats_calculs.h"

#include "logic/lens_labels.h"

#include "logic/result_text.h"
#include "ui/dialog_seam.h"
#include "core/translation_manager.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>

#include <exception>

// ---------------------------------------------------------------- GradientCard

GradientCard::GradientCard(const QColor& start_color, const QColor& end_color, QWidget* parent)
    : QFrame(parent), start_color_(start_color), end_color_(end_color)
{
    setAutoFillBackground(true);
}

// Paints the card itself and does not call QFrame's version, so no frame line is drawn. The
// gradient is rebuilt from the current height on each paint and so follows a resize: on a 520 px
// card the halfway colour lies at y = 260.
void GradientCard::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would draw an outline around the rounded rectangle.
    painter.setPen(Qt::NoPen);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, start_color_);
    gradient.setColorAt(1.0, end_color_);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect(), 12, 12);
}

// ---------------------------------------------------------- ProfessionalButton

ProfessionalButton::ProfessionalButton(const QString& text, const QString& button_type, QWidget* parent)
    : QPushButton(text, parent), button_type_(button_type)
{
    setMouseTracking(true);
    // Animates the whole geometry rectangle, and the button as parent deletes the animation with
    // itself. A layout that holds the button also sets its geometry, so a new layout pass puts it
    // back in its place.
    animation_ = new QPropertyAnimation(this, "geometry", this);
    animation_->setDuration(150);

    // Any type other than "primary" gets the secondary look, while button_type() still returns the
    // text that was passed.
    const bool primary = button_type_ == QLatin1String("primary");
    // This part is inserted by arg() after theme::style has run on the rest, so it holds plain
    // values; an @ name written here would not pass through theme::style.
    const QString common = QStringLiteral(
        "border-radius: 8px; padding: 12px 20px; font-size: 11pt;"
        " font-family: 'Segoe UI', 'Arial', 'sans-serif';");
    if (primary) {
        setStyleSheet(theme::style("QPushButton { background-color: @result_primary; color: white; border: none; %1"
                                   " font-weight: 600; }"
                                   " QPushButton:hover { background-color: @brand; }"
                                   " QPushButton:pressed { background-color: @result_primary_pressed; }")
                          .arg(common));
    } else {
        setStyleSheet(theme::style(
            "QPushButton { background-color: white; color: @result_secondary_text;"
            " border: 1.5px solid @result_secondary_border; %1 font-weight: 500; }"
            " QPushButton:hover { background-color: @brand; border-color: @brand;"
            " color: white; }"
            " QPushButton:pressed { background-color: @panel_shade;"
            " border-color: @panel_border_strong; }")
                          .arg(common));
    }
}

// Slides the button by dy pixels from where it stands at the call, over the 150 ms set in the
// constructor. A button at y = 28 goes to 27 with -1, and from 27 back to 28 with 1.
void ProfessionalButton::move_by(int dy)
{
    // A running slide is stopped first, so that it no longer changes the geometry while the start
    // and end values are read and set.
    animation_->stop();
    const QRect start = geometry();
    animation_->setStartValue(start);
    animation_->setEndValue(start.translated(0, dy));
    animation_->start();
}

// Takes a plain QEvent, as in Qt 5; the override would not compile against Qt 6, where the
// parameter is a QEnterEvent. The base class runs first so that the hover state is kept up to
// date.
void ProfessionalButton::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    move_by(-1);
}

void ProfessionalButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    move_by(1);
}

// -------------------------------------------------------------- ParameterField

namespace {

// One sheet serves all the input kinds. The colour replaces %1 in three places: the focus border,
// the hovered spin buttons and the selected combo item. The 32 px right padding leaves room for
// the 28 px buttons or drop-down; a line edit has neither, so a later rule resets its padding to
// 12 px.
QString input_style(const QString& color)
{
    return theme::style(
        "QDoubleSpinBox, QSpinBox, QLineEdit, QComboBox { background-color: white;"
        " border: 1.5px solid @panel_border; border-radius: 6px; padding: 6px 32px 6px 12px; color: @panel_text;"
        " font-size: 11pt; font-weight: 500; }"
        " QLineEdit { padding: 6px 12px; }"
        " QDoubleSpinBox:focus, QSpinBox:focus, QLineEdit:focus, QComboBox:focus { border-color: %1;"
        " background-color: @result_field_hover; }"
        " QDoubleSpinBox::up-button, QSpinBox::up-button, QDoubleSpinBox::down-button, QSpinBox::down-button {"
        " width: 28px; height: 18px; background-color: @panel_fill; border-left: 1px solid @panel_border; }"
        " QDoubleSpinBox::up-button, QSpinBox::up-button { border-bottom: 1px solid @panel_border; }"
        " QDoubleSpinBox::up-button:hover, QSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover,"
        " QSpinBox::down-button:hover { background-color: %1; }"
        " QDoubleSpinBox::up-arrow, QSpinBox::up-arrow { width: 0px; height: 0px;"
        " border-left: 4px solid transparent; border-right: 4px solid transparent;"
        " border-bottom: 4px solid @panel_text_muted; }"
        " QDoubleSpinBox::down-arrow, QSpinBox::down-arrow { width: 0px; height: 0px;"
        " border-left: 4px solid transparent; border-right: 4px solid transparent;"
        " border-top: 4px solid @panel_text_muted; }"
        " QDoubleSpinBox::up-arrow:hover, QSpinBox::up-arrow:hover { border-bottom-color: white; }"
        " QDoubleSpinBox::down-arrow:hover, QSpinBox::down-arrow:hover { border-top-color: white; }"
        " QComboBox::drop-down { width: 28px; background-color: @panel_fill; border-left: 1px solid @panel_border; }"
        " QComboBox QAbstractItemView { background-color: white; selection-background-color: %1;"
        " selection-color: white; }")
        .arg(color);
}

// Makes the caption in front of an input. The text is looked up through lens_labels, so callers
// pass the parameter's key and not a finished caption. The fixed width lets the inputs of all rows
// start at the same x.
QLabel* field_label(const QString& text, const QString& color, QWidget* parent)
{
    auto* label = new QLabel(lens_labels::parameter_label(text), parent);
    QFont font(QStringLiteral("Segoe UI"), 11);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setFixedWidth(85);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(color));
    return label;
}

QHBoxLayout* field_layout(QFrame* frame)
{
    // A leading dot matches that exact class and no subclass, so the two field classes have to be
    // named beside QFrame. A plain QFrame selector would also reach the labels inside, since
    // QLabel derives from QFrame.
    frame->setStyleSheet(QStringLiteral(".QFrame, .ParameterField, .ZoField { background: transparent; }"));
    frame->setFixedHeight(50);
    // Giving the frame to the constructor installs the layout on it, and the frame then owns the
    // layout.
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(24, 8, 24, 8);
    layout->setSpacing(16);
    return layout;
}

void size_input(QWidget* input, const QString& color)
{
    input->setFixedHeight(38);
    input->setMinimumWidth(140);
    input->setMaximumWidth(170);
    input->setStyleSheet(input_style(color));
}

// Text that is not a number, empty text included, counts as 0.0; the spin box that receives it
// then clamps the 0 to its own range.
double number_or_zero(const QString& text)
{
    return number_format::parse_decimal(text).value_or(0.0);
}

// Accepts whole numbers only, with spaces around them allowed: " 7 " gives 7, while "7.5" and
// empty text give 0.
int whole_or_zero(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

}  // namespace

ParameterField::ParameterField(const QString& label, const QString& value, const QString& color, bool is_numeric,
                               int decimals, std::optional<double> min_val, std::optional<double> max_val,
                               std::optional<double> step, QWidget* parent)
    : QFrame(parent)
{
    QHBoxLayout* layout = field_layout(this);
    label_ = field_label(label, color, this);
    layout->addWidget(label_);

    if (is_numeric && decimals > 0) {
        auto* box = new QDoubleSpinBox(this);
        // Decimals, then range, then value: the box rounds its bounds and value to the decimals
        // and clamps the value to the range in force. Set earlier, a value above the default
        // maximum of 99.99 would be cut. With a range of 39 to 47, empty text becomes 0 and ends
        // up as 39.
        box->setDecimals(decimals);
        box->setRange(min_val.value_or(-999.99), max_val.value_or(999.99));
        box->setSingleStep(step.value_or(0.25));
        box->setValue(number_or_zero(value));
        input_ = box;
    } else if (is_numeric) {
        auto* box = new QSpinBox(this);
        // The bounds and the step arrive as doubles and lose their fraction here, so a maximum of
        // 11.6 becomes 11; callers of the integer form should pass whole numbers.
        box->setRange(static_cast<int>(min_val.value_or(-9999)), static_cast<int>(max_val.value_or(9999)));
        box->setSingleStep(static_cast<int>(step.value_or(1)));
        box->setValue(whole_or_zero(value));
        input_ = box;
    } else {
        auto* edit = new QLineEdit(value, this);
        edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        edit->setFont(QFont(QStringLiteral("Segoe UI"), 11));
        input_ = edit;
    }
    size_input(input_, color);
    layout->addWidget(input_);
    layout->addStretch();
}

QString ParameterField::value() const
{
    if (auto* box = qobject_cast<QDoubleSpinBox*>(input_)) return number_format::shortest(box->value());
    if (auto* box = qobject_cast<QSpinBox*>(input_)) return QString::number(box->value());
    // The constructor makes just three kinds of input, so what is neither spin box is the line
    // edit and the static cast holds. A fourth kind would need its own test before this line.
    return static_cast<QLineEdit*>(input_)->text();
}

// The spin boxes clamp to their range, so value() may afterwards return something else than what
// was set: 50 in a field limited to 47 reads back as 47.
void ParameterField::setValue(const QString& value)
{
    if (auto* box = qobject_cast<QDoubleSpinBox*>(input_))
        box->setValue(number_or_zero(value));
    else if (auto* whole = qobject_cast<QSpinBox*>(input_))
        whole->setValue(whole_or_zero(value));
    else
        static_cast<QLineEdit*>(input_)->setText(value);
}

// An integer box drops the fraction, so 7.9 becomes 7; a decimal box rounds to its number of
// decimals instead.
void ParameterField::setValue(double value)
{
    if (auto* box = qobject_cast<QDoubleSpinBox*>(input_))
        box->setValue(value);
    else if (auto* whole = qobject_cast<QSpinBox*>(input_))
        whole->setValue(static_cast<int>(value));
    else
        static_cast<QLineEdit*>(input_)->setText(number_format::shortest(value));
}

// --------------------------------------------------------------------- ZoField

ZoField::ZoField(const QString& color, QWidget* parent) : QFrame(parent)
{
    QHBoxLayout* layout = field_layout(this);
    layout->addWidget(field_label(QStringLiteral("Zo"), color, this));
    combo_ = new QComboBox(this);
    combo_->addItems({QStringLiteral("5mm"), QStringLiteral("6mm")});
    combo_->setCurrentIndex(0);
    size_input(combo_, color);
    layout->addWidget(combo_);
    layout->addStretch();
}

QString ZoField::value() const
{
    return combo_->currentText();
}

void ZoField::setValue(const QString& value)
{
    // The match is exact and respects case, so "5 mm" is not found. The page therefore turns free
    // text into an item with zo_item_for before it calls this.
    const int index = combo_->findText(value);
    if (index >= 0) combo_->setCurrentIndex(index);
}

// --------------------------------------------------------------------- the page

namespace {

// These texts are the keys for the session's eyes and for the host's Zo choices. Their order is
// also the order of the cards, right eye first.
const QString kEyes[] = {QStringLiteral("OD"), QStringLiteral("OS")};

// The looks that differ between the two cards. Colours are kept as text because they go into style
// sheets or QColor constructors; the shadow is a QColor since it carries an alpha value.
struct EyeLook {
    const char* heading;
    const char* gradient_top;
    const char* gradient_bottom;
    QColor shadow;
    const char* heading_color;
    const char* rule;
    const char* field;
    const char* chip_text;
    const char* chip_background;
};

// Fills EyeLook by position, and most of its fields share one type, so a swapped pair would
// compile and just show wrong colours. Any text other than "OD" gets the left eye's look.
EyeLook look_of(const QString& eye)
{
    if (eye == QLatin1String("OD"))
        return {"Right Eye (OD)",         theme::kRightCardTop,         theme::kResultRightBottom,
                theme::colour(theme::kResultRightShadow, 40), theme::kRightCardTitle,
                theme::kRightCardSeparator, theme::kRightCardNames,     theme::kResultRightChipText,
                theme::kResultRightChipFill};
    return {"Left Eye (OS)",         theme::kLeftCardTop,         theme::kResultLeftBottom,
            theme::colour(theme::kResultLeftShadow, 40), theme::kLeftCardTitle,
            theme::kLeftCardSeparator, theme::kLeftCardNames,     theme::kResultLeftChipText,
            theme::kResultLeftChipFill};
}

void add_shadow(QWidget* widget, qreal blur, const QColor& color, qreal dy)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur);
    shadow->setColor(color);
    shadow->setOffset(0, dy);
    // The widget takes ownership of the effect and holds one at a time, so a second call on the
    // same widget replaces and deletes the first shadow.
    widget->setGraphicsEffect(shadow);
}

// Reduces free text to a combo item by looking for the digits. The two modes differ only when the
// text holds both: "5 / 6" gives "6mm" with prefer_six and "5mm" without. Text with neither digit
// gives "6mm" in both modes. The page uses the first mode to show a value, update_result_values
// the second to store one.
QString zo_item_for(const QString& text, bool prefer_six)
{
    if (prefer_six) {
        if (text.contains(QLatin1Char('6'))) return QStringLiteral("6mm");
        if (text.contains(QLatin1Char('5'))) return QStringLiteral("5mm");
        return QStringLiteral("6mm");
    }
    return text.contains(QLatin1Char('5')) ? QStringLiteral("5mm") : QStringLiteral("6mm");
}

// Tells whether T holds something other than zero, which decides if its field can be edited. The
// stored text is compared, not a number, so a new way of writing zero must be added to the list.
// The empty entry covers null and empty strings, which compare equal in Qt.
bool t_enables_field(const calculation_engine::LensResult& record)
{
    static const QStringList zero_texts{QString(), QStringLiteral("0"), QStringLiteral("0.0"), QStringLiteral("0.00")};
    return !zero_texts.contains(record.T);
}

// Returns a label without a parent, which the caller must attach. A picture that does not load is
// replaced by a chart symbol without a log entry; an exception is logged and gives the same symbol
// in a larger size, so the page is built either way.
QLabel* build_picture(const std::shared_ptr<spdlog::logger>& log)
{
    auto* picture = new QLabel();
    picture->setFixedSize(220, 120);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet(QStringLiteral("QLabel { background: transparent; margin: 0px; padding: 0px; }"));
    try {
        QPixmap pixmap;
        if (pixmap.load(helpers::resource_path(QStringLiteral("assets/icons/lens_results.png"))) && !pixmap.isNull()) {
            // Fits the picture inside 220 by 120 without distorting it: one of 440 by 120 is shown
            // as 220 by 60.
            picture->setPixmap(pixmap.scaled(220, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return picture;
        }
        picture->setText(QStringLiteral("📊"));
        picture->setFont(QFont(QStringLiteral("Arial"), 24));
    } catch (const std::exception& error) {
        log->error(std::string("Erreur chargement image résultats: ") + error.what());
        picture->setText(QStringLiteral("📊"));
        picture->setFont(QFont(QStringLiteral("Arial"), 32));
    }
    return picture;
}

// Builds one eye's card from the stored result and records its widgets in the right or left half
// of the widget set. The card has no parent yet; the caller's layout gives it one.
GradientCard* build_eye_card(ResultPageHost& host, const QString& eye, ResultPageWidgets& widgets)
{
    const EyeLook look = look_of(eye);
    const bool right = eye == QLatin1String("OD");
    auto* card = new GradientCard(QColor(QLatin1String(look.gradient_top)), QColor(QLatin1String(look.gradient_bottom)));
    card->setFixedSize(460, 520);
    add_shadow(card, 30, look.shadow, 8);
    auto* layout = new QVBoxLayout(card);
    layout->setAlignment(Qt::AlignTop);
    layout->setContentsMargins(28, 32, 28, 28);
    layout->setSpacing(12);

    auto* heading = new QLabel(QString::fromUtf8(look.heading), card);
    QFont heading_font(QStringLiteral("Segoe UI"), 17);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("QLabel { color: %1; padding: 6px 0px; font-weight: 600;"
                                          " background: transparent; }")
                               .arg(QLatin1String(look.heading_color)));
    layout->addWidget(heading);

    auto* rule = new QFrame(card);
    // The style's vertical margins take 12 px above and 12 below, so of these 25 px just 1 px
    // remains as the visible line.
    rule->setFixedHeight(25);
    rule->setStyleSheet(QStringLiteral(".QFrame { background-color: %1; border: none; margin: 12px 24px; }")
                            .arg(QLatin1String(look.rule)));
    layout->addWidget(rule);

    // A local copy, with an empty record standing in when the eye has no result. The specs below
    // point into it, so they must not outlive this function, though the fields take the text over
    // while they are built.
    const calculation_engine::LensResult record =
        host.session().eye(eye).result.value_or(calculation_engine::LensResult());
    const QString color = QLatin1String(look.field);
    struct FieldSpec {
        const char* name;
        const QString* value;
        double minimum;
        double maximum;
        double step;
    };
    // The order of these rows matters: T is reached as fields[3] further down, and the widget
    // pointers are assigned by the same indexes. The limits also clamp what is shown, so an M of
    // "4.25" appears as 4.
    const FieldSpec specs[] = {{"P", &record.P, 39.0, 47.0, 0.25},
                               {"M", &record.M, 0.0, 4.0, 0.25},
                               {"S", &record.S, 39.0, 47.0, 0.25},
                               {"T", &record.T, 0.0, 2.5, 0.25},
                               {"Diameter", &record.Diameter, 10.0, 11.6, 0.2}};
    ParameterField* fields[5] = {};
    for (int i = 0; i < 5; ++i) {
        const QString name = QLatin1String(specs[i].name);
        const QString initial = *specs[i].value;
        fields[i] = new ParameterField(name, initial, color, true, 2, specs[i].minimum, specs[i].maximum,
                                       specs[i].step, card);
        layout->addWidget(fields[i]);
    }
    fields[3]->setEnabled(t_enables_field(record));

    auto* zo = new ZoField(color, card);
    // The Zo stored with the result comes first, then the choice made in the window. With neither,
    // the combo keeps its first item, "5mm".
    if (!record.Zo.isEmpty()) {
        zo->setValue(zo_item_for(record.Zo, true));
    } else if (const std::optional<QString> choice = host.zo_choice_text(eye)) {
        zo->setValue(zo_item_for(*choice, true));
    }
    layout->addWidget(zo);

    auto* chip = new QLabel(card);
    QFont chip_font(QStringLiteral("Segoe UI"), 12);
    chip_font.setWeight(QFont::Medium);
    chip_font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    chip->setFont(chip_font);
    chip->setAlignment(Qt::AlignCenter);
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 18px;"
                                       " padding: 10px 20px; margin: 16px 24px 8px 24px; font-weight: 500; }")
                            .arg(QLatin1String(look.chip_text), QLatin1String(look.chip_background)));
    // The chip starts hidden and without text; it is handed out through the widget set so that the
    // window can fill and show it.
    chip->setVisible(false);
    layout->addWidget(chip);

    (right ? widgets.od_p_field : widgets.os_p_field) = fields[0];
    (right ? widgets.od_m_field : widgets.os_m_field) = fields[1];
    (right ? widgets.od_s_field : widgets.os_s_field) = fields[2];
    (right ? widgets.od_t_field : widgets.os_t_field) = fields[3];
    (right ? widgets.od_diameter_field : widgets.os_diameter_field) = fields[4];
    (right ? widgets.od_zo_field : widgets.os_zo_field) = zo;
    (right ? widgets.od_dynamic_label : widgets.os_dynamic_label) = heading;
    (right ? widgets.od_astigmatisme_label : widgets.os_astigmatisme_label) = chip;
    (right ? widgets.result_layout_od : widgets.result_layout_os) = layout;
    return card;
}

void show_box(ResultPageHost& host, const char* title, const char* text)
{
    dialog_seam::information(host.host_window(), core::translate_text(QString::fromUtf8(title)),
                             core::translate_text(QString::fromUtf8(text)), QMessageBox::Ok);
}

// Order matters: the records are completed before they are written, and the fields are cleared
// only once the save has succeeded. A failed save returns at once, leaving the entries in place
// and showing no success message.
void save_results(ResultPageHost& host)
{
    resultats_calculs::update_result_values(host);
    if (!host.save_results_to_db(QStringLiteral("saved"))) return;
    host.clear_all_fields();
    show_box(host, "Order Saved",
             "Order successfully saved. You can now view it in the History tab. All fields have been cleared for "
             "the next calculation.");
    host.refresh_result_page();
}

// As with a save, a failed send leaves the entries untouched and says nothing here. The
// confirmation comes before the clear, and the page is refreshed last so that it reflects the
// emptied session.
void send_from_page(ResultPageHost& host)
{
    if (!host.send_and_export()) return;
    show_box(host, "Order Sent", "Order successfully sent to the Cadrelle Order API.");
    host.clear_all_fields();
    host.refresh_result_page();
}

// Copies the result text of the stored records (never the page's fields);
// success is shown only when an eye had lens values to copy.
void copy_values(ResultPageHost& host)
{
    // Must be read before the update on the next line, which puts an empty record where a result
    // is missing. It later picks the message: nothing was calculated at all, or there are results
    // without usable lens values.
    const bool no_results = !host.session().has_results();
    resultats_calculs::update_result_values(host);

    const fitting::FittingSession& session = host.session();
    const calculation_engine::LensResult od = session.od.result.value_or(calculation_engine::LensResult());
    const calculation_engine::LensResult os = session.os.result.value_or(calculation_engine::LensResult());
    // One eye with values is enough to copy; the warning appears when both lack them.
    if (!result_text::has_lens_values(od) && !result_text::has_lens_values(os)) {
        if (no_results)
            dialog_seam::warning(nullptr, core::translate_text(QStringLiteral("No Data")),
                                 core::translate_text(QStringLiteral("No calculation results to copy.\nPlease calculate lens parameters first.")));
        else
            dialog_seam::warning(nullptr, core::translate_text(QStringLiteral("No Data")),
                                 core::translate_text(QStringLiteral("No valid lens parameters to copy.\nMake sure P and S values are calculated.")));
        return;
    }

    const QString text = result_text::copy_text(session.patient_name.trimmed(), od, os);
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(text);
    // setText reports no failure, so the text is read back and compared. Without this check the
    // confirmation could appear although the clipboard held something else.
    if (clipboard->text() != text) {
        logger_config::get_logger(QStringLiteral("tools.resultats_calculs"))
            ->error("Le presse-papiers n'a pas accepté le texte des résultats");
        dialog_seam::critical(host.host_window(), core::translate_text(QStringLiteral("Copy Error")),
                              core::translate_text(QStringLiteral("Error copying values")) +
                                  QStringLiteral(": the clipboard did not accept the text"));
        return;
    }
    QWidget* window = host.host_window();
    // The tip is bound to the window's rectangle and lasts 2 seconds at most. Without a window the
    // rectangle is empty, which Qt reads as no area to watch.
    QToolTip::showText(QCursor::pos(), core::translate_text(QStringLiteral("✓ Values copied to clipboard")), window,
                       window ? window->rect() : QRect(), 2000);
}

}  // namespace

namespace resultats_calculs {

// Assembles header, cards and button bar from top to bottom. Several frames start without a parent
// and get one when a layout or the scroll area takes them; the returned scroll area ends up owning
// the whole page, so deleting it turns the pointers in widgets to null.
QScrollArea* build_result_page(ResultPageHost& host, ResultPageWidgets& widgets, QWidget* parent)
{
    auto log = logger_config::get_logger(QStringLiteral("tools.resultats_calculs"));

    auto* page = new QFrame();
    page->setStyleSheet(theme::style(".QFrame { background-color: @panel_fill; }"));
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setAlignment(Qt::AlignTop);
    page_layout->setContentsMargins(24, 24, 24, 24);

    auto* header = new QFrame(page);
    header->setStyleSheet(QStringLiteral(
        ".QFrame { background-color: white; border-radius: 10px; padding: 8px 24px 8px 8px; }"));
    add_shadow(header, 15, theme::colour(theme::kShadow, 10), 2);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setAlignment(Qt::AlignLeft);
    header_layout->setSpacing(20);
    header_layout->setContentsMargins(0, 0, 0, 0);
    QLabel* picture = build_picture(log);
    // build_picture leaves its label without a parent; it becomes part of the header here.
    picture->setParent(header);
    header_layout->addWidget(picture);
    auto* title = new QLabel(core::translate_text(QStringLiteral("Results for")), header);
    title->setObjectName(QStringLiteral("results_title_label"));
    QFont title_font(QStringLiteral("Inter"), 20, QFont::DemiBold);
    title_font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    title->setFont(title_font);
    title->setStyleSheet(theme::style("QLabel { color: @panel_title; font-weight: 600; background: transparent; }"));
    header_layout->addWidget(title);
    header_layout->addStretch();
    page_layout->addWidget(header);
    widgets.results_title_label = title;

    page_layout->addSpacing(12);

    auto* cards = new QFrame();
    // The cards keep their gradient under this rule, because the dotted selector does not match
    // GradientCard, a subclass of QFrame.
    cards->setStyleSheet(QStringLiteral(".QFrame { background: transparent; }"));
    auto* cards_layout = new QHBoxLayout(cards);
    cards_layout->setAlignment(Qt::AlignCenter);
    cards_layout->setSpacing(28);
    for (const QString& eye : kEyes) cards_layout->addWidget(build_eye_card(host, eye, widgets));

    auto* bar = new QFrame();
    bar->setStyleSheet(QStringLiteral(".QFrame { background-color: white; border-radius: 12px; padding: 24px; }"));
    bar->setFixedHeight(100);
    add_shadow(bar, 25, theme::colour(theme::kShadow, 15), 4);
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setAlignment(Qt::AlignCenter);
    bar_layout->setSpacing(16);
    bar_layout->setContentsMargins(12, 0, 12, 0);
    // Creates a button in the bar, stores it in the given slot of the widget set and returns it so
    // that the click can be connected in the same statement. Buttons appear in the order of the
    // calls.
    const auto add_button = [&](const QString& text, const QString& type, QPointer<ProfessionalButton>& slot) {
        auto* button = new ProfessionalButton(text, type, bar);
        button->setFixedSize(160, 44);
        button->setFont(QFont(QStringLiteral("Segoe UI"), 11));
        button->setCursor(Qt::PointingHandCursor);
        bar_layout->addWidget(button);
        slot = button;
        return button;
    };
    // The click handlers outlive this function, so they copy this pointer rather than refer to a
    // local name. They hold no page widgets, which matters because saving and sending clear and
    // refresh the page. A connection ends when its button is deleted.
    ResultPageHost* h = &host;
    QObject::connect(add_button(QStringLiteral("Save Results"), QStringLiteral("secondary"), widgets.save_btn),
                     &QPushButton::clicked, [h] { save_results(*h); });
    QObject::connect(add_button(QStringLiteral("Send Order"), QStringLiteral("primary"), widgets.send_btn),
                     &QPushButton::clicked, [h] { send_from_page(*h); });
    QObject::connect(add_button(QStringLiteral("Export PDF"), QStringLiteral("secondary"), widgets.print_btn),
                     &QPushButton::clicked, [h] { h->print_results_to_pdf(); });
    QObject::connect(add_button(QStringLiteral("Copy Values"), QStringLiteral("secondary"), widgets.copy_btn),
                     &QPushButton::clicked, [h] { copy_values(*h); });

    auto* wrapper = new QWidget(page);
    auto* wrapper_layout = new QVBoxLayout(wrapper);
    wrapper_layout->setAlignment(Qt::AlignCenter);
    wrapper_layout->addWidget(cards);
    wrapper_layout->addSpacing(32);
    wrapper_layout->addWidget(bar);
    page_layout->addWidget(wrapper);

    auto* scroll = new QScrollArea(parent);
    // Lets the page grow with the visible area; otherwise it would stay at its own size hint.
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of the page, which was created without a parent.
    scroll->setWidget(page);
    return scroll;
}

// Writes straight into the session, for both eyes in turn. An exception while an eye's record is
// fetched or created ends the loop, so the eyes after it stay unchanged; it is logged at debug
// level and the caller carries on.
void update_result_values(ResultPageHost& host)
{
    try {
        for (const QString& eye : kEyes) {
            // A reference, not a copy, so that the new record and its Zo end up in the session.
            std::optional<calculation_engine::LensResult>& result = host.session().eye(eye).result;
            // Done outside the inner try, so the record exists even when reading the Zo choice
            // then fails.
            if (!result) result.emplace();
            try {
                // An eye without a choice keeps the Zo it had. The false makes "5" win when the
                // text holds both digits.
                if (const std::optional<QString> choice = host.zo_choice_text(eye)) result->Zo = zo_item_for(*choice, false);
            } catch (...) {
                // One eye's Zo choice failing leaves that lens's Zo as it is.
            }
        }
    } catch (const std::exception& error) {
        logger_config::get_logger(QStringLiteral("tools.resultats_calculs"))
            ->debug(std::string("[update_result_values] Erreur de mise à jour des labels inline: ") + error.what());
    } catch (...) {
        logger_config::get_logger(QStringLiteral("tools.resultats_calculs"))
            ->debug("[update_result_values] Erreur de mise à jour des labels inline: erreur inconnue");
    }
}

}  // namespace resultats_calculs
