/*
 * Checks which eyes are ready for calculation and why a calculation is refused. Inputs go first
 * through the activity test, which looks at the corneal diameter and the two keratometry values,
 * and the active eyes are then checked for K order. The tables cover absent fields as well as
 * empty or unreadable ones. One test also reads the current log file, so the exact wording of the
 * messages matters there. Refusal texts are compared both untranslated and through a marking
 * translator.
 */
#include "logic/eye_data_validator.h"

#include "utils/logger_config.h"

#include <QFile>
#include <gtest/gtest.h>

#include <vector>

using calculation_engine::EyeInputs;
using namespace eye_data_validator;

namespace {

// Sets only the three fields that decide the selection and leaves the rest at their defaults. A K
// of 30 counts as not filled in, so the tables pass 30 to stand for an empty value.
EyeInputs eye(const QString& diameter, double kf, double ks)
{
    EyeInputs in;
    in.corneal_diameter = diameter;
    in.k_flat = kf;
    in.k_steep = ks;
    return in;
}

// Stands in for the translator, so that refusal texts can be compared in their source wording.
QString identity(const QString& s) { return s; }

TEST(EyeSelection, ActiveNeedsADiameterAndOneKeratometryValue)
{
    struct Case {
        const char* label;
        EyeInputs in;
        bool active;
    };
    EyeInputs no_diameter_field = eye("", 42, 43);
    // A reset field has no value at all, which is a different input from the empty string tested
    // in its own row.
    no_diameter_field.corneal_diameter.reset();
    EyeInputs no_k_fields = eye("11.8", 30, 30);
    no_k_fields.k_flat.reset();
    no_k_fields.k_steep.reset();
    EyeInputs one_k_field = no_k_fields;
    one_k_field.k_steep = 43.0;
    EyeInputs zero_refraction = eye("11.8", 42, 43);
    zero_refraction.sphere = 0.0;
    zero_refraction.cylinder = 0.0;
    zero_refraction.exc_flat = 0.0;
    zero_refraction.exc_steep = 0.0;

    // Where both K are empty the diameter "11,8" is valid, so the refusal can only come from the K
    // values. The padded " 11,8 " row shows that spaces and a decimal comma are accepted.
    const std::vector<Case> cases = {
        {"new group", EyeInputs{}, false},
        {"both K empty, comma diameter", eye("11,8", 30, 30), false},
        {"only K steep filled", eye("11.8", 30, 43), true},
        {"only K flat filled", eye("11.8", 42, 30), true},
        {"comma diameter", eye(" 11,8 ", 42, 43), true},
        {"empty diameter", eye("", 42, 43), false},
        {"zero diameter", eye("0", 42, 43), false},
        {"negative diameter", eye("-1", 42, 43), false},
        {"text diameter", eye("abc", 42, 43), false},
        {"no diameter field", no_diameter_field, false},
        {"no K fields count as empty", no_k_fields, false},
        {"one K field", one_k_field, true},
        {"refraction and eccentricities play no part", zero_refraction, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The two functions must agree on every row, and the eye label must not change the
        // verdict.
        EXPECT_EQ(has_valid_eye_data(c.in, "OD"), c.active);
        EXPECT_EQ(should_calculate_eye(c.in, "OS"), c.active);
    }
}

TEST(EyeSelection, ActiveEyesRightFirstAndLogged)
{
    const EyeInputs filled = eye("11.8", 42, 43);
    const EyeInputs empty;
    EXPECT_EQ(get_active_eyes(empty, empty), QStringList());
    EXPECT_EQ(get_active_eyes(filled, empty), QStringList({"OD"}));
    EXPECT_EQ(get_active_eyes(empty, filled), QStringList({"OS"}));
    EXPECT_EQ(get_active_eyes(filled, filled), QStringList({"OD", "OS"}));

    // The calls above produce the lines searched for here, so they must come first. The search
    // uses contains because the same file may hold messages from other tests.
    QFile log(logger_config::current_log_file());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("logic.eye_data_validator - INFO - 👁️ Yeux actifs pour calcul: AUCUN\n"));
    EXPECT_TRUE(text.contains("INFO - 👁️ Yeux actifs pour calcul: ['OS']\n"));
    EXPECT_TRUE(text.contains("INFO - 👁️ Yeux actifs pour calcul: ['OD', 'OS']\n"));
    EXPECT_TRUE(text.contains("INFO - [OS] Pas de diamètre cornéen - œil non calculable\n"));
}

TEST(EyeSelection, RefusalsBeforeTheCalculation)
{
    struct Case {
        const char* label;
        EyeInputs od, os;
        QStringList active;
        // Empty when the calculation may go ahead.
        std::optional<std::pair<const char*, const char*>> refusal;  // title, text
    };
    EyeInputs od_missing_steep = eye("11.8", 42, 43);
    // K flat alone keeps the right eye active, so the missing K steep only surfaces in the order
    // check, which reports it as a validation error.
    od_missing_steep.k_steep.reset();
    // Only a steep value below the flat one is refused: 43 / 43 passes, 43 / 42.75 does not. When
    // both eyes are wrong, only the right one is reported.
    const std::vector<Case> cases = {
        {"nothing filled", EyeInputs{}, EyeInputs{}, {},
         std::make_pair("No Data", "No valid data found for either eye.\nPlease enter values for at least one eye.")},
        {"equal K pass", eye("11.8", 43, 43), EyeInputs{}, {"OD"}, std::nullopt},
        {"inactive eye is not checked", eye("", 43, 42.75), eye("11.8", 42, 43), {"OS"}, std::nullopt},
        {"right eye", eye("11.8", 43, 42.75), eye("11.8", 42, 43), {"OD", "OS"},
         std::make_pair("Right Eye Keratometry (OD)", "K Steep must be greater than K Flat for the right eye (OD).")},
        {"right eye first", eye("11.8", 43, 42.75), eye("11.8", 43, 42), {"OD", "OS"},
         std::make_pair("Right Eye Keratometry (OD)", "K Steep must be greater than K Flat for the right eye (OD).")},
        {"left eye", eye("11.8", 42, 43), eye("11.8", 43, 42), {"OD", "OS"},
         std::make_pair("Left Eye Keratometry (OS)", "K Steep must be greater than K Flat for the left eye (OS).")},
        {"unreadable K", od_missing_steep, EyeInputs{}, {"OD"},
         std::make_pair("Validation Error",
                        "Unable to validate KFlat/KSteep values: Widget Right Eye (OD)_K steep non trouvé")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const EyeSelection s = select_eyes_for_calculation(c.od, c.os);
        EXPECT_EQ(s.active_eyes, c.active);
        // Must be an ASSERT: once both sides agree, testing s.refusal is enough to make reading
        // c.refusal below valid.
        ASSERT_EQ(s.refusal.has_value(), c.refusal.has_value());
        if (s.refusal) {
            EXPECT_EQ(s.refusal->title, c.refusal->first);
            EXPECT_EQ(s.refusal->text(identity), QString::fromUtf8(c.refusal->second));
        }
    }
}

TEST(EyeSelection, RefusalTextTranslatesEachLineButNotTheDetail)
{
    // The guillemets show exactly which pieces went through the translator. Two separate pairs
    // mean that each line is looked up on its own, not the joined text.
    const auto tr = [](const QString& s) { return QStringLiteral("«") + s + QStringLiteral("»"); };
    const EyeSelection none = select_eyes_for_calculation(EyeInputs{}, EyeInputs{});
    ASSERT_TRUE(none.refusal.has_value());
    EXPECT_EQ(none.refusal->text(tr),
              "«No valid data found for either eye.»\n«Please enter values for at least one eye.»");

    EyeInputs os = eye("11.8", 42, 43);
    os.k_flat.reset();
    // Calls the order check directly with a hand-written list of eyes, bypassing the activity
    // test. The detail after the colon must come out without guillemets.
    const auto refusal = check_keratometry_order(EyeInputs{}, os, {"OS"});
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->text(tr), "«Unable to validate KFlat/KSteep values»: Widget Left Eye (OS)_KFlat non trouvé");

    // Only the listed eyes are checked.
    EXPECT_FALSE(check_keratometry_order(eye("11.8", 43, 42), os, {}).has_value());
}

}  // namespace
