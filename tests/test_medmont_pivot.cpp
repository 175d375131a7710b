// Medmont text grid reader: grid reading, points, the tangential and
// directional keratometry estimates, the importer's and the differential
// entries with their pivot files, and the thumbnail.

#include "reader_fixtures_mk.h"
#include "topographes/medmont_pivot.h"
#include "utils/json_file.h"
#include "utils/number_format.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace fixtures_mk;
using namespace medmont_pivot;

namespace {

class Medmont : public ::testing::Test {
protected:
    void SetUp() override
    {
        private_temp_dir();
        QDir(test_support::test_workdir() + "/data/pivots").removeRecursively();
        for (const char* copy : {"pivot_medmont_od.json", "pivot_medmont_os.json"})
            QFile::remove(test_support::test_workdir() + "/" + copy);
    }
    static QStringList stored_pivots()
    {
        return QDir(test_support::test_workdir() + "/data/pivots").entryList(QDir::Files, QDir::Name);
    }
    static json_file::Json working_copy(const char* eye)
    {
        return json_file::read_json(test_support::test_workdir() + "/pivot_medmont_" + eye + ".json").value_or(nullptr);
    }
};

std::string text(const json_file::Json& j, const char* key) { return j.at(key).get<std::string>(); }

// A small fixture for the tables that run the whole entry many times.
MedmontExam small_exam()
{
    MedmontExam exam;
    exam.meridians = 24;
    exam.distances = {0.3, 0.6, 0.9, 1.2, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0};
    return exam;
}

}  // namespace

TEST_F(Medmont, ReadsGridRowsOfNumbers)
{
    const QString path = make_dir("medmont_read") + "/g.dst";
    write_bytes(path, "Title line\r\n\r\n1 2.5 x -3e-1\n  \t \nword only\n4\t5 1,5 1e400 6\r7 .5\n");
    const GridRows rows = read_medmont_file(path);
    const GridRows expected = {{1, 2.5, -0.3}, {4, 5, INFINITY, 6}, {7, 0.5}};
    EXPECT_EQ(rows, expected);
    // Unreadable measurements keep their place, so the grids stay aligned.
    write_bytes(path, "1 nan +3. -INF 2e-400 -1e999 ++1 0x10\n");
    const GridRows marked = read_medmont_file(path);
    ASSERT_EQ(marked.size(), 1u);
    ASSERT_EQ(marked[0].size(), 6u);
    EXPECT_TRUE(std::isnan(marked[0][1]));
    EXPECT_EQ(marked[0][2], 3.0);
    EXPECT_EQ(marked[0][3], -INFINITY);
    EXPECT_EQ(marked[0][4], 0.0);
    EXPECT_EQ(marked[0][5], -INFINITY);

    try {
        read_medmont_file(path + ".missing");
        FAIL() << "no error";
    } catch (const MedmontError& e) {
        EXPECT_EQ(std::string(e.what()), ("Fichier non trouvé : " + path + ".missing").toStdString());
    }
    // Oversized files are refused before they are read.
    QFile big(path);
    big.open(QIODevice::WriteOnly);
    big.resize(kMaxGridFileBytes + 1);
    big.close();
    EXPECT_THROW(read_medmont_file(path), MedmontError);
}

TEST_F(Medmont, PointsFromDistanceAndHeight)
{
    // Meridian 0 of 4: a sphere of 7.8 mm; zero distance and zero height
    // are skipped; a sphere of 14 mm (24.1 D) and one of 5 mm (67.5 D) are
    // out of range. Meridian 1 is shorter in the .hgt grid; meridian 3
    // exists only in the .dst grid but still counts for the angles.
    const double h78 = sphere_height(7.8, 2.0);
    const GridRows dst = {{0.0, 2.0, 2.0, 2.0, -2.0, 1.0}, {1.0, 2.0, 3.0}, {2.0}, {2.0}};
    const GridRows hgt = {{0.1, 0.0, h78, sphere_height(14, 2.0), h78, sphere_height(5, 1.0)}, {sphere_height(7.8, 1.0)},
                          {-sphere_height(7.8, 2.0)}};
    const auto points = medmont_to_cartesian(dst, hgt);
    ASSERT_TRUE(points.has_value());
    const auto& [x, y, z] = *points;
    ASSERT_EQ(z.size(), 4u);
    // Meridian 0: the two 7.8 mm points (one with a negative distance, taken as 2 mm).
    EXPECT_NEAR(z[0], 337.5 / 7.8, 1e-9);
    EXPECT_DOUBLE_EQ(x[0], 2.0);
    EXPECT_DOUBLE_EQ(x[1], 2.0);
    // Meridian 1 at 90 degrees, meridian 2 at 180 (negative height counts by its size).
    EXPECT_NEAR(y[2], 1.0, 1e-12);
    EXPECT_NEAR(x[3], -2.0, 1e-12);
    EXPECT_NEAR(z[3], 337.5 / 7.8, 1e-9);

    EXPECT_FALSE(medmont_to_cartesian({}, hgt).has_value());
    EXPECT_FALSE(medmont_to_cartesian(dst, {}).has_value());
    EXPECT_FALSE(medmont_to_cartesian({{2.0}}, {{sphere_height(20, 2.0)}}).has_value());
}

TEST_F(Medmont, SimulatedKFromTangentialRadii)
{
    // 300 meridians: 75 is the steepest (axis 90), 150 the flattest (180 -> 0).
    GridRows dst, tgl;
    for (int m = 0; m < 300; ++m) {
        dst.push_back({0.5, 1.0, 1.5, 2.0, 3.5});
        const double r = m == 75 ? 7.5 : m == 150 ? 8.0 : 7.8;
        // Distances past 1.5 mm and non-positive radii are left out of the mean.
        tgl.push_back({r, r, r, 99.0, r});
    }
    tgl[10] = {-1.0, 0.0, 0.0};  // no usable value: meridian left out
    const auto k = calculate_simk_from_tgl(tgl, dst, 300);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->axis_steep, 90);
    EXPECT_EQ(k->axis_flat, 0);
    EXPECT_EQ(k->k_steep, 45.0);
    EXPECT_EQ(k->k_flat, 42.19);  // 42.1875
    EXPECT_EQ(k->r_flat, 8.0);
    // The periphery (3.5 mm) is not flatter than the apex: eccentricity 0.
    EXPECT_EQ(k->exc_flat, 0.0);
    EXPECT_EQ(k->exc_steep, 0.0);

    EXPECT_FALSE(calculate_simk_from_tgl({}, dst).has_value());
    EXPECT_FALSE(calculate_simk_from_tgl({{5.0}}, {{2.0}}).has_value());
}

TEST_F(Medmont, EccentricityZonesAndFallbacks)
{
    // 80 meridians, each with three apical radii of 7.5 mm. Peripheral
    // radii: 8.0 on meridians 16..23 (eight values near the steep meridian
    // 20), 10.0 on 5..14 and 26..35, none elsewhere.
    GridRows dst, tgl;
    for (int m = 0; m < 80; ++m) {
        std::vector<double> d = {0.3, 0.6, 0.9}, t = {7.5, 7.5, 7.5};
        if (m >= 16 && m <= 23) {
            d.push_back(4.0);
            t.push_back(8.0);
        } else if ((m >= 5 && m <= 14) || (m >= 26 && m <= 35)) {
            d.push_back(4.0);
            t.push_back(10.0);
        }
        dst.push_back(d);
        tgl.push_back(t);
    }
    // The 5-meridian zone holds only 8 peripheral values: the 15-meridian
    // zone decides; the flat meridian 60 has none and takes the steep value.
    const double wide = std::sqrt(1 - std::pow(7.5 / ((8 * 8.0 + 20 * 10.0) / 28), 2));
    auto [flat, steep] = calculate_eccentricity_from_tgl(tgl, dst, 60, 20, 80);
    EXPECT_DOUBLE_EQ(steep, wide);
    EXPECT_DOUBLE_EQ(flat, wide);

    // A zone of at least 10 peripheral values decides alone (meridian 10).
    std::tie(flat, steep) = calculate_eccentricity_from_tgl(tgl, dst, 10, 60, 80);
    EXPECT_DOUBLE_EQ(flat, std::sqrt(1 - std::pow(7.5 / 10.0, 2)));
    EXPECT_DOUBLE_EQ(steep, flat);

    // Neither meridian has a value: both 0.5.
    std::tie(flat, steep) = calculate_eccentricity_from_tgl(tgl, dst, 60, 62, 80);
    EXPECT_EQ(flat, 0.5);
    EXPECT_EQ(steep, 0.5);
}

TEST_F(Medmont, DirectionalEstimates)
{
    // Toric points within 1.5 mm: flat along 0 degrees, steep along 90.
    std::vector<double> x, y, z;
    for (int m = 0; m < 72; ++m) {
        const double a = 2 * M_PI * m / 72;
        for (double r : {0.25, 0.5, 0.75, 1.0, 1.25, 1.5}) {
            x.push_back(r * std::cos(a));
            y.push_back(r * std::sin(a));
            z.push_back(42.0 + 2.0 * std::sin(a) * std::sin(a));
        }
    }
    const auto k = calculate_keratometry_from_data(x, y, z);
    ASSERT_TRUE(k.has_value());
    // The 180 directions are 180/179 degrees apart, so no direction lies
    // exactly on 90.
    EXPECT_TRUE(k->axis_flat <= 2 || k->axis_flat >= 178) << k->axis_flat;
    EXPECT_NEAR(k->axis_steep, 90, 2);
    EXPECT_EQ(k->axis_flat, std::round(k->axis_flat));
    EXPECT_LT(k->k_flat, k->k_steep);
    EXPECT_EQ(k->r_flat, number_format::round_to_decimals(k->r_flat, 3));
    EXPECT_EQ(k->exc_flat, 0.5);
    EXPECT_GT(k->exc_steep, 0.0);
    EXPECT_LT(k->exc_steep, 0.5);
    const auto corrected = calculate_keratometry_from_data_corrected(x, y, z);
    ASSERT_TRUE(corrected.has_value());
    EXPECT_EQ(corrected->exc_steep, 0.5);
    EXPECT_EQ(corrected->k_flat, k->k_flat);

    // A sphere: equal radii, both eccentricities 0.5.
    const auto sphere = calculate_keratometry_from_data(x, y, std::vector<double>(z.size(), 43.0));
    ASSERT_TRUE(sphere.has_value());
    EXPECT_EQ(sphere->exc_flat, 0.5);
    EXPECT_EQ(sphere->exc_steep, 0.5);

    // Nine central points: nothing from the window estimate, while the
    // pivot estimate uses all the points.
    std::vector<double> fx, fy, fz;
    for (int i = 0; i < 9; ++i) {
        fx.push_back(0.1 * i);
        fy.push_back(0);
        fz.push_back(43);
    }
    for (int i = 0; i < 40; ++i) {
        fx.push_back(2.0 + 0.05 * i);
        fy.push_back(0.05);
        fz.push_back(44);
    }
    EXPECT_FALSE(calculate_keratometry_from_data(fx, fy, fz).has_value());
    EXPECT_TRUE(calculate_keratometry_from_data_corrected(fx, fy, fz).has_value());
}

TEST_F(Medmont, PivotWriterBoundsAndFallback)
{
    const QString path = test_support::test_workdir() + "/bounds.json";
    StdoutCapture out;
    const auto pivot = export_medmont_to_pivot("OS", {1, 2, 3}, {0, 0, 0}, {25.0, 65.0, 30.0}, "", path);
    EXPECT_NE(out.text().find("⚠️"), std::string::npos);
    ASSERT_EQ(pivot.points.size(), 1u);
    EXPECT_EQ(pivot.points[0].curvature, 30.0);
    const auto json = json_file::read_json(path);
    ASSERT_TRUE(json.has_value());
    const auto& k = json->at("header").at("keratometry");
    EXPECT_EQ(k.dump(), R"({"k_flat":8.04,"k_steep":7.67,"axe_flat":180,"axe_steep":90,"exc_f":0.5,"exc_s":0.5})");
    EXPECT_EQ(json->at("header").at("patient").at("name"), "Unknown Patient");
    EXPECT_EQ(json->at("metadata").at("point_count"), 1);
}

TEST_F(Medmont, ImporterEntryWithTangentialGrid)
{
    const QString dir = make_dir("medmont_ui");
    const QString dst = write_medmont(dir, "exam_P1234_OD", MedmontExam{});
    const auto result = process_medmont_for_ui(dst, "", "NoOrder");
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->count("OD"));
    const auto& eye = result->at("OD");
    EXPECT_EQ(eye.data[2].size(), 36u * 24u);
    // Simulated K of the 7.8 / 7.5 mm toric cornea, eccentricity 0.5.
    EXPECT_EQ(text(eye.infos, "K flat"), "43.27");
    EXPECT_EQ(text(eye.infos, "K steep"), "45.00");
    EXPECT_EQ(text(eye.infos, "Axis flat"), "0");
    EXPECT_EQ(text(eye.infos, "Axis steep"), "90");
    EXPECT_EQ(text(eye.infos, "Exc flat"), "0.50");
    EXPECT_EQ(text(eye.infos, "Exc steep"), "0.50");
    EXPECT_FALSE(eye.infos.contains("Pivot"));

    const QStringList stored = stored_pivots();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(QRegularExpression("^P1234_OrderNoOrder_OD_\\d{8}_\\d{6}\\.json$").match(stored[0]).hasMatch())
        << stored[0].toStdString();
    const auto copy = working_copy("od");
    ASSERT_TRUE(copy.is_object());
    const auto stored_json = json_file::read_json(test_support::test_workdir() + "/data/pivots/" + stored[0]);
    ASSERT_TRUE(stored_json.has_value());
    EXPECT_EQ(copy.at("points"), stored_json->at("points"));
    const auto& header = copy.at("header");
    EXPECT_EQ(header.at("patient").at("name"), "P1234");
    EXPECT_EQ(header.at("topograph").at("ring_number"), 31);
    EXPECT_EQ(header.at("topograph").at("meridian_number"), 360);
    EXPECT_EQ(copy.at("metadata").at("created_by"), "Medmont_Pivot_Corrected");
    // The pivot's own estimate from the points: radii to 3 decimals, e 0.5.
    const auto& k = header.at("keratometry");
    const auto estimate = calculate_keratometry_from_data_corrected(eye.data[0], eye.data[1], eye.data[2]);
    ASSERT_TRUE(estimate.has_value());
    EXPECT_EQ(k.at("axe_flat").get<double>(), estimate->axis_flat);
    EXPECT_EQ(k.at("axe_steep").get<double>(), estimate->axis_steep);
    EXPECT_EQ(k.at("k_flat").get<double>(), estimate->r_flat);
    EXPECT_EQ(k.at("k_steep").get<double>(), estimate->r_steep);
    EXPECT_NEAR(k.at("k_flat").get<double>(), 7.8, 0.05);
    EXPECT_NEAR(k.at("k_steep").get<double>(), 7.5, 0.05);
    EXPECT_EQ(k.at("exc_f").get<double>(), 0.5);
    EXPECT_EQ(k.at("exc_s").get<double>(), 0.5);
    EXPECT_EQ(copy.at("metadata").at("point_count"), 36 * 24);

    // A name given without an order identifier: the "_Medmont_" form.
    QDir(test_support::test_workdir() + "/data/pivots").removeRecursively();
    ASSERT_TRUE(process_medmont_for_ui(dst, "Test Patient").has_value());
    EXPECT_TRUE(stored_pivots().value(0).startsWith("Test_Patient_Medmont_OD_"));

    const QImage image(eye.image_path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(200, 200));
    EXPECT_TRUE(eye.image_path.endsWith(".png"));
}

TEST_F(Medmont, ImporterEntryWithoutTangentialGrid)
{
    const QString dir = make_dir("medmont_no_tgl");
    write_medmont(dir, "ABC_OS", MedmontExam{}, /*with_tgl=*/false);
    // Choosing the .hgt file reads the same examination.
    const auto result = process_medmont_for_ui(dir + "/ABC_OS.hgt", "Unknown", "NoOrder");
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->count("OS"));
    const auto& eye = result->at("OS");
    const auto k = calculate_keratometry_from_data(eye.data[0], eye.data[1], eye.data[2]);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(text(eye.infos, "Axis flat"), QString::number(k->axis_flat).toStdString());
    EXPECT_EQ(text(eye.infos, "Axis steep"), QString::number(k->axis_steep).toStdString());
    EXPECT_NEAR(k->axis_steep, 90, 6);
    EXPECT_EQ(text(eye.infos, "Exc flat"), "0.50");
    EXPECT_EQ(text(eye.infos, "K flat"), number_format::fixed(k->k_flat).toStdString());
    EXPECT_EQ(text(eye.infos, "K steep"), number_format::fixed(k->k_steep).toStdString());
    EXPECT_EQ(text(eye.infos, "Exc steep"), number_format::fixed(k->exc_steep).toStdString());
    // "Unknown" counts as a name.
    EXPECT_EQ(working_copy("os").at("header").at("patient").at("name"), "Unknown");

    // No point within 1.5 mm and no .tgl grid: empty infos, while the pivot
    // still estimates from all the points.
    MedmontExam ring_only = small_exam();
    ring_only.distances = {2.0, 2.5, 3.0, 3.5, 4.0};
    write_medmont(dir, "RING_OS", ring_only, false);
    const auto bare = process_medmont_for_ui(dir + "/RING_OS.dst", "P");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->at("OS").infos.empty());
    const auto k_pivot = working_copy("os").at("header").at("keratometry");
    EXPECT_NE(k_pivot.at("k_flat").get<double>(), 8.04);
    EXPECT_EQ(k_pivot.at("exc_f").get<double>(), 0.5);
}

TEST_F(Medmont, EyeAndPatientFromTheBaseName)
{
    const struct {
        const char* base;
        const char* given;
        const char* eye;
        const char* name;
    } cases[] = {
        {"GOOD_OS", "", "OS", "OS"},  // eye words count as whole tokens only
        {"ABC_OS", "", "OS", "OS"},
        {"EXAM1", "", "OD", "Unknown Patient"},
        {"exam_P1234_OD", "", "OD", "P1234"},
        {"scan_Rossi_left", "", "OS", "Rossi"},
        {"Right_and_OS", "Named", "OD", "Named"},
        {"ODILE_x", "", "OD", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const QString dir = make_dir("medmont_names");
        const QString dst = write_medmont(dir, c.base, small_exam(), false);
        const auto result = process_medmont_for_ui(dst, c.given);
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->count(c.eye));
        EXPECT_EQ(working_copy(QString(c.eye).toLower().toUtf8().constData()).at("header").at("patient").at("name"),
                  c.name);
    }
}

TEST_F(Medmont, ImporterEntryRefusals)
{
    struct Case {
        const char* name;
        std::function<QString(const QString& dir)> make;
        const char* message;
    };
    const Case cases[] = {
        {"tgl without dst",
         [](const QString& dir) {
             write_bytes(dir + "/ABC_OD.tgl", medmont_grid(small_exam(), MedmontGrid::Tgl));
             return dir + "/ABC_OD.tgl";
         },
         "⚠️ Fichier .dst non trouvé pour ABC_OD"},
        {"dst without numbers",
         [](const QString& dir) {
             const QString dst = write_medmont(dir, "E", small_exam());
             write_bytes(dst, "no numbers here\n\n");
             return dst;
         },
         "⚠️ Pas de données valides dans le fichier DST"},
        {"no hgt",
         [](const QString& dir) {
             const QString dst = write_medmont(dir, "E", small_exam());
             QFile::remove(dir + "/E.hgt");
             return dst;
         },
         "⚠️ Pas de données valides dans le fichier HGT"},
        {"nine points",
         [](const QString& dir) {
             MedmontExam exam = small_exam();
             exam.meridians = 3;
             exam.distances = {1.0, 2.0, 3.0};
             return write_medmont(dir, "E", exam);
         },
         "⚠️ Pas assez de points valides"},
        {"too many values",
         [](const QString& dir) {
             const QString dst = write_medmont(dir, "E", small_exam());
             QByteArray line;
             for (int i = 0; i < 1000; ++i) line += "1 ";
             line += "\n";
             write_bytes(dir + "/E.hgt", line.repeated(int(kMaxGridValues / 1000) + 1));
             return dst;
         },
         "❌ Erreur traitement Medmont: Trop de valeurs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const QString path = c.make(make_dir("medmont_refusal"));
        std::optional<reader_refusal::Reason> said;
        {
            // The read alone keeps the reason as data and prints nothing.
            StdoutCapture quiet;
            const auto reading = read_medmont(path, "P");
            EXPECT_EQ(quiet.text(), "");
            EXPECT_FALSE(reading.ok());
            ASSERT_TRUE(reading.refusal);
            said = reading.refusal;
        }
        StdoutCapture out;
        std::optional<reader_refusal::Reason> why;
        EXPECT_FALSE(process_medmont_for_ui(path, "P", "", &why).has_value());
        EXPECT_NE(out.text().find(c.message), std::string::npos) << out.text();
        // The entry hands on the reason it printed.
        ASSERT_TRUE(why);
        EXPECT_EQ(why->text(), said->text());
        EXPECT_NE(out.text().find(why->text().toStdString()), std::string::npos) << out.text();
        EXPECT_TRUE(stored_pivots().isEmpty());
        EXPECT_TRUE(working_copy("od").is_null());
    }
}

TEST_F(Medmont, ReadsWithoutWritingDrawingOrPrinting)
{
    const QString dir = make_dir("medmont_read_only");
    const QString dst = write_medmont(dir, "exam_P1234_OS", MedmontExam{});
    const QStringList before = QDir(dir).entryList(QDir::Files);
    // A temporary folder that does not exist: the read needs none.
    qputenv("TMPDIR", QFile::encodeName(dir + "/missing"));
    StdoutCapture out;
    const auto reading = read_medmont(dst);
    const std::string printed = out.text();
    private_temp_dir();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), before);
    EXPECT_TRUE(stored_pivots().isEmpty());
    EXPECT_TRUE(working_copy("os").is_null());
    EXPECT_TRUE(reading.diagnostics.lines.isEmpty());
    ASSERT_EQ(reading.eyes.size(), 1u);
    const auto& eye = reading.eyes.front();
    EXPECT_EQ(eye.eye, "OS");
    EXPECT_EQ(eye.patient_name, "P1234");
    EXPECT_TRUE(eye.entry.image_path.isEmpty());
    EXPECT_EQ(eye.entry.data[2].size(), 36u * 24u);
    EXPECT_EQ(text(eye.entry.infos, "K flat"), "43.27");
    ASSERT_TRUE(eye.pivot.has_value());
    EXPECT_EQ(eye.pivot->patient_name, "P1234");
    EXPECT_TRUE(eye.pivot_notes.lines.isEmpty());

    // Publishing it writes exactly what the importer's entry writes.
    const auto published = process_medmont_for_ui(dst);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->at("OS").data, eye.entry.data);
    EXPECT_EQ(working_copy("os").at("points"), json_file::Json::parse(eye.pivot->to_text()).at("points"));
    QFile::remove(published->at("OS").image_path);
}

TEST_F(Medmont, DifferentialEntries)
{
    const QString dir = make_dir("medmont_diff");
    write_medmont(dir, "base.exam", small_exam());
    const QString out_path = dir + "/out/baseline.json";
    QDir().mkpath(dir + "/out");
    // Any file of the examination: its name less the last extension.
    const auto pivot = process_medmont_for_differential_corrected(dir + "/base.exam.tgl", out_path, "Jane Doe", "OS");
    ASSERT_TRUE(pivot.has_value());
    EXPECT_EQ(pivot->patient_name, "Jane Doe");
    EXPECT_EQ(pivot->eye, "OS");
    EXPECT_EQ(pivot->points.size(), 24u * 12u);
    const auto json = json_file::read_json(out_path);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->at("header").at("patient").at("eye"), "OS");
    EXPECT_TRUE(stored_pivots().isEmpty());

    {
        StdoutCapture out;
        EXPECT_FALSE(process_medmont_for_differential_corrected(dir + "/other.dst", out_path, "J", "OD").has_value());
        EXPECT_NE(out.text().find("❌ Fichiers DST/HGT manquants pour " + (dir + "/other.dst").toStdString()),
                  std::string::npos);
    }
    // The older entry first needs numbers in the given file itself.
    write_bytes(dir + "/base.exam.txt", "nothing\n");
    EXPECT_FALSE(export_medmont_to_pivot_differential_alias(dir + "/base.exam.txt", out_path, "J", "OD").has_value());
    EXPECT_TRUE(export_medmont_to_pivot_differential_alias(dir + "/base.exam.dst", out_path, "J", "OD").has_value());
}

TEST_F(Medmont, Thumbnail)
{
    std::vector<double> x(9, 0.0), y(9, 0.0), z(9, 43.0);
    EXPECT_FALSE(generate_topography_thumbnail("OD", x, y, z).has_value());

    const MedmontExam exam;
    const auto points = medmont_to_cartesian(
        [&] {
            GridRows g;
            for (int i = 0; i < exam.meridians; ++i) g.push_back(exam.distances);
            return g;
        }(),
        [&] {
            GridRows g;
            for (int i = 0; i < exam.meridians; ++i) {
                std::vector<double> row;
                for (double d : exam.distances) row.push_back(sphere_height(exam.sphere_radius(2 * M_PI * i / 36), d));
                g.push_back(row);
            }
            return g;
        }());
    ASSERT_TRUE(points.has_value());
    const auto a = generate_topography_thumbnail("OD", (*points)[0], (*points)[1], (*points)[2]);
    const auto b = generate_topography_thumbnail("OD", (*points)[0], (*points)[1], (*points)[2], QSize(100, 100), 50);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    const QImage image(*a);
    ASSERT_EQ(image.size(), QSize(200, 200));
    EXPECT_EQ(QImage(*b).size(), QSize(100, 100));
    // Coloured inside, white beyond the measured disc (6 mm of the 5.5 mm view).
    EXPECT_NE(image.pixel(100, 100), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255));
    // Flat horizontally (blue side of the map), steep vertically (red side).
    const QRgb flat = image.pixel(160, 100), steep = image.pixel(100, 40);
    EXPECT_GT(qBlue(flat), qRed(flat));
    EXPECT_GT(qRed(steep), qBlue(steep));
}
