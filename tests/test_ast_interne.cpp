/*
 * Checks the astigmatism that remains once the cornea's part is subtracted from the refraction's,
 * as vectors on doubled angles. One table of cases runs through the functions for both eyes, which
 * must agree. Further tests cover the form that takes a whole eye's inputs with the flat axis as
 * text, and the wording and visibility of the result. Numbers are compared exactly, so the
 * rounding is part of what is tested.
 */
#include "logic/ast_interne.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using ast_interne::InternalAstigmatism;

namespace {

// The two similar names differ in role: cylindre is the refraction's cylinder going in, cylinder
// the expected result.
struct Case {
    const char* label;
    double cylindre, axis, kflat, ksteep, axis_flat;
    double cylinder;
    int result_axis;
};

// For "refraction at 90", the cornea counts as -1.00 at 180 (42.00 minus 43.00). Doubled, the axes
// 90 and 180 point opposite ways, so subtracting adds the sizes: -1.50 and -1.00 give -2.50 at 90.
// With both at 180 they cancel partly, to -0.50.
const std::vector<Case> kCases = {
    // sin(2π) is a tiny negative number: the angle wraps to 180 itself.
    {"against the rule, flat axis 180", -1.50, 180, 42.00, 43.00, 180, -0.5, 180},
    {"refraction at 90", -1.50, 90, 42.00, 43.00, 180, -2.5, 90},
    {"no refraction cylinder", 0.00, 0, 42.00, 43.00, 90, -1.0, 180},
    {"cornea explains all at 180", -1.00, 180, 42.00, 43.00, 180, -0.0, 0},
    {"cornea explains all at 0", -1.00, 0, 42.00, 43.00, 0, -0.0, 0},
    {"oblique", -1.25, 45, 42.00, 43.00, 135, -2.25, 45},
    {"spherical cornea", -0.75, 10, 43.00, 43.00, 77, -0.75, 10},
    {"plus cylinder is transposed", 1.00, 90, 43.00, 43.00, 0, -1.0, 180},
};

TEST(InternalAstigmatism, PowerVectorDifferenceForBothEyes)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        for (auto calc : {ast_interne::calcul_astigmatisme_interne_od, ast_interne::calcul_astigmatisme_interne_os}) {
            const InternalAstigmatism r = calc(-3.0, c.cylindre, c.axis, c.kflat, c.ksteep, c.axis_flat);
            EXPECT_EQ(r.cylinder, c.cylinder);
            // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(r.cylinder), std::signbit(c.cylinder));
            EXPECT_EQ(r.axis, c.result_axis);
            EXPECT_LE(r.cylinder, 0.0);
            EXPECT_GE(r.axis, 0);
            EXPECT_LE(r.axis, 180);
        }
    }
}

TEST(InternalAstigmatism, SphereIsNotUsed)
{
    const auto a = ast_interne::calcul_astigmatisme_interne_od(0.0, -1.25, 45, 42, 43, 135);
    const auto b = ast_interne::calcul_astigmatisme_interne_od(-8.0, -1.25, 45, 42, 43, 135);
    EXPECT_EQ(a.cylinder, b.cylinder);
    EXPECT_EQ(a.axis, b.axis);
}

calculation_engine::EyeInputs eye(double cyl, int axis, double kf, double ks, const QString& axis_flat)
{
    calculation_engine::EyeInputs in;
    in.sphere = -2.0;
    in.cylinder = cyl;
    in.axis = axis;
    in.k_flat = kf;
    in.k_steep = ks;
    in.axis_flat = axis_flat;
    return in;
}

TEST(InternalAstigmatism, PerEyeFormReadsTheFlatAxisText)
{
    struct FieldCase {
        const char* label;
        calculation_engine::EyeInputs in;
        std::optional<std::pair<double, int>> pair;
    };
    // The flat axis text is trimmed and may use a decimal comma, and an empty one counts as 0.
    // Other text, such as a letter O typed for a zero, gives no result and an error quoting it.
    const std::vector<FieldCase> cases = {
        {"plain", eye(-1.25, 45, 42, 43, "135"), std::make_pair(-2.25, 45)},
        {"blanks and comma", eye(-1.5, 180, 42, 43, " 180,0 "), std::make_pair(-0.5, 180)},
        {"empty is 0", eye(-1.0, 0, 42, 43, ""), std::make_pair(-0.0, 0)},
        {"letter O", eye(-1.25, 45, 42, 43, "1O"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* code : {"OD", "OS"}) {
            QString error;
            const auto r = ast_interne::internal_astigmatism_for_eye(code, c.in, &error);
            // Must be an ASSERT, since the result and the expected pair are both dereferenced
            // next.
            ASSERT_EQ(r.has_value(), c.pair.has_value());
            if (r) {
                EXPECT_EQ(r->cylinder, c.pair->first);
                EXPECT_EQ(r->axis, c.pair->second);
                EXPECT_TRUE(error.isEmpty());
            } else {
                EXPECT_EQ(error, "axe flat non numérique: '1O'");
            }
        }
    }

    auto missing = eye(-1.0, 0, 42, 43, "0");
    // An absent K value gives no result and an error naming the eye and the field. The error
    // pointer may be left out, as the last call does.
    missing.k_steep.reset();
    QString error;
    EXPECT_FALSE(ast_interne::internal_astigmatism_for_eye("OS", missing, &error).has_value());
    EXPECT_EQ(error, "Widget Left Eye (OS)_K steep non trouvé");
    EXPECT_FALSE(ast_interne::internal_astigmatism_for_eye("OD", missing).has_value());
}

TEST(InternalAstigmatism, DisplayTextAndVisibility)
{
    EXPECT_EQ(ast_interne::display_text("Internal Astigmatism", {-0.5, 180}),
              "Internal Astigmatism: -0.50 @ 180°");
    EXPECT_EQ(ast_interne::display_text("Astigmatisme", {-2.25, 45}), "Astigmatisme: -2.25 @ 45°");
    EXPECT_TRUE(ast_interne::is_shown({-0.25, 10}));
    EXPECT_FALSE(ast_interne::is_shown({0.0, 0}));
    // Negative zero, which full cancellation produces, has to be hidden like plain zero.
    EXPECT_FALSE(ast_interne::is_shown({-0.0, 0}));
}

}  // namespace
