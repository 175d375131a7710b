/*
 * Checks how a lens record, a map of text values, becomes a lens designation and the plain text
 * for copying. One helper builds the maps, and two shared records stand for a full spherical and a
 * full toric eye. The toric decision is pinned down first; the copy text cases then depend on it,
 * since a toric eye is printed as VYRNT and a non-toric one as VYRN. The last test covers the rule
 * that P and S must both be filled, which matches the eyes left out of the copy text.
 */
#include "logic/lens_labels.h"
#include "logic/result_text.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

QVariantMap record(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QVariantMap map;
    // QVariantMap sorts by key and a repeated key overwrites the earlier value, so the order
    // written in a case is lost. The P, M, S order in the expected texts therefore comes from
    // copy_text, not from here.
    for (const auto& [key, value] : entries) map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return map;
}

// There is no T, so this eye counts as spherical. kflat is in none of the expected texts, which
// shows that copy_text leaves such a key out.
const QVariantMap kRightSpherical = record(
    {{"S", "42.25"}, {"M", "1.50"}, {"Diameter", "10.60"}, {"P", "43.00"}, {"Zo", "6mm"}, {"kflat", "42.5"}});
const QVariantMap kLeftToric =
    record({{"S", "43.50"}, {"M", "2.00"}, {"Diameter", "10.80"}, {"T", "0.75"}, {"P", "44.00"}, {"Zo", "5mm"}});

TEST(LensLabels, DesignationFollowsTAndEye)
{
    struct Case {
        const char* label;
        QVariantMap result;
        const char* eye;
        bool toric;
        const char* designation;
    };
    // T makes a lens toric when it reads as a number above zero. " 0,50 " is read as 0.5 despite
    // the blanks and the comma, so it is toric; "0,00", "-0.25", "abc" and "--" are not.
    const std::vector<Case> cases = {
        {"toric right", record({{"T", "1.25"}}), "OD", true, "VYR Night T XOV"},
        {"no T, left", record({{"P", "43.00"}}), "OS", false, "VYR Night XOB"},
        {"T zero", record({{"T", "0.00"}}), "OS", false, "VYR Night XOB"},
        {"T zero with comma", record({{"T", "0,00"}}), "OD", false, "VYR Night XOV"},
        {"T with comma", record({{"T", " 0,50 "}}), "OD", true, "VYR Night T XOV"},
        {"T negative", record({{"T", "-0.25"}}), "OD", false, "VYR Night XOV"},
        {"T not a number", record({{"T", "abc"}}), "OS", false, "VYR Night XOB"},
        {"T empty", record({{"T", ""}}), "OS", false, "VYR Night XOB"},
        {"T dashes", record({{"T", "--"}}), "OD", false, "VYR Night XOV"},
        {"lower-case eye", record({{"T", "0.75"}}), "od", true, "VYR Night T XOV"},
        {"empty record", QVariantMap(), "OS", false, "VYR Night XOB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(lens_labels::is_toric(c.result), c.toric);
        // The expected type is derived from the same flag as is_toric, so the two functions cannot
        // drift apart unnoticed.
        EXPECT_EQ(lens_labels::lens_type(c.result), c.toric ? "VYR Night T" : "VYR Night");
        EXPECT_EQ(lens_labels::designation(c.result, QString::fromLatin1(c.eye)), QString::fromUtf8(c.designation));
    }
    // A numeric T (not text) is read the same way.
    EXPECT_TRUE(lens_labels::is_toric(QVariantMap{{"T", 0.5}}));
    EXPECT_EQ(lens_labels::color_code("OD"), "XOV");
    EXPECT_EQ(lens_labels::color_code("OS"), "XOB");
}

TEST(ResultText, CopyTextLayout)
{
    struct Case {
        const char* label;
        QString name;
        QVariantMap od;
        QVariantMap os;
        QString expected;
    };
    // The blocks are joined by one empty line, with none before the first or after the last.
    // Values are printed as held: T "0,75" keeps its comma, "5" gets no unit, and the empty M is
    // dropped.
    const std::vector<Case> cases = {
        {"both eyes, right spherical, left toric", "  Jane Roe ", kRightSpherical, kLeftToric,
         QStringLiteral("Jane Roe\n\n"
                        "OD: VYRN XOV\n"
                        "Parameters: P: 43.00, M: 1.50, S: 42.25, \u2300: 10.60, Zo: 6mm\n\n"
                        "OS: VYRNT XOB\n"
                        "Parameters: P: 44.00, M: 2.00, S: 43.50, T: 0.75, \u2300: 10.80, Zo: 5mm")},
        {"right eye only: no trailing empty line", "Jane", kRightSpherical, QVariantMap(),
         QStringLiteral("Jane\n\nOD: VYRN XOV\n"
                        "Parameters: P: 43.00, M: 1.50, S: 42.25, \u2300: 10.60, Zo: 6mm")},
        {"left eye only follows the empty line directly", "Jane", QVariantMap(), kLeftToric,
         QStringLiteral("Jane\n\nOS: VYRNT XOB\n"
                        "Parameters: P: 44.00, M: 2.00, S: 43.50, T: 0.75, \u2300: 10.80, Zo: 5mm")},
        {"empty name starts with the first eye", "", kRightSpherical, QVariantMap(),
         QStringLiteral("OD: VYRN XOV\n"
                        "Parameters: P: 43.00, M: 1.50, S: 42.25, \u2300: 10.60, Zo: 6mm")},
        {"zero T with a comma is not toric", "A",
         record({{"P", "43.00"}, {"S", "42.00"}, {"T", "0,00"}}), QVariantMap(),
         QStringLiteral("A\n\nOD: VYRN XOV\nParameters: P: 43.00, S: 42.00")},
        {"zero T with a point is not toric", "A", QVariantMap(),
         record({{"P", "43.00"}, {"S", "42.00"}, {"T", "0.00"}}),
         QStringLiteral("A\n\nOS: VYRN XOB\nParameters: P: 43.00, S: 42.00")},
        {"values as held: bare Zo after a failed send, T with comma", "A",
         record({{"P", "43.00"}, {"S", "42.00"}, {"T", "0,75"}, {"Zo", "5"}, {"M", ""}}), QVariantMap(),
         QStringLiteral("A\n\nOD: VYRNT XOV\nParameters: P: 43.00, S: 42.00, T: 0,75, Zo: 5")},
        {"an eye without S is left out", "A", record({{"P", "43.00"}, {"Zo", "5mm"}}), kLeftToric,
         QStringLiteral("A\n\nOS: VYRNT XOB\n"
                        "Parameters: P: 44.00, M: 2.00, S: 43.50, T: 0.75, \u2300: 10.80, Zo: 5mm")},
        {"no eye qualifies: the name alone", "A", record({{"Zo", "5mm"}}), record({{"P", "43.00"}}),
         QStringLiteral("A")},
        {"nothing at all", "", QVariantMap(), QVariantMap(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Compared as std::string because GoogleTest prints that as readable text when a case
        // fails.
        EXPECT_EQ(result_text::copy_text(c.name, c.od, c.os).toStdString(), c.expected.toStdString());
    }
}

TEST(ResultText, LensValuesNeedBothPAndS)
{
    EXPECT_TRUE(result_text::has_lens_values(record({{"P", "43.00"}, {"S", "42.00"}})));
    // An empty S counts as missing, just like an absent key.
    EXPECT_FALSE(result_text::has_lens_values(record({{"P", "43.00"}, {"S", ""}})));
    EXPECT_FALSE(result_text::has_lens_values(record({{"S", "42.00"}})));
    EXPECT_FALSE(result_text::has_lens_values(QVariantMap()));
}

}  // namespace
