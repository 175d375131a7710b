// Medmont ".mxf" documents: patient, test, keratometry, grids and the
// eccentricities among the attribute values.

#include "reader_fixtures.h"
#include "test_support.h"
#include "topographes/medmont_mxf.h"
#include "topographes/reader_io.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace reader_fixtures;
using medmont_mxf::parse_mxf_bytes;

// Checks how Medmont XML documents are turned into patient, test, keratometry, grid and
// eccentricity values. Most tests change a few members of a default MxfSpec, render it with
// mxf_text and pass the bytes to parse_mxf_bytes; this one takes the route through a file on disk.
// Elements that are absent come back as empty parts, and an unreadable K value loses only itself,
// whereas malformed XML, a bad column count or a bad world coordinate throws.
TEST(MedmontMxf, FullDocument)
{
    QTemporaryDir dir;
    write_bytes(dir.filePath("exam.mxf"), mxf_text(MxfSpec{}));
    const auto r = medmont_mxf::parse_mxf_file(dir.filePath("exam.mxf"));
    ASSERT_TRUE(r.patient);
    EXPECT_EQ(r.patient->last_name, QString::fromUtf8("Dupré"));
    EXPECT_EQ(r.patient->first_name, "Anne");
    EXPECT_EQ(r.patient->birth_date, "1990-01-02");
    EXPECT_EQ(r.patient->sex, "F");
    ASSERT_TRUE(r.test_info);
    EXPECT_EQ(r.test_info->eye, "OD");
    ASSERT_TRUE(r.test_info->has_date);
    EXPECT_EQ(r.test_info->date, QDateTime(QDate(2024, 3, 14), QTime(9, 5, 0)));
    ASSERT_TRUE(r.keratometry);
    EXPECT_EQ(r.keratometry->k_flat, 43.25);
    EXPECT_EQ(r.keratometry->k_steep, 44.5);
    // Angles turn from radians into degrees with one decimal: 1.5708 gives 90.0002 and so 90.0,
    // -0.5 gives -28.648 and so -28.6. The rounding is what makes the exact comparison possible.
    EXPECT_EQ(r.keratometry->axe_flat, 90.0);    // 1.5708 rad
    EXPECT_EQ(r.keratometry->axe_steep, -28.6);  // -0.5 rad, not wrapped
    ASSERT_TRUE(r.keratometry->zone_3mm);
    EXPECT_EQ(r.keratometry->zone_3mm->flat1_angle, 2.7);
    ASSERT_EQ(r.grids.size(), 2u);
    const auto& g = r.grids.at("TangentialCurvature");
    EXPECT_EQ(g.cols, 3);
    EXPECT_EQ(g.rows, 2);
    EXPECT_EQ(g.missing_value, -1.0);
    EXPECT_EQ(g.x_range, std::make_pair(-5.0, 5.0));
    EXPECT_EQ(g.y_range, std::make_pair(-4.0, 4.0));
    // The outer vector holds the rows. The cell equal to the missing value stays in the data as
    // -1, so users of the grid have to compare with missing_value themselves.
    EXPECT_EQ(g.data, (std::vector<std::vector<double>>{{43.1, 42.9, -1}, {44.0, 43.5, 43.2}}));
    EXPECT_FALSE(r.eccentricities.exc_flat || r.eccentricities.exc_steep);
}

TEST(MedmontMxf, EyeAndDate)
{
    struct Case {
        QString eye_type, entry;
        const char* eye;
        // Tells whether the document carried date text at all; it can be true while date is empty,
        // when the text was there but could not be read.
        bool has_date;
        std::optional<QDateTime> date;
    };
    const QDateTime pi_day(QDate(2024, 3, 14), QTime(9, 5, 0));
    // Only the exact text "Right" gives OD; a lower-case "right", a leading space or no text gives
    // OS. Dates are month first and may have single digits, so 14/03/2024 fails on month 14 and
    // 02/30/2024 on a day that does not exist.
    const Case cases[] = {
        {"Right", "03/14/2024 09:05:00", "OD", true, pi_day},
        {"Left", "3/14/2024 9:5:0", "OS", true, pi_day},
        {"left", "14/03/2024 09:05:00", "OS", true, std::nullopt},
        {"right", "02/30/2024 09:05:00", "OS", true, std::nullopt},
        {" Right", "", "OS", false, std::nullopt},
        {QString(), QString(), "OS", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eye_type.toStdString() + " / " + c.entry.toStdString());
        MxfSpec s;
        s.eye_type = c.eye_type;
        s.entry_date = c.entry;
        const auto r = parse_mxf_bytes(mxf_text(s));
        EXPECT_EQ(r.test_info->eye, c.eye);
        EXPECT_EQ(r.test_info->has_date, c.has_date);
        EXPECT_EQ(r.test_info->date, c.date);
    }
}

TEST(MedmontMxf, NumbersAndGrids)
{
    MxfSpec s;
    s.flat_k = "abc";
    // A well-formed number in exponent form, yet it must give no value, just like "abc" above.
    s.steep_k = "2e10";
    s.zone = false;
    MxfGridSpec height{"CornealHeight"};
    // This marker is not accepted either, but the grid is kept and merely lacks a missing value.
    height.missing = "-5E+20";
    height.cols = QString();  // absent: 0
    // Without world coordinates the x range falls back to -6 to 6.
    height.world = QString();
    // Blank lines are skipped and one bad word drops its whole row, so "43.1 42.9 abc" vanishes.
    // The remaining rows keep their own lengths, 2 and 3, even though the column count is 0.
    height.data = "1 2\n\n  43.1 42.9 abc\n3 4 5";
    MxfGridSpec empty{"AxialCurvature"};
    empty.data = "  \n ";
    MxfGridSpec bad{"TangentialCurvature"};
    bad.data = "x y";
    s.grids = {height, empty, bad};
    const auto r = parse_mxf_bytes(mxf_text(s));
    EXPECT_FALSE(r.keratometry->k_flat.has_value());
    EXPECT_FALSE(r.keratometry->k_steep.has_value());
    EXPECT_FALSE(r.keratometry->zone_3mm.has_value());
    ASSERT_EQ(r.grids.size(), 1u);  // the empty and the unreadable grids are absent
    const auto& g = r.grids.at("CornealHeight");
    EXPECT_EQ(g.cols, 0);
    EXPECT_FALSE(g.missing_value.has_value());
    EXPECT_EQ(g.x_range, std::make_pair(-6.0, 6.0));
    EXPECT_EQ(g.data, (std::vector<std::vector<double>>{{1, 2}, {3, 4, 5}}));
}

TEST(MedmontMxf, MissingElementsGiveEmptyParts)
{
    const auto none = parse_mxf_bytes("<Root/>");
    // Well-formed XML without the expected elements is no error; it just yields nothing.
    EXPECT_FALSE(none.patient || none.test_info || none.keratometry);
    EXPECT_TRUE(none.grids.empty());
    // An element's presence decides: an empty Patient still gives a patient with empty names,
    // while a test without keratometry data gives no keratometry.
    const auto no_data = parse_mxf_bytes("<Root><Patient/><E300PatientTest><EyeType>Right</EyeType>"
                                         "</E300PatientTest></Root>");
    ASSERT_TRUE(no_data.patient);
    EXPECT_TRUE(no_data.patient->last_name.isEmpty());
    EXPECT_EQ(no_data.test_info->eye, "OD");
    EXPECT_FALSE(no_data.keratometry.has_value());
}

TEST(MedmontMxf, Eccentricities)
{
    using medmont_mxf::kExcFlatId;
    using medmont_mxf::kExcSteepId;
    struct Case {
        const char* name;
        QByteArray attributes;
        // Expected values have two decimals: 0.537 becomes 0.54 and 0.357 becomes 0.36.
        std::optional<double> flat, steep;
    };
    // An attribute with a known identifier counts whatever its status, as the "Abnormal" 0.537
    // shows. Otherwise the "Normal" values in range fill the gap, the smallest as flat and the
    // largest as steep, so 0.7 and 0.3 give 0.3 and 0.7 in either order. The values 0.1 and 1.0
    // lie outside the range, and a single remaining value is not enough to fill either side.
    const Case cases[] = {
        {"identifier for flat, steep from the Normal values",
         mxf_attribute(kExcFlatId, "0.537", "Abnormal") + mxf_attribute("{A}", "0.15", "Normal") +
             mxf_attribute("{B}", "0.45", "Normal") + mxf_attribute("{C}", "0.62", "Normal") +
             mxf_attribute("{D}", "1.0", "Normal"),
         0.54, 0.62},
        {"both identifiers, the later one wins",
         mxf_attribute(kExcSteepId, "0.3", "X") + mxf_attribute(kExcFlatId, "0.4", "X") +
             mxf_attribute(kExcSteepId, "0.357", "X"),
         0.4, 0.36},
        {"one Normal value in range", mxf_attribute("{A}", "0.5", "Normal") + mxf_attribute("{B}", "0.1", "Normal"),
         std::nullopt, std::nullopt},
        {"two Normal values", mxf_attribute("{A}", "0.7", "Normal") + mxf_attribute("{B}", "0.3", "Normal"), 0.3,
         0.7},
        {"values that read as nothing are skipped",
         mxf_attribute(kExcFlatId, "n/a", "Normal") + mxf_attribute("{B}", "0.3", "Normal"), std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MxfSpec s;
        s.attributes = c.attributes;
        const auto r = parse_mxf_bytes(mxf_text(s));
        // Comparing the optionals directly also covers the empty cases, as an empty one equals
        // only another empty one.
        EXPECT_EQ(r.eccentricities.exc_flat, c.flat);
        EXPECT_EQ(r.eccentricities.exc_steep, c.steep);
    }
}

TEST(MedmontMxf, FailuresReachTheCaller)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    MxfSpec cols;
    // An absent column count reads as 0, but one written with a decimal point is refused.
    cols.grids = {MxfGridSpec{"AxialCurvature", "50.0"}};
    MxfSpec huge;
    // A valid integer, refused for its size alone, although the grid's data has nowhere near that
    // many columns.
    huge.grids = {MxfGridSpec{"AxialCurvature", "99999999"}};
    MxfSpec world;
    world.grids = {MxfGridSpec{"AxialCurvature"}};
    // Absent coordinates have a default range; coordinates that are present but not numeric do not
    // fall back to it.
    world.grids[0].world = "<WorldCoords><Low><X>left</X></Low></WorldCoords>";
    const Case cases[] = {
        {"Cols 50.0", mxf_text(cols)},
        {"Cols beyond the bounds", mxf_text(huge)},
        {"world coordinate not a number", mxf_text(world)},
        {"not XML", "<Root><Open></Root>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(parse_mxf_bytes(c.bytes), reader_io::ValueError);
    }
    EXPECT_THROW(medmont_mxf::parse_mxf_file("/nonexistent/exam.mxf"), reader_io::FileNotFoundError);

    // An external entity is never fetched: the name stays without the file's content.
    try {
        // Two outcomes pass: a patient with an empty last name, or a ValueError for the whole
        // document. Another exception type would fail the test.
        const auto r = parse_mxf_bytes(
            "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r><Patient>"
            "<LastName>&x;</LastName></Patient></r>");
        ASSERT_TRUE(r.patient);
        EXPECT_TRUE(r.patient->last_name.isEmpty());
    } catch (const reader_io::ValueError&) {
    }
    // Nested entity expansion is bounded.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity from b to j consists of ten references to the one before it. With a at 10
    // characters, b expands to 100 and j to 10 to the power of 10, so the parser has to stop
    // before the expansion is complete.
    for (char c = 'b'; c <= 'j'; ++c)
        laughs += QByteArray("<!ENTITY ") + c + " \"" + QByteArray(10, '&').replace("&", QByteArray("&") + char(c - 1) + ";") + "\">";
    laughs += "]><r><Patient><LastName>&j;</LastName></Patient></r>";
    EXPECT_THROW(parse_mxf_bytes(laughs), reader_io::ValueError);
}
