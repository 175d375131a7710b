#pragma once
// The main window's Send: records the current results as one "saved" history
// entry, then runs the order flow on it; the entry becomes "sent" when the
// service accepts the order and the window is cleared.

class VYRNCalculator;

namespace send_action {

void execute_send_action(VYRNCalculator* calculator_instance);

}  // namespace send_action
