#pragma once
// What the main window does on its window events: drags and drops of
// topography exports, resizes, the close and the function keys F1 to F12.

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QObject;
class QResizeEvent;
class VYRNCalculator;

namespace event_handlers {

// Accepts drags that carry URLs.
void handle_drag_enter_event(QDragEnterEvent* event, VYRNCalculator& window);
// Imports the first dropped file: XREF.dat, Menicon ".xml", ".tms" or ".mxf".
void handle_drop_event(QDropEvent* event, VYRNCalculator& window);
void handle_resize_event(QResizeEvent* event, VYRNCalculator& window);
// Releases the classic result page's widgets and accepts the close.
void handle_close_event(QCloseEvent* event, VYRNCalculator& window);
// True when the event was a function key press, which is then consumed.
bool handle_event_filter(QObject* watched, QEvent* event, VYRNCalculator& window);

}  // namespace event_handlers
