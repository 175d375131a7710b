/*
 * Sizes field labels, builds a round floating button, shows an image in a label, centres a window
 * and limits focus inside spin boxes. The helpers are independent and share no state. Those that
 * are given an existing widget return at once when it is null.
 */
#include "core/ui_helpers.h"

#include "core/translation_manager.h"
#include "utils/helpers.h"

#include <QAbstractSpinBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <iostream>

namespace ui_helpers {

void fit_field_label(QLabel* label)
{
    if (!label) return;
    label->ensurePolished();
    // Polishing first lets the size hint use the styled font. A hint of 25 gives 40, one of 120
    // gives 80.
    label->setMinimumWidth(std::clamp(label->sizeHint().width(), 40, 80));
}

QPushButton* create_floating_button(const QString& icon_path, const QString& tooltip, std::function<void()> action,
                                    QWidget* parent, QSize size, QSize icon_size)
{
    auto* btn = new QPushButton(parent);
    btn->setIcon(QIcon(helpers::resource_path(icon_path)));
    btn->setIconSize(icon_size);
    btn->setFixedSize(size);
    btn->setToolTip(core::translate_text(tooltip));
    btn->setCursor(Qt::PointingHandCursor);
    btn->setStyleSheet(
        "QPushButton { background-color: #1E4B92; color: white; border-radius: 30px; font-size: 28px; "
        "font-weight: bold; } QPushButton:hover { background-color: #163b75; }");
    // The button's connection owns the action; an empty one makes the click do nothing.
    QObject::connect(btn, &QPushButton::clicked, btn, [action = std::move(action)] {
        if (action) action();
    });
    btn->show();
    return btn;
}

void set_topo_image(QLabel* label, const QString& eye, const QString& image_path)
{
    if (!label) return;
    const QPixmap pix(image_path);
    if (pix.isNull()) {
        std::cout << "Erreur définition image topographie " << eye.toStdString() << ": image illisible "
                  << image_path.toStdString() << std::endl;
        return;
    }
    // Scaled to the label's size at this moment, so the label needs its final size before the
    // call.
    label->setPixmap(pix.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void center_window_on_screen(QWidget* window)
{
    if (!window) return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame includes the title bar, and move() positions that frame.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void disable_spinbox_button_focus(QAbstractSpinBox* spin_box)
{
    if (!spin_box) return;
    // Qt gives the inner line edit this name; it keeps its focus policy so typing still works.
    for (QWidget* child : spin_box->findChildren<QWidget*>())
        if (child != spin_box->findChild<QWidget*>("qt_spinbox_lineedit")) child->setFocusPolicy(Qt::NoFocus);
}

}  // namespace ui_helpers
