// Keratron reader: file finding, binary decoding, point filtering, the
// importer's entry with its pivot and thumbnail, and its failures.

#include "reader_fixtures_mk.h"
#include "topographes/keratron_pivot.h"
#include "utils/json_file.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace fixtures_mk;
using namespace keratron_pivot;

namespace {

// Tests share one pivot folder, so the fixture empties it before each test. What stored_pivots()
// then lists was written by the running test alone, which makes exact counts and "nothing stored"
// checks possible.
class Keratron : public ::testing::Test {
protected:
    void SetUp() override
    {
        private_temp_dir();
        QDir(test_support::test_workdir() + "/data/pivots").removeRecursively();
    }
    static QStringList stored_pivots()
    {
        // QDir lists a folder that doesn't exist as empty, so this also works right after SetUp()
        // has removed it.
        return QDir(test_support::test_workdir() + "/data/pivots").entryList(QDir::Files, QDir::Name);
    }
};

// Both at() and get() throw on a missing key or a value that isn't a string, so a lost entry fails
// the test instead of comparing as empty text.
std::string infos_text(const json_file::Json& infos, const char* key) { return infos.at(key).get<std::string>(); }

}  // namespace

TEST_F(Keratron, WorkedExampleThroughTheImporterEntry)
{
    KeratronExam exam;
    // The ring count and two of the headers agree on 28 while the ZLB header says 27. The import
    // must go on with 28, which the point counts below confirm.
    exam.rings = 28;
    exam.xlb_header = 28.0f;
    exam.tlb_header = 28.0f;
    exam.zlb_header = 27.0f;  // only warned about
    // Distances run from 0.2 on ring 0 to 5.6 on ring 27. All are positive, so the reader drops no
    // point for its distance.
    exam.ray = [](int ring, int) { return 0.2f + 0.2f * ring; };
    const QString dir = make_dir("keratron_worked");
    write_keratron(dir, "EXAM1", exam);

    StdoutCapture out;
    const auto result = process_keratron_for_ui(dir, "Test Patient", "TestOrder");
    ASSERT_TRUE(result.has_value()) << out.text();
    EXPECT_NE(out.text().find("⚠️ Incohérence dans ZLB"), std::string::npos);
    ASSERT_EQ(result->size(), 1u);
    const auto& eye = result->at("OD");

    EXPECT_EQ(infos_text(eye.infos, "K flat"), "43.25");
    EXPECT_EQ(infos_text(eye.infos, "K steep"), "44.50");
    // The displayed axis is cut to whole degrees, not rounded: the pivot below holds 179.6, which
    // rounding would show as 180.
    EXPECT_EQ(infos_text(eye.infos, "Axis flat"), "179");
    EXPECT_EQ(infos_text(eye.infos, "Axis steep"), "89");
    EXPECT_EQ(infos_text(eye.infos, "Exc flat"), "0.50");
    EXPECT_EQ(infos_text(eye.infos, "Exc steep"), "0.50");
    EXPECT_EQ(infos_text(eye.infos, "Topographe"), "Keratron");
    const QString pivot_path = QString::fromStdString(infos_text(eye.infos, "Pivot"));

    // The order identifier has no part in the name.
    const QStringList stored = stored_pivots();
    ASSERT_EQ(stored.size(), 1);
    // Spaces in the patient name become underscores, and the name ends in an eight-digit and a
    // six-digit group before the extension.
    EXPECT_TRUE(QRegularExpression("^pivot_keratron_Test_Patient_OD_\\d{8}_\\d{6}\\.json$").match(stored[0]).hasMatch())
        << stored[0].toStdString();
    EXPECT_EQ(QFileInfo(pivot_path).fileName(), stored[0]);

    const auto pivot = json_file::read_json(pivot_path);
    ASSERT_TRUE(pivot.has_value());
    const auto& header = pivot->at("header");
    EXPECT_EQ(header.at("patient").at("name"), "Test Patient");
    EXPECT_EQ(header.at("topograph").at("ring_number"), 28);
    EXPECT_EQ(header.at("topograph").at("meridian_number"), 256);
    EXPECT_EQ(header.at("topograph").at("name"), "Keratron");
    const auto& k = header.at("keratometry");
    // The pivot stores a radius where the display shows dioptres: 337.5 / 43.25 =
    // 7.803468208092486. Exact equality works because the JSON text keeps the full double.
    EXPECT_EQ(k.at("k_flat").get<double>(), 7.803468208092486);
    // 179.6 is read as a 32-bit float and then widened, which gives these digits. A comparison
    // with the double 179.6 would fail.
    EXPECT_EQ(k.at("axe_flat").get<double>(), 179.60000610351562);
    EXPECT_EQ(k.at("k_steep").get<double>(), 337.5 / 44.5);
    EXPECT_EQ(k.at("exc_f").get<double>(), 0.5);
    EXPECT_EQ(pivot->at("metadata").at("created_by"), "Keratron_Pivot");
    // 28 rings of 256 meridians make 7168 points. None is filtered out in this examination, so the
    // metadata, the stored points and the data returned for display all have this size.
    EXPECT_EQ(pivot->at("metadata").at("point_count"), 28 * 256);
    EXPECT_EQ(pivot->at("points").size(), 28u * 256u);

    EXPECT_EQ(eye.data[0].size(), 28u * 256u);
    EXPECT_TRUE(eye.image_path.endsWith("_keratron_OD.png")) << eye.image_path.toStdString();
    QImage image(eye.image_path);
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.width(), 200);
    EXPECT_LE(image.height(), 200);
    // Together with the two upper limits this says that the longer side fills the 200 pixel box,
    // give or take one pixel, while the shorter side may be smaller.
    EXPECT_GE(std::max(image.width(), image.height()), 199);
}

TEST_F(Keratron, ZeroKeratometryGivesZeroRadiusAndLeftEye)
{
    KeratronExam exam;
    // Dividing 337.5 by zero would give infinity, which JSON can't hold as a number. A zero power
    // must therefore come out as a zero radius, in the display and in the pivot.
    exam.k_flat = 0.0f;
    exam.eye = 'L';
    const QString dir = make_dir("keratron_zero_k");
    const auto paths = write_keratron(dir, "ZK", exam);
    // Without a patient argument the importer falls back to "Unknown Patient", checked in the
    // pivot header and in the file name below.
    const auto result = process_keratron_for_ui(paths[3]);  // chosen through its .PUP file
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->count("OS"));
    const auto& infos = result->at("OS").infos;
    EXPECT_EQ(infos_text(infos, "K flat"), "0.00");
    const auto pivot = json_file::read_json(QString::fromStdString(infos_text(infos, "Pivot")));
    ASSERT_TRUE(pivot.has_value());
    EXPECT_EQ(pivot->at("header").at("keratometry").at("k_flat").get<double>(), 0.0);
    EXPECT_EQ(pivot->at("header").at("patient").at("name"), "Unknown Patient");
    EXPECT_TRUE(stored_pivots().first().startsWith("pivot_keratron_Unknown_Patient_OS_"));
}

TEST_F(Keratron, EyeByteOfThePupFile)
{
    // Just the capital 'L' selects the left eye. Lower-case 'l', a space and a zero byte all fall
    // back to "OD", so the comparison must stay case-sensitive.
    const struct {
        char byte;
        const char* eye;
    } cases[] = {{'R', "OD"}, {'L', "OS"}, {'r', "OD"}, {'l', "OD"}, {' ', "OD"}, {'\0', "OD"}};
    for (const auto& c : cases) {
        KeratronExam exam;
        exam.eye = c.byte;
        const QString dir = make_dir("keratron_eye");
        write_keratron(dir, "E", exam);
        // The byte is printed as a number because a space or a zero byte would be invisible in the
        // failure message.
        EXPECT_EQ(read_keratron_files(dir).eye, c.eye) << "byte " << int(c.byte);
    }
}

TEST_F(Keratron, PointFilteringAndElevationBase)
{
    KeratronExam exam;
    // Two rings of 256 meridians give 512 points, the base of the counts below.
    exam.rings = 2;
    exam.xlb_header = exam.zlb_header = exam.tlb_header = 2;
    const float nan = std::nanf("");
    // Ring 0: meridian 0 negative distance (and the lowest elevation of all),
    // 1 curvature 0, 2 curvature 100, 3 curvature NaN, 4 distance NaN,
    // 5 curvature 99.9 (kept).
    exam.ray = [nan](int ring, int m) { return ring == 0 && m == 0 ? -1.0f : ring == 0 && m == 4 ? nan : 1.0f + ring; };
    // The base is the minimum over all points, taken before filtering. Kept points thus become
    // 0.25 - (-5) = 5.25; with the filter applied first they would all become 0.
    exam.elevation = [](int ring, int m) { return ring == 0 && m == 0 ? -5.0f : 0.25f; };
    exam.curvature = [nan](int ring, int m) {
        if (ring != 0) return 42.0f;
        switch (m) {
        case 1: return 0.0f;
        case 2: return 100.0f;
        case 3: return nan;
        case 5: return 99.9f;
        default: return 42.0f;
        }
    };
    const QString dir = make_dir("keratron_filter");
    write_keratron(dir, "F", exam);
    const KeratronRecord record = read_keratron_files(dir);
    // Dropped by the reader: negative distance, NaN curvature, NaN distance.
    EXPECT_EQ(record.rays.size(), 512u - 3u);
    // Rings and meridians describe the grid of the examination, so dropped points don't lower
    // them.
    EXPECT_EQ(record.nb_rings, 2);
    EXPECT_EQ(record.nb_meridians, 256);
    // Elevations count from -5, the dropped point's value.
    EXPECT_DOUBLE_EQ(record.elevations.front(), 0.25 + 5.0);
    // The first kept point is ring 0, meridian 1, at 2 pi / 256.
    EXPECT_DOUBLE_EQ(record.angles.front(), 2 * M_PI / 256);

    // Filtering happens in two stages: the reader drops 3 unusable points, then this conversion
    // drops 2 more for their curvature, leaving 507. The third list it returns holds the
    // curvatures.
    const auto xyz = keratron_to_cartesian(record);
    // Curvatures 0 and 100 are left out; 99.9 stays.
    EXPECT_EQ(xyz[2].size(), 512u - 5u);
    // The tolerance is needed because 99.9 has no exact 32-bit form; widened to double it differs
    // slightly from the literal.
    EXPECT_NEAR(*std::max_element(xyz[2].begin(), xyz[2].end()), 99.9, 1e-4);
    EXPECT_GT(*std::min_element(xyz[2].begin(), xyz[2].end()), 0.0);
}

TEST_F(Keratron, FindsTheExaminationFiles)
{
    const QString dir = make_dir("keratron_find");
    KeratronExam a;
    // The two flat powers, 41 and 42, serve as marks that tell which examination was read.
    a.k_flat = 41.0f;
    KeratronExam b;
    b.k_flat = 42.0f;
    write_keratron(dir, "A_exam", a, /*upper_case=*/false);
    write_keratron(dir, "B_exam", b);
    // A folder with several examinations reads the first in the listing.
    EXPECT_FLOAT_EQ(read_keratron_files(dir).keratometry.k_flat_d, 41.0f);
    // Any file of an examination reads that examination, lower-case ones too.
    EXPECT_FLOAT_EQ(read_keratron_files(dir + "/B_exam.TLB").keratometry.k_flat_d, 42.0f);
    EXPECT_FLOAT_EQ(read_keratron_files(dir + "/A_exam.pup").keratometry.k_flat_d, 41.0f);

    // Mixed-case extensions are found by the last resort.
    const QString mixed = make_dir("keratron_mixed");
    const auto paths = write_keratron(mixed, "M", a);
    // One of the four files gets a spelling that is neither all upper nor all lower case. Reading
    // through its .XLB sibling must still find it, and all 8 x 256 points come back.
    QFile::rename(paths[1], mixed + "/M.Zlb");
    EXPECT_EQ(read_keratron_files(mixed + "/M.XLB").rays.size(), 8u * 256u);
}

TEST_F(Keratron, ThetaAndMeridianOfThePivot)
{
    // The record is built by hand so that the angles are exact and no file decoding is involved.
    KeratronRecord record;
    record.nb_rings = 1;
    // One point at -90 degrees (meridian 192 of 256), one at +90.
    record.angles = {2 * M_PI * 192 / 256, 2 * M_PI * 64 / 256};
    record.rays = {0.95, 2.0};
    record.elevations = {0, 0};
    record.curvatures = {43.0, 44.0};
    const QString path = export_keratron_to_pivot(record, "Test's / Patient", "OD");
    // The apostrophe and the slash are dropped and each of the two spaces becomes an underscore,
    // hence the double one. A patient name therefore can't add a folder level to the path.
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("pivot_keratron_Tests__Patient_OD_"));
    const auto pivot = json_file::read_json(path);
    ASSERT_TRUE(pivot.has_value());
    const auto& p = pivot->at("points");
    ASSERT_EQ(p.size(), 2u);
    // The stored angle of 3 pi / 2 is brought into the signed range and becomes -pi / 2.
    EXPECT_NEAR(p[0].at("theta").get<double>(), -1.5708, 1e-4);
    // The pivot gives the meridian in degrees, not as the index on the 256-step grid: 192 x 360 /
    // 256 = 270.
    EXPECT_EQ(p[0].at("meridian"), 270);
    // The record declares a single ring, so this number isn't an index below nb_rings. It fits the
    // distance 0.95 counted in steps of 0.1 and cut to a whole number.
    EXPECT_EQ(p[0].at("ring"), 9);
    EXPECT_NEAR(p[1].at("theta").get<double>(), 1.5708, 1e-4);
    EXPECT_EQ(p[1].at("meridian"), 90);
}

TEST_F(Keratron, BrokenExaminationsGiveNothingAndNoPivot)
{
    struct Case {
        const char* name;
        // The paths come in the order of write_keratron(): index 1 is the .ZLB file and index 3
        // the .PUP file. The damage functions rely on that order.
        std::function<void(const QString& dir, const std::vector<QString>& paths)> damage;
        const char* message;
    };
    const auto truncate = [](const QString& path, int drop) {
        const QByteArray bytes = read_bytes(path);
        write_bytes(path, bytes.left(bytes.size() - drop));
    };
    // The ring count is a 32-bit float at byte 2 of a ring file, which is why NaN, negative and
    // huge values can occur at all.
    const auto set_header = [](const QString& path, float rings) {
        QByteArray bytes = read_bytes(path);
        put_f32(bytes, 2, rings);
        write_bytes(path, bytes);
    };
    // The last axis starts at byte 1073 and takes 4 bytes, so a .PUP file needs at least 1077. The
    // first case cuts one to 1076 bytes for that reason.
    const auto set_pup = [](const QString& path, int offset, float value) {
        QByteArray bytes = read_bytes(path);
        put_f32(bytes, offset, value);
        write_bytes(path, bytes);
    };
    // A count of 3e9 lies beyond a 32-bit int and NaN has no integer value, so both must be
    // refused before any conversion. A count of 9 is plausible in itself but asks for more data
    // than the 8 stored rings hold.
    const Case cases[] = {
        {"pup shorter than 1077 bytes",
         [&](const QString&, const auto& p) { write_bytes(p[3], read_bytes(p[3]).left(1076)); }, "Fichier PUP trop court"},
        {"ring file one byte short", [&](const QString&, const auto& p) { truncate(p[2], 1); }, "trop court"},
        {"missing .ZLB", [](const QString&, const auto& p) { QFile::remove(p[1]); },
         "Fichiers Keratron manquants : K.ZLB\nFichiers présents dans "},
        {"ring count NaN", [&](const QString&, const auto& p) { set_header(p[0], std::nanf("")); }, "Nombre d'anneaux invalide"},
        {"ring count huge", [&](const QString&, const auto& p) { set_header(p[0], 3e9f); }, "Nombre d'anneaux invalide"},
        {"ring count negative", [&](const QString&, const auto& p) { set_header(p[0], -4.0f); }, "Nombre d'anneaux invalide"},
        {"more rings than stored", [&](const QString&, const auto& p) { set_header(p[0], 9.0f); }, "trop court"},
        {"K flat not a number", [&](const QString&, const auto& p) { set_pup(p[3], 1061, std::nanf("")); },
         "Kératométrie illisible"},
        {"axis absurd", [&](const QString&, const auto& p) { set_pup(p[3], 1073, 1e30f); }, "Axes kératométriques invalides"},
        {"no usable point",
         [&](const QString&, const auto& p) {
             // This file has the right size and header, so decoding succeeds and the failure comes
             // later, when no point is left to use.
             write_bytes(p[2], keratron_ring_file(8, 8, [](int, int) { return 0.0f; }));
         },
         "⚠️ Pas assez de points valides"},
        {"empty folder", [](const QString&, const auto& p) { for (const auto& f : p) QFile::remove(f); },
         "Aucun fichier Keratron trouvé dans : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp() runs once for the whole test, so the folder has to be emptied again for each
        // case.
        QDir(test_support::test_workdir() + "/data/pivots").removeRecursively();
        const QString dir = make_dir("keratron_broken");
        const auto paths = write_keratron(dir, "K", KeratronExam{});
        c.damage(dir, paths);
        {
            // The read alone keeps the same reason and prints nothing.
            StdoutCapture quiet;
            const auto reading = read_keratron(dir, "P");
            EXPECT_EQ(quiet.text(), "");
            EXPECT_FALSE(reading.ok());
            // Lines are joined with a newline because one expected message spans two of them.
            const QString said = reading.diagnostics.lines.join('\n');
            EXPECT_TRUE(said.contains(QString::fromUtf8(c.message))) << said.toStdString();
        }
        StdoutCapture out;
        // The entry point prints the reason that the plain read only keeps in its diagnostics, and
        // it must leave no pivot behind.
        EXPECT_FALSE(process_keratron_for_ui(dir, "P").has_value());
        EXPECT_NE(out.text().find(c.message), std::string::npos) << out.text();
        EXPECT_TRUE(stored_pivots().isEmpty());
    }
    StdoutCapture out;
    EXPECT_FALSE(process_keratron_for_ui(test_support::test_workdir() + "/nowhere").has_value());
    EXPECT_NE(out.text().find("❌ Erreur traitement Keratron: Fichier/Dossier non trouvé : "), std::string::npos);
}

TEST_F(Keratron, ThumbnailFilesAndRefusals)
{
    std::vector<double> x, y, z;
    // The nine points lie on a circle, so their layout could be gridded and the refusal comes from
    // their number alone.
    for (int i = 0; i < 9; ++i) {
        x.push_back(std::cos(i));
        y.push_back(std::sin(i));
        z.push_back(43);
    }
    {
        StdoutCapture out;
        EXPECT_FALSE(generate_topography_thumbnail("OD", x, y, z).has_value());
        EXPECT_NE(out.text().find("⚠️ Pas assez de points pour générer l'image"), std::string::npos);
    }
    // Collinear points cannot be gridded: a message, no file.
    std::vector<double> lx, ly, lz;
    // Twenty points are more than the refused nine, which leaves their lying on one line as the
    // cause of the refusal.
    for (int i = 0; i < 20; ++i) {
        lx.push_back(i * 0.1);
        ly.push_back(0);
        lz.push_back(43);
    }
    EXPECT_FALSE(generate_topography_thumbnail("OD", lx, ly, lz).has_value());

    const KeratronRecord record = [] {
        const QString dir = make_dir("keratron_thumb");
        write_keratron(dir, "T", KeratronExam{});
        return read_keratron_files(dir);
    }();
    const auto xyz = keratron_to_cartesian(record);
    // An eye text never leads the file out of the temporary folder.
    const auto a = generate_topography_thumbnail("../OS", xyz[0], xyz[1], xyz[2], QSize(120, 120), 50);
    // The same arguments are used twice on purpose: each call must pick a new file name, or a
    // later thumbnail would overwrite one still on display.
    const auto b = generate_topography_thumbnail("../OS", xyz[0], xyz[1], xyz[2], QSize(120, 120), 50);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(QFileInfo(*a).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // Dots and slash are stripped from the eye text, so "../OS" ends up as plain "OS" in the name.
    EXPECT_TRUE(a->endsWith("_keratron_OS.png"));
    const QImage image(*a);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 120);
    // The map's centre is coloured, the corners outside the disc are white.
    EXPECT_NE(image.pixel(60, 60), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
}
