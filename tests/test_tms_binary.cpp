// Binary ".tms" examinations: layout, patient zone, keratometry fit and the
// conic eccentricity fit.

#include "reader_fixtures.h"
#include "test_support.h"
#include "topographes/tms_binary.h"
#include "topographes/reader_io.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace reader_fixtures;
using tms_binary::TmsMatrix;

namespace {

// Builds 256 meridian rows with every ring at 0.0. The fit treats a zero power as no reading, so a
// test fills in just the meridians it wants the fit to see.
TmsMatrix zero_matrix()
{
    TmsMatrix m(256);
    for (auto& r : m) r.fill(0.0);
    return m;
}

}  // namespace

TEST(TmsBinary, FullAndTruncatedFiles)
{
    QTemporaryDir dir;
    const QByteArray full = tms_bytes(astigmatic_power);
    // The cuts further down are computed from the layout constants, so a fixture of another size
    // would make them land in the wrong place; the assert stops the test here first.
    ASSERT_EQ(full.size(), 209792);
    write_bytes(dir.filePath("full.tms"), full);
    const auto r = tms_binary::parse_tms_file(dir.filePath("full.tms"));
    EXPECT_DOUBLE_EQ(r.matrices.rings[3][5], 150.0);
    EXPECT_DOUBLE_EQ(r.matrices.diopters[0][0], 44.0);  // 44 + cos(-90 deg), stored as 4400
    EXPECT_DOUBLE_EQ(r.matrices.radii[10][10], 0.75);
    EXPECT_DOUBLE_EQ(r.matrices.powers[10][10], 44.0);
    EXPECT_DOUBLE_EQ(r.matrices.iroc[10][10], 0.76);
    // Read as an unsigned number this cell would come out as a large positive height, so a
    // negative sample is what proves the sign handling.
    EXPECT_DOUBLE_EQ(r.matrices.heights[7][33], -0.033);  // signed
    EXPECT_EQ(r.patient.eye, "OD");
    EXPECT_TRUE(r.patient.last_name.isEmpty());

    // Cut after section 1: keratometry still comes out, sections 2 to 5 are 0.
    write_bytes(dir.filePath("cut.tms"), full.left(128 + 2 * kTmsSectionBytes));
    const auto c = tms_binary::parse_tms_file(dir.filePath("cut.tms"));
    // Keratometry needs nothing beyond the dioptre section, so a short file is parsed as far as it
    // goes instead of being refused.
    EXPECT_EQ(c.keratometry.k_steep, 45.0);
    for (const auto* m : {&c.matrices.radii, &c.matrices.powers, &c.matrices.iroc, &c.matrices.heights})
        for (const auto& row : *m)
            for (double v : row) ASSERT_EQ(v, 0.0);
    // A cut inside a cell leaves that cell 0.
    write_bytes(dir.filePath("odd.tms"), full.left(tms_cell_offset(1, 5, 0) + 1));
    const auto o = tms_binary::parse_tms_file(dir.filePath("odd.tms"));
    // The file ends one byte into cell [5][0]. Meridian 4 lies wholly before the cut and keeps its
    // value, while the half cell must not be decoded from its single byte.
    EXPECT_NE(o.matrices.diopters[4][0], 0.0);
    EXPECT_EQ(o.matrices.diopters[5][0], 0.0);
}

TEST(TmsBinary, MagicAndFileErrors)
{
    QTemporaryDir dir;
    QByteArray bad = tms_bytes(astigmatic_power);
    // The explicit length 4 is needed because the text holds a NUL: without it QByteArray would
    // stop at "EX" and the replacement would shorten the file by two bytes.
    bad.replace(0, 4, QByteArray("EX\0M", 4));
    write_bytes(dir.filePath("bad.tms"), bad);
    // A try block instead of EXPECT_THROW, because the message is checked too: the NUL byte must
    // appear escaped as \x00, not cut the text short.
    try {
        tms_binary::parse_tms_file(dir.filePath("bad.tms"));
        FAIL() << "no error";
    } catch (const reader_io::ValueError& e) {
        EXPECT_STREQ(e.what(), "Format TMS invalide : magic attendu 'EXAM', trouvé 'b'EX\\x00M''");
    }
    write_bytes(dir.filePath("tiny.tms"), "EX");
    EXPECT_THROW(tms_binary::parse_tms_file(dir.filePath("tiny.tms")), reader_io::ValueError);
    EXPECT_THROW(tms_binary::parse_tms_file(dir.filePath("none.tms")), reader_io::FileNotFoundError);
    write_bytes(dir.filePath("huge.tms"), QByteArray(tms_binary::kMaxFileBytes + 1, 'E'));
    EXPECT_THROW(tms_binary::parse_tms_file(dir.filePath("huge.tms")), std::runtime_error);
}

TEST(TmsBinary, PatientZone)
{
    struct Case {
        const char* name;
        QList<QByteArray> runs;
        std::vector<std::pair<int, QByteArray>> marks;  // offset from the marker
        const char *last, *first, *eye;
    };
    const QList<QByteArray> four{"Patient History", "ID 0042", "LASTNAME", "FIRSTNAME"};
    // The expected values spell out the rules: the third run is the last name and the fourth the
    // first name, both stay empty when there are only three runs, the eye code nearest the marker
    // wins (OS at 120 beats OD at 200), and OD is the answer when no code lies in reach.
    const Case cases[] = {
        {"four runs, OS before OD", four, {{120, "OS"}, {200, "OD"}}, "LASTNAME", "FIRSTNAME", "OS"},
        {"only OD", four, {{200, "OD"}}, "LASTNAME", "FIRSTNAME", "OD"},
        {"OS beyond 3000 bytes", four, {{3500, "OS"}}, "LASTNAME", "FIRSTNAME", "OD"},
        {"OD first", four, {{120, "OD"}, {200, "OS"}}, "LASTNAME", "FIRSTNAME", "OD"},
        {"three runs", {"Patient History", "ID 0042", "LASTNAME"}, {{400, "OS"}}, "", "", "OS"},
        // Names that hold the letters of an eye code do not decide the eye.
        {"eye letters inside names", {"Patient History", "ID 7", "ROSSI", "GOODWIN"}, {{200, "OD"}}, "ROSSI",
         "GOODWIN", "OD"},
        {"one-byte runs are skipped", {"Patient History", "X", "ID 0042", "LASTNAME", "FIRSTNAME"}, {}, "LASTNAME",
         "FIRSTNAME", "OD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray b = tms_bytes(astigmatic_power);
        put_patient_zone(b, kPatientZone, c.runs);
        // Marks go in after the zone so that they are not overwritten by it, and each replaces as
        // many bytes as it holds, which keeps all later offsets in place.
        for (const auto& [off, text] : c.marks) b.replace(kPatientZone + off, text.size(), text);
        const auto p = tms_binary::read_patient(b);
        EXPECT_EQ(p.last_name, c.last);
        EXPECT_EQ(p.first_name, c.first);
        EXPECT_EQ(p.eye, c.eye);
    }
}

TEST(TmsBinary, Keratometry)
{
    const auto r = tms_binary::parse_tms_bytes(tms_bytes(astigmatic_power));
    EXPECT_EQ(r.keratometry.k_steep, 45.0);
    EXPECT_EQ(r.keratometry.k_flat, 43.0);
    // Clinical axis = device axis - 37.5, so 45 gives 7.5; the flat axis is a quarter turn on,
    // 97.5.
    EXPECT_EQ(r.keratometry.axe_steep, 7.5);  // device 45 deg
    EXPECT_EQ(r.keratometry.axe_flat, 97.5);

    // 31 usable axes: no keratometry and so no eccentricities.
    const auto few = tms_binary::parse_tms_bytes(tms_bytes([](int m, int ring) {
        return (m % 128) < 31 ? astigmatic_power(m, ring) : 25.0;
    }));
    EXPECT_FALSE(few.keratometry.k_flat || few.keratometry.k_steep || few.keratometry.axe_flat ||
                 few.keratometry.axe_steep);
    EXPECT_FALSE(few.eccentricities.exc_flat || few.eccentricities.exc_steep);
    // Meridians m and m + 128 are the two halves of one axis, hence the modulo. With 32 axes kept
    // and the rest at an unusable 25 D, this is the smallest count that yields keratometry.
    const auto enough = tms_binary::parse_tms_bytes(tms_bytes([](int m, int ring) {
        return (m % 128) < 32 ? astigmatic_power(m, ring) : 25.0;
    }));
    EXPECT_TRUE(enough.keratometry.k_flat.has_value());
}

TEST(TmsBinary, EccentricityFit)
{
    // Powers of a conic of e^2 along meridians 10 and 138.
    auto conic = [](double e2, double k0) {
        TmsMatrix d = zero_matrix();
        // Apical radius in mm from the power in dioptres: 337.5 / 44 = 7.67.
        const double r0 = 337.5 / k0;
        for (int ring = 0; ring < 34; ++ring) {
            const double r = tms_binary::ring_radii()[ring];
            const double s = 1.0 - e2 * (r / r0) * (r / r0);
            // For e2 = 0.25 the outermost ring, r = 5, has s = 0.894 and p = 41.6. For e2 = 4 the
            // same ring has s below 0, where no surface exists; it is stored as 0, meaning no
            // reading, instead of the NaN a square root would give.
            const double p = s > 0 ? k0 * std::sqrt(s) : 0.0;
            d[10][ring] = p;
            d[138][ring] = p;
        }
        return d;
    };
    EXPECT_EQ(tms_binary::fit_eccentricity(conic(0.25, 44.0), 10, 44.0), 0.5);
    EXPECT_EQ(tms_binary::fit_eccentricity(conic(4.0, 44.0), 10, 44.0), 1.5);  // e = 2 limited
    // A negative e^2, a surface that steepens outwards, has no real eccentricity and is reported
    // as 0, not as a missing value.
    EXPECT_EQ(tms_binary::fit_eccentricity(conic(-0.3, 44.0), 10, 44.0), 0.0);
    EXPECT_FALSE(tms_binary::fit_eccentricity(conic(0.25, 44.0), 11, 44.0).has_value());  // no points
    EXPECT_FALSE(tms_binary::fit_eccentricity(conic(0.25, 44.0), 10, 0.0).has_value());
    // Fewer than 5 pairs.
    TmsMatrix d = zero_matrix();
    // Rings 4 to 7 give four pairs, one short of the minimum.
    for (int ring = 4; ring < 8; ++ring) d[10][ring] = 44.0;
    EXPECT_FALSE(tms_binary::fit_eccentricity(d, 10, 44.0).has_value());
    // The fifth pair sits on the opposite half, 10 + 128 = 138, so this also shows that both
    // halves feed one fit.
    d[138][20] = 43.0;
    EXPECT_TRUE(tms_binary::fit_eccentricity(d, 10, 44.0).has_value());
    // Rings inside 0.5 mm do not count.
    EXPECT_NEAR(tms_binary::ring_radii()[3], 0.4545, 1e-4);
    EXPECT_DOUBLE_EQ(tms_binary::ring_radii()[33], 5.0);
}

TEST(TmsBinary, EccentricitiesFollowTheClinicalAxes)
{
    // Axis 90.0 clinical is device 127.5 deg, meridian index 91 (90.67
    // rounded); build a conic only there and on the steep axis index.
    tms_binary::TmsKeratometry k;
    k.k_flat = 43.0;
    k.k_steep = 45.0;
    k.axe_flat = 90.0;
    k.axe_steep = 0.0;  // device 37.5 deg: index 26.67 -> 27
    TmsMatrix d = zero_matrix();
    for (int ring = 0; ring < 34; ++ring) {
        const double r = tms_binary::ring_radii()[ring];
        auto p = [r](double k0, double e2) {
            const double r0 = 337.5 / k0;
            return k0 * std::sqrt(std::max(0.0, 1.0 - e2 * (r / r0) * (r / r0)));
        };
        // The opposite halves are 91 + 128 = 219 and 27 + 128 = 155. Truncating the index to 90 or
        // 26 would hit empty meridians, and the two different e^2 values would expose swapped
        // axes.
        d[91][ring] = d[219][ring] = p(43.0, 0.36);
        d[27][ring] = d[155][ring] = p(45.0, 0.16);
    }
    const auto e = tms_binary::compute_eccentricities(d, k);
    EXPECT_EQ(e.exc_flat, 0.6);
    EXPECT_EQ(e.exc_steep, 0.4);
    // One unusable K drops both eccentricities, even though the steep axis could still be fitted.
    k.k_flat = 0.0;
    const auto none = tms_binary::compute_eccentricities(d, k);
    EXPECT_FALSE(none.exc_flat || none.exc_steep);
}
