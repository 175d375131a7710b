#pragma once
// The order and calculation history page (page 1 of the main window's stack).

class QWidget;

namespace history {

// A new history page. The history itself is not in this build yet: the page
// carries its title and says so.
QWidget* build_history_page();

}  // namespace history
