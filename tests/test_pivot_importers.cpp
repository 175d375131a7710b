/*
 * Tests the TMS and Medmont importers from examination file to exported pivot. Each test writes
 * generated file contents into its own work folder, then constructs an importer on that folder or
 * on a file path; the constructor does all the reading and leaves its result in the pivot member,
 * or throws. Points and header are checked there first. The export tests then wrap the same
 * importer in Exporter, which runs the shared BaseImport export, and check the written JSON
 * against the polar or cartesian schema.
 */
#include "data_cleaning_module/schemaJson.h"
#include "models/pivot.h"
#include "reader_fixtures.h"
#include "test_support.h"
#include "topographes/medmont_mxf_pivot.h"
#include "topographes/tms_binary_pivot.h"
#include "topographes/reader_io.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using Json = json_file::Json;

namespace {

// Importers look for an examination file inside the folder they are given, so each input needs a
// folder of its own; a file left by another test would change what is found.
QString work_dir(const QString& name)
{
    const QString dir = QDir(test_support::test_workdir()).filePath(name);
    QDir().mkpath(dir);
    return dir;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ASSERT leaves this helper only, not the test that called it. The file is flushed and closed
    // when f goes out of scope, before an importer opens it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

Json read(const QString& path)
{
    auto j = json_file::read_json(path);
    EXPECT_TRUE(j) << path.toStdString();
    // A file that does not read gives a null JSON value, so the test records the failure and goes
    // on instead of dereferencing an empty optional.
    return j ? *j : Json();
}

// An astigmatic TMS examination whose heights (section 5) follow a conic of
// apex radius 7.8 mm and eccentricity 0.5, as depth below the apex.
QByteArray tms_with_heights()
{
    QByteArray b = reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power);
    for (int ring = 0; ring < 34; ++ring)
        for (int m = 0; m < 256; ++m) {
            const double r = 5.0 * ring / 33;
            // This is the depth of a conic, with 0.75 = 1 - 0.5 * 0.5. At the outer ring, r = 5
            // mm, it is (7.8 - sqrt(60.84 - 18.75)) / 0.75 = 1.750 mm, stored as 17498
            // ten-thousandths of a millimetre, which fits 16 bits. Ring 0 gets depth 0.
            const double depth = (7.8 - std::sqrt(7.8 * 7.8 - 0.75 * r * r)) / 0.75;
            reader_fixtures::put_i16(b, reader_fixtures::tms_cell_offset(5, m, ring),
                                     static_cast<int>(std::lround(depth * 10000)));
        }
    reader_fixtures::put_patient_zone(b, reader_fixtures::kPatientZone,
                                      {"Patient History", "ID 0042", "LASTNAME", "FIRSTNAME", "OS"});
    return b;
}

template <class F>
std::string failure(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // This text takes the place of a message when nothing is thrown, so the comparison in the test
    // fails with a readable reason.
    return "(no failure)";
}

// BaseImport over an importer class, to run the shared export.
template <class Reader>
class Exporter : public models::BaseImport {
public:
    Exporter(const QString& folder, const std::optional<QString>& wanted_eye) : BaseImport(folder, wanted_eye) {}
    // The reader is a temporary that ends with this statement, so its pivot has to leave by value.
    // The eye is the member inherited from BaseImport.
    models::Pivot load_folder(const QString& folder) override { return Reader(folder, eye).pivot; }
};

}  // namespace

TEST(TmsBinaryPivot, BuildsTheFullGridAndExportsBothFiles)
{
    const QString dir = work_dir("tms_exam");
    write_file(dir + "/exam.tms", tms_with_heights());
    const tms_binary::TMSBinary importer(dir);
    const models::Pivot& pv = importer.pivot;
    // 34 rings of 256 meridians make 8704 points; missing cells stay in the grid with a marker
    // value instead of being left out.
    ASSERT_EQ(pv.points.size(), 8704u);
    EXPECT_EQ(pv.header.patient_name, QStringLiteral("FIRSTNAME LASTNAME"));
    EXPECT_EQ(pv.header.eye, QStringLiteral("OS"));
    EXPECT_EQ(pv.header.topographe_name, QStringLiteral("TMS4"));
    ASSERT_TRUE(pv.header.k_steep && pv.header.k_flat);
    EXPECT_NEAR(*pv.header.k_steep, 337.5 / 45.0, 1e-3);  // radii in the pivot
    EXPECT_NEAR(*pv.header.k_flat, 337.5 / 43.0, 1e-3);
    const auto* apex = dynamic_cast<const models::PolarPoint*>(pv.points[0].get());
    ASSERT_TRUE(apex);
    // The first ring sits at r = 0 in the fixture but must come out with a small positive radius.
    EXPECT_DOUBLE_EQ(apex->radius, 0.001);
    EXPECT_EQ(apex->elevation, -1.0);  // a zero height is missing

    const auto exporter = models::BaseImport::create<Exporter<tms_binary::TMSBinary>>(dir);
    const QString out = work_dir("tms_out") + "/pivot.json";
    // One call writes two files: the cleaned pivot at the given path and the untouched one beside
    // it, with _raw added to the name.
    exporter->export_pivot(10, out);
    const Json raw = read(work_dir("tms_out") + "/pivot_raw.json");
    const Json cleaned = read(out);
    const auto& polar = schemaJson::schemas().at("polar");
    // validate returns something that tests true when there is an error, so false means that the
    // file fits the schema.
    EXPECT_FALSE(schemaJson::validate(raw, polar));
    EXPECT_FALSE(schemaJson::validate(cleaned, polar));
    EXPECT_EQ(raw["points"].size(), 8704u);
    EXPECT_EQ(cleaned["points"].size(), 8704u);
    EXPECT_EQ(cleaned["header"]["quality_indicators"]["level"], 10);
    // The eccentricity has to be recovered from the heights, which were built with 0.5; the
    // tolerance leaves room for their rounding and for the fit.
    EXPECT_NEAR(cleaned["header"]["keratometry"]["exc_f"].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(cleaned["header"]["keratometry"]["exc_s"].get<double>(), 0.5, 0.01);
    // K present in the examination stay as fitted.
    EXPECT_EQ(cleaned["header"]["keratometry"]["k_steep"], raw["header"]["keratometry"]["k_steep"]);
}

TEST(TmsBinaryPivot, MissingFileMessages)
{
    const QString empty = work_dir("tms_empty");
    EXPECT_EQ(failure([&] { tms_binary::TMSBinary importer(empty); }),
              ("Aucun fichier .tms trouvé dans " + empty).toStdString());
    const QString nowhere = empty + "/absent.tms";
    EXPECT_EQ(failure([&] { tms_binary::TMSBinary importer(nowhere); }),
              ("Fichier TMS introuvable : " + nowhere).toStdString());
    // The message alone does not fix the type: callers must be able to catch a missing file
    // separately from other errors.
    EXPECT_THROW(tms_binary::TMSBinary importer(nowhere), reader_io::FileNotFoundError);
    // The upper-case extension is found when no lower-case one exists.
    const QString upper = work_dir("tms_upper");
    write_file(upper + "/EXAM.TMS", tms_with_heights());
    EXPECT_EQ(tms_binary::TMSBinary(upper).pivot.points.size(), 8704u);
}

TEST(MedmontMxfPivot, CartesianGridFromTheTangentialCurvature)
{
    reader_fixtures::MxfSpec exam;
    reader_fixtures::MxfGridSpec heights{"CornealHeight"};
    // Values run row by row: the -1 belongs to row 0, column 2, and 5E+20 to row 1, column 1. Both
    // stand for missing heights and must end as -1.
    heights.data = "0.5 0.4 -1\n0.3 5E+20 0.1";
    exam.grids.push_back(heights);
    const QString dir = work_dir("mxf_exam");
    write_file(dir + "/exam.mxf", reader_fixtures::mxf_text(exam));
    const medmont_mxf::MedmontMXF importer(dir);
    const models::Pivot& pv = importer.pivot;
    EXPECT_EQ(pv.header.patient_name, QStringLiteral("Anne Dupré"));
    EXPECT_EQ(pv.header.eye, QStringLiteral("OD"));
    EXPECT_EQ(pv.header.capture_date, QDate(2024, 3, 14));
    EXPECT_EQ(pv.header.row_number, 2);
    EXPECT_EQ(pv.header.col_number, 3);
    ASSERT_EQ(pv.points.size(), 6u);
    const Json p2 = pv.points[2]->to_json();  // row 0, col 2: missing curvature and height
    EXPECT_EQ(p2.dump(), R"({"col":2,"row":0,"x":5.0,"y":-4.0,"elevation":-1.0,"curvature":-1.0})");
    const Json p3 = pv.points[3]->to_json();
    // Point 3 is the first of the second row. Its 44 D is stored as a radius, 337.5 / 44 = 7.67
    // mm.
    EXPECT_DOUBLE_EQ(p3["curvature"].get<double>(), 337.5 / 44.0);
    EXPECT_DOUBLE_EQ(p3["elevation"].get<double>(), 0.3);
    EXPECT_EQ(pv.points[4]->elevation, -1.0);  // beyond 1e10

    const auto exporter = models::BaseImport::create<Exporter<medmont_mxf::MedmontMXF>>(dir);
    const QString out = work_dir("mxf_out") + "/pivot.json";
    exporter->export_pivot(std::nullopt, out);
    EXPECT_FALSE(schemaJson::validate(read(out), schemaJson::schemas().at("cartesian")));
}

TEST(MedmontMxfPivot, RefusalsAndSingleColumnSpacing)
{
    reader_fixtures::MxfSpec no_tangential;
    // Axial curvature is present but is not taken as a substitute for the tangential one.
    no_tangential.grids = {reader_fixtures::MxfGridSpec{"AxialCurvature"}};
    const QString dir = work_dir("mxf_no_tangential");
    write_file(dir + "/exam.MXF", reader_fixtures::mxf_text(no_tangential));
    EXPECT_EQ(failure([&] { medmont_mxf::MedmontMXF importer(dir); }),
              "Pas de données de courbure tangentielle dans le fichier MXF");
    const QString empty = work_dir("mxf_empty");
    EXPECT_EQ(failure([&] { medmont_mxf::MedmontMXF importer(empty); }),
              ("Aucun fichier .mxf trouvé dans " + empty).toStdString());
    EXPECT_EQ(failure([&] { medmont_mxf::MedmontMXF importer(empty + "/x.mxf"); }),
              ("Fichier MXF introuvable : " + empty + "/x.mxf").toStdString());

    reader_fixtures::MxfSpec one_column;
    reader_fixtures::MxfGridSpec grid{"TangentialCurvature"};
    grid.cols = "1";
    grid.data = "7.5\n7.6";
    one_column.grids = {grid};
    const QString single = work_dir("mxf_single");
    write_file(single + "/exam.mxf", reader_fixtures::mxf_text(one_column));
    const medmont_mxf::MedmontMXF importer(single);
    ASSERT_EQ(importer.pivot.points.size(), 2u);
    const auto* second = dynamic_cast<const models::CartesianPoint*>(importer.pivot.points[1].get());
    ASSERT_TRUE(second);
    // With one column there is no spacing to divide by, and the single point stays at the left
    // edge, -5, instead of becoming NaN or moving to the centre.
    EXPECT_DOUBLE_EQ(second->x, -5.0);
    EXPECT_DOUBLE_EQ(second->y, 4.0);  // rows divisor 1: -4 + 1 * 8
}
