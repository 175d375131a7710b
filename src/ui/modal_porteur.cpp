#include "ui/modal_porteur.h"

#include "core/calculator.h"
#include "ui/unavailable_feature.h"

namespace modal_porteur {

void show_porteurs_modal(VYRNCalculator& window)
{
    unavailable_feature::tell(&window, QString::fromUtf8("👁️ Patients and Lenses"));
}

}  // namespace modal_porteur
