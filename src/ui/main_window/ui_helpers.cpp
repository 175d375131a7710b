/*
 * Adjusts widgets that already exist, and creates one kind of button, so that labels, previews,
 * spin boxes and windows fit and react as the main window needs. No state is shared between the
 * functions: those handed a widget to change return at once when it is null. set_topo_image loads
 * a picture and leaves the scaling to show_preview. The wheel filter and the click connection are
 * tied to the widget they serve and end with it.
 */
#include "ui/main_window/ui_helpers.h"

#include "core/translation_manager.h"
#include "ui/theme.h"
#include "utils/helpers.h"
#include "utils/temporary_files.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QEvent>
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
    // Polishing applies the style sheet's font first; otherwise the size hint could measure the
    // text in another font.
    label->ensurePolished();
    // A hint of 25 gives 40, 62 stays 62, and 130 gives 80. Only the minimum is set, so a layout
    // may still make the label wider.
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
        theme::style("QPushButton { background-color: @brand; color: white; border-radius: 30px; font-size: 28px; "
                     "font-weight: bold; } QPushButton:hover { background-color: @brand_dark; }"));
    // The button is also the connection's context, so the stored action is released with it. The
    // inner test matters because calling an empty std::function throws.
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
    // Checked before the label is touched, so an unreadable file leaves the previous picture in
    // place.
    if (pix.isNull()) {
        std::cout << "Erreur définition image topographie " << eye.toStdString() << ": image illisible "
                  << image_path.toStdString() << std::endl;
        return;
    }
    show_preview(label, pix);
    temporary_files::remove_with(label, image_path, QStringLiteral("picture"));
}

void show_preview(QLabel* label, const QPixmap& picture)
{
    if (!label || picture.isNull()) return;
    label->ensurePolished();
    QSize room = label->contentsRect().size();
    // The contents area leaves out frame and margins; when it is empty, the label's full size is
    // used instead.
    if (room.isEmpty()) room = label->size();
    // With scaled contents on, the label would stretch the pixmap to fill itself and lose the
    // proportions kept below. An 800x600 picture in a 300x300 room becomes 300x225.
    label->setScaledContents(false);
    label->setPixmap(picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

namespace {

// Lets the wheel change a value only once the field has focus; otherwise
// the wheel event goes on to the scrolling page.
class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && !widget->hasFocus()) {
                // Ignored and filtered: the field never sees it, its parents do.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void wheel_only_when_focused(QWidget* field)
{
    if (!field) return;
    // The default wheel focus would give the field focus under the pointer first.
    field->setFocusPolicy(Qt::StrongFocus);
    // The field owns its guard, so the filter is deleted along with it.
    field->installEventFilter(new WheelGuard(field));
}

void center_window_on_screen(QWidget* window)
{
    if (!window) return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame includes the title bar, and move() places the frame's corner, so both use the same
    // rectangle.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void disable_spinbox_button_focus(QAbstractSpinBox* spin_box)
{
    if (!spin_box) return;
    for (QWidget* child : spin_box->findChildren<QWidget*>())
        if (child != spin_box->findChild<QWidget*>("qt_spinbox_lineedit")) child->setFocusPolicy(Qt::NoFocus);
}

void settle_layouts()
{
    // A null receiver covers all widgets, but only their layout requests are delivered. Nesting
    // deeper than eight levels is left to the event loop.
    for (int level = 0; level < 8; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace ui_helpers
