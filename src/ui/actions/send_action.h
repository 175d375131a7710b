#pragma once
// The main window's Send: records the fitting's lenses as one "saved"
// history entry, then runs the order flow on it; the entry becomes "sent"
// when the service accepts the order and the window is cleared.

class FittingView;

namespace send_action {

void execute_send_action(FittingView& view);

}  // namespace send_action
