/*
 * Shows the computed lens values of one eye as a card of read-only fields. The constructor builds
 * the rows from parameters() and leaves the card hidden; update_values fills them from a result,
 * stores the astigmatism and the warnings, has retranslate write the texts that depend on them,
 * and shows the card. set_outdated keeps the old values in view but disabled until the next
 * result, and clear_values puts defaults back and hides the card. The fields are kept in a map by
 * parameter name, which spin and zo_combo search.
 */
#include "ui/widgets/result_card.h"

#include "core/translation_manager.h"
#include "ui/main_window/ui_helpers.h"
#include "logic/lens_labels.h"
#include "ui/theme.h"
#include "utils/number_format.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <map>

namespace {

// The palette of one eye. The constructor and chip_style read colours through it, so the same
// building code serves both cards.
struct EyeColors {
    const char* top;
    const char* bottom;
    const char* title;
    const char* separator;
    const char* names;
    const char* chip_background;
    const char* chip_border;
    const char* chip_text;
};

const EyeColors kRightColors{theme::kRightCardTop,       theme::kRightCardBottom, theme::kRightCardTitle,
                             theme::kRightCardSeparator, theme::kRightCardNames,  theme::kRightChipFill,
                             theme::kRightChipBorder,    theme::kRightCardTitle};
const EyeColors kLeftColors{theme::kLeftCardTop,       theme::kLeftCardBottom, theme::kLeftCardTitle,
                            theme::kLeftCardSeparator, theme::kLeftCardNames,  theme::kLeftChipFill,
                            theme::kLeftCardSeparator, theme::kLeftCardTitle};

struct SpinSpec {
    const char* name;
    double minimum;
    double maximum;
    double step;
};

// Range and step of the number fields, found by parameter name. QDoubleSpinBox clamps to the
// range, so a P of 47.5 would be shown as 47.00; widen the range here if larger results become
// possible. Zo has no entry because it is shown in a combo box.
const SpinSpec kSpinSpecs[] = {
    {"P", 39.0, 47.0, 0.25}, {"M", 0.0, 4.0, 0.25},        {"S", 39.0, 47.0, 0.25},
    {"T", 0.0, 2.5, 0.25},   {"Diameter", 10.0, 11.6, 0.2},
};

// A record value as a number; "--", empty or other text gives 0.
double number_or_zero(const QVariant& value)
{
    return number_format::parse_field_text(value.toString()).value_or(0.0);
}

// The drop-down list only displays the computed Zo: no selection by mouse,
// wheel or keyboard.
class DisplayOnlyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the event before the combo box sees it, while painting and the rest
    // go through. Selecting an index from code sends none of these events, so set_zo still works.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

const EyeColors& colors_of(const QString& eye)
{
    // "OS" must match exactly; any other eye text gets the right-hand colours.
    return eye == QLatin1String("OS") ? kLeftColors : kRightColors;
}

QString chip_style(const EyeColors& c)
{
    return QStringLiteral("QLabel { background-color: %1; border: 1px solid %2; color: %3; border-radius: 12px;"
                          " padding: 8px; margin-top: 10px; font-weight: 600; }")
        .arg(QLatin1String(c.chip_background), QLatin1String(c.chip_border), QLatin1String(c.chip_text));
}

// Still holds @ names, so it has to pass through theme::style, which style_chip does; chip_style
// returns its text with the colours already filled in.
const char* const kAlertChipStyle =
    "QLabel { background-color: @danger; border: 1px solid @danger_dark; color: @surface; border-radius: 12px;"
    " padding: 8px; margin-top: 10px; font-weight: 700; }";

}  // namespace

// The order here is the order of the rows on the card. The constructor makes one field for each
// name and update_values walks the same list, so a new name needs a range in kSpinSpecs and an
// entry in the values map of update_values.
const QStringList& ResultCard::parameters()
{
    static const QStringList names{QStringLiteral("P"), QStringLiteral("M"),        QStringLiteral("S"),
                                   QStringLiteral("T"), QStringLiteral("Diameter"), QStringLiteral("Zo")};
    return names;
}

ResultCard::ResultCard(const QString& eye, QWidget* parent) : QFrame(parent), eye_(eye)
{
    const EyeColors& c = colors_of(eye_);
    // Starts the object names of the card's parts, such as "os_card_title" for the eye "OS", so
    // that two cards in one window can be told apart.
    const QString prefix = eye_.toLower();

    setFixedWidth(320);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    setStyleSheet(
        theme::style(QStringLiteral("ResultCard { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                                    " stop:0 %1, stop:1 %2); border: 1px solid @card_border; border-radius: 12px; }"
                                    " ResultCard:hover { border: 1px solid @card_hover_border; }")
                         .arg(QLatin1String(c.top), QLatin1String(c.bottom))));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(25);
    shadow->setColor(theme::colour(theme::kShadow, 30));
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    auto* icon = new QLabel(QStringLiteral("👁️"), this);
    icon->setFont(QFont(QStringLiteral("Segoe UI Emoji"), 18));
    header->addWidget(icon);
    title_ = new QLabel(eye_, this);
    title_->setObjectName(prefix + QStringLiteral("_card_title"));
    QFont title_font(QStringLiteral("Segoe UI"), 14);
    title_font.setBold(true);
    title_->setFont(title_font);
    title_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(QLatin1String(c.title)));
    header->addWidget(title_, 1);
    badge_ = new QLabel(QStringLiteral("VYR Night"), this);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setMinimumWidth(120);
    badge_->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border: 1px solid %2; color: %3;"
                                         " border-radius: 12px; padding: 4px 10px; font-weight: 600; }")
                              .arg(QLatin1String(c.chip_background), QLatin1String(c.chip_border),
                                   QLatin1String(c.chip_text)));
    header->addWidget(badge_);
    layout->addLayout(header);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setMaximumHeight(2);
    separator->setStyleSheet(
        QStringLiteral("QFrame { background-color: %1; border: none; }").arg(QLatin1String(c.separator)));
    layout->addWidget(separator);

    outdated_ = new QLabel(core::translate_text(QStringLiteral("⚠️ Out of date - press Zozorivov again")), this);
    outdated_->setObjectName(prefix + QStringLiteral("_outdated_notice"));
    outdated_->setAlignment(Qt::AlignCenter);
    outdated_->setWordWrap(true);
    outdated_->setStyleSheet(theme::style(QStringLiteral(
        "QLabel { color: @error_text; background-color: @error_fill; border: 1px solid @error_border;"
        " border-radius: 8px; padding: 6px; font-weight: 600; }")));
    // The hidden flag of this label is also the card's out-of-date state, which is_outdated reads
    // back.
    outdated_->setVisible(false);
    layout->addWidget(outdated_);

    auto* block = new QFrame(this);
    values_block_ = block;
    block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The dot limits the rule to plain QFrame objects. Without it the border would also be drawn
    // around the labels inside, since QLabel derives from QFrame. The pills are plain frames too,
    // but their own style sheet takes precedence.
    block->setStyleSheet(theme::style(QStringLiteral(
        ".QFrame { background-color: @block_fill; border: 1px solid @block_border;"
        " border-radius: 10px; }")));
    auto* block_layout = new QVBoxLayout(block);
    block_layout->setSpacing(12);

    const QString pill_style = QStringLiteral(".QFrame { background-color: %1; border: 1px solid %2;"
                                              " border-radius: 10px; }")
                                   .arg(QLatin1String(c.chip_background), QLatin1String(c.chip_border));
    // The drop-down button and its arrow are shrunk to nothing, so the combo box looks like the
    // number fields.
    const QString field_style = theme::style(
        QStringLiteral("QDoubleSpinBox, QComboBox { color: @card_value; background: transparent; border: none; }"
                       " QDoubleSpinBox:focus { border: 1px solid @card_field_focus; }"
                       " QComboBox::drop-down { width: 0px; border: none; }"
                       " QComboBox::down-arrow { image: none; width: 0px; height: 0px; }"));
    QFont name_font(QStringLiteral("Segoe UI"), 12);
    name_font.setWeight(QFont::Medium);
    const QFont field_font(QStringLiteral("Segoe UI"), 11);

    // One filter, owned by the card, outlives the loop that installs it.
    auto* display_only = new DisplayOnlyFilter(this);
    for (const QString& parameter : parameters()) {
        auto* row = new QWidget(block);
        // show_t_parameter finds the row by this name. The whole row is named, not the field, so
        // that the label and the pill disappear together.
        if (parameter == QLatin1String("T")) row->setObjectName(prefix + QStringLiteral("_t_container"));
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(10, 5, 10, 5);
        auto* name = new QLabel(lens_labels::parameter_label(parameter), row);
        name_labels_.insert(parameter, name);
        name->setFont(name_font);
        name->setFixedWidth(90);
        name->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; border: none; }")
                                .arg(QLatin1String(c.names)));
        auto* pill = new QFrame(row);
        pill->setObjectName(QStringLiteral("value_pill"));
        pill->setStyleSheet(pill_style);
        auto* pill_layout = new QHBoxLayout(pill);
        pill_layout->setContentsMargins(8, 4, 8, 4);

        QWidget* field = nullptr;
        if (parameter == QLatin1String("Zo")) {
            auto* combo = new QComboBox(pill);
            combo->addItems({QStringLiteral("6mm"), QStringLiteral("5mm")});
            combo->setEditable(false);
            // Keeps the Tab key from stopping on a list that cannot be changed by hand.
            combo->setFocusPolicy(Qt::NoFocus);
            combo->installEventFilter(display_only);
            field = combo;
        } else {
            auto* spin_box = new QDoubleSpinBox(pill);
            // A parameter without an entry would keep Qt's default range of 0 to 99.99.
            for (const SpinSpec& spec : kSpinSpecs) {
                if (parameter == QLatin1String(spec.name)) {
                    spin_box->setRange(spec.minimum, spec.maximum);
                    spin_box->setSingleStep(spec.step);
                }
            }
            spin_box->setDecimals(2);
            spin_box->setButtonSymbols(QAbstractSpinBox::NoButtons);
            spin_box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Read-only stops typing and stepping by the user; setValue from code still works.
            spin_box->setReadOnly(true);
            field = spin_box;
        }
        // For "OS" and Diameter this gives "os_diameter_value".
        field->setObjectName(prefix + QLatin1Char('_') + parameter.toLower() + QStringLiteral("_value"));
        field->setFont(field_font);
        field->setMinimumWidth(90);
        field->setMaximumWidth(140);
        field->setFixedHeight(42);
        field->setStyleSheet(field_style);
        pill_layout->addWidget(field);
        value_fields_.insert(parameter, field);

        row_layout->addWidget(name, 1);
        row_layout->addWidget(pill, 2);
        block_layout->addWidget(row);
        // Hidden from the start; update_values shows the row when a result has a T above 0.
        if (parameter == QLatin1String("T")) row->setVisible(false);
    }
    layout->addWidget(block);

    chip_ = new QLabel(this);
    chip_->setObjectName(prefix + QStringLiteral("_astigmatisme_label"));
    chip_->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    chip_->setAlignment(Qt::AlignCenter);
    // The card is narrow: a long translation wraps instead of being cut.
    chip_->setWordWrap(true);
    style_chip(false);
    chip_->setVisible(false);
    layout->addWidget(chip_);

    warnings_ = new QLabel(this);
    warnings_->setObjectName(prefix + QStringLiteral("_clamping_warning"));
    warnings_->setFont(QFont(QStringLiteral("Segoe UI"), 9));
    warnings_->setAlignment(Qt::AlignCenter);
    warnings_->setWordWrap(true);
    warnings_->setStyleSheet(theme::style(QStringLiteral(
        "QLabel { color: @notice_text; background-color: @notice_fill; border: 1px solid @notice_border;"
        " border-radius: 8px; padding: 8px; margin-top: 8px; font-weight: 500; }")));
    warnings_->setVisible(false);
    layout->addWidget(warnings_);

    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    summary_->setStyleSheet(theme::style(QStringLiteral("QLabel { color: @card_summary; background: transparent; }")));
    layout->addWidget(summary_);

    setVisible(false);
}

// Gives null for "Zo", whose field is a combo box, and for an unknown name. The callers here use
// the result unchecked, so they must pass the name of a number field.
QDoubleSpinBox* ResultCard::spin(const QString& parameter) const
{
    return qobject_cast<QDoubleSpinBox*>(value_fields_.value(parameter));
}

QComboBox* ResultCard::zo_combo() const
{
    return qobject_cast<QComboBox*>(value_fields_.value(QStringLiteral("Zo")));
}

// The box rounds to its two decimals and clamps to its range, so a P of 43.127 is shown as 43.13.
// The parameter must not be "Zo", for which spin returns null.
void ResultCard::set_number(const QString& parameter, const QVariant& value, double step)
{
    QDoubleSpinBox* box = spin(parameter);
    box->setValue(number_or_zero(value));
    box->setSingleStep(step);
    box->setVisible(true);
}

// Turns the value into the text of a list item: "5mm" loses its unit, is read as 5.0 and becomes
// "5mm" again, while a plain "5" finds the same item. Text that is not a number counts as 6.
void ResultCard::set_zo(const QVariant& value)
{
    QString text = value.toString().trimmed();
    if (text.endsWith(QLatin1String("mm"))) text.chop(2);
    const double zo = number_format::parse_decimal(text).value_or(6.0);
    // The tolerance lets 5.0000001 count as whole and give "5mm"; 5.5 would give "5.5mm", which is
    // not in the list, so the next step selects 6mm.
    const QString label = std::fabs(zo - std::round(zo)) < 1e-6
                              ? QString::number(static_cast<long long>(std::llround(zo))) + QStringLiteral("mm")
                              : QString::number(zo, 'f', 1) + QStringLiteral("mm");
    QComboBox* combo = zo_combo();
    int index = combo->findText(label);
    if (index < 0) index = combo->findText(QStringLiteral("6mm"));
    combo->setCurrentIndex(index);
}

void ResultCard::style_chip(bool alert)
{
    chip_->setStyleSheet(alert ? theme::style(QString::fromLatin1(kAlertChipStyle)) : chip_style(colors_of(eye_)));
}

void ResultCard::update_values(const QVariantMap& results, double cyl_int, int axis_int)
{
    update_values(calculation_engine::LensResult::from_map(results), cyl_int, axis_int);
}

void ResultCard::update_values(const calculation_engine::LensResult& results, double cyl_int, int axis_int)
{
    // An empty result changes nothing: the old values, the out-of-date notice and the card's
    // visibility stay as they were.
    if (results.empty()) return;
    set_outdated(false);

    // The map points into results and copies no text, so it must not be kept longer than this
    // call.
    const std::map<QString, const QString*> values = {{"P", &results.P}, {"M", &results.M},
                                                      {"S", &results.S}, {"T", &results.T},
                                                      {"Diameter", &results.Diameter}, {"Zo", &results.Zo}};
    for (const QString& parameter : parameters()) {
        const auto it = values.find(parameter);
        const QString text = it == values.end() ? QString() : *it->second;
        // An empty text becomes "--", which number_or_zero reads as 0; for T that hides the row.
        const QVariant value = text.isEmpty() ? QVariant(QStringLiteral("--")) : QVariant(text);
        if (parameter == QLatin1String("T")) {
            const double t = number_or_zero(value);
            const bool shown = t > 0.0;
            // A T of "1.25" is shown as 1.25 with its row. Otherwise the field goes to 0, so no
            // value of an earlier result is left behind the hidden row.
            spin(parameter)->setValue(shown ? t : 0.0);
            if (shown) spin(parameter)->setSingleStep(0.25);
            show_t_parameter(shown);
        } else if (parameter == QLatin1String("Zo")) {
            set_zo(value);
        } else {
            set_number(parameter, value, parameter == QLatin1String("Diameter") ? 0.2 : 0.25);
        }
    }

    title_->setText(eye_);
    badge_->setText(lens_labels::designation(results, eye_));

    // Kept in members because retranslate writes the chip and the warnings from them, now and
    // after a later change of language.
    cyl_int_ = cyl_int;
    axis_int_ = axis_int;
    notes_ = results.warnings;
    if (cyl_int != 0.0) {
        // The sign does not count and the limit itself is not an alert: -1.25 gets the alert
        // colours, 1.00 and -1.00 the eye's own.
        style_chip(std::fabs(cyl_int) > 1.0);
        chip_->setVisible(true);
    } else {
        chip_->setVisible(false);
    }
    warnings_->setVisible(!notes_.isEmpty());
    // Has to come after the members are stored, as it fills the chip and the warnings made visible
    // above.
    retranslate();

    // Shown at once, even while the calculation keeps the event loop busy,
    // in its final layout (painted once).
    setVisible(true);
    ui_helpers::settle_layouts();
    repaint();
    // Other waiting events run here and their slots may use this card, so it stays last, when the
    // card's state is complete.
    QCoreApplication::processEvents();
}

// Rebuilds the texts from stored values, so no new calculation is needed. A cylinder of -0.75 at
// axis 90 gives the translated heading followed by ": -0.75 @ 90°". The warnings keep the language
// they came in; their heading is translated.
void ResultCard::retranslate()
{
    for (auto it = name_labels_.cbegin(); it != name_labels_.cend(); ++it) it.value()->setText(lens_labels::parameter_label(it.key()));
    if (cyl_int_ != 0.0)
        chip_->setText(core::translate_text(QStringLiteral("Internal Astigmatism")) + QStringLiteral(": ") +
                       number_format::fixed(cyl_int_, 2) + QStringLiteral(" @ ") + QString::number(axis_int_) +
                       QStringLiteral("°"));
    if (!notes_.isEmpty())
        warnings_->setText(core::translate_text(QStringLiteral("⚠️ Valeurs ajustées:")) + QLatin1Char(' ') +
                           notes_.join(QStringLiteral(", ")));
    outdated_->setText(core::translate_text(QStringLiteral("⚠️ Out of date - press Zozorivov again")));
}

void ResultCard::clear_values()
{
    // With these reset, a later retranslate skips the chip and the warnings instead of writing old
    // results back into them.
    cyl_int_ = 0.0;
    axis_int_ = 0;
    notes_.clear();
    spin(QStringLiteral("P"))->setValue(43.0);
    spin(QStringLiteral("S"))->setValue(43.0);
    spin(QStringLiteral("M"))->setValue(0.0);
    spin(QStringLiteral("T"))->setValue(0.0);
    spin(QStringLiteral("Diameter"))->setValue(10.5);
    QComboBox* combo = zo_combo();
    const int index = combo->findText(QStringLiteral("6mm"));
    // The first item is the fallback if "6mm" is ever taken out of the list.
    combo->setCurrentIndex(index >= 0 ? index : 0);
    chip_->clear();
    chip_->setVisible(false);
    warnings_->clear();
    warnings_->setVisible(false);
    badge_->setText(QStringLiteral("VYR Night"));
    summary_->clear();
    set_outdated(false);
    setVisible(false);
}

void ResultCard::set_outdated(bool outdated)
{
    // The text is fetched again when the notice appears, so it is in the current language.
    if (outdated) outdated_->setText(core::translate_text(QStringLiteral("⚠️ Out of date - press Zozorivov again")));
    outdated_->setVisible(outdated);
    // Disabling the block greys out the values, yet they stay readable beside the notice.
    values_block_->setEnabled(!outdated);
}

// Asks for the label's own flag, so the answer also holds while the card itself is hidden;
// isVisible() would then be false.
bool ResultCard::is_outdated() const { return !outdated_->isHidden(); }

void ResultCard::show_t_parameter(bool visible)
{
    // The name must match the one the constructor gives the T row, "os_t_container" for "OS"; if
    // they differ, nothing is found and the row stays as it is.
    if (auto* row = findChild<QWidget*>(eye_.toLower() + QStringLiteral("_t_container"))) row->setVisible(visible);
}
