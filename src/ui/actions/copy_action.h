#pragma once
// The main window's Copy: the current lens parameters as plain text on the
// clipboard (see logic/result_text for the layout).

class VYRNCalculator;

namespace copy_action {

void execute_copy_action(VYRNCalculator* calculator_instance);

}  // namespace copy_action
