/*
 * Derives an eye's internal astigmatism by taking the corneal cylinder, built from the two K
 * values and the flat axis, away from the refraction cylinder. Both become J0/J45 components,
 * which can be subtracted directly, and the difference is turned back into a cylinder and an axis.
 * internal_astigmatism_for_eye checks the inputs before calculating; is_shown and display_text
 * then work on its rounded result.
 */
#include "logic/ast_interne.h"

#include "utils/number_format.h"

#include <cmath>

namespace ast_interne {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

InternalAstigmatism compute(double cylindre, double axis, double kflat, double ksteep, double axis_flat)
{
    // Axes are in degrees and doubled because a cylinder repeats every 180°: 0 and 180 must give
    // the same components.
    const double a = 2 * axis * kDegToRad;
    const double j0t = -(cylindre / 2) * std::cos(a);
    const double j45t = -(cylindre / 2) * std::sin(a);

    // Negative when the steep K is the larger, which makes the corneal cylinder a minus cylinder
    // on the flat axis.
    const double c = kflat - ksteep;
    const double b = 2 * axis_flat * kDegToRad;
    const double j0c = -(c / 2) * std::cos(b);
    const double j45c = -(c / 2) * std::sin(b);

    const double j0 = j0t - j0c;
    const double j45 = j45t - j45c;
    // Never positive. Example: cylinder -2 at 90 with K 43/44 and flat axis 90 gives j0 = -1 -
    // (-0.5) = -0.5 and j45 near 0, hence -1 at 90.
    const double cyl = -2 * std::hypot(j0, j45);

    double angle = 0.0;
    // A zero cylinder has no direction, so its axis stays 0.
    if (cyl != 0.0) {
        // Halving undoes the doubling and leaves -90 to 90; negative angles move up by half a
        // turn, -30 becoming 150.
        angle = std::fmod(std::atan2(j45, j0) * kRadToDeg / 2, 180.0);
        // A tiny negative angle becomes 180 itself, and rounds as such.
        if (angle < 0) angle += 180.0;
    }
    InternalAstigmatism out;
    out.cylinder = number_format::round_to_decimals(cyl, 2);
    out.axis = static_cast<int>(number_format::round_half_even(angle));
    return out;
}

}  // namespace

// The unnamed first argument receives the sphere, which plays no part in the result.
InternalAstigmatism calcul_astigmatisme_interne_od(double, double cylindre, double axis, double kflat, double ksteep,
                                                   double axis_flat)
{
    return compute(cylindre, axis, kflat, ksteep, axis_flat);
}

InternalAstigmatism calcul_astigmatisme_interne_os(double, double cylindre, double axis, double kflat, double ksteep,
                                                   double axis_flat)
{
    return compute(cylindre, axis, kflat, ksteep, axis_flat);
}

std::optional<InternalAstigmatism> internal_astigmatism_for_eye(const QString& eye,
                                                                const calculation_engine::EyeInputs& in,
                                                                QString* error)
{
    auto fail = [&](const QString& reason) -> std::optional<InternalAstigmatism> {
        if (error) *error = reason;
        return std::nullopt;
    };
    const QString prefix = calculation_engine::eye_title(eye);
    // Table order decides which missing field is reported, since the loop stops at the first. The
    // sphere is required too, although it does not affect the result.
    const std::pair<bool, const QString*> fields[] = {
        {in.sphere.has_value(), &calculation_engine::field::sphere},
        {in.cylinder.has_value(), &calculation_engine::field::cylinder},
        {in.axis.has_value(), &calculation_engine::field::axis},
        {in.k_flat.has_value(), &calculation_engine::field::k_flat},
        {in.k_steep.has_value(), &calculation_engine::field::k_steep},
        {in.axis_flat.has_value(), &calculation_engine::field::axis_flat},
    };
    for (const auto& [present, name] : fields)
        if (!present) return fail(QStringLiteral("Widget ") + prefix + QLatin1Char('_') + *name + QStringLiteral(" non trouvé"));

    // The flat axis arrives as text, unlike the other inputs; dereferencing it relies on the
    // presence check above.
    const auto axis_flat = number_format::parse_field_text(*in.axis_flat);
    if (!axis_flat)
        return fail(QStringLiteral("axe flat non numérique: '") + in.axis_flat->trimmed() + QLatin1Char('\''));

    // Anything other than exactly "OD" takes the os function.
    const bool right = eye == QLatin1String("OD");
    const auto calc = right ? calcul_astigmatisme_interne_od : calcul_astigmatisme_interne_os;
    return calc(*in.sphere, *in.cylinder, *in.axis, *in.k_flat, *in.k_steep, *axis_flat);
}

bool is_shown(const InternalAstigmatism& pair)
{
    // Tests the cylinder already rounded to two decimals, so a computed -0.004 counts as zero.
    return pair.cylinder != 0.0;
}

QString display_text(const QString& translated_label, const InternalAstigmatism& pair)
{
    return translated_label + QStringLiteral(": ") + number_format::fixed(pair.cylinder, 2) + QStringLiteral(" @ ")
           + QString::number(pair.axis) + QStringLiteral("°");
}

}  // namespace ast_interne
