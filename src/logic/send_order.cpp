#include "logic/send_order.h"

#include "core/calculator.h"
#include "ui/unavailable_feature.h"

namespace send_order {

bool send_and_export(VYRNCalculator& window)
{
    unavailable_feature::tell(&window, "Send Order");
    return false;
}

}  // namespace send_order
