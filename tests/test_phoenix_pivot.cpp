// Phoenix/Sirius reader: the three CSV layouts, header fields, the ring fit
// and its fallbacks, eye and patient name, pivots, thumbnail and failures.

#include "reader_fixtures_pp.h"
#include "test_support.h"
#include "topographes/phoenix_pivot.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

using namespace phoenix_pivot;
using pp_fixtures::PhoenixExam;

namespace {

// The path depends on the name alone, so two calls with the same name share one file; the failure
// test relies on this to reuse bad.csv for each of its cases.
QString write_csv(const QString& name, const QByteArray& bytes)
{
    pp_fixtures::use_private_temp(QDir(test_support::test_workdir()).filePath("tmp"));
    const QString path = QDir(test_support::test_workdir()).filePath(QStringLiteral("csv/") + name);
    pp_fixtures::write_file(path, bytes);
    return path;
}

QString write_csv(const QString& name, const PhoenixExam& exam) { return write_csv(name, pp_fixtures::phoenix_csv(exam)); }

// A folder that does not exist yet lists as empty, so a snapshot can be taken before the first
// pivot is written. QDir sorts by name by default, which makes two snapshots comparable with ==.
QStringList pivot_files()
{
    return QDir(QDir(test_support::test_workdir()).filePath("data/pivots")).entryList(QDir::Files);
}

// The capture is closed before the expectation, so a failing check still leaves stdout restored.
// GoogleTest allows one stdout capture at a time, so the caller must not hold one open.
std::string captured_failure(const QString& path)
{
    testing::internal::CaptureStdout();
    const auto result = process_phoenix_for_ui(path, "P", "NoOrder");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    return out;
}

}  // namespace

TEST(PhoenixLayouts, TablesPerVariant)
{
    struct Case {
        const char* variant;
        int meridians;
        QByteArray trailing;
        int expected_meridians;
    };
    // A "standard" table runs to the end of the file, taking the rows of a
    // later section too; "extended" skips lines holding "[".
    const std::vector<Case> cases = {
        {"standard", 64, "Elevation [um]\n" + QByteArray("7,8;7,8;7,8;7,8;7,8;7,8;7,8\n").repeated(3), 67},
        {"extended", 64, "Other [um]\n", 64},
        {"sirius", 64, "", 64},
    };
    // The 14 default rings stay the same in the three cases; just the meridian count moves. For
    // "standard", the 64 rows of the table plus the three rows behind "Elevation [um]" make 67,
    // while that heading line itself adds none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        PhoenixExam exam;
        exam.variant = c.variant;
        exam.meridians = c.meridians;
        exam.first_name = "Ann";
        exam.trailing = c.trailing;
        const auto rec = read_phoenix_csv(write_csv(QString(c.variant) + ".csv", exam));
        EXPECT_EQ(rec.variant, c.variant);
        EXPECT_EQ(rec.num_meridians, c.expected_meridians);
        EXPECT_EQ(rec.num_radii, 14);
        ASSERT_EQ(rec.radii.size(), 14u);
        EXPECT_DOUBLE_EQ(rec.radii[3], 1.5);
        ASSERT_EQ(rec.curvature_mm[0].size(), 14u);
        // Meridian 0, ring 1.5 mm: 43 + cos(2 (0 - 30 deg)) = 43.5 D.
        EXPECT_NEAR(rec.curvature_mm[0][3], 337.5 / 43.5, 1e-6);
        // The step is a full turn divided by the rows actually read. The three extra rows of the
        // "standard" case therefore narrow it from 360/64 = 5.63 to 360/67 = 5.37 degrees.
        EXPECT_NEAR(rec.angles[1], 2 * M_PI / c.expected_meridians, 1e-15);
    }
}

TEST(PhoenixLayouts, SiriusRingsBecomeMeridians)
{
    // 31 ring rows of 256 values under a 40-value radius line.
    PhoenixExam exam;
    exam.variant = "sirius";
    exam.last_name = "Doe";
    exam.radii.clear();
    for (int i = 1; i <= 40; ++i) exam.radii.push_back(0.15 * i);
    QByteArray csv = pp_fixtures::phoenix_csv(exam);
    // Keep the first 31 ring rows only.
    QList<QByteArray> lines = csv.split('\n');
    const int sagittal = lines.indexOf("Sagittal [mm]");
    // indexOf gives -1 when the heading is absent, and the erase below would then work from a
    // wrong place, so the test has to stop here.
    ASSERT_GT(sagittal, 0);
    // The heading sits at index sagittal and its 40 ring rows at +1 to +40. Erasing +32 up to but
    // not including +41 removes nine rows and leaves 31, fewer than the 40 radii still listed.
    lines.erase(lines.begin() + sagittal + 32, lines.begin() + sagittal + 41);
    const auto rec = read_phoenix_csv(write_csv("sirius31.csv", lines.join('\n')));
    // The file holds one row per ring, the record one row per meridian. The 31 rows of 256 values
    // must come back as 256 rows of 31, and the surplus radii must not count as rings.
    EXPECT_EQ(rec.num_meridians, 256);
    EXPECT_EQ(rec.num_radii, 31);
    ASSERT_EQ(rec.curvature_mm.size(), 256u);
    EXPECT_EQ(rec.curvature_mm[5].size(), 31u);
    const double theta5 = 2 * M_PI * 5 / 256, r30 = 0.15 * 31;
    // The indices tell a turned table from an unturned one. Meridian 5 lies at 7.03 degrees and
    // gives 43.70 D; without the turn the same cell would hold meridian 30, at 42.19 degrees, with
    // 43.91 D.
    EXPECT_NEAR(rec.curvature_mm[5][30], 337.5 / (43 + std::cos(2 * (theta5 - M_PI / 6))), 1e-6);
    (void)r30;
}

TEST(PhoenixLayouts, HeaderFields)
{
    // The lines mix several spellings of the keys, blanks around a value, a surplus third column
    // and decimal commas. The eye is expected back as written, "od"; turning it into OD or OS is
    // the work of detect_eye.
    const QByteArray csv = "Patient_First_Name; Ann \n"
                           "Patient_Last_Name;Doe;extra\n"
                           "Exam_Eye;od\n"
                           "SimK1_mm;7,85\n"
                           "Sim_K2_mm;oops\n"
                           "KSteep_mm;7,5\n"
                           "K1_Axis;12,5\n"
                           "AxisSteep;102\n"
                           "Ecc_Mean;0,55\n"
                           "Radii [mm]\n"
                           "1;2;x;3\n"
                           "Gaussian [mm]\n"
                           "7,8;7,8;7,8\n";
    const auto rec = read_phoenix_csv(write_csv("header.csv", csv));
    EXPECT_EQ(rec.patient_first_name.value_or("-"), "Ann");
    EXPECT_EQ(rec.patient_last_name.value_or("-"), "Doe");
    EXPECT_EQ(rec.patient_eye.value_or("-"), "od");
    EXPECT_DOUBLE_EQ(rec.header_k_flat_mm.value_or(0), 7.85);
    // A value that does not read is ignored; a later line fills it.
    EXPECT_DOUBLE_EQ(rec.header_k_steep_mm.value_or(0), 7.5);
    EXPECT_DOUBLE_EQ(rec.header_axis_flat.value_or(0), 12.5);
    EXPECT_DOUBLE_EQ(rec.header_axis_steep.value_or(0), 102);
    EXPECT_DOUBLE_EQ(rec.header_eccentricity.value_or(0), 0.55);
    // The unreadable "x" is dropped and the radii after it move up, so four fields give three
    // radii. The data row below has three values to match, since a row longer than the ring count
    // is refused.
    EXPECT_EQ(rec.radii, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(rec.num_meridians, 1);
}

TEST(PhoenixLayouts, FailuresCarryTheirReason)
{
    PhoenixExam big;
    big.variant = "sirius";
    big.first_name = "A";
    // One meridian above the limit, on a single ring, is the smallest table that must be refused:
    // in the sirius layout it is one long row.
    big.meridians = kMaxMeridians + 1;
    big.radii = {1.0};
    // The first case has three lines and stops at the line count. The other hand-written ones have
    // four, so they reach the checks behind it. Each reason is a fragment of the message, because
    // the full text may hold more around it.
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {"a\nb\nRadii [mm]\n", "Fichier Phoenix invalide - pas assez de lignes"},
        {"a\nb\nc\nd\n", "section 'Radii [mm]' manquante"},
        {"Radii [mm]\n1;2\nx\ny\n", "ni Gaussian ni Sagittal ni CornealThickness"},
        {"Gaussian [mm]\nx\ny\nRadii [mm]\n", "trouvée mais pas de données de rayons"},
        {"Gaussian [mm]\nRadii list\nx\ny\n", "trouvée mais pas de données de rayons"},
        {"Gaussian [mm]\nRadii [mm]\nno;numbers\ny\n", "Aucun rayon valide"},
        {"Patient_Last_Name;X\nSagittal\nRadii [mm]\n1;2\n", "Section 'Sagittal [mm]' non trouvée"},
        {"Gaussian [mm]\nRadii [mm]\n1;2\n\xff\xfe\n", "UTF-8"},
        {pp_fixtures::phoenix_csv(big), "Trop de méridiens"},
        // A meridian row of more values than rings is refused, not cut.
        {pp_fixtures::phoenix_csv(PhoenixExam{}) + QByteArray("7,8;").repeated(15) + "\n",
         "Ligne de plus de 14 valeurs dans le fichier Phoenix, pour 14 anneaux"},
    };
    for (const auto& [csv, reason] : cases) {
        SCOPED_TRACE(reason);
        const QString path = write_csv("bad.csv", csv);
        // The same failure is followed through three levels: read_phoenix_csv throws it,
        // read_phoenix keeps it in its diagnostics, and process_phoenix_for_ui prints it and
        // returns nothing.
        try {
            read_phoenix_csv(path);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        // Taken before the two higher-level calls, so that the comparison at the end of the loop
        // shows that a refused file leaves no pivot behind.
        const QStringList before = pivot_files();
        // The read alone prints nothing and keeps the reason.
        testing::internal::CaptureStdout();
        const auto reading = read_phoenix(path, "P");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(reading.ok());
        EXPECT_TRUE(reading.diagnostics.lines.join('\n').contains(QString::fromUtf8(reason)));
        EXPECT_NE(captured_failure(path).find(reason), std::string::npos);
        EXPECT_EQ(pivot_files(), before);
    }
    // The suffix is added to the returned path, not to the name, so missing.csv is written but the
    // path asked for does not exist.
    EXPECT_NE(captured_failure(write_csv("missing.csv", "") + ".none").find("Fichier non trouvé : "), std::string::npos);
}

TEST(PhoenixKeratometry, HeaderRingFitAndBands)
{
    struct Case {
        const char* name;
        PhoenixExam exam;
        double k_flat, k_steep;
        double tolerance;
        std::optional<std::pair<double, double>> axes;  // flat, steep
        bool fallback_message;
    };
    PhoenixExam header;
    header.k1_mm = "7,85";
    header.k2_mm = "7,5";
    header.k2_axis = "95";
    // 256 meridians: the rings at 1.4, 1.5 and 1.6 mm are fitted. The fit's
    // meridians start at 357 degrees, so a steep axis at 30 degrees in the
    // file comes out at 27.
    PhoenixExam ring;
    // 180 meridians never give 200 values per ring: meridian bands.
    PhoenixExam bands;
    bands.meridians = 180;
    // A uniform cornea has a MAD of 0, no inlier and no ring: bands again.
    PhoenixExam uniform;
    uniform.meridians = 360;
    uniform.power = pp_fixtures::toric(337.5 / 7.8, 0.0, 0.0);
    // The header case converts with 337.5: 337.5 / 7.85 = 42.99 D. The other cases use 336.5 on
    // the radius, hence 42 * 336.5 / 337.5 = 41.88 D for the ring fit and 336.5 / 7.8 = 43.14 D
    // for the uniform cornea. The header case sets just the K2 axis, and its flat axis comes out
    // as 0, not 90 degrees away.
    const std::vector<Case> cases = {
        {"header", header, 42.99, 45.0, 0, std::make_pair(0.0, 95.0), false},
        {"ring_fit", ring, 41.88, 43.87, 0, std::make_pair(117.0, 27.0), false},
        {"bands", bands, 42 * 336.5 / 337.5, 44 * 336.5 / 337.5, 0.15, std::nullopt, true},
        {"uniform", uniform, 43.14, 43.14, 0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rec = read_phoenix_csv(write_csv(QString(c.name) + ".csv", c.exam));
        const auto p = phoenix_to_cartesian(rec);
        testing::internal::CaptureStdout();
        const auto k = calculate_keratometry_from_phoenix(p.x, p.y, p.z, &rec);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(k);
        // A tolerance of 0 still leaves 1e-9, so those cases hold only if the powers are rounded
        // to two decimals: the unrounded ring fit value would be 41.8756, not 41.88.
        EXPECT_NEAR(k->k_flat, c.k_flat, c.tolerance + 1e-9);
        EXPECT_NEAR(k->k_steep, c.k_steep, c.tolerance + 1e-9);
        // Axes are compared where they are exact. A uniform cornea has no steep direction to name,
        // and the band estimate is checked with a tolerance further down.
        if (c.axes) {
            EXPECT_DOUBLE_EQ(k->axis_flat, c.axes->first);
            EXPECT_DOUBLE_EQ(k->axis_steep, c.axes->second);
        }
        // The comparison works both ways: the message must appear when the bands are used and must
        // be absent when the header or the ring fit gave the answer.
        EXPECT_EQ(out.find("[Phoenix] Fallback vers méthode cartésienne") != std::string::npos, c.fallback_message);
        EXPECT_GE(k->axis_flat, 0);
        EXPECT_LT(k->axis_steep, 180);
    }
    // The oblique band estimate finds both axes independently.
    const auto rec = read_phoenix_csv(write_csv("bands2.csv", bands));
    const auto p = phoenix_to_cartesian(rec);
    const auto k = calculate_keratometry_from_phoenix(p.x, p.y, p.z, &rec);
    ASSERT_TRUE(k);
    // 180 meridians lie 2 degrees apart, so a tolerance of 3 allows an error of one step but not
    // of two.
    EXPECT_NEAR(k->axis_steep, 30, 3);
    EXPECT_NEAR(k->axis_flat, 120, 3);
    // The header gives radii as read.
    const auto h = read_phoenix_csv(write_csv("header2.csv", header));
    const auto hp = phoenix_to_cartesian(h);
    const auto hk = calculate_keratometry_from_phoenix(hp.x, hp.y, hp.z, &h);
    ASSERT_TRUE(hk);
    // The radii must be those of the file, not ones computed back from the rounded powers: 337.5 /
    // 42.99 would give 7.8507 instead of 7.85.
    EXPECT_DOUBLE_EQ(hk->k_flat_mm, 7.85);
    EXPECT_DOUBLE_EQ(hk->k_steep_mm, 7.5);
    // Without points there is no result, even though this record's header holds both K values.
    EXPECT_FALSE(calculate_keratometry_from_phoenix({}, {}, {}, &h));
}

// However many rings lie between 1.3 and 1.7 mm, only the closest to
// 1.5 mm are fitted, so the fit's cost has a ceiling.
TEST(PhoenixKeratometry, RingFitTakesTheRingsClosestToTheZoneCentre)
{
    auto k_of = [](const char* name, std::vector<double> radii) {
        PhoenixExam exam;
        exam.radii = std::move(radii);
        // A different cornea at 1.3 mm shows whether that ring was fitted.
        exam.power = [](double theta, double r) {
            return r < 1.4 ? pp_fixtures::toric(45.0, 2.0, 70.0)(theta, r) : pp_fixtures::toric(43.0, 1.0, 30.0)(theta, r);
        };
        const auto rec = read_phoenix_csv(write_csv(name, exam));
        const auto p = phoenix_to_cartesian(rec);
        const auto k = calculate_keratometry_from_phoenix(p.x, p.y, p.z, &rec);
        // An ASSERT cannot be used in a lambda that returns a value, so a missing result is
        // recorded here and replaced by an empty Keratometry.
        EXPECT_TRUE(k);
        return k.value_or(Keratometry{});
    };
    // These rings fill the fit's whole allowance at distance 0 from the zone centre, so no other
    // ring may enter once they are present.
    std::vector<double> closest(kMaxFittedRings, 1.5);
    std::vector<double> crowded = closest;
    // The ring at 1.3 mm comes first, so a fit that took rings in file order would pick it up and
    // change the axis. The 40 rings at 1.69 mm carry the same cornea as those at 1.5 mm and add
    // just the crowd.
    crowded.insert(crowded.begin(), 1.3);
    for (int i = 0; i < 40; ++i) crowded.push_back(1.69);
    const Keratometry only_closest = k_of("closest.csv", closest);
    const Keratometry from_crowded = k_of("crowded.csv", crowded);
    EXPECT_DOUBLE_EQ(from_crowded.k_flat, only_closest.k_flat);
    EXPECT_DOUBLE_EQ(from_crowded.k_steep, only_closest.k_steep);
    EXPECT_DOUBLE_EQ(from_crowded.axis_steep, only_closest.axis_steep);
    EXPECT_NEAR(only_closest.k_steep, 44.0 * 336.5 / 337.5, 0.02);
}

TEST(PhoenixKeratometry, SinusoidFit)
{
    std::vector<double> theta, k;
    for (int i = 0; i < 300; ++i) {
        theta.push_back(2 * M_PI * i / 300);
        // The ripple keeps the data from being a perfect curve. Its RMS is about 0.01 / sqrt(2) =
        // 0.007, which is why the rmse limit below can be as tight as 0.011.
        k.push_back(43.0 + 1.5 * std::cos(2 * (theta.back() - 0.7)) + 0.01 * std::sin(17.0 * i));
    }
    const auto fit = simk_model(theta, k, 43.0);
    ASSERT_TRUE(fit);
    // The same curve may come out as (A, phi) or (-A, phi + 90 deg).
    const double steep = std::fmod(fit->phi + (fit->amplitude > 0 ? 0 : M_PI / 2) + 4 * M_PI, M_PI);
    EXPECT_NEAR(fit->k0, 43.0, 1e-3);
    EXPECT_NEAR(std::abs(fit->amplitude), 1.5, 1e-3);
    EXPECT_NEAR(steep, 0.7, 1e-3);
    EXPECT_GT(fit->r2, 0.99);
    EXPECT_LT(fit->rmse, 0.011);
    // Too few evaluations allowed: the fit fails.
    EXPECT_FALSE(simk_model(theta, k, 43.0, 2));
    // Two samples cannot settle three unknowns: mean, amplitude and phase.
    EXPECT_FALSE(simk_model({0.0, 1.0}, {43.0, 44.0}, 43.0));
}

TEST(PhoenixKeratometry, EccentricityAlongMeridian)
{
    std::vector<double> x, y, z;
    for (int i = 0; i <= 120; ++i) {
        const double r = i * 0.05;
        x.push_back(r);
        y.push_back(0.0);
        // The centre is 44 D up to 1 mm, the periphery 40 D from 5 mm on. The 42 D between them
        // does not appear in the expected value, sqrt(1 - (40 / 44)^2) = 0.417, so a method that
        // averaged it in would fail.
        z.push_back(r <= 1.0 ? 44.0 : (r >= 5.0 ? 40.0 : 42.0));
    }
    const auto e = calculate_eccentricity_phoenix(x, y, z, 0.0);
    ASSERT_TRUE(e);
    EXPECT_NEAR(*e, std::sqrt(1 - (40.0 / 44.0) * (40.0 / 44.0)), 1e-12);
    // The points lie along the x axis, so apart from the origin there is nothing on the
    // perpendicular meridian and no value can be given.
    EXPECT_FALSE(calculate_eccentricity_phoenix(x, y, z, M_PI / 2));
    // Powers outside 30..60 D do not count.
    for (size_t i = 0; i < z.size(); ++i)
        if (x[i] >= 5.0) z[i] = 61.0;
    // With 61 D the outer zone loses all its points to the power limits, and a centre without a
    // periphery gives no eccentricity.
    EXPECT_FALSE(calculate_eccentricity_phoenix(x, y, z, 0.0));
}

TEST(PhoenixEyeAndName, Table)
{
    struct EyeCase {
        const char* exam_eye;
        const char* file;
        const char* expected;
    };
    const EyeCase eyes[] = {
        {"od", "x.csv", "OD"},     {"OS", "right.csv", "OS"},  {"Right", "x.csv", "OD"},
        {"Left", "x.csv", "OS"},   {"", "exam_OS.csv", "OS"},  {"", "GOOD_OS.csv", "OS"},
        {"", "a_OG_b.csv", "OS"},  {"", "OD_OS.csv", "OD"},    {"", "ROSSI.csv", "OD"},
        {"", "left.csv", "OS"},    {"", "exam.csv", "OD"},     {"???", "exam_OS.csv", "OS"},
    };
    for (const auto& c : eyes) {
        PhoenixRecord rec;
        // An empty text in the table means that the field is absent from the record, not that it
        // is present and empty.
        if (*c.exam_eye) rec.patient_eye = QString(c.exam_eye);
        EXPECT_EQ(detect_eye(rec, c.file), c.expected) << c.exam_eye << " " << c.file;
    }

    struct NameCase {
        const char* given;
        const char* first;
        const char* last;
        const char* file;
        const char* expected;
    };
    // The given name is used unless it is empty or one of the two unknown forms. Then come the
    // header names, joined from whichever exist, and then the file name without its Phoenix and
    // eye parts. Null stands for an absent field, "" for one that is present but empty; both lead
    // to the next source.
    const NameCase names[] = {
        {"Jane Roe", "Ann", "Doe", "x.csv", "Jane Roe"},
        {"Unknown", "Ann", "Doe", "x.csv", "Ann Doe"},
        {"Unknown Patient", nullptr, "Doe", "x.csv", "Doe"},
        {"", "", "", "2024_Phoenix_AB12_OD.csv", "2024 AB12"},
        {"Unknown", nullptr, nullptr, "2024_Phoenix_AB12_OD.csv", "2024 AB12"},
        {"Unknown", nullptr, nullptr, "exam_OD.csv", "Unknown Patient"},
        {"Unknown", nullptr, nullptr, "Phoenix_OD_OS.csv", "Unknown Patient"},
    };
    for (const auto& c : names) {
        PhoenixRecord rec;
        if (c.first) rec.patient_first_name = QString(c.first);
        if (c.last) rec.patient_last_name = QString(c.last);
        EXPECT_EQ(patient_name_for(c.given, rec, c.file), c.expected) << c.given << " " << c.file;
    }
}

TEST(PhoenixEntry, ResultPivotsAndThumbnail)
{
    PhoenixExam exam;
    exam.exam_eye = "Left";
    exam.power = pp_fixtures::toric(43.0, 1.0, 30.0, 0.004);
    const QString path = write_csv("2024_Phoenix_AB12_OS.csv", exam);
    const QStringList before = pivot_files();
    // With an unknown name given, the patient must come from the file name. The eye comes from the
    // header's "Left", which is why the result is keyed by OS.
    const auto result = process_phoenix_for_ui(path, "Unknown", "");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->count("OS"), 1u);
    const auto& eye = result->at("OS");
    EXPECT_EQ(eye.patient_name.value_or("-"), "2024 AB12");
    EXPECT_EQ(eye.infos["Axis steep"], "27");
    EXPECT_EQ(eye.infos["Axis flat"], "117");
    // The power is text with two decimals, so five characters, as in "41.88".
    EXPECT_EQ(eye.infos["K flat"].get<std::string>().size(), 5u);
    EXPECT_EQ(eye.data[0].size(), eye.data[2].size());
    EXPECT_EQ(QImage(eye.image_path).size(), QSize(200, 200));

    // The working-folder copy and one new file under data/pivots.
    const QString copy = QDir(test_support::test_workdir()).filePath("pivot_phoenix_os.json");
    const auto json = json_file::read_json(copy);
    ASSERT_TRUE(json);
    const QStringList after = pivot_files();
    // Exactly one new file must exist before the search below, or the name it picks would be
    // arbitrary.
    ASSERT_EQ(after.size(), before.size() + 1);
    QString added;
    for (const QString& f : after)
        if (!before.contains(f)) added = f;
    EXPECT_TRUE(added.startsWith("2024_AB12_Phoenix_OS_")) << added.toStdString();

    const auto& j = *json;
    EXPECT_EQ(j["header"]["patient"]["name"], "2024 AB12");
    EXPECT_EQ(j["header"]["topograph"]["name"], "Phoenix");
    EXPECT_DOUBLE_EQ(j["header"]["keratometry"]["axe_steep"].get<double>(), 27.0);
    EXPECT_EQ(j["points"].size(), eye.data[0].size());
    for (double z : eye.data[2]) EXPECT_TRUE(z > 30 && z < 60);

    // Two imports give two thumbnail files.
    const auto again = process_phoenix_for_ui(path, "Jane", "A1");
    ASSERT_TRUE(again);
    EXPECT_NE(again->at("OS").image_path, eye.image_path);
    // The second import must leave the first thumbnail on disk, since the earlier result still
    // points at it.
    EXPECT_TRUE(QFileInfo::exists(eye.image_path));
}

TEST(PhoenixEntry, NothingWithoutEnoughPointsOrDrawing)
{
    PhoenixExam few;
    // Two meridians on four rings make 8 points, too few to go on.
    few.meridians = 2;
    few.radii = {1.0, 2.0, 3.0, 4.0};
    EXPECT_NE(captured_failure(write_csv("few.csv", few)).find("⚠️ Pas assez de points valides"), std::string::npos);

    // Ten points that all sit farther than 6 mm leave the renderer nothing:
    // no invented map, no result, no pivot.
    PhoenixExam far;
    far.meridians = 10;
    // Ten meridians on these two rings make 20 points, enough to pass the count that 8 points
    // fail, so the refusal comes from the drawing step.
    far.radii = {6.5, 7.0};
    const QStringList before = pivot_files();
    EXPECT_NE(captured_failure(write_csv("far.csv", far)).find("⚠️ Impossible de générer la miniature"),
              std::string::npos);
    EXPECT_EQ(pivot_files(), before);
    // Two points lie well inside the drawn area but are still too few for a map.
    EXPECT_FALSE(generate_topography_thumbnail("OD", {1, 2}, {1, 2}, {40, 41}));
}

TEST(PhoenixEntry, KeratometryMissingGivesEmptyInfosAndFallbackPivot)
{
    // An odd number of meridians, three rings outside 1.5 mm: no band holds
    // more than 3 points, and no ring lies near 1.5 mm.
    PhoenixExam sparse;
    sparse.meridians = 11;
    sparse.radii = {2.0, 3.0, 4.0};
    const QString path = write_csv("sparse_OD.csv", sparse);
    const auto result = process_phoenix_for_ui(path, "Sparse", "NoOrder");
    ASSERT_TRUE(result);
    // Missing keratometry does not spoil the import: the result is still returned, with nothing to
    // show in its infos, while the pivot gets substitute values.
    EXPECT_TRUE(result->at("OD").infos.empty());
    const auto json = json_file::read_json(QDir(test_support::test_workdir()).filePath("pivot_phoenix_od.json"));
    ASSERT_TRUE(json);
    // Comparing the dumped text fixes the order of the keys as well as the values. The K entries
    // are radii in mm, as elsewhere in the pivot.
    EXPECT_EQ((*json)["header"]["keratometry"].dump(),
              R"({"k_flat":8.04,"k_steep":7.67,"axe_flat":0,"axe_steep":90,"exc_f":0.5,"exc_s":0.5})");
}

TEST(PhoenixEntry, Differential)
{
    PhoenixExam exam;
    const QString path = write_csv("diff.csv", exam);
    const QString out = QDir(test_support::test_workdir()).filePath("diff/out.json");
    const auto pivot = process_phoenix_for_differential_corrected(path, out, "Test Patient", "OS");
    ASSERT_TRUE(pivot);
    EXPECT_EQ((*pivot)["header"]["patient"]["name"], "Test Patient");
    EXPECT_EQ((*pivot)["header"]["patient"]["eye"], "OS");
    EXPECT_TRUE(QFileInfo::exists(out));

    PhoenixExam empty;
    // A uniform 70 D cornea lies above the 60 D limit for usable points, so nothing remains to
    // export and the output file must not appear.
    empty.power = pp_fixtures::toric(70.0, 0.0, 0.0);
    EXPECT_FALSE(process_phoenix_for_differential_corrected(write_csv("e.csv", empty), out + "2", "P", "OD"));
    EXPECT_FALSE(QFileInfo::exists(out + "2"));

    // The patient of a pivot: a text, the name of a record, else unknown.
    const auto rec = read_phoenix_csv(path);
    const auto p = phoenix_to_cartesian(rec);
    const QString file = QDir(test_support::test_workdir()).filePath("diff/p.json");
    // The patient argument may be JSON of different kinds. An object without a name and a plain
    // number both end as "Unknown Patient" instead of failing.
    EXPECT_EQ(export_phoenix_to_pivot("OD", p.x, p.y, p.z, json_file::Json{{"name", "Rec Name"}}, file).patient_name,
              "Rec Name");
    EXPECT_EQ(export_phoenix_to_pivot("OD", p.x, p.y, p.z, json_file::Json::object(), file).patient_name,
              "Unknown Patient");
    EXPECT_EQ(export_phoenix_to_pivot("OD", p.x, p.y, p.z, json_file::Json(42), file).patient_name, "Unknown Patient");
}
