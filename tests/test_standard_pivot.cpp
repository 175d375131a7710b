/*
 * Checks how topography pivots are built, written, read back and refused, and how keratometry
 * values are named and formatted. Two sample builders supply one polar and one cartesian pivot
 * with fixed dates, and most tests start from these or alter a copy. The output is compared as
 * exact text with golden files or with the dump of the same pivot's JSON, so key order, number
 * format and spacing all count. Later tests cover file names, the fixed-name working copies, date
 * stamps and the lookup of one keratometry value under several key spellings. Files are written
 * under the test's own working folder.
 */
#include "topographes/reader_result.h"
#include "topographes/standard_pivot.h"
#include "utils/json_file.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>

using namespace standard_pivot;

namespace {

// Gives an empty array when the file cannot be opened, the same as for an empty file. A caller
// comparing two files must therefore first check that one has content, or two unreadable files
// would count as equal.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The folder macro must be a string literal, since it is joined to the slash at compile time
// inside QStringLiteral.
QString golden(const char* name) { return QStringLiteral(VYRN_TEST_DATA_DIR "/") + name; }

// Of the five samples, three pass the power bounds: (0, -1), (0.95, 0) and (-2, -2). The test of
// malformed pivots damages points 0 and 1 of this sample, so at least two must remain.
StandardPivot medmont_example()
{
    PivotKeratometry k;
    k.k_flat = 8.036;
    k.k_steep = 7.5;
    k.axe_flat = 180.0;
    k.axe_steep = 90.0;
    k.exc_f = 0.5;
    k.exc_s = 0.5;
    // Powers 70 and 25 fall outside the strict 25..65 bounds.
    auto points = polar_points({0.0, 0.95, -1.2, 0.3, -2.0}, {-1.0, 0.0, 0.5, 0.4, -2.0},
                               {43.25, 44.0, 70.0, 25.0, 41.5}, ThetaRange::Positive, 25, 65);
    StandardPivot p = make_pivot(PivotDevice::Medmont, QStringLiteral("Zoé Test"), "OS", k, points,
                                 QStringLiteral("2025-03-14T09:26:53.589793"));
    // Fixed so that the text compared with the golden file cannot depend on when the test runs. It
    // differs from the capture date in its last digits, so swapping the two dates would show.
    p.creation_date = QStringLiteral("2025-03-14T09:26:53.590012");
    return p;
}

// Builds the points by hand instead of through polar_points. Cells lie 0.1 apart around column 70,
// row 70: column 69, row 72 becomes x = -0.1, y = 0.2, with a radius of about 0.224.
StandardPivot pentacam_example()
{
    std::vector<PivotPoint> points;
    const struct {
        int col, row;
        double power, elevation;
    } cells[] = {{69, 72, 43.1, 0.0123}, {71, 70, 44.75, 0.0}, {70, 70, 45.0, -0.25}};
    for (const auto& c : cells) {
        PivotPoint p;
        p.x = (c.col - 70) / 10.0;
        p.y = (c.row - 70) / 10.0;
        p.radius = std::sqrt(p.x * p.x + p.y * p.y);
        p.theta = std::atan2(p.y, p.x);
        // atan2 answers between -π and π, and this moves the negative half up to give 0 to 2π. The
        // three cells here have no negative angle; a cell with a row below 70 would need it.
        if (p.theta < 0) p.theta += 2 * M_PI;
        p.curvature = c.power;
        p.elevation = c.elevation;
        p.col = c.col;
        p.row = c.row;
        points.push_back(p);
    }
    StandardPivot p = make_pivot(PivotDevice::Pentacam, QStringLiteral("Test Patient"), "OD",
                                 PivotKeratometry::fallback(), points, QStringLiteral("2025-03-14T00:00:00"));
    p.creation_date = QStringLiteral("2025-03-14T09:26:53");
    return p;
}

}  // namespace

TEST(StandardPivot, WritesPolarAndCartesianFilesByteForByte)
{
    const struct {
        const char* golden;
        StandardPivot pivot;
    } cases[] = {{"pivot_polar_medmont.json", medmont_example()},
                 {"pivot_cartesian_pentacam.json", pentacam_example()}};
    for (const auto& c : cases) {
        const QByteArray expected = read_bytes(golden(c.golden));
        // Stops the test when the golden file is missing or empty, before its bytes are used as
        // the expected text.
        ASSERT_FALSE(expected.isEmpty()) << c.golden;
        const QString path = test_support::test_workdir() + "/out/" + c.golden;
        QString error;
        ASSERT_TRUE(write_pivot(path, c.pivot, &error)) << error.toStdString();
        EXPECT_EQ(read_bytes(path).toStdString(), expected.toStdString()) << c.golden;

        // Read back and written again: the same bytes (integers stay integers).
        auto json = json_file::read_json(golden(c.golden));
        ASSERT_TRUE(json);
        // Starts from the golden file and not from the file just written, so reading is checked
        // against the agreed text itself.
        auto back = StandardPivot::from_json(*json, &error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(json_file::dump(back->to_json(), 2), expected.toStdString()) << c.golden;
    }
}

// The text made without JSON values for the points is the JSON dump, for
// awkward numbers and both grid kinds, with and without points.
TEST(StandardPivot, TextIsTheDumpOfItsJson)
{
    std::vector<PivotPoint> points;
    // Negative zero, very small and very large values, and the non-finite ones are where two
    // number writers are likeliest to differ. Since y takes -v, both signs of each value are
    // written.
    for (const double v : std::initializer_list<double>{0.0, -0.0, 1e-7, -2.5e-5, 123456789012345678.0, 1e300, NAN, INFINITY, 0.1, 43.25}) {
        PivotPoint p;
        p.x = v;
        p.y = -v;
        p.radius = std::abs(v) * 3;
        p.theta = v / 7;
        p.curvature = 44.0;
        p.elevation = v;
        // Fills the polar and the cartesian indices alike, so the same points can serve in both
        // kinds of pivot below.
        p.meridian = p.col = 359;
        p.ring = p.row = -1;
        points.push_back(p);
    }
    // The quotes in the name need escaping in JSON, and the accented and Chinese letters test text
    // outside ASCII.
    StandardPivot polar = make_pivot(PivotDevice::TMS4, QStringLiteral("Zoé \"Q\" 李"), "OD", PivotKeratometry::fallback(),
                                     points, QStringLiteral("2025-03-14T00:00:00"));
    StandardPivot cartesian = pentacam_example();
    // The awkward points follow the three ordinary ones, so the cartesian layout is checked with
    // both in one list.
    cartesian.points.insert(cartesian.points.end(), points.begin(), points.end());
    StandardPivot empty = medmont_example();
    empty.points.clear();
    for (const StandardPivot* p : {&polar, &cartesian, &empty})
        EXPECT_EQ(p->to_text(), json_file::dump(p->to_json(), 2, false)) << p->topograph_type.toStdString();
}

TEST(StandardPivot, PolarConversionRules)
{
    // The same point below the centre: Keratron keeps the signed angle.
    auto keratron = polar_points({0.0}, {-1.0}, {44.0}, ThetaRange::Signed);
    auto medmont = polar_points({0.0}, {-1.0}, {44.0}, ThetaRange::Positive, 25, 65);
    ASSERT_EQ(keratron.size(), 1u);
    ASSERT_EQ(medmont.size(), 1u);
    // For the point (0, -1) atan2 gives -π/2, about -1.5708, and adding 2π gives 4.7124. Both are
    // 270 degrees, so the meridian must be the same whichever range theta is kept in.
    EXPECT_NEAR(keratron[0].theta, -1.5708, 1e-4);
    EXPECT_NEAR(medmont[0].theta, 4.7124, 1e-4);
    EXPECT_EQ(keratron[0].meridian, 270);
    EXPECT_EQ(medmont[0].meridian, 270);

    const struct {
        double x, y;
        int ring, meridian;
    } cases[] = {
        {0.95, 0.0, 9, 0},           // 9.5 tenths truncated
        {0.0, 0.0, 0, 0},            // the centre
        {-1.0, 0.02, 10, 178},       // 178.85 degrees truncated
        {1.0, -1e-17, 10, 0},        // a tiny negative angle rounds to 360 degrees: meridian 0
        {-2.0, -2.0, 28, 225},
    };
    // The ring is the radius in tenths, cut to a whole number: (-2, -2) has a radius of 2.828,
    // hence ring 28, and its angle of -135 degrees becomes meridian 225. Running each point
    // through both ranges shows that the choice affects theta alone.
    for (const auto& c : cases) {
        for (auto range : {ThetaRange::Signed, ThetaRange::Positive}) {
            auto p = polar_points({c.x}, {c.y}, {44.0}, range);
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].ring, c.ring) << c.x << "," << c.y;
            EXPECT_EQ(p[0].meridian, c.meridian) << c.x << "," << c.y;
            // No elevation is passed in, so one is derived from the radius: 0.0095 for the point
            // at 0.95.
            EXPECT_DOUBLE_EQ(p[0].elevation, 0.01 * p[0].radius);
        }
    }

    // Strict power bounds (Phoenix: 30 < power < 60).
    auto phoenix = polar_points({1, 1, 1, 1}, {0, 0, 0, 0}, {30.0, 30.01, 59.99, 60.0}, ThetaRange::Positive, 30, 60);
    // Exactly 30 and exactly 60 are dropped, which leaves 30.01 and 59.99 in their input order.
    ASSERT_EQ(phoenix.size(), 2u);
    EXPECT_EQ(phoenix[0].curvature, 30.01);
}

TEST(StandardPivot, DeviceHeadersAndEmptyPointSet)
{
    // An absent count means that the header must hold null. One field, rows, stands for both the
    // row and the column number, as the grid is square: 141 by 141 for Pentacam.
    const struct {
        PivotDevice device;
        const char* type;
        std::optional<int> rings, meridians, rows;
        int level;
        const char* created_by;
        const char* name;
    } cases[] = {
        {PivotDevice::Keratron, "polar", 28, 256, std::nullopt, 95, "Keratron_Pivot", "Keratron"},
        {PivotDevice::Medmont, "polar", 31, 360, std::nullopt, 95, "Medmont_Pivot_Corrected", "Medmont"},
        {PivotDevice::Pentacam, "cartesian", std::nullopt, std::nullopt, 141, 95, "Pentacam_Pivot", "Pentacam"},
        {PivotDevice::Phoenix, "polar", 100, 360, std::nullopt, 95, "Phoenix_Pivot", "Phoenix"},
        {PivotDevice::TMS4, "polar", 34, 256, std::nullopt, 99, "TMS4_Pivot_Corrected", "TMS4"},
    };
    for (const auto& c : cases) {
        // The final 28 is a ring count that only the Keratron header takes over. The other devices
        // get it too and must still report their own figure or null.
        const auto j = make_pivot(c.device, "P", "OD", PivotKeratometry::fallback(), {}, QString(), 28).to_json();
        const auto& topo = j["header"]["topograph"];
        EXPECT_EQ(topo["type"], c.type);
        EXPECT_EQ(topo["name"], c.name);
        EXPECT_EQ(topo["ring_number"], c.rings ? json_file::Json(*c.rings) : json_file::Json(nullptr)) << c.name;
        EXPECT_EQ(topo["meridian_number"], c.meridians ? json_file::Json(*c.meridians) : json_file::Json(nullptr));
        EXPECT_EQ(topo["row_number"], c.rows ? json_file::Json(*c.rows) : json_file::Json(nullptr));
        EXPECT_EQ(topo["col_number"], c.rows ? json_file::Json(*c.rows) : json_file::Json(nullptr));
        EXPECT_EQ(j["header"]["quality_indicators"]["level"], c.level);
        EXPECT_EQ(j["metadata"]["created_by"], c.created_by);
        EXPECT_EQ(j["metadata"]["topograph_type"], c.name);
        // With no points the list must still be written, as an empty array and not as null.
        EXPECT_EQ(j["points"], json_file::Json::array());
        EXPECT_EQ(j["metadata"]["point_count"], 0);
        // The capture date was passed as a null string, yet a full stamp has to appear. Its value
        // depends on the clock, so just its shape is checked, with the six-digit fraction
        // optional.
        EXPECT_TRUE(QString::fromStdString(j["header"]["patient"]["capture_date"].get<std::string>())
                        .contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$")));
    }
    // Phoenix's fallback flat axis is 0, written as given.
    EXPECT_EQ(json_file::dump(PivotKeratometry::fallback(0).to_json(), -1),
              "{\"k_flat\":8.04,\"k_steep\":7.67,\"axe_flat\":0,\"axe_steep\":90,\"exc_f\":0.5,\"exc_s\":0.5}");
}

TEST(StandardPivot, RejectsMalformedPivots)
{
    auto good = medmont_example().to_json();
    // Each case spoils one thing in a valid pivot and names a piece of the message it must cause.
    // Point numbers in messages count from 0.
    const struct {
        const char* name;
        std::function<void(json_file::Json&)> damage;
        const char* message;
    } cases[] = {
        {"no header", [](json_file::Json& j) { j.erase("header"); }, "missing \"header\""},
        {"text x", [](json_file::Json& j) { j["points"][1]["x"] = "1.0"; }, "point 1: \"x\" is not a number"},
        {"no ring", [](json_file::Json& j) { j["points"][0].erase("ring"); }, "point 0: missing \"ring\""},
        {"points object", [](json_file::Json& j) { j["points"] = json_file::Json::object(); }, "not a list"},
        {"bad type", [](json_file::Json& j) { j["header"]["topograph"]["type"] = "hex"; }, "unknown type"},
        {"not an object", [](json_file::Json& j) { j = json_file::Json::array(); }, "missing \"header\""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that damage from one does not carry over and hide the
        // error expected from the next.
        auto j = good;
        c.damage(j);
        QString error;
        EXPECT_FALSE(StandardPivot::from_json(j, &error)) << c.name;
        EXPECT_TRUE(error.contains(c.message)) << c.name << ": " << error.toStdString();
    }
}

TEST(PivotNames, CleanNameFileNamesAndCopies)
{
    // A space becomes an underscore, while letters, digits, underscores and hyphens stay and other
    // characters go. In "Test's / Patient" the apostrophe and slash vanish but both spaces remain,
    // which gives two underscores. A tab is dropped, not turned into an underscore.
    const struct {
        QString in, out;
    } names[] = {
        {"Test Patient", "Test_Patient"},
        {"Test's / Patient", "Tests__Patient"},
        {QStringLiteral("张伟 Zoé-O'Neil_2"), QStringLiteral("张伟_Zoé-ONeil_2")},
        {"../../etc/passwd", "etcpasswd"},
        {QStringLiteral("A😀B\tC"), "ABC"},
        {QStringLiteral("𝐀x"), QStringLiteral("𝐀x")},  // a letter outside the basic plane
        {"", ""},
    };
    for (const auto& n : names) EXPECT_EQ(clean_name(n.in), n.out) << n.in.toStdString();

    // The 589 milliseconds are left out of file names, which stop at whole seconds, but do appear
    // in the ISO stamp checked at the end.
    const QDateTime when(QDate(2025, 3, 14), QTime(9, 26, 53, 589));
    // An empty order number is treated by device: Medmont and Phoenix put their own name in its
    // place, Pentacam and TMS4 write OrderNoOrder. The order is cleaned like the patient's name,
    // so "../../x" adds only "x" and cannot lead to another folder.
    const struct {
        PivotDevice device;
        QString order, expected;
    } files[] = {
        {PivotDevice::Keratron, "NoOrder", "pivot_keratron_Test_Patient_OD_20250314_092653.json"},
        {PivotDevice::Medmont, "NoOrder", "Test_Patient_OrderNoOrder_OD_20250314_092653.json"},
        {PivotDevice::Medmont, "", "Test_Patient_Medmont_OD_20250314_092653.json"},
        {PivotDevice::Phoenix, "", "Test_Patient_Phoenix_OD_20250314_092653.json"},
        {PivotDevice::Phoenix, "A12", "Test_Patient_OrderA12_OD_20250314_092653.json"},
        {PivotDevice::Pentacam, "", "Test_Patient_OrderNoOrder_OD_20250314_092653.json"},
        {PivotDevice::TMS4, "", "Test_Patient_OrderNoOrder_OD_20250314_092653.json"},
        {PivotDevice::TMS4, "../../x", "Test_Patient_Orderx_OD_20250314_092653.json"},
    };
    for (const auto& f : files)
        EXPECT_EQ(pivot_file_name(f.device, "Test Patient", "OD", f.order, when), f.expected);

    const QString path = pivot_file_path(PivotDevice::Medmont, "Test Patient", "OS", "NoOrder", when);
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(test_support::test_workdir()).absoluteFilePath("data/pivots"));
    // Nothing has been written to this path yet, but its folder must already be there for the
    // caller.
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).exists());

    // The eye is put in lower case, and TMS4 uses a name without a device. Keratron and Pentacam
    // have no fixed-name copy and get no value.
    EXPECT_EQ(QFileInfo(*working_copy_path(PivotDevice::Medmont, "OD")).fileName(), "pivot_medmont_od.json");
    EXPECT_EQ(QFileInfo(*working_copy_path(PivotDevice::Phoenix, "OS")).fileName(), "pivot_phoenix_os.json");
    EXPECT_EQ(QFileInfo(*working_copy_path(PivotDevice::TMS4, "OS")).fileName(), "pivot_os.json");
    EXPECT_FALSE(working_copy_path(PivotDevice::Keratron, "OD"));
    EXPECT_FALSE(working_copy_path(PivotDevice::Pentacam, "OD"));

    // A second import replaces the fixed-name copy, leaving no temporary behind.
    const QString copy = *working_copy_path(PivotDevice::Medmont, "OD");
    ASSERT_TRUE(write_pivot(copy, medmont_example()));
    // The replacement is of the other grid kind, so text left over from the first write could not
    // pass unnoticed.
    auto second = pentacam_example();
    ASSERT_TRUE(write_pivot(copy, second));
    EXPECT_EQ(read_bytes(copy).toStdString(), json_file::dump(second.to_json(), 2));
    // The Hidden filter matters: names that begin with a dot are hidden on Unix, and without it
    // the count would be 0 even if a temporary file were left.
    EXPECT_EQ(QDir(QFileInfo(copy).absolutePath()).entryList({".pivot_medmont_od.json*"}, QDir::Files | QDir::Hidden).size(), 0);

    // Milliseconds are padded to six digits, 589 giving .589000, and a time on the whole second
    // has no fraction.
    EXPECT_EQ(iso_local(when), "2025-03-14T09:26:53.589000");
    EXPECT_EQ(iso_local(QDateTime(QDate(2025, 3, 14), QTime(0, 0))), "2025-03-14T00:00:00");
}

TEST(KeratometryRecord, SpellingsFormattingAndLookup)
{
    using namespace keratometry;
    // Both K values are exact halves at the third decimal and go to the even digit: 42.125 gives
    // 42.12 and 43.875 gives 43.88. Axes are cut, not rounded, so 179.6 gives 179.
    const auto ui = ui_record(42.125, 43.875, 179.6, 89.4, 0.5, 0.555);
    EXPECT_EQ(json_file::dump(ui, -1),
              "{\"K flat\":\"42.12\",\"K steep\":\"43.88\",\"Axis flat\":\"179\",\"Axis steep\":\"89\","
              "\"Exc flat\":\"0.50\",\"Exc steep\":\"0.56\"}");
    // This form keeps numbers as numbers, and an absent value stays in the record as null.
    EXPECT_EQ(json_file::dump(camel_record(42.5, std::nullopt, 10.0, 100.0, 0.4, 0.6), -1),
              "{\"KFlat\":42.5,\"KSteep\":null,\"AxisFlat\":10.0,\"AxisSteep\":100.0,\"ExcFlat\":0.4,"
              "\"ExcSteep\":0.6}");
    EXPECT_STREQ(key(Spelling::Pivot, Value::AxisFlat), "axe_flat");
    EXPECT_STREQ(key(Spelling::Pivot, Value::ExcSteep), "exc_s");
    EXPECT_STREQ(key(Spelling::Snake, Value::AxisSteep), "axis_steep");

    json_file::Json mixed = {{"KFlat", 41.0}, {"K flat", "42,25"}, {"k_steep", 44}, {"AxisFlat", "abc"}, {"exc_f", 0.4}};
    // The order of the spellings decides, not the order in the record: UI comes first and finds
    // "42,25", whose comma is read as a decimal point. Asked for Camel alone, the same record
    // gives 41.
    EXPECT_EQ(read_value(mixed, Value::KFlat, {Spelling::UI, Spelling::Camel, Spelling::Snake}), 42.25);
    EXPECT_EQ(read_value(mixed, Value::KFlat, {Spelling::Camel}), 41.0);
    EXPECT_EQ(read_value(mixed, Value::KSteep, {Spelling::UI, Spelling::Camel, Spelling::Snake}), 44.0);
    // The key is present but its text is no number, which counts as having no value. So does a
    // record that is not an object, as checked below.
    EXPECT_FALSE(read_value(mixed, Value::AxisFlat, {Spelling::Camel, Spelling::Snake}));
    EXPECT_EQ(read_value(mixed, Value::ExcFlat, {Spelling::UI, Spelling::Pivot}), 0.4);
    EXPECT_FALSE(read_value(json_file::Json::array(), Value::KFlat, {Spelling::UI}));
}
