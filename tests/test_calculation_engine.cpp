/*
 * Pins down the numbers, messages and log lines of the lens calculation engine. Most tests are
 * tables: each row goes through one engine call, and SCOPED_TRACE names the row that failed.
 * Formula tests build a small Formula and pass it through run(), while extraction tests start from
 * the record that filled() returns, change one field and follow the values on into the formula or
 * the echoed inputs. Refusals are compared through thrown_message(), which hands back the error's
 * text. The logging test must stay last, because it alters logger state that the other tests
 * share.
 */
#include "core/calculation_engine.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace calculation_engine;

namespace {

// The tables fill this by position, so the order of the fields is part of every row: {42.0, 0,
// 0.45, 0.45} sets K flat and both eccentricities. Fields left out stay 0, which the formula
// treats as not given for K steep, the eccentricities and the corneal diameter.
struct Formula {
    double k_flat = 42.0;
    double k_steep = 0.0;
    double exc_flat = 0.0;
    double exc_steep = 0.0;
    double sphere = 0.0;
    double corneal_diameter = 0.0;
};

// Copies just the six values the formula tests vary and leaves the rest of EyeParameters at its
// defaults. Exceptions pass through to the caller, which the refusal tests rely on.
LensResult run(const Formula& f)
{
    EyeParameters p;
    p.k_flat = f.k_flat;
    p.k_steep = f.k_steep;
    p.exc_flat = f.exc_flat;
    p.exc_steep = f.exc_steep;
    p.sphere = f.sphere;
    p.corneal_diameter = f.corneal_diameter;
    return calculate_lens_parameters(p);
}

// The message of the error a call throws, checking its most derived type.
template <typename Error, typename Call>
QString thrown_message(Call call)
{
    // The wanted type is tried first; any other standard exception is recorded as a failure
    // together with its text, so the log shows what came instead.
    try {
        call();
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
        return {};
    }
    // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. The
    // empty string returned next also fails the caller's comparison with the expected text.
    ADD_FAILURE() << "nothing thrown";
    return {};
}

double nan() { return std::numeric_limits<double>::quiet_NaN(); }
double inf() { return std::numeric_limits<double>::infinity(); }

TEST(LensFormula, BaseCurveIsKFlatToTheNearestQuarter)
{
    // K is multiplied by 4, rounded with ties to even and divided by 4. The tie at 42.125 tells
    // this apart from rounding halves up: 168.5 becomes 168 and gives 42.00, where 169 would give
    // 42.25. The rows 39.0 and 47.0 are the ends of the permitted range and must pass without a
    // note.
    const std::vector<std::pair<double, const char*>> cases = {
        {42.12, "42.00"},   // 168.48 -> 168
        {42.13, "42.25"},
        {43.37, "43.25"},
        {43.38, "43.50"},
        {42.125, "42.00"},  // 168.5 -> the even 168
        {42.375, "42.50"},  // 169.5 -> the even 170
        {39.0, "39.00"},
        {47.0, "47.00"},
    };
    for (const auto& [k, s] : cases) {
        SCOPED_TRACE(k);
        const auto r = run({k});
        EXPECT_EQ(r.S, s);
        EXPECT_TRUE(r.warnings.isEmpty());
    }
}

TEST(LensFormula, DiameterFromCornealDiameterInFifthSteps)
{
    // The products noted in the rows are (diameter - 0.8) * 5: 11.3 gives 10.5 * 5 = 52.5, which
    // rounds to 52 and so to 10.40. Results stay within 10.00 and 11.60, and zero, negative or
    // non-finite input takes the default 10.50.
    const std::vector<std::pair<double, const char*>> cases = {
        {11.3, "10.40"},  // 52.5 -> the even 52
        {11.5, "10.80"},  // 53.5 -> the even 54
        {11.1, "10.20"},  // the double product is just below 51.5
        {11.8, "11.00"},
        {10.9, "10.00"},  // limited below
        {9.0, "10.00"},
        {12.3, "11.60"},
        {13.0, "11.60"},  // limited above
        {20.0, "11.60"},
        {0.0, "10.50"},   // default
        {-1.0, "10.50"},
        {nan(), "10.50"},
        {inf(), "10.50"},  // cannot be rounded: the default as well
    };
    for (const auto& [cd, d] : cases) {
        SCOPED_TRACE(cd);
        const auto r = run({42.0, 0, 0, 0, 0, cd});
        EXPECT_EQ(r.Diameter, d);
        // Limiting the diameter leaves no note, unlike S, M, T and P, so even the row with 20.0
        // expects an empty list.
        EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join("|").toStdString();
    }
}

TEST(LensFormula, FittingCurveFollowsMeanEccentricity)
{
    // A mean from 0.45 to 0.6, ends included, keeps P at K; below it P gains 0.25 and above it
    // loses 0.25. An eccentricity of zero or less switches the correction off: averaging 0.00 and
    // 0.30 would give 0.15 and a P of 42.25, but 42.00 is expected.
    const std::vector<std::tuple<double, double, const char*>> cases = {
        {0.45, 0.45, "42.00"},  // mean 0.45: kept
        {0.40, 0.50, "42.00"},
        {0.60, 0.60, "42.00"},  // mean 0.6: kept
        {0.44, 0.45, "42.25"},  // mean 0.445: flatter cornea, steeper P
        {0.30, 0.30, "42.25"},
        {0.55, 0.65, "41.75"},  // double mean just above 0.6
        {0.70, 0.70, "41.75"},
        {0.00, 0.30, "42.00"},  // one eccentricity missing: P from K alone
        {0.30, 0.00, "42.00"},
        {0.70, 0.00, "42.00"},
        {-0.5, 0.70, "42.00"},
    };
    for (const auto& [ef, es, p] : cases) {
        SCOPED_TRACE(testing::Message() << ef << " " << es);
        const auto r = run({42.0, 0, ef, es});
        EXPECT_EQ(r.P, p);
        // The eccentricity correction belongs to P alone; S must stay at the rounded K in every
        // row.
        EXPECT_EQ(r.S, "42.00");
    }
}

TEST(LensFormula, ToricDifferenceOnlyFromThreeQuartersOfADioptre)
{
    // An unset t means that no toric value may appear at all, neither in the T field nor as a key
    // of the map.
    struct Case {
        double k_steep;
        std::optional<const char*> t;
        QStringList warnings;
    };
    // The 0.75 threshold is applied to the raw difference. For 42.74 that is 0.74, which rounding
    // first would lift to 0.75 (2.96 becomes 3 quarters) and wrongly make toric. A K steep of 0.0
    // counts as not measured, not as a difference of 42.
    const std::vector<Case> cases = {
        {42.75, "0.75", {}},
        {42.74, std::nullopt, {}},  // 0.74: no toric lens, not rounded before the test
        {43.125, "1.00", {}},       // 4.5 -> the even 4
        {43.375, "1.50", {}},       // 5.5 -> the even 6
        {44.50, "2.50", {}},
        {45.50, "2.50", {"T: 3.50 → 2.50"}},
        {0.0, std::nullopt, {}},
        {41.25, "0.75", {}},  // steep below flat: the difference is absolute
        {nan(), std::nullopt, {}},
        {inf(), std::nullopt, {}},  // cannot be rounded: T left out, no failure
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k_steep);
        const auto r = run({42.0, c.k_steep});
        EXPECT_EQ(r.T.isEmpty(), !c.t.has_value());
        // The optional is read only when it holds a text; rows without T are already settled by
        // the check above.
        if (c.t) { EXPECT_EQ(r.T, *c.t); }
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.to_map().contains("T"), c.t.has_value());
    }
}

TEST(LensFormula, PowerTakesTheSphereMagnitude)
{
    // The sign of the sphere is dropped, then the value is rounded to quarters with ties to even
    // and capped at 4.00. The note shows the value after rounding and before the cap, so -5.0
    // leaves 5.00 → 4.00, while exactly 4.00 leaves none.
    const std::vector<std::tuple<double, const char*, QStringList>> cases = {
        {-5.0, "4.00", {"M: 5.00 → 4.00"}},
        {1.0, "1.00", {}},
        {-2.125, "2.00", {}},  // 8.5 -> the even 8
        {-2.375, "2.50", {}},  // 9.5 -> the even 10
        {0.0, "0.00", {}},
        {-4.0, "4.00", {}},
        {-30.0, "4.00", {"M: 30.00 → 4.00"}},
    };
    for (const auto& [sphere, m, warnings] : cases) {
        SCOPED_TRACE(sphere);
        const auto r = run({42.0, 0, 0, 0, sphere});
        EXPECT_EQ(r.M, m);
        EXPECT_EQ(r.warnings, warnings);
    }
}

TEST(LensFormula, RangeLimitsLeaveNotesInValueOrder)
{
    // The label is there for the failure trace, since several rows differ in more than one input.
    struct Case {
        const char* label;
        Formula in;
        const char* s;
        const char* p;
        QStringList warnings;
    };
    // Notes come in the order S, M, T, P, whatever the inputs. Rounding precedes the limit: 38.80
    // * 4 = 155.2 becomes 155, so the note starts from 38.75. In the last row T reads 4.00, which
    // is 52.0 - 48.0; the limited S of 47.00 would have given 5.00, so T is taken from the
    // measured K.
    const std::vector<Case> cases = {
        {"steep cornea", {48.0}, "47.00", "47.00", {"S: 48.00 → 47.00", "P: 48.00 → 47.00"}},
        {"flat cornea", {38.80}, "39.00", "39.00", {"S: 38.75 → 39.00", "P: 38.75 → 39.00"}},
        {"P from K, not from S", {47.10, 0, 0.40, 0.40}, "47.00", "47.00", {"P: 47.25 → 47.00"}},
        {"P limited only after its step", {39.10, 0, 0.70, 0.70}, "39.00", "39.00", {"P: 38.75 → 39.00"}},
        {"all four", {48.0, 52.0, 0, 0, -6.0}, "47.00", "47.00",
         {"S: 48.00 → 47.00", "M: 6.00 → 4.00", "T: 4.00 → 2.50", "P: 48.00 → 47.00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = run(c.in);
        EXPECT_EQ(r.S, c.s);
        EXPECT_EQ(r.P, c.p);
        EXPECT_EQ(r.warnings, c.warnings);
        // The map has to carry the same list under its own key, because readers of the stored
        // record see only the map.
        EXPECT_EQ(r.to_map().value("_warnings").toStringList(), c.warnings);
    }
}

TEST(LensFormula, RecordHoldsTheFormulaKeysAndZoSixMillimetres)
{
    const auto r = run({42.5, 43.0, 0.5, 0.5, -2.0, 11.5});
    // The whole map is compared, so an extra key fails as well. T is absent because 43.0 - 42.5 is
    // below 0.75, and _warnings is absent because nothing was limited; neither is written as an
    // empty entry.
    const QVariantMap expected = {
        {"S", "42.50"}, {"M", "2.00"}, {"Diameter", "10.80"}, {"P", "42.50"}, {"Zo", "6mm"},
    };
    EXPECT_EQ(r.to_map(), expected);
    EXPECT_FALSE(r.empty());
    EXPECT_TRUE(LensResult{}.empty());
    // A result that was never calculated gives no keys at all, not even Zo.
    EXPECT_TRUE(LensResult{}.to_map().isEmpty());
}

TEST(LensFormula, InvalidRecordsAreRefused)
{
    // A missing record and a non-positive K flat are both refused with the validation type, so
    // callers can tell bad input from a failed calculation.
    EXPECT_EQ(thrown_message<ParameterValidationError>([] { calculate_lens_parameters(std::nullopt); }),
              QString::fromUtf8("Données de l'œil non fournies"));
    // The number in the message keeps one decimal even when it is whole: 0.0, not 0.
    EXPECT_EQ(thrown_message<ParameterValidationError>([] { run({0.0}); }), "KFlat invalide: 0.0");
    EXPECT_EQ(thrown_message<ParameterValidationError>([] { run({-1.5}); }), "KFlat invalide: -1.5");
    // Out of the usual range is only logged.
    EXPECT_EQ(run({25.0}).S, "39.00");
    // K values outside the usual range still produce a lens, limited to the nearest end of 39.00
    // to 47.00.
    EXPECT_EQ(run({65.0}).S, "47.00");

    // Values that cannot be rounded fail as a calculation error, not as a
    // parameter refusal.
    for (const Formula& f : {Formula{nan()}, Formula{inf()}, Formula{42.0, 0, 0, 0, nan()}}) {
        // A refusal would set this flag and leave message empty, so both checks below would fail.
        // Note the contrast with the other inputs: a non-finite corneal diameter or K steep falls
        // back quietly, but K flat and the sphere cannot be replaced.
        bool validation = false;
        QString message;
        try {
            run(f);
        } catch (const ParameterValidationError&) {
            validation = true;
        } catch (const CalculationError& e) {
            message = e.message();
        }
        EXPECT_FALSE(validation);
        // Only the two nested prefixes are fixed; the detail that follows them is left open.
        EXPECT_TRUE(message.startsWith("Erreur calcul paramètres lentille: Erreur arrondi des valeurs: "))
            << message.toStdString();
    }
}

// A complete eye record for the extraction and echo tests, returned by value so that each test may
// change its own copy. The typed texts carry blanks and a decimal comma on purpose, to exercise
// trimming and number reading.
EyeInputs filled()
{
    EyeInputs in;
    in.sphere = -2.25;
    in.cylinder = -0.75;
    in.axis = 90;
    in.corneal_diameter = QStringLiteral(" 11,8 ");
    in.zo_choice = QStringLiteral("Zo 6mm");
    in.k_flat = 42.5;
    in.k_steep = 43.25;
    in.axis_flat = QStringLiteral(" 12 ");
    in.exc_flat = 0.45;
    in.exc_steep = 0.52;
    return in;
}

TEST(ExtractParameters, ReadsNumbersAndTypedTexts)
{
    const auto p = extract_parameters(kRightEyeTitle, filled());
    EXPECT_EQ(p.k_flat, 42.5);
    EXPECT_EQ(p.k_steep, 43.25);
    ASSERT_TRUE(p.k_mean.has_value());
    // (42.5 + 43.25) / 2 = 42.875. These K values and their results are exact in binary, so exact
    // comparison of doubles is sound here.
    EXPECT_EQ(*p.k_mean, 42.875);
    EXPECT_EQ(p.astigmatisme_corneen, 0.75);
    EXPECT_EQ(p.exc_flat, 0.45);
    EXPECT_EQ(p.exc_steep, 0.52);
    EXPECT_EQ(p.axis_flat, 12.0);
    EXPECT_EQ(p.corneal_diameter, 11.8);
    EXPECT_EQ(p.sphere, -2.25);
    EXPECT_EQ(p.cylinder, -0.75);
    EXPECT_EQ(p.axis, 90.0);

    const QVariantMap map = p.to_map();
    // One key for each of the eleven values checked above; a field added to the map needs this
    // count raised.
    EXPECT_EQ(map.size(), 11);
    EXPECT_EQ(map.value("k_mean").toDouble(), 42.875);
    EXPECT_EQ(map.value("axis_flat").toDouble(), 12.0);
}

TEST(ExtractParameters, UnreadableTextsAndMissingFieldsCountAsZero)
{
    // The last column is the lens diameter reached when the extracted record goes on into the
    // formula, so a row shows the effect of a bad field on the result and not just its zero.
    struct Case {
        const char* label;
        EyeInputs in;
        double corneal_diameter;
        double axis_flat;
        double k_steep;
        const char* diameter;
    };
    // Applies one change to a fresh copy of filled(), which lets each row state only what differs
    // from a complete record.
    auto with = [](auto change) {
        EyeInputs in = filled();
        change(in);
        return in;
    };
    // A text must be a number as a whole: 1O with a letter O gives 0, not 1. A corneal diameter
    // read as 0 then selects the default lens diameter of 10.50, while the axis and K steep leave
    // the diameter at 11.00.
    const std::vector<Case> cases = {
        {"comma", with([](EyeInputs& i) { i.corneal_diameter = "11,5"; }), 11.5, 12, 43.25, "10.80"},
        {"not a number", with([](EyeInputs& i) { i.corneal_diameter = "abc"; }), 0, 12, 43.25, "10.50"},
        {"empty", with([](EyeInputs& i) { i.corneal_diameter = "  "; }), 0, 12, 43.25, "10.50"},
        {"no diameter field", with([](EyeInputs& i) { i.corneal_diameter.reset(); }), 0, 12, 43.25, "10.50"},
        {"letter O in axis", with([](EyeInputs& i) { i.axis_flat = "1O"; }), 11.8, 0, 43.25, "11.00"},
        {"empty axis", with([](EyeInputs& i) { i.axis_flat = ""; }), 11.8, 0, 43.25, "11.00"},
        {"no K steep field", with([](EyeInputs& i) { i.k_steep.reset(); }), 11.8, 12, 0, "11.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto p = extract_parameters(kLeftEyeTitle, c.in);
        EXPECT_EQ(p.corneal_diameter, c.corneal_diameter);
        EXPECT_EQ(p.axis_flat, c.axis_flat);
        EXPECT_EQ(p.k_steep, c.k_steep);
        EXPECT_EQ(calculate_lens_parameters(p).Diameter, c.diameter);
    }
}

TEST(ExtractParameters, KMeanAndCornealAstigmatismNeedBothK)
{
    EyeInputs in = filled();
    // Zero stands for a missing K steep; averaging it in would give a mean of 21.25 that looks
    // like a measurement.
    in.k_steep = 0.0;
    const auto p = extract_parameters(kRightEyeTitle, in);
    EXPECT_FALSE(p.k_mean.has_value());
    EXPECT_EQ(p.astigmatisme_corneen, 0.0);
    // value() gives an invalid QVariant both for an absent key and for a key stored without a
    // value, so either form in the map passes.
    EXPECT_FALSE(p.to_map().value("k_mean").isValid());

    // |42.5 - 41.0| = 1.5, the same magnitude as with the two values swapped around.
    in.k_steep = 41.0;  // steep below flat: still a magnitude
    EXPECT_EQ(extract_parameters(kRightEyeTitle, in).astigmatisme_corneen, 1.5);
}

TEST(ExtractParameters, MissingWindowOrKFlatIsRefused)
{
    EXPECT_EQ(thrown_message<ParameterValidationError>([] { extract_parameters(kRightEyeTitle, std::nullopt); }),
              "Instance du calculateur non fournie");

    // An absent K flat field and a K flat of zero are different refusals with different texts; the
    // first is reported as missing measurements, the second as an invalid value.
    EyeInputs no_k = filled();
    no_k.k_flat.reset();
    EXPECT_EQ(thrown_message<ParameterValidationError>([&] { extract_parameters(kRightEyeTitle, no_k); }),
              QString::fromUtf8("Paramètres kératométriques manquants pour Right Eye (OD)"));

    EyeInputs zero = filled();
    zero.k_flat = 0.0;
    EXPECT_EQ(thrown_message<ParameterValidationError>([&] { extract_parameters(kRightEyeTitle, zero); }),
              "KFlat invalide pour Right Eye (OD): 0.0");
    // The title changes to the left eye here to show that the message names the eye passed in.
    zero.k_flat = -42.5;
    EXPECT_EQ(thrown_message<ParameterValidationError>([&] { extract_parameters(kLeftEyeTitle, zero); }),
              "KFlat invalide pour Left Eye (OS): -42.5");
}

TEST(ExtractParameters, FreshGroupWithOnlyKFlatGivesTheDefaultLens)
{
    // Everything else keeps the defaults of a new record. The P note starts from 30.00 and not
    // from a shifted 30.25, so the default eccentricities cause no correction, and T shows the
    // full difference of 13.00 before its limit.
    EyeInputs in;
    in.k_flat = 30.0;
    in.k_steep = 43.0;
    in.corneal_diameter = "11.8";
    const auto r = calculate_lens_parameters(extract_parameters(kRightEyeTitle, in));
    EXPECT_EQ(r.S, "39.00");
    EXPECT_EQ(r.P, "39.00");
    EXPECT_EQ(r.T, "2.50");
    EXPECT_EQ(r.warnings, QStringList({"S: 30.00 → 39.00", "T: 13.00 → 2.50", "P: 30.00 → 39.00"}));
}

TEST(LensRecord, EchoesKeepShortestNumbersAndTypedTexts)
{
    EyeInputs in = filled();
    // Zero is a value worth echoing: it must appear as 0.0 and not as an empty text.
    in.cylinder = 0.0;
    const LensInputEcho e = echo_inputs(kRightEyeTitle, in);
    EXPECT_EQ(e.sphere_input, "-2.25");
    EXPECT_EQ(e.cylinder_input, "0.0");
    EXPECT_EQ(e.axis_input, "90");
    EXPECT_EQ(e.kflat, "42.5");
    EXPECT_EQ(e.ksteep, "43.25");
    EXPECT_EQ(e.axis_flat, "12");
    EXPECT_EQ(e.exc_flat, "0.45");
    EXPECT_EQ(e.exc_steep, "0.52");
    EXPECT_EQ(e.diam_corneen, "11,8");  // the comma stays, while the formula used 11.8

    // An untouched record echoes its default K flat as 30.0, while fields typed as text stay
    // empty.
    EyeInputs fresh;
    const LensInputEcho f = echo_inputs(kLeftEyeTitle, fresh);
    EXPECT_EQ(f.kflat, "30.0");
    EXPECT_EQ(f.axis_flat, "");
    EXPECT_EQ(f.diam_corneen, "");

    // Echoing is stricter than extracting: a missing field raises an error naming the eye and the
    // field, where extraction counts a missing K steep or corneal diameter as zero.
    in.exc_steep.reset();
    EXPECT_EQ(thrown_message<CalculationError>([&] { echo_inputs(kLeftEyeTitle, in); }),
              QString::fromUtf8("Widget Left Eye (OS)_Exc steep non trouvé"));
}

TEST(LensRecord, FullRecordKeysInRecordOrder)
{
    LensResult r = run({48.0, 49.0, 0, 0, -1.0, 11.5});
    // The calculation does not fill the chosen zone or the echoes; the caller adds both to the
    // finished result. The echoes here come from filled() and need not agree with the numbers
    // given to run().
    r.Zo = zo_from_selection("Zo 5mm");
    r.inputs = echo_inputs(kRightEyeTitle, filled());

    const QVariantMap map = r.to_map();
    EXPECT_EQ(map.value("T").toString(), "1.00");
    EXPECT_EQ(map.value("Zo").toString(), "5mm");
    EXPECT_EQ(map.value("diam_corneen").toString(), "11,8");
    // Seven formula keys, T and _warnings included because 49.0 - 48.0 reaches the toric threshold
    // and S and P were limited, plus nine echoed inputs.
    EXPECT_EQ(map.size(), 7 + 9);

    // QVariantMap sorts its keys, so the order of the record can be checked only on the JSON form,
    // which keeps insertion order.
    const auto json = r.to_json();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "S",         "M",         "Diameter",       "T",      "P",      "Zo",        "_warnings",
        "sphere_input", "cylinder_input", "axis_input", "kflat", "ksteep", "axis_flat", "exc_flat",
        "exc_steep", "diam_corneen"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(json["_warnings"], json_file::Json::array({"S: 48.00 → 47.00", "P: 48.00 → 47.00"}));
    EXPECT_EQ(json["S"], "47.00");
}

TEST(OpticalZone, SelectionTextGivesTheStoredZone)
{
    // Any text other than the 5 mm choice gives 6mm, including the placeholder and an empty text.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Zo 5mm", "5mm"}, {"Zo 6mm", "6mm"}, {"", "6mm"}, {"Select ZO", "6mm"}, {"Zo 7mm", "6mm"},
    };
    for (const auto& [text, zo] : cases) EXPECT_EQ(zo_from_selection(text), zo) << text;
}

TEST(OpticalZone, GetZoValuePrefersStoredZoThenChoiceThenFiveMillimetres)
{
    // The stored zone is looked up by eye title and then under the exact key ZO. Keys are
    // case-sensitive, so the second map is passed over and its row falls through to the choice.
    const QVariantMap stored = {{kRightEyeTitle, QVariantMap{{"ZO", "6mm"}}}};
    const QVariantMap stored_without_zo = {{kRightEyeTitle, QVariantMap{{"Zo", "6mm"}}}};
    struct Case {
        const char* label;
        QVariant last_result;
        std::optional<QString> combo;
        const char* zo;
    };
    // The final fallback here is 5mm, whereas zo_from_selection() falls back to 6mm; the two must
    // not be swapped for one another. A last result of the wrong type is ignored and does not
    // fail.
    const std::vector<Case> cases = {
        {"stored", stored, QStringLiteral("Zo 5mm"), "6mm"},
        {"stored under the key ZO only", stored_without_zo, QStringLiteral("Zo 5mm"), "5mm"},
        {"choice 6", QVariant(), QStringLiteral("Zo 6mm"), "6mm"},
        {"choice 5", QVariantMap(), QStringLiteral("Zo 5mm"), "5mm"},
        {"placeholder", QVariant(), QStringLiteral("Select ZO"), "5mm"},
        {"empty choice", QVariant(), QString(), "5mm"},
        {"unknown choice", QVariant(), QStringLiteral("Zo 7mm"), "5mm"},
        {"no choice field", QVariant(), std::nullopt, "5mm"},
        {"last result not a map", QStringLiteral("6mm"), QStringLiteral("Zo 6mm"), "6mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(get_zo_value(kRightEyeTitle, ZoSources{c.last_result, c.combo}), QString(c.zo));
    }
    // The stored zone of the other eye is not taken.
    EXPECT_EQ(get_zo_value(kLeftEyeTitle, ZoSources{stored, QStringLiteral("Zo 5mm")}), QString("5mm"));
    // Without any sources there is no answer at all, which is distinct from the 5mm given when
    // sources exist but say nothing.
    EXPECT_EQ(get_zo_value(kRightEyeTitle, std::nullopt), std::nullopt);
}

TEST(ScalarInternalAstigmatism, DifferenceOfMagnitudes)
{
    struct Case {
        const char* label;
        QVariantMap eye;
        QVariantMap refraction;
        double corneal, total, internal;
    };
    // The result is the signed total minus the corneal value: -1.5 - 1.0 = -2.5, and 2.0 - 0.75 =
    // 1.25. Absent or unreadable entries count as 0. The absent-keys row still holds an unrelated
    // key in each map, because an empty map is refused.
    const std::vector<Case> cases = {
        {"numbers", {{"astigmatisme_corneen", 1.0}}, {{"cylinder", -1.5}}, 1.0, -1.5, -2.5},
        {"numeric text", {{"astigmatisme_corneen", "0.75"}}, {{"cylinder", 2}}, 0.75, 2.0, 1.25},
        {"absent keys", {{"k_flat", 42.0}}, {{"sphere", -1.0}}, 0.0, 0.0, 0.0},
        {"not numbers", {{"astigmatisme_corneen", "abc"}}, {{"cylinder", QVariantList{1}}}, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = calculate_astigmatisme_interne(c.eye, c.refraction);
        EXPECT_EQ(r.astigmatisme_corneen, c.corneal);
        EXPECT_EQ(r.astigmatisme_total, c.total);
        EXPECT_EQ(r.astigmatisme_interne, c.internal);
        EXPECT_EQ(r.to_map().value("astigmatisme_interne").toDouble(), c.internal);
    }

    EyeInputs in = filled();
    // The map made by extraction is accepted directly: its corneal value of 0.75 gives -0.75 -
    // 0.75 = -1.5.
    const auto from_record =
        calculate_astigmatisme_interne(extract_parameters(kRightEyeTitle, in).to_map(), {{"cylinder", -0.75}});
    EXPECT_EQ(from_record.astigmatisme_interne, -1.5);

    EXPECT_EQ(thrown_message<ParameterValidationError>(
                  [] { calculate_astigmatisme_interne({}, {{"cylinder", 1.0}}); }),
              QString::fromUtf8("Données de l'œil non fournies"));
    EXPECT_EQ(thrown_message<ParameterValidationError>(
                  [] { calculate_astigmatisme_interne({{"astigmatisme_corneen", 1.0}}, {}); }),
              QString::fromUtf8("Données de réfraction non fournies"));
}

TEST(Validators, FirstFailingTestWins)
{
    struct Case {
        double a, b;
        bool valid;
        const char* message;
    };
    // The tests run in a fixed order: sign, K flat range, K steep range, difference. With 25.5 and
    // 70.0 both are out of range, yet only K flat is reported. A difference of exactly 10 passes
    // and 10.5 does not.
    const std::vector<Case> keratometry = {
        {0.0, 43.0, false, "Valeurs kératométriques doivent être positives"},
        {42.0, -1.0, false, "Valeurs kératométriques doivent être positives"},
        {25.5, 70.0, false, "KFlat hors plage normale (30-60): 25.5"},
        {42.0, 60.5, false, "KSteep hors plage normale (30-60): 60.5"},
        {30.0, 40.5, false, "Différence K trop importante: 10.5"},
        {30.0, 40.0, true, "Valeurs kératométriques valides"},
        {42.0, 43.0, true, "Valeurs kératométriques valides"},
    };
    for (const auto& c : keratometry) {
        const auto [valid, message] = validate_keratometry_values(c.a, c.b);
        EXPECT_EQ(valid, c.valid) << c.a << " " << c.b;
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
    // Both ends, 0 and 1, are valid, and the flat value is again judged first when both are wrong.
    const std::vector<Case> eccentricity = {
        {-0.1, 2.0, false, "Excentricité flat hors plage (0-1): -0.1"},
        {0.5, 1.25, false, "Excentricité steep hors plage (0-1): 1.25"},
        {0.0, 1.0, true, "Valeurs d'excentricité valides"},
    };
    for (const auto& c : eccentricity) {
        const auto [valid, message] = validate_eccentricity_values(c.a, c.b);
        EXPECT_EQ(valid, c.valid) << c.a << " " << c.b;
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
}

// Last: it changes the module logger for the rest of the process.
TEST(CalculationLogging, SetUpWritesFormattedLinesAndRefusesUnknownLevels)
{
    EXPECT_THROW(setup_calculation_logging("LOUD"), std::invalid_argument);

    // Capturing starts before the set-up call because that call logs a line of its own, which is
    // checked below. The level is accepted in lower case and echoed as it was written.
    testing::internal::CaptureStderr();
    setup_calculation_logging("debug");
    extract_parameters(kRightEyeTitle, filled());
    const QString out = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(out.contains(
        QString::fromUtf8(" - core.calculation_engine - INFO - Logging configuré pour le moteur de calcul (niveau: debug)\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8(
        "INFO - Paramètres extraits pour Right Eye (OD): KFlat=42.5, KSteep=43.25, Sphere=-2.25\n")))
        << out.toStdString();

    // At ERROR the same two calls must write nothing, so the second set-up replaces the earlier
    // level.
    testing::internal::CaptureStderr();
    setup_calculation_logging("ERROR");
    extract_parameters(kRightEyeTitle, filled());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
