#pragma once
// The main window's Copy: the fitting's lens parameters as plain text on the
// clipboard (see logic/result_text for the layout).

class FittingView;

namespace copy_action {

void execute_copy_action(FittingView& view);

}  // namespace copy_action
