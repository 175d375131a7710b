#pragma once
// The wearer browser opened from the main window's wearers button.

class VYRNCalculator;

namespace modal_porteur {

// Not in this build yet: tells the user so and returns.
void show_porteurs_modal(VYRNCalculator& window);

}  // namespace modal_porteur
