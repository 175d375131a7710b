#pragma once
// Small widget helpers shared by the main window and its layout.

#include <QSize>
#include <QString>
#include <functional>

class QAbstractSpinBox;
class QLabel;
class QPixmap;
class QPushButton;
class QWidget;

namespace ui_helpers {

// Round floating button with an icon (found through resource_path).
QPushButton* create_floating_button(const QString& icon_path, const QString& tooltip, std::function<void()> action,
                                    QWidget* parent, QSize size = QSize(60, 60), QSize icon_size = QSize(32, 32));

// Shows the image in the preview label, scaled to the label keeping its
// aspect ratio. An image that does not load changes nothing.
void set_topo_image(QLabel* label, const QString& eye, const QString& image_path);
// The picture fitted inside the label's contents, shape kept.
void show_preview(QLabel* label, const QPixmap& picture);

// A field that the mouse wheel changes only while it has keyboard focus;
// over an unfocused field the wheel scrolls the page instead.
void wheel_only_when_focused(QWidget* field);

// Centres the window's frame on its screen's available geometry.
void center_window_on_screen(QWidget* window);

// A field label of an eye group as wide as its text needs, within 40 to 80
// pixels, so a longer translation is not cut.
void fit_field_label(QLabel* label);

// Arrow buttons take no keyboard focus, so Tab moves from input to input.
void disable_spinbox_button_focus(QAbstractSpinBox* spin_box);

// Lays out now what changed texts and shown widgets have asked for, the
// nested layouts one level per pass: the window then repaints once, rather
// than once per level over the next turns of the event loop.
void settle_layouts();

}  // namespace ui_helpers
