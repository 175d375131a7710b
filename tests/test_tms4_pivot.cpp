// TMS-4 pivot files, thumbnails and the importer's and differential
// analysis' entries on small exports built in code.

#include "reader_fixtures.h"
#include "test_support.h"
#include "topographes/tms4_pivot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

using namespace reader_fixtures;
using json_file::Json;
using tms4_pivot::Tms4PointSet;

namespace {

// Runs f and returns what it printed to standard output. GoogleTest allows one capture at a time,
// so calls must not be nested; f hands its own result out through variables it captures by
// reference.
template <typename F>
std::string captured(F&& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The record is filed under OD alone, so it serves exports of that eye.
std::map<QString, Json> record_od(const char* json) { return {{"OD", Json::parse(json)}}; }

// Names, without their folder, of the pivots that match a wildcard pattern. The folder is looked
// up from the current directory at each call, and a missing folder gives an empty list.
QStringList pivots(const QString& pattern)
{
    return QDir(QDir::current().filePath("data/pivots")).entryList({pattern}, QDir::Files);
}

// Removes what an earlier test left in the current directory. The tests count dated files and
// check that some files are absent, so leftovers would make those checks meaningless.
void clear_working_folder()
{
    QDir(QDir::current().filePath("data")).removeRecursively();
    QFile::remove("pivot_od.json");
    QFile::remove("pivot_os.json");
}

}  // namespace

TEST(Tms4Pivot, PointsAndHeader)
{
    QTemporaryDir dir;
    // Entry 0: ray 0 (left out); 1: 24.9 D (out); 2: 65 D (out); 3: kept.
    std::vector<double> angles{0, 0, 0, M_PI / 2}, rays{0, 1, 1, 0.95}, vals{44, 24.9, 65, 44.5};
    // With the four entries above this makes 404, of which three are left out: 401 points remain,
    // and point n comes from input entry n + 3.
    for (int i = 0; i < 400; ++i) {
        angles.push_back(0.1);
        rays.push_back(2.0);
        vals.push_back(43.0);
    }
    // Powers turn into radii as 337.5 / D: 45 D gives 7.5 mm for the steep axis and 43 D gives
    // 7.8488 mm for the flat one. Only Es is given, so exc_f shows its default of 0.5.
    const auto infos = record_od(R"({"Nom":"DOE JANE","Date":"2024-03-14","SimK1":45.0,"SimK1_Ang":90.0,
                                     "SimK2":43.0,"SimK2_Ang":0.0,"Es":0.6})");
    const QString file = dir.filePath("p.json");
    const Json pivot = tms4_pivot::export_to_pivot_json("OD", angles, rays, vals, infos, file);
    EXPECT_EQ(*json_file::read_json(file), pivot);

    const Json& h = pivot["header"];
    EXPECT_EQ(h["version"], "1");
    EXPECT_EQ(h["patient"]["name"], "DOE JANE");
    EXPECT_EQ(h["patient"]["capture_date"], "2024-03-14");
    EXPECT_EQ(h["patient"]["eye"], "OD");
    // Compared as text, which fixes the order of the keys and the way numbers are written as well
    // as the values.
    EXPECT_EQ(json_file::dump(h["keratometry"], -1),
              R"({"k_flat":7.848837209302325,"k_steep":7.5,"axe_flat":0.0,"axe_steep":90.0,"exc_f":0.5,"exc_s":0.6})");
    EXPECT_EQ(json_file::dump(h["topograph"], -1),
              R"({"ring_number":34,"meridian_number":256,"type":"polar","name":"TMS4","row_number":null,"col_number":null})");
    EXPECT_EQ(h["quality_indicators"]["level"], 99);
    EXPECT_EQ(pivot["metadata"]["created_by"], "TMS4_Pivot_Corrected");
    EXPECT_EQ(pivot["metadata"]["topograph_type"], "TMS4");

    const Json& pts = pivot["points"];
    ASSERT_EQ(pts.size(), 401u);
    EXPECT_EQ(pivot["metadata"]["point_count"], 401);
    const Json& first = pts[0];
    // The cosine of M_PI / 2 is not exactly zero in floating point, so x is compared with a
    // tolerance.
    EXPECT_NEAR(first["x"].get<double>(), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(first["y"].get<double>(), 0.95);
    EXPECT_DOUBLE_EQ(first["theta"].get<double>(), M_PI / 2);
    EXPECT_DOUBLE_EQ(first["elevation"].get<double>(), 0.95 * 0.01);
    EXPECT_EQ(first["meridian"], 3);  // place in the input, not an angle
    EXPECT_EQ(first["ring"], 9);      // 0.95 mm truncated
    // Point 357 is input entry 360, and the count starts again there: 360 gives 0, and entry 403,
    // the last, gives 43.
    EXPECT_EQ(pts[357]["meridian"], 0);  // input entry 360
    EXPECT_EQ(pts[400]["meridian"], 43);
}

TEST(Tms4Pivot, KeratometryWithoutSimK)
{
    struct Case {
        const char* name;
        std::vector<double> rays, vals;
        std::map<QString, Json> infos;
        double k_steep_mm, k_flat_mm;
    };
    // The 60 D at 4 mm is ignored in the first case. In the second, the ray of exactly 3 mm does
    // not count as within 3 mm: if it did, 44 D alone would give both radii. A single SimK is not
    // enough, so the points decide. A SimK of -67.5 would give -5 mm and zero cannot be divided
    // by, so 7.5 and 7.8 mm stand in.
    const Case cases[] = {
        {"extremes within 3 mm", {1, 2, 2.9, 4}, {44, 46, 42, 60}, record_od(R"({"Nom":"A","Date":""})"), 337.5 / 46,
         337.5 / 42},
        {"all points when none within 3 mm", {3, 4}, {44, 46}, record_od(R"({"Nom":"A","Date":""})"), 337.5 / 46,
         337.5 / 44},
        {"no points", {}, {}, {}, 337.5 / 44.0, 337.5 / 43.0},
        {"only one SimK", {1, 2}, {44, 45}, record_od(R"({"SimK1":40.0})"), 337.5 / 45, 337.5 / 44},
        {"negative SimK1", {1}, {44}, record_od(R"({"SimK1":-67.5,"SimK2":43.0})"), 7.5, 337.5 / 43},
        {"zero SimK2", {1}, {44}, record_od(R"({"SimK1":45.0,"SimK2":0.0})"), 7.5, 7.8},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One angle for each ray; the radii expected here depend on rays and powers only.
        const std::vector<double> angles(c.rays.size(), 0.0);
        const Json p = tms4_pivot::export_to_pivot_json("OD", angles, c.rays, c.vals, c.infos, dir.filePath("k.json"));
        const Json& k = p["header"]["keratometry"];
        if (std::string(c.name) == "zero SimK2") { EXPECT_DOUBLE_EQ(k["k_steep"].get<double>(), 7.5); }
        EXPECT_DOUBLE_EQ(k["k_steep"].get<double>(), c.k_steep_mm);
        EXPECT_DOUBLE_EQ(k["k_flat"].get<double>(), c.k_flat_mm);
    }
    // Without a record: "Unknown Patient", now as capture date, fallback
    // constants written as given.
    const Json p = tms4_pivot::export_to_pivot_json("OS", {0}, {1}, {44}, {}, dir.filePath("u.json"));
    EXPECT_EQ(p["header"]["patient"]["name"], "Unknown Patient");
    // Nineteen characters are the length of a date with a time to the second, such as
    // 2024-03-14T10:20:30; a bare date has ten.
    EXPECT_GE(p["header"]["patient"]["capture_date"].get<std::string>().size(), 19u);
    // The text tells 90 from the 90.0 that a record's axis gives, which a comparison of numbers
    // would not.
    EXPECT_EQ(json_file::dump(p["header"]["keratometry"]["axe_steep"]), "90");
    EXPECT_EQ(json_file::dump(p["header"]["keratometry"]["axe_flat"]), "0");
    // A folder that cannot take the file: the error reaches the caller.
    EXPECT_THROW(tms4_pivot::export_to_pivot_json("OD", {0}, {1}, {44}, {}, "/proc/none/p.json"), std::runtime_error);
}

TEST(Tms4Thumbnail, DrawsANewPngOrNothing)
{
    std::vector<std::vector<double>> rad, roc;
    tms4_matrices(64, 34, rad, roc, 2.0);
    const auto pts = tms4_pivot::tms4_points_from_matrices(rad, roc);
    // The same input is drawn twice to show that each call makes its own file, so a later
    // thumbnail cannot overwrite one still on show.
    const auto a = tms4_pivot::generate_topography_thumbnail("OD", pts.angles, pts.rays, pts.vals);
    const auto b = tms4_pivot::generate_topography_thumbnail("OD", pts.angles, pts.rays, pts.vals);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->endsWith(".png"));
    EXPECT_TRUE(a->startsWith(QDir::tempPath()));
    QImage img(*a);
    ASSERT_EQ(img.size(), QSize(200, 200));
    EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 255));  // outside the data disc
    const QColor centre(img.pixel(100, 100));
    EXPECT_NE(centre.rgb(), qRgb(255, 255, 255));
    // The steep meridian (45 deg) is warmer than the flat one (135 deg).
    const QColor steep(img.pixel(100 + 40, 100 - 40)), flat(img.pixel(100 - 40, 100 - 40));
    EXPECT_GT(steep.red(), flat.red());
    EXPECT_LT(steep.blue(), flat.blue());
    // The thumbnails outlive the call that draws them, and the caller has to remove them.
    QFile::remove(*a);
    QFile::remove(*b);

    // Nine usable powers (20 and 80 themselves are out): nothing.
    std::vector<double> angles, rays, vals;
    for (int i = 0; i < 9; ++i) {
        angles.push_back(i * 0.7);
        rays.push_back(1 + i * 0.3);
        vals.push_back(44);
    }
    // These two bring the input to eleven entries. If either limit counted as usable, the message
    // below would report more than 9 points.
    angles.insert(angles.end(), {0.2, 0.4});
    rays.insert(rays.end(), {1, 2});
    vals.insert(vals.end(), {20, 80});
    std::optional<QString> none;
    const auto out = captured([&] { none = tms4_pivot::generate_topography_thumbnail("OS", angles, rays, vals); });
    EXPECT_FALSE(none);
    EXPECT_NE(out.find("⚠️ Pas assez de données valides pour OS: 9 points"), std::string::npos);
    // Degenerate points (all on one line) fail with the renderer's message.
    std::vector<double> line_a(12, 0.0), line_r, line_v(12, 44.0);
    for (int i = 0; i < 12; ++i) line_r.push_back(1 + i);
    const auto out2 = captured([&] { none = tms4_pivot::generate_topography_thumbnail("OD", line_a, line_r, line_v); });
    EXPECT_FALSE(none);
    EXPECT_NE(out2.find("❌ Erreur génération miniature TMS4 OD: "), std::string::npos);
}

TEST(Tms4Ui, TwoEyeExport)
{
    clear_working_folder();
    QTemporaryDir dir;
    write_tms4_export(dir.path());
    // The slash cannot stay in a file name: the pivots are looked for below as Test01.
    const auto r = tms4_pivot::process_tms4_for_ui(dir.filePath("XREF.dat"), "Test/01", "NoOrder");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    for (const char* eye : {"OD", "OS"}) {
        SCOPED_TRACE(eye);
        const auto& e = r->at(eye);
        EXPECT_TRUE(QFileInfo(e.image_path).isFile());
        // The point lists hold 33 entries for each of the 256 rows, while roc_matrix below keeps
        // all 34 columns.
        EXPECT_EQ(e.data[0].size(), 256u * 33u);
        EXPECT_EQ(e.infos["Nom"], "DOE JANE");
        ASSERT_TRUE(e.roc_matrix);
        EXPECT_EQ(e.roc_matrix->size(), 256u);
        EXPECT_EQ(e.roc_matrix->front().size(), 34u);
        // The star covers the changing end of the name. Exactly one match is expected, which
        // relies on the folder having been cleared at the start.
        const QStringList dated = pivots(QStringLiteral("Test01_OrderNoOrder_%1_*.json").arg(eye));
        ASSERT_EQ(dated.size(), 1u);
        // The working-folder copy holds the dated file's pivot.
        const QByteArray text = read_bytes(QDir::current().filePath("data/pivots/" + dated.front()));
        // The size check keeps the comparison on the next line from passing on two empty reads.
        EXPECT_GT(text.size(), 100000);
        EXPECT_EQ(read_bytes(QStringLiteral("pivot_%1.json").arg(QString(eye).toLower())), text);
        QFile::remove(e.image_path);
    }
    // 337.5 / 7.60 is 44.4079, kept to two decimals.
    EXPECT_DOUBLE_EQ(r->at("OS").infos["K steep"].get<double>(), 44.41);  // 7.60 mm
    const auto od = json_file::read_json("pivot_od.json");
    ASSERT_TRUE(od);
    EXPECT_EQ((*od)["header"]["patient"]["name"], "DOE JANE");  // the XREF's name, whatever the caller gives
    EXPECT_TRUE(QFileInfo::exists("pivot_os.json"));

    // Without a name the record's name is used, and kept for the next eye.
    clear_working_folder();
    const auto r2 = tms4_pivot::process_tms4_for_ui(dir.filePath("XREF.dat"));
    ASSERT_TRUE(r2);
    // The space of the name becomes an underscore, NoOrder stands in for the order not given, and
    // the question mark matches both OD and OS.
    EXPECT_EQ(pivots("DOE_JANE_OrderNoOrder_O?_*.json").size(), 2u);
    for (const auto& [eye, e] : *r2) QFile::remove(e.image_path);
}

TEST(Tms4Read, ReadsWithoutWritingDrawingOrPrinting)
{
    clear_working_folder();
    QTemporaryDir dir;
    write_tms4_export(dir.path());
    // Taken after the export is written, so any difference later comes from the reading. Both
    // lists come in the same default order and can be compared directly.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    tms4_pivot::Tms4Reading reading;
    const auto out = captured([&] { reading = tms4_pivot::read_tms4(dir.filePath("XREF.dat")); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
    EXPECT_TRUE(pivots("*.json").isEmpty());
    EXPECT_FALSE(QFileInfo::exists("pivot_od.json"));
    ASSERT_EQ(reading.eyes.size(), 2u);
    EXPECT_EQ(reading.eyes[0].eye, "OD");
    EXPECT_EQ(reading.eyes[1].eye, "OS");
    for (const auto& eye : reading.eyes) {
        SCOPED_TRACE(eye.eye.toStdString());
        EXPECT_EQ(eye.points.size(), 256u * 33u);
        EXPECT_EQ(eye.roc.size(), 256u);
        // The reading carries the pivot as text, so it must parse before its header can be
        // checked.
        const auto pivot = json_file::Json::parse(eye.pivot.toStdString());
        EXPECT_EQ(pivot["header"]["patient"]["name"], "DOE JANE");
    }
    // Ordinary messages may be kept; only lines marked as an error or a warning are ruled out for
    // a good export.
    for (const QString& line : reading.diagnostics.lines)
        EXPECT_FALSE(line.startsWith(QString::fromUtf8("❌")) || line.startsWith(QString::fromUtf8("⚠️")))
            << line.toStdString();
    EXPECT_FALSE(reading.refused.all);
    EXPECT_TRUE(reading.refused.eyes.empty());

    // A failed read carries its reason, still printing nothing.
    using reader_refusal::Code;
    struct Case {
        const char* xref;  // bytes of XREF.dat, or nothing to leave it out
        const char* line;  // what it kept to say
        // The reason is the outer refusal and the root is the cause at its end. A missing file
        // gives XrefUnreadable caused by FileNotFound; an index without an eye has no deeper
        // cause, so both are the same.
        Code reason, root;
    };
    const Case cases[] = {
        {nullptr, "❌ Erreur lecture XREF: ", Code::XrefUnreadable, Code::FileNotFound},
        {"", "⚠️ Aucun œil trouvé dans XREF", Code::XrefNoEye, Code::XrefNoEye},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QTemporaryDir broken;
        // A null pointer leaves the file out, while an empty string writes a file with no bytes;
        // the two must end in different refusals.
        if (c.xref) write_bytes(broken.filePath("XREF.dat"), c.xref);
        const auto printed = captured([&] { reading = tms4_pivot::read_tms4(broken.filePath("XREF.dat")); });
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(reading.eyes.empty());
        EXPECT_TRUE(reading.diagnostics.lines.join('\n').contains(QString::fromUtf8(c.line)))
            << reading.diagnostics.lines.join('\n').toStdString();
        ASSERT_TRUE(reading.refused.all);
        EXPECT_EQ(reading.refused.all->code, c.reason);
        EXPECT_EQ(reading.refused.all->root().code, c.root);
    }
}

TEST(Tms4Ui, EyesLeftOut)
{
    clear_working_folder();
    QTemporaryDir dir;
    write_tms4_export(dir.path());
    // OS: its ROC missing. OD: RAD and ROC of different shapes, cropped.
    QFile::remove(dir.filePath("ROC_1_EXAM0002.dat"));
    // Only the first 100 lines of the ROC file are kept, so it has fewer rows than its RAD file.
    // The result must keep 34 columns and lose rows.
    const QList<QByteArray> lines = read_bytes(dir.filePath("ROC_1_EXAM0001.dat")).split('\n');
    write_bytes(dir.filePath("ROC_1_EXAM0001.dat"), lines.mid(0, 100).join('\n'));
    const auto r = tms4_pivot::process_tms4_for_ui(dir.filePath("XREF.dat"), "A", "");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const auto& od = r->at("OD");
    EXPECT_EQ(od.roc_matrix->front().size(), 34u);
    EXPECT_LT(od.roc_matrix->size(), 256u);
    QFile::remove(od.image_path);
    EXPECT_FALSE(QFileInfo::exists("pivot_os.json"));

    // Too few powers for a thumbnail: the eye is left out and no pivot written.
    clear_working_folder();
    // Six powers are too few to draw. The OS file removed above is still missing, so no eye
    // remains and the whole result is empty instead of a map with no entries.
    write_bytes(dir.filePath("ROC_1_EXAM0001.dat"), "44 44 44\n44 44 44\n");
    write_bytes(dir.filePath("RAD_1_EXAM0001.dat"), "1 2 3\n1 2 3\n");
    std::optional<reader_result::ReaderUIResult> none;
    const auto out = captured([&] { none = tms4_pivot::process_tms4_for_ui(dir.filePath("XREF.dat"), "A", ""); });
    EXPECT_FALSE(none);
    EXPECT_FALSE(QFileInfo::exists("pivot_od.json"));
    EXPECT_TRUE(pivots("*.json").isEmpty());

    // A ragged matrix: the failure is printed and the eye left out.
    write_bytes(dir.filePath("ROC_1_EXAM0001.dat"), "44 44 44\n44 44\n");
    const auto out2 = captured([&] { none = tms4_pivot::process_tms4_for_ui(dir.filePath("XREF.dat"), "A", ""); });
    EXPECT_FALSE(none);
    EXPECT_NE(out2.find("❌ Erreur traitement OD: "), std::string::npos);
}

// An import shows one eye's thumbnail, so only that one is drawn. The other
// eye still gets its pivots, unless it has too few powers for a thumbnail:
// it is then left out, as it is when every eye is drawn.
TEST(Tms4Ui, OnlyTheShownEyeIsDrawn)
{
    clear_working_folder();
    QTemporaryDir dir;
    write_tms4_export(dir.path());
    const QString xref = dir.filePath("XREF.dat");
    const auto index = tms4_pivot::parse_xref(xref);
    std::optional<reader_result::ReaderUIResult> r;
    // The parsed index is handed in, the null pointer means no refusals are collected, and the
    // last argument names the eye to draw.
    captured([&] { r = tms4_pivot::process_tms4_for_ui(xref, index, "A", "", nullptr, "OS"); });
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    // An empty path marks an eye that was read but not drawn, so code showing pictures has to
    // check for it.
    EXPECT_TRUE(r->at("OD").image_path.isEmpty());
    EXPECT_EQ(r->at("OD").data[2].size(), 256u * 33u);
    EXPECT_EQ(QImage(r->at("OS").image_path).size(), QSize(200, 200));
    EXPECT_TRUE(QFileInfo::exists("pivot_od.json"));
    EXPECT_TRUE(QFileInfo::exists("pivot_os.json"));
    EXPECT_EQ(pivots("*_OD_*.json").size(), 1u);
    QFile::remove(r->at("OS").image_path);

    // The right eye's powers all 20 D: read, yet none strictly above 20.
    clear_working_folder();
    QByteArray flat;
    // Each line keeps its number of cells, so the ROC matrix still fits its RAD file and only the
    // values change. Blank lines are skipped because splitting one still yields a single empty
    // cell, which would become a row of its own.
    for (const QByteArray& line : read_bytes(dir.filePath("ROC_1_EXAM0001.dat")).split('\n')) {
        const QList<QByteArray> cells = line.simplified().split(' ');
        if (line.simplified().isEmpty()) continue;
        flat += QByteArray("20 ").repeated(cells.size()).trimmed() + '\n';
    }
    write_bytes(dir.filePath("ROC_1_EXAM0001.dat"), flat);
    tms4_pivot::Tms4Refusals refused;
    const auto out = captured([&] { r = tms4_pivot::process_tms4_for_ui(xref, index, "A", "", &refused, "OS"); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 1u);
    EXPECT_TRUE(r->count("OS"));
    EXPECT_NE(out.find("⚠️ Pas assez de données valides pour OD: 0 points"), std::string::npos) << out;
    // Asserted first because the next line dereferences it. The refusal is kept for OD although
    // the call as a whole succeeds with OS.
    ASSERT_TRUE(refused.of("OD"));
    EXPECT_EQ(refused.of("OD")->code, reader_refusal::Code::ThumbnailFailed);
    EXPECT_FALSE(QFileInfo::exists("pivot_od.json"));
    EXPECT_TRUE(pivots("*_OD_*.json").isEmpty());
    // The expectations above do not end the test when they fail, and at() would throw if OS were
    // missing.
    if (r->count("OS")) QFile::remove(r->at("OS").image_path);
}

TEST(Tms4Ui, XrefOfTheWorkingFolder)
{
    QTemporaryDir dir;
    write_tms4_export(dir.path());
    const QString previous = QDir::currentPath();
    // Called without arguments, the import looks for XREF.dat in the current directory, and its
    // pivots go there too. The directory belongs to the whole process, so it is put back before
    // the last part.
    QDir::setCurrent(dir.path());
    std::optional<reader_result::ReaderUIResult> r;
    captured([&] { r = tms4_pivot::process_tms4_for_ui(); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2u);
    for (const auto& [eye, e] : *r) QFile::remove(e.image_path);
    // On a file system that tells case apart this is a second file. The search ignores case, finds
    // two candidates and refuses to choose.
    write_bytes(dir.filePath("xref.DAT"), "x");
    const auto out = captured([&] { r = tms4_pivot::process_tms4_for_ui(); });
    EXPECT_FALSE(r);
    EXPECT_NE(out.find("⚠️ Pas de fichier XREF.dat unique trouvé"), std::string::npos);
    QDir::setCurrent(previous);

    // An index without any eye.
    write_bytes(dir.filePath("other/XREF.dat"), "a,Es,Em\n");
    const auto out2 = captured([&] { r = tms4_pivot::process_tms4_for_ui(dir.filePath("other/XREF.dat")); });
    EXPECT_FALSE(r);
    EXPECT_NE(out2.find("⚠️ Aucun œil trouvé dans XREF"), std::string::npos);
}

TEST(Tms4Differential, PivotOfOneEye)
{
    QTemporaryDir dir;
    write_tms4_export(dir.path());
    const QString out = dir.filePath("pivots/base.json");
    QDir().mkpath(dir.filePath("pivots"));
    // The folder and the path of its XREF.dat are both accepted. The second pass writes over the
    // first one's file, which must again match the returned pivot.
    for (const QString& input : {dir.path(), dir.filePath("XREF.dat")}) {
        const auto p = tms4_pivot::process_tms4_for_differential_corrected(input, out, "Jane", "OS");
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)["header"]["patient"]["eye"], "OS");
        EXPECT_EQ(*json_file::read_json(out), *p);
    }
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString eye;
        const char* message;
    };
    // The cases share one folder and their changes add up, so their order matters: OD loses its
    // RAD file first, the next case therefore uses OS, and the index goes last because the others
    // need it.
    const Case cases[] = {
        {"eye absent", [] {}, "OU", "❌ Œil OU non trouvé dans XREF"},
        {"names must be exact", [&] { QFile::rename(dir.filePath("RAD_1_EXAM0001.dat"), dir.filePath("rad_1_EXAM0001.dat")); },
         "OD", "❌ Fichiers RAD/ROC manquants pour OD"},
        {"no valid entry", [&] { write_bytes(dir.filePath("ROC_1_EXAM0002.dat"), "0 0\n"); }, "OS",
         "❌ Aucune donnée valide pour OS"},
        {"unreadable index", [&] { QFile::remove(dir.filePath("XREF.dat")); }, "OS", "❌ Erreur TMS4 wrapper: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Declared anew for each case, so an empty result cannot be left over from the one before.
        std::optional<Json> p;
        const auto text = captured([&] { p = tms4_pivot::process_tms4_for_differential_corrected(dir.path(), out, "Jane", c.eye); });
        EXPECT_FALSE(p);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

TEST(Tms4Differential, EarlierFormAlsoDrawsTheThumbnail)
{
    QTemporaryDir dir;
    write_tms4_export(dir.path());
    const auto r = tms4_pivot::process_tms4_for_differential(dir.path(), dir.filePath("d.json"), "Jane", "OD");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["topograph_type"], "TMS4");
    EXPECT_EQ((*r)["pivot_path"], dir.filePath("d.json").toStdString());
    // Checked before the text is taken out below, since reading a string from a value of another
    // type throws.
    ASSERT_TRUE((*r)["image_path"].is_string());
    // Removing succeeds only if the file is there, so this both shows that the thumbnail was
    // written and cleans it up.
    EXPECT_TRUE(QFile::remove(QString::fromStdString((*r)["image_path"].get<std::string>())));
    EXPECT_EQ((*r)["pivot_data"]["metadata"]["eye"], "OD");
}
