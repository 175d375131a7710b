/*
 * Checks the eccentricity and steep/flat calculations against synthetic data whose answers can be
 * worked out by hand. Conics are built from an apex radius and a shape factor p, then fitted as
 * plain points, as opposite meridians of a polar grid, or as a cut through an interpolated
 * surface. Keratometry rings are constant except for a few altered samples, which fixes the
 * expected indices. The last test pins rows of the device table and the results of the correction
 * functions. Every test builds its own inputs, so they can run in any order.
 */
#include "data_cleaning_module/eccentricity.h"
#include "data_cleaning_module/parametres.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace eccentricity;

namespace {

// Parallel arrays: x[i] is the distance from the axis and y[i] the depth of the same point, so
// both must be filled together.
struct ConicProfile {
    std::vector<double> x, y;
};

// Points on x^2 = 2 R y - p y^2, y from 0.05 to 1.5 mm.
ConicProfile conic_points(double R, double p)
{
    ConicProfile c;
    // The root needs 2R > p * y. The tightest case used here, R = 7.8, p = 1.44, y = 1.5, still
    // leaves 23.4 - 3.24 = 20.16.
    for (int i = 1; i <= 30; ++i) {
        const double y = 0.05 * i;
        c.y.push_back(y);
        c.x.push_back(std::sqrt(2 * R * y - p * y * y));
    }
    return c;
}

}  // namespace

TEST(ConicFit, RecoversTheShapeOfTheConic)
{
    // Up to p = 1 the expected value is sqrt(1 - p), so 0.75 gives 0.5. Above 1 the ratio is
    // inverted and the sign turns negative: 1.44 gives about -0.553.
    struct Case {
        double p;
        double expected;
    } cases[] = {
        {0.75, 0.5},                 // prolate
        {0.36, 0.8},                 // prolate, flatter
        {1.0, 0.0},                  // sphere: a = b
        {1.44, -std::sqrt(1 - 1 / 1.44)},  // oblate: a > b, negative
    };
    for (const auto& c : cases) {
        const auto pts = conic_points(7.8, c.p);
        const ConicFit fit = conic_fit(pts.x, pts.y);
        EXPECT_NEAR(fit.e, c.expected, 1e-6) << "p = " << c.p;
        // Completing the square in the conic gives b = R / p and a = R / sqrt(p); for p = 0.36
        // that is about 21.67 and 13.
        EXPECT_NEAR(fit.b, 7.8 / c.p, 1e-6) << "semi-axis along the axis, p = " << c.p;
        EXPECT_NEAR(fit.a, 7.8 / std::sqrt(c.p), 1e-6) << "semi-axis across, p = " << c.p;
    }
}

TEST(ConicFit, NoPointsOrOneGivesNaN)
{
    // The qualified name is required: after the using directive, a bare "eccentricity" could mean
    // the namespace or the function.
    EXPECT_TRUE(std::isnan(eccentricity::eccentricity({}, {})));
    EXPECT_TRUE(std::isnan(eccentricity::eccentricity({1.0}, {0.1})));
}

TEST(SteepFlat, FlatIndexIsAQuarterTurnFromSteep)
{
    // The flat index is (steep + 64) % 128, so 100 becomes 164 and wraps to 36.
    struct Case {
        int steep;
        int flat;
    } cases[] = {{10, 74}, {100, 36}, {64, 0}, {0, 64}};
    for (const auto& c : cases) {
        std::vector<double> ring(256, 43.0);
        ring[c.steep] = 45.0;
        ring[c.steep + 128] = 45.0;
        // Only one side of this meridian is lowered, so k_min shows that opposite samples are
        // averaged: (42 + 43) / 2 = 42.5. An offset of 40 keeps the minimum away from the flat
        // index, which must not follow it.
        ring[(c.steep + 40) % 128] = 42.0;  // the minimum
        const SteepFlat sf = calcSteepFlat(ring, QStringLiteral("D"));
        EXPECT_EQ(sf.i_steep, c.steep);
        EXPECT_EQ(sf.i_flat, c.flat);
        EXPECT_EQ(sf.i_min, (c.steep + 40) % 128);
        EXPECT_DOUBLE_EQ(sf.k_steep, 45.0);
        EXPECT_DOUBLE_EQ(sf.k_min, (42.0 + 43.0) / 2);
        // 128 angles from 0 to 180 inclusive.
        EXPECT_NEAR(sf.a_steep, c.steep * 180.0 / 127.0, 1e-9);
    }
}

TEST(SteepFlat, MillimetresTurnTheValuesIntoRadii)
{
    std::vector<double> ring(8, 40.0);
    // With 8 samples, opposite points are 4 apart. Without the "D" argument results are 337.5 /
    // value, so 45 becomes 7.5 and the steep radius is the smaller one.
    ring[1] = ring[5] = 45.0;
    const SteepFlat sf = calcSteepFlat(ring);
    EXPECT_DOUBLE_EQ(sf.k_steep, 7.5);
    EXPECT_DOUBLE_EQ(sf.k_flat, 337.5 / 40.0);
    EXPECT_LT(sf.k_steep, sf.k_flat);
}

TEST(SteepFlat, OddOrEmptyRingIsRefused)
{
    EXPECT_THROW(calcSteepFlat(std::vector<double>(255, 43.0)), std::invalid_argument);
    // Zero is an even size, so a parity check alone would let the empty ring through.
    EXPECT_THROW(calcSteepFlat({}), std::invalid_argument);
    EXPECT_THROW(calcSteepFlatCouronne(std::vector<double>(7, 43.0)), std::invalid_argument);
}

TEST(SteepFlat, WholeRingFoldsTheSteepIndexIntoTheFirstHalf)
{
    std::vector<double> ring(256, 43.0);
    ring[200] = 46.0;  // folded to 72, whose sample is read
    ring[72] = 44.0;
    const SteepFlat sf = calcSteepFlatCouronne(ring, QStringLiteral("D"));
    EXPECT_EQ(sf.i_steep, 72);
    // A quarter turn from 72 is 136, which folds to 8.
    EXPECT_EQ(sf.i_flat, 8);
    EXPECT_DOUBLE_EQ(sf.k_steep, 44.0);
}

TEST(MeridianPair, PairsAMeridianWithItsOpposite)
{
    // Meridians 200 and 72 carry a p = 0.75 conic (e = 0.5), every other one
    // a sphere; a wrong pairing gives 0.
    const int R = 24, M = 256;
    Eigen::MatrixXd rad(R, M), hit(R, M);
    for (int r = 0; r < R; ++r)
        for (int m = 0; m < M; ++m) {
            const double radius = 0.2 * r;
            const double p = (m == 200 || m == 72) ? 0.75 : 1.0;
            rad(r, m) = radius;
            // Depth of the conic at this radius, the smaller root of p * y^2 - 2 * R * y + r^2 =
            // 0. It is 0 at ring 0, the apex.
            hit(r, m) = (7.8 - std::sqrt(7.8 * 7.8 - p * radius * radius)) / p;
        }
    EXPECT_NEAR(calcEccentricityFromRadHit(rad, hit, 200, 24), 0.5, 1e-6);
    EXPECT_NEAR(calcEccentricityFromRadHit(rad, hit, 72, 24), 0.5, 1e-6);
    EXPECT_NEAR(calcEccentricityFromRadHit(rad, hit, 200, 24, 0, true), 0.5, 1e-6);
    // The square root in the eccentricity magnifies rounding near zero and the sign can go either
    // way, hence the absolute value and the looser tolerance.
    EXPECT_NEAR(std::fabs(calcEccentricityFromRadHit(rad, hit, 10, 24)), 0.0, 1e-4);
    // With one neighbour each side, two spheres join the average.
    EXPECT_NEAR(calcEccentricityFromRadHit(rad, hit, 200, 24, 1), 0.5 / 3, 1e-4);
}

TEST(MeridianPair, MissingSideIsFilledFromTheOther)
{
    const int R = 20, M = 8;
    Eigen::MatrixXd rad(R, M), hit(R, M);
    for (int r = 0; r < R; ++r)
        for (int m = 0; m < M; ++m) {
            const double radius = 0.2 * r;
            rad(r, m) = radius;
            hit(r, m) = (7.8 - std::sqrt(7.8 * 7.8 - 0.75 * radius * radius)) / 0.75;
        }
    // With 8 meridians the opposite of 0 is 4. Its rings 0 to 4 stay valid; the rest must come
    // from meridian 0, since -1 taken as a height would spoil the fit.
    for (int r = 5; r < R; ++r) hit(r, 4) = -1.0;  // meridian 4 (opposite of 0) loses its outer rings
    EXPECT_NEAR(calcEccentricityFromRadHit(rad, hit, 0, 20), 0.5, 1e-6);
}

TEST(InterpolatedProfile, CutThroughARotationalConic)
{
    std::vector<double> x, y, h;
    // Ring 0 adds the origin 128 times, so the interpolator must also cope with duplicate points.
    for (int r = 0; r <= 100; ++r)
        for (int m = 0; m < 128; ++m) {
            const double radius = 0.05 * r, a = 2 * M_PI * m / 128;
            x.push_back(radius * std::cos(a));
            y.push_back(radius * std::sin(a));
            h.push_back((7.8 - std::sqrt(7.8 * 7.8 - 0.75 * radius * radius)) / 0.75);
        }
    const LinearInterpolator interp(x, y, h);
    EXPECT_TRUE(std::isnan(interp(10.0, 0.0)));  // outside the data
    // The linear interpolation between rings bends the profile slightly.
    EXPECT_NEAR(calcEccentricityFromInterpol(interp, 0, 20), 0.5, 0.01);
    // The surface is rotational, so an oblique cut must give the same value as meridian 0.
    EXPECT_NEAR(calcEccentricityFromInterpol(interp, 37, 20), 0.5, 0.01);
    EXPECT_TRUE(std::isnan(calcEccentricityFromInterpol(interp, 0, 20, 200.0))) << "no point inside the data";
}

TEST(DeviceParameters, TableRowsAndCorrections)
{
    const auto tms = parametres::find(QStringLiteral("TMS4"));
    ASSERT_TRUE(tms);
    EXPECT_EQ(tms->numpointsEccentricity, 24);
    EXPECT_EQ(tms->orientationElevation, -1);
    const auto atlas = parametres::find(QStringLiteral("Atlas9000"));
    ASSERT_TRUE(atlas);
    EXPECT_TRUE(atlas->meridienSepareEccentricity);
    EXPECT_EQ(atlas->orientationElevation, 1);
    EXPECT_EQ(parametres::find(QStringLiteral("Keratron"))->fonctionCorrectionExcentricite,
              &parametres::fonctionCorrectionExcentricite2);
    EXPECT_FALSE(parametres::find(QStringLiteral("MYAH")));
    EXPECT_EQ(parametres::paramTopographe().size(), 13u);

    // Function 1 limits its result to 0.4 and 0.6 in these rows. Function 2 is not monotonic: 0.39
    // gives 0.4, but 0.40 already takes another branch and gives 0.37.
    struct Case {
        parametres::CorrectionExcentricite f;
        double in, out;
    } cases[] = {
        {&parametres::fonctionCorrectionExcentricite1, 0.35, 0.4},
        {&parametres::fonctionCorrectionExcentricite1, 0.55, 0.55},
        {&parametres::fonctionCorrectionExcentricite1, 0.7, 0.6},
        {&parametres::fonctionCorrectionExcentricite2, 0.39, 0.4},
        {&parametres::fonctionCorrectionExcentricite2, 0.40, 0.37},
        {&parametres::fonctionCorrectionExcentricite2, 0.61, 0.6},
        {&parametres::fonctionCorrectionExcentricite0, 0.9, 0.9},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.f(c.in, 7.8), c.out, 1e-12) << c.in;
    // An undefined eccentricity must stay NaN instead of turning into one of the limits.
    EXPECT_TRUE(std::isnan(parametres::fonctionCorrectionExcentricite1(NAN, 7.8)));
    EXPECT_DOUBLE_EQ(parametres::fonctionCorrection2(0.4, 8.0), 0.2 + 0.8 + 0.2);
    EXPECT_DOUBLE_EQ(parametres::fonctionCorrection3(0.5, 7.5), 0.45);
    EXPECT_DOUBLE_EQ(parametres::fonctionCorrectionKerato0(43.0, 44.0), 43.0);
}
