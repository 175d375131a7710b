/*
 * Builds the ready-styled parts of a history view: free functions that return frames, a turning
 * arc and a card for one entry. The frames come without a parent, so the caller has to place them
 * in a layout or own them itself; controls inside a frame belong to that frame. Style texts
 * holding @names go through theme::style before they reach a widget, while plain ones are set
 * directly. The arc runs on its own timer, which moves the angle and asks for a repaint. The card
 * loads its translations first, then builds its labels and buttons from the entry map and leaves
 * the buttons unconnected.
 */
#include "ui/history/history.h"

#include "ui/theme.h"
#include "utils/helpers.h"

#include <QCheckBox>
#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QVBoxLayout>

namespace history {
namespace {

using helpers::u8;

// Inserted as %1 into the style sheets below. The name with a space is in single quotes, as a
// style sheet needs.
const char* const kFontStack = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif";

// The effect belongs to the widget. A widget holds one graphics effect at a time, so a second call
// would replace and delete the first shadow.
void add_shadow(QWidget* widget, qreal blur, int alpha)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, 2);
    shadow->setColor(theme::colour(theme::kShadow, alpha));
    widget->setGraphicsEffect(shadow);
}

// The style is passed through theme::style here, so callers may write @names in it and must not
// resolve them first.
QLabel* styled_label(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(theme::style(style));
    return label;
}

}  // namespace

QFrame* create_statistics_header()
{
    auto* frame = new QFrame;
    frame->setStyleSheet(QString("QFrame { background: white; border-radius: 12px; font-family: %1; }").arg(kFontStack));
    add_shadow(frame, 16, 18);
    auto* row = new QHBoxLayout(frame);
    row->addWidget(styled_label(u8("📈"), "font-size: 26px;", frame));
    row->addSpacing(8);
    row->addWidget(styled_label("Statistics Overview", "font-size: 21px; font-weight: 700; color: @brand;", frame));
    row->addStretch();
    return frame;
}

// The value is shown through QVariant::toString(), so an invalid value, or one with no text form,
// leaves the number blank. Pass color as a literal colour: the border text does not go through
// theme::style, so an @name would stay unresolved there.
QFrame* create_stat_card(const QString& label, const QVariant& value, const QString& color)
{
    auto* frame = new QFrame;
    // The border is the card colour with a "22" alpha suffix; appended, not
    // formatted, since "%122" would read as placeholder 12.
    const QString border = color + QStringLiteral("22");
    // QLabel derives from QFrame, so the QFrame rule would also draw its border round both labels;
    // the QLabel rule takes it off again.
    frame->setStyleSheet(QString("QFrame { background: white; border-radius: 10px; border: 2px solid %1; "
                                 "font-family: %2; } QLabel { border: none; }")
                             .arg(border, kFontStack));
    add_shadow(frame, 12, 12);
    auto* column = new QVBoxLayout(frame);
    column->addStretch();
    auto* name = styled_label(label, QString("font-size: 15px; font-weight: 600; color: %1;").arg(color), frame);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    column->addSpacing(6);
    auto* number = styled_label(value.toString(), "font-size: 28px; font-weight: 700; color: @panel_heading;", frame);
    number->setAlignment(Qt::AlignCenter);
    column->addWidget(number);
    column->addStretch();
    return frame;
}

// The returned edit is owned by the frame and is valid as long as the frame is. The width applies
// to the edit alone; the frame comes out wider by the icon, the spacing and the margins.
std::pair<QFrame*, QLineEdit*> create_modern_search_bar(const QString& placeholder, int width)
{
    auto* frame = new QFrame;
    frame->setStyleSheet(
        theme::style(QString("QFrame { background: white; border-radius: 8px; border: 2px solid @panel_border; "
                             "font-family: %1; }")
                         .arg(kFontStack)));
    auto* row = new QHBoxLayout(frame);
    // "border: none" is needed because the frame's QFrame rule matches this label too.
    row->addWidget(styled_label(u8("🔍"), "font-size: 18px; color: @history_muted_text; border: none;", frame));
    auto* edit = new QLineEdit(frame);
    edit->setPlaceholderText(placeholder);
    edit->setFixedWidth(width);
    edit->setStyleSheet("QLineEdit { border: none; background: transparent; font-size: 15px; }");
    row->addWidget(edit);
    return {frame, edit};
}

std::pair<QFrame*, QCheckBox*> create_toggle_switch(const QString& label, bool checked)
{
    auto* frame = new QFrame;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    auto* box = new QCheckBox(label, frame);
    // The radius of 11 is half the indicator's height of 22, which gives it round ends. The
    // checked state changes the colours and keeps the size, so nothing moves when it is toggled.
    box->setStyleSheet(theme::style(
        QString("QCheckBox { font-size: 15px; font-weight: 600; color: @panel_label; font-family: %1; }"
                "QCheckBox::indicator { width: 38px; height: 22px; border-radius: 11px; "
                "background: @panel_border; border: 2px solid @panel_control; }"
                "QCheckBox::indicator:checked { background: @brand; border: 2px solid @brand; }")
            .arg(kFontStack)));
    // Set before the box is returned, so the initial state reaches no slot the caller connects
    // afterwards.
    box->setChecked(checked);
    row->addWidget(box);
    return {frame, box};
}

QFrame* create_empty_state(const QString& message, const QString& icon)
{
    auto* frame = new QFrame;
    frame->setStyleSheet(QString("QFrame { font-family: %1; }").arg(kFontStack));
    auto* column = new QVBoxLayout(frame);
    column->setAlignment(Qt::AlignCenter);
    auto* picture = styled_label(icon, "font-size: 48px; color: @panel_control;", frame);
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    auto* text = styled_label(message, "font-size: 18px; font-weight: 600; color: @history_muted_text;", frame);
    text->setAlignment(Qt::AlignCenter);
    text->setContentsMargins(16, 16, 16, 16);
    column->addWidget(text);
    return frame;
}

// ---------------------------------------------------------------------------

LoadingAnimation::LoadingAnimation(int diameter, const QString& color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(color)
{
    // This is a minimum, not a fixed size: a layout may make the widget larger, and the arc then
    // keeps its diameter and stays centred.
    setMinimumSize(diameter, diameter);
    // A child timer: it stops with the widget.
    timer_ = new QTimer(this);
    // With 6 degrees a step, a full turn takes 60 steps, or about 960 ms.
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, &LoadingAnimation::advance);
    timer_->start();
}

// A diameter of 48 gives a radius of 48 / 2 - 6 = 18, so in a 48 by 48 widget the square is (6, 6)
// with sides of 36. A diameter of 12 leaves a radius of 0, so useful values lie above that.
QRect LoadingAnimation::arc_rect() const
{
    const int r = radius();
    return QRect(width() / 2 - r, height() / 2 - r, 2 * r, 2 * r);
}

// At 354 the next step gives 360 % 360 = 0, so the angle stays in 0 to 359. update() only
// schedules the repaint; paintEvent() then reads the new angle.
void LoadingAnimation::advance()
{
    angle_ = (angle_ + 6) % 360;
    update();
}

void LoadingAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so 2.5 pixels of its width fall outside arc_rect(); the 6
    // pixels taken off in radius() leave room for them.
    painter.setPen(QPen(QColor(color_), 5));
    // Qt counts arc angles counter-clockwise from three o'clock, in 1/16 degree.
    painter.drawArc(arc_rect(), angle_ * 16, 120 * 16);
}

// ---------------------------------------------------------------------------

ModernHistoryCard::ModernHistoryCard(const QVariantMap& entry, QWidget* parent) : QFrame(parent)
{
    // This has to come before the first text() call below. For a language other than "en" or "zh"
    // the table stays empty, and text() then returns its keys unchanged.
    const QString language = translations::load_language();
    if (language == "en" || language == "zh") table_ = translations::get_translations(language);

    setObjectName("modern_history_card");
    // The object name keeps the background and border on the card itself; a bare QFrame rule would
    // also match the labels. The font rule is meant to reach the children, and data_ overrides it
    // with its monospace stack.
    setStyleSheet(theme::style(QString("QFrame#modern_history_card { background: white; border-radius: 14px; "
                                       "border: 1.5px solid @panel_border; } QWidget { font-family: %1; }")
                                   .arg(kFontStack)));
    add_shadow(this, 10, 14);

    auto* outer = new QHBoxLayout(this);

    // The strip has a fixed width, and the stretch above and below keeps the dot at mid-height
    // however tall the card grows.
    auto* timeline = new QWidget(this);
    timeline->setFixedWidth(56);
    auto* strip = new QVBoxLayout(timeline);
    strip->setContentsMargins(0, 14, 0, 14);
    strip->addStretch();
    auto* dot = styled_label(u8("●"), "font-size: 22px; color: @brand;", timeline);
    dot->setAlignment(Qt::AlignCenter);
    strip->addWidget(dot);
    strip->addStretch();
    outer->addWidget(timeline);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 8, 14, 8);
    column->setSpacing(7);
    outer->addWidget(content, 1);

    const QString statut = entry.value("statut").toString();

    auto* header = new QHBoxLayout;
    // The fallback name is used when the key is missing. A key that is present with an empty value
    // shows the icon alone.
    name_ = styled_label(u8("👤 ") + entry.value("name", QStringLiteral("Unknown")).toString(),
                         "font-size: 15px; font-weight: 700; color: @brand;", content);
    header->addWidget(name_);
    header->addSpacing(8);
    date_ = styled_label(u8("📅 ") + entry.value("date").toString(),
                         "font-size: 13px; font-weight: 500; color: @panel_label;", content);
    header->addWidget(date_);
    header->addStretch();
    // A status other than "sent", a missing one included, gets the Saved badge. The send button
    // further down is stricter and wants exactly "saved".
    status_ = styled_label(text(statut == "sent" ? u8("📤 Sent") : u8("✅ Saved")),
                           "background: @panel_shade; color: @brand; border-radius: 10px; font-size: 13px; "
                           "font-weight: 600;",
                           content);
    header->addWidget(status_);
    column->addLayout(header);

    data_ = styled_label(
        entry.value("data").toString(),
        "font-size: 13px; color: @panel_label; background: @history_field_fill; border-radius: 8px; "
        "font-family: 'SF Mono', 'Monaco', 'Courier New', monospace;",
        content);
    column->addWidget(data_);

    auto* buttons = new QHBoxLayout;
    // The emoji is part of the translation key, so changing it here means changing the key in the
    // tables as well.
    pdf_ = new StyledButton(text(u8("📄 PDF")), "info", content);
    buttons->addWidget(pdf_);
    delete_ = new StyledButton(text(u8("🗑 Delete")), "danger", content);
    buttons->addWidget(delete_);
    // For other entries send_ stays null, so code that connects the button has to test
    // send_button() first.
    if (statut == "saved") {
        send_ = new StyledButton(text(u8("📤 Send Order")), "success", content);
        buttons->addWidget(send_);
    }
    buttons->addStretch();
    column->addLayout(buttons);
}

// An untranslated key is its own fallback, so a gap in the table shows the key's text and not an
// empty label.
QString ModernHistoryCard::text(const QString& key) const { return table_.value(key, key); }

}  // namespace history
