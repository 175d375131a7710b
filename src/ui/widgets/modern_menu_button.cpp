/*
 * Draws a menu button whose looks are style sheets built from one base colour and a darker shade
 * of it. The constructor loads both icons, or falls back to an emoji, and applies the normal look;
 * set_active and set_modal_active then switch looks and icons. The count badge is a child label
 * outside any layout, created on first use and placed by hand in the top right corner, again after
 * a resize.
 */
#include "ui/widgets/modern_menu_button.h"

#include "ui/theme.h"
#include "utils/helpers.h"
#include "utils/progress_lines.h"

#include <QColor>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

#include <exception>
#include <iostream>

namespace {

using progress_lines::say;

QFont emoji_font()
{
    return QFont(QStringLiteral("Segoe UI Emoji"), 22);
}

// Loads one icon; an icon whose file is missing or unreadable stays null.
QIcon load_icon(const QString& path, const QString& loaded_message, const QString& missing_message)
{
    // Such a path gives a null icon without a message, unlike a file that is not found.
    if (path.isEmpty() || !path.contains(QLatin1Char('/'))) return QIcon();
    const QString resolved = helpers::resource_path(path);
    if (!QFileInfo::exists(resolved)) {
        say(missing_message + resolved);
        return QIcon();
    }
    QPixmap pixmap;
    pixmap.load(resolved);
    say(loaded_message + path);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace

// darker(120) divides the brightness by 1.2, so an HSV value of 240 becomes 200; name() keeps the
// shade as #rrggbb text for the style sheets. icon_size_ is set before the body runs because
// load_icons reads it.
ModernMenuButton::ModernMenuButton(const QString& icon_normal_path, const QString& icon_active_path,
                                   const QString& tooltip, const QString& color, const QSize& button_size,
                                   const QSize& icon_size, QWidget* parent)
    : QPushButton(parent),
      base_color_(color),
      darker_color_(QColor(color).darker(120).name()),
      icon_size_(icon_size)
{
    setFixedSize(button_size);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    load_icons(icon_normal_path, icon_active_path);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(20);
    shadow->setColor(theme::colour(theme::kShadow, 80));
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);

    apply_normal_style();
}

// The tests run in order on the whole lower-case path, and the first match wins: a path with both
// "history" and "chat" gives the clipboard. Keep the one-letter test near the end, since it
// matches many paths.
QString ModernMenuButton::fallback_emoji(const QString& icon_normal_path)
{
    const QString path = icon_normal_path.toLower();
    const auto has = [&](const char* part) { return path.contains(QLatin1String(part)); };
    if (has("home")) return QStringLiteral("🏠");
    if (has("history") || has("clipboard")) return QStringLiteral("📋");
    if (has("folder")) return QStringLiteral("📂");
    if (has("chart")) return QString();
    if (has("settings") || has("user")) return QStringLiteral("🔐");
    if (has("chat") || has("message")) return QStringLiteral("💬");
    if (has("exit") || has("x")) return QStringLiteral("❌");
    return QStringLiteral("⚙️");
}

void ModernMenuButton::load_icons(const QString& icon_normal_path, const QString& icon_active_path)
{
    try {
        icon_normal_ = load_icon(icon_normal_path, QStringLiteral("✅ Icône normale chargée: "),
                                 QStringLiteral("❌ Icône normale non trouvée: "));
        icon_active_ = load_icon(icon_active_path, QStringLiteral("✅ Icône active chargée: "),
                                 QStringLiteral("❌ Icône active non trouvée: "));
        // The normal icon alone decides between picture and emoji; a missing active icon is
        // allowed, because the methods that switch icons test for null first.
        if (!icon_normal_.isNull()) {
            setIcon(icon_normal_);
            setIconSize(icon_size_);
            setText(QString());
        } else {
            setText(fallback_emoji(icon_normal_path));
            setFont(emoji_font());
        }
    } catch (const std::exception& error) {
        say(QStringLiteral("❌ Erreur chargement icônes: ") + QString::fromUtf8(error.what()));
        setText(QStringLiteral("⚙️"));
        setFont(emoji_font());
    }
}

void ModernMenuButton::apply_normal_style()
{
    // %1 is the base colour and %2 the darker one; the pressed face swaps them, which turns the
    // gradient upside down. The colours are filled in before theme::style gets the text with its @
    // names.
    setStyleSheet(theme::style(
        QStringLiteral(
            "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @surface, stop:1 @surface_soft);"
            " border: none; border-radius: 20px; font-size: 22px; color: @text_muted; font-weight: 500;"
            " padding: 5px; }"
            " QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
            " color: white; font-size: 24px; }"
            " QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %1);"
            " color: white; }")
            .arg(base_color_, darker_color_)));
}

void ModernMenuButton::apply_active_style()
{
    setStyleSheet(QStringLiteral(
                      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
                      " border: none; border-radius: 20px; font-size: 24px; color: white; font-weight: 600;"
                      " padding: 5px; }"
                      " QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %1);"
                      " color: white; }"
                      " QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
                      " color: white; }")
                      .arg(base_color_, darker_color_));
}

void ModernMenuButton::set_active(bool active)
{
    is_active_ = active;
    // Both icons are needed for a swap, so a button showing an emoji keeps it and changes its
    // style alone.
    if (!icon_normal_.isNull() && !icon_active_.isNull()) setIcon(active ? icon_active_ : icon_normal_);
    if (active)
        apply_active_style();
    else
        apply_normal_style();
}

void ModernMenuButton::set_modal_active(bool active)
{
    if (active) {
        apply_active_style();
        if (!icon_active_.isNull()) setIcon(icon_active_);
    } else {
        apply_normal_style();
        if (!icon_normal_.isNull()) setIcon(icon_normal_);
    }
}

void ModernMenuButton::setup_badge()
{
    // Later calls keep the same label, so update_badge can call this without checking.
    if (badge_) return;
    badge_ = new QLabel(this);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setFixedSize(20, 20);
    badge_->setVisible(false);
}

void ModernMenuButton::update_badge(int count)
{
    setup_badge();
    if (count <= 0) {
        badge_->setVisible(false);
        return;
    }
    // The width follows the text: 7 gets 20 px, 42 gets 23 and 150 becomes "99+" in 26. The height
    // stays 20, so the 10 px radius keeps the ends round.
    int width = 20;
    int font_px = 11;
    QString text = QString::number(count);
    if (count > 99) {
        text = QStringLiteral("99+");
        width = 26;
        font_px = 10;
    } else if (count > 9) {
        width = 23;
        font_px = 10;
    }
    badge_->setText(text);
    badge_->setFixedSize(width, 20);
    badge_->setStyleSheet(
        theme::style(QStringLiteral("QLabel { background-color: @badge; color: white; font-weight: bold;"
                                    " border-radius: 10px; font-size: %1px; }")
                         .arg(font_px)));
    // Must follow setFixedSize, as the position depends on the badge's width: on a 70 px button a
    // 23 px badge starts at 70 - 23 - 2 = 45.
    place_badge();
    badge_->setVisible(true);
    badge_->raise();
}

void ModernMenuButton::place_badge()
{
    badge_->move(width() - badge_->width() - 2, 2);
}

void ModernMenuButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    // isHidden() tells whether the badge itself was hidden; isVisible() would also be false while
    // the window is not shown yet, and the badge would stay in its old place.
    if (badge_ && !badge_->isHidden()) place_badge();
}
