#pragma once
// Internal (lenticular) astigmatism: the part of the refractive cylinder the
// cornea does not explain, by power vectors (J0, J45): refraction minus
// cornea, turned back into a minus cylinder and an axis.

#include "core/calculation_engine.h"

#include <QString>
#include <optional>

namespace ast_interne {

struct InternalAstigmatism {
    double cylinder = 0.0;  // dioptres, 0 or negative, two decimals
    int axis = 0;           // whole degrees, 0 to 180
};

// `sphere` is taken and not used; `cylindre` keeps its sign; axes in degrees.
InternalAstigmatism calcul_astigmatisme_interne_od(double sphere, double cylindre, double axis, double kflat,
                                                   double ksteep, double axis_flat);
InternalAstigmatism calcul_astigmatisme_interne_os(double sphere, double cylindre, double axis, double kflat,
                                                   double ksteep, double axis_flat);

// The pair of one eye ("OD" or "OS") from its input fields, the flat-axis
// text read with a comma as a point (empty = 0). Nothing when it cannot be
// computed (a missing field or a flat axis that is not a number); then
// `error`, when given, receives the reason.
std::optional<InternalAstigmatism> internal_astigmatism_for_eye(const QString& eye,
                                                                const calculation_engine::EyeInputs& inputs,
                                                                QString* error = nullptr);

// Whether a pair is shown at all: a cylinder of 0 (or -0) is not.
bool is_shown(const InternalAstigmatism& pair);

// "<label>: -0.50 @ 180°" with the already translated label.
QString display_text(const QString& translated_label, const InternalAstigmatism& pair);

}  // namespace ast_interne
