#pragma once
// The order flow: sends the main window's current results to the ordering
// service.

class VYRNCalculator;

namespace send_order {

// Not in this build yet: tells the user so and reports that nothing was sent.
bool send_and_export(VYRNCalculator& window);

}  // namespace send_order
