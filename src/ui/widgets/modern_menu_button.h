#pragma once
// Square button of the main window's sidebar: an icon (an emoji when the
// icon file is missing), a white face that takes the button's colour under
// the pointer, an active look for the page shown, and an optional badge.

#include "ui/theme.h"

#include <QIcon>
#include <QPushButton>
#include <QSize>
#include <QString>

class QLabel;

class ModernMenuButton : public QPushButton {
    Q_OBJECT
public:
    // Icon paths holding a "/" are resolved with helpers::resource_path; a
    // path without "/" is not loaded.
    ModernMenuButton(const QString& icon_normal_path, const QString& icon_active_path, const QString& tooltip,
                     const QString& color = QString(theme::kMenuDefault), const QSize& button_size = QSize(70, 70),
                     const QSize& icon_size = QSize(32, 32), QWidget* parent = nullptr);

    void set_active(bool active = true);
    // The same looks while a dialog opened from the button is open;
    // is_active() is left alone.
    void set_modal_active(bool active = true);
    void setup_badge();
    // 1..9 and 10..99 show the count, above 99 "99+", 0 or less hides it.
    void update_badge(int count);

    bool is_active() const { return is_active_; }
    const QString& base_color() const { return base_color_; }
    const QIcon& normal_icon() const { return icon_normal_; }
    const QIcon& active_icon() const { return icon_active_; }
    QLabel* badge_label() const { return badge_; }

    // The text shown in place of a missing normal icon, chosen from its path.
    static QString fallback_emoji(const QString& icon_normal_path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load_icons(const QString& icon_normal_path, const QString& icon_active_path);
    void apply_normal_style();
    void apply_active_style();
    void place_badge();

    bool is_active_ = false;
    QString base_color_;
    QString darker_color_;
    QIcon icon_normal_;
    QIcon icon_active_;
    QSize icon_size_;
    QLabel* badge_ = nullptr;
};
