// TMS-4 export folders: both XREF.dat readers, the RAD/ROC matrices and the
// polar point set.

#include "reader_fixtures.h"
#include "test_support.h"
#include "topographes/reader_io.h"
#include "topographes/tms4.h"
#include "topographes/tms4_pivot.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using namespace reader_fixtures;
using json_file::Json;

namespace {

// A temporary folder that is deleted with its contents when the object goes out of scope, so paths
// taken from it are only good while it lives. Loops that declare it inside the body start each
// case with an empty folder.
struct Folder {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Returns the full path so that a call can be passed straight to a reader. The name may
    // include a subfolder, as in the case with Procedures.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        write_bytes(path(name), bytes);
        return path(name);
    }
};

// Collects what f prints. GoogleTest allows one open capture at a time, so calls must not be
// nested, and f has to return normally for the capture to be closed.
template <typename F>
std::string captured(F&& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// Several values are stored under two keys, for instance SimK1 and K steep, and both have to be
// present. Diam stays text, which keeps its trailing zero, while the powers, angles and
// eccentricities become numbers. The file id has lost its extension.
TEST(Tms4Xref, CurrentReaderRecordOfAFullRow)
{
    Folder f;
    const auto r = tms4_pivot::parse_xref(f.write("XREF.dat", xref_text({XrefRow{}})));
    ASSERT_EQ(r.eyes.size(), 1u);
    EXPECT_EQ(r.eyes[0].first, "OD");
    EXPECT_EQ(r.eyes[0].second, "EXAM0001");
    const Json expected = Json::parse(R"({"LastName":"DOE","FirstName":"JANE","Date":"2024-03-14","Nom":"DOE JANE",
        "SimK1":44.25,"K steep":44.25,"SimK1_Ang":95.0,"Axis steep":95.0,"SimK2":43.1,"K flat":43.1,
        "SimK2_Ang":5.0,"Axis flat":5.0,"CYL":-1.15,"MinK":42.8,"Es":0.62,"Exc steep":0.62,"Em":0.48,
        "Exc flat":0.48,"Diam":"11.80"})");
    EXPECT_EQ(r.infos.at("OD"), expected);
}

TEST(Tms4Xref, UndecodableBytesAreDropped)
{
    XrefRow row;
    row.last = "DUPR\xC3\xA9";
    QByteArray text = xref_text({row});
    // The byte 0xFF cannot occur in UTF-8. It is put into the finished bytes because a QString
    // could not carry it. Only this byte may vanish: the valid two-byte letter at the end of the
    // name has to survive in both readers.
    text.replace("DUPR", "D\xffUPR");
    Folder f;
    const QString path = f.write("XREF.dat", text);
    EXPECT_EQ(tms4_pivot::parse_xref(path).infos.at("OD")["LastName"], "DUPR\xC3\xA9");
    EXPECT_EQ(tms4::parse_xref(path).infos.at("OD")["LastName"], "DUPR\xC3\xA9");
}

// Values below 15 are taken as radii in millimetres and converted with 337.5 / r: 7.80 becomes
// 43.27. The current reader ties steep to the SimK1 column whatever the sizes, whereas the older
// one sorts the two values.
TEST(Tms4Xref, BothReadersOnUnitsAndOrder)
{
    struct Case {
        const char* name;
        QString k1, k2;
        double cur_steep, cur_flat;  // current: K steep = SimK1, K flat = SimK2
        double old_flat, old_steep;  // older: smaller is flat
        // A null pointer means that nothing at all may be printed, not merely that no warning is
        // expected.
        const char* warning;         // current reader's console line, if any
    };
    // 12.0 gives exactly 28.125, which rounds to the even digit as 28.12. It is warned about and
    // converted, while 25.0 is warned about and kept as dioptres.
    const Case cases[] = {
        {"mm and dioptres mixed", "7.80", "44.25", 43.27, 44.25, 43.27, 44.25, nullptr},
        {"unusual high kept", "25.0", "44.0", 25.0, 44.0, 25.0, 44.0, "[XREF] ⚠️ SimK1 valeur inhabituelle: 25.0"},
        {"unusual low converted", "12.0", "44.0", 28.12, 44.0, 28.12, 44.0, "[XREF] ⚠️ SimK1 valeur inhabituelle: 12.0"},
        {"equal values", "44.0", "44.0", 44.0, 44.0, 44.0, 44.0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        XrefRow row;
        row.simk1 = c.k1;
        row.simk2 = c.k2;
        // Two different angles make it visible which column an axis was taken from.
        row.simk1_ang = "10";
        row.simk2_ang = "100";
        const QString path = f.write("XREF.dat", xref_text({row}));
        tms4_pivot::XrefParseResult cur;
        const std::string out = captured([&] { cur = tms4_pivot::parse_xref(path); });
        const Json& rc = cur.infos.at("OD");
        EXPECT_DOUBLE_EQ(rc["K steep"].get<double>(), c.cur_steep);
        EXPECT_DOUBLE_EQ(rc["K flat"].get<double>(), c.cur_flat);
        EXPECT_DOUBLE_EQ(rc["Axis steep"].get<double>(), 10.0);
        if (c.warning)
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");

        const auto old = tms4::parse_xref(path);
        const Json& ro = old.infos.at("OD");
        EXPECT_DOUBLE_EQ(ro["KFlat"].get<double>(), c.old_flat);
        EXPECT_DOUBLE_EQ(ro["KSteep"].get<double>(), c.old_steep);
        // The flat axis is the axis of the value that became flat; equal
        // values make SimK2 the flat one.
        const bool first_flat = reader_io::parse_number(c.k1).value() < 15
                                    ? 337.5 / reader_io::parse_number(c.k1).value() < c.old_steep
                                    : reader_io::parse_number(c.k1).value() < reader_io::parse_number(c.k2).value();
        EXPECT_DOUBLE_EQ(ro["AxisFlat"].get<double>(), first_flat ? 10.0 : 100.0);
        EXPECT_EQ(ro["Diam"], "11.80");
    }
}

TEST(Tms4Xref, ColumnsFoundByNameElseByPosition)
{
    // Eye and file swapped, SimK1 and SimK2 swapped, CYL renamed.
    QStringList header = xref_header_fields();
    // Header and row are swapped in the same way, so a reader that looks up names finds every
    // value, while one that used fixed positions would take the file name for the eye and mix up
    // the two powers.
    std::swap(header[6], header[7]);
    std::swap(header[8], header[10]);
    // No column is called CYL any more, so the reader has to fall back on the usual position,
    // which still holds -1.15.
    header[14] = "Cylinder";
    QStringList row = XrefRow{}.fields();
    std::swap(row[6], row[7]);
    std::swap(row[8], row[10]);
    Folder f;
    const auto r = tms4_pivot::parse_xref(f.write("XREF.dat", xref_text(header, {row})));
    ASSERT_TRUE(r.has_eye("OD"));
    const Json& rec = r.infos.at("OD");
    EXPECT_DOUBLE_EQ(rec["SimK1"].get<double>(), 44.25);
    EXPECT_DOUBLE_EQ(rec["SimK2"].get<double>(), 43.1);
    EXPECT_DOUBLE_EQ(rec["CYL"].get<double>(), -1.15);  // fixed position 14
}

// The header is the first line that contains both texts, Es and Em, anywhere in it. If no line
// does, the reader warns and goes by position.
TEST(Tms4Xref, HeaderSearch)
{
    const QStringList row = XrefRow{}.fields();
    struct Case {
        const char* name;
        QByteArray text;
        bool warns;
    };
    QStringList plain_header = xref_header_fields();
    // Renaming these two columns leaves no line with both texts, although the other names are
    // still there.
    plain_header[40] = "E1";
    plain_header[41] = "E2";
    const Case cases[] = {
        {"no line with both texts", xref_text(plain_header, {row}), true},
        {"an earlier line holding both texts is the header",
         "Export of Esther Emma\r\n" + xref_text(xref_header_fields(), {row}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const QString path = f.write("XREF.dat", c.text);
        tms4_pivot::XrefParseResult r;
        const std::string out = captured([&] { r = tms4_pivot::parse_xref(path); });
        EXPECT_EQ(out.find("⚠️ Impossible de trouver l'en-tête avec Es et Em") != std::string::npos, c.warns);
        ASSERT_TRUE(r.has_eye("OD"));
        const Json& rec = r.infos.at("OD");
        EXPECT_DOUBLE_EQ(rec["SimK1"].get<double>(), 44.25);
        // Es and Em are read by column name only. Neither case has a usable header naming them, so
        // they are absent, while SimK1 and Diam are still found by position.
        EXPECT_FALSE(rec.contains("Es"));
        EXPECT_FALSE(rec.contains("Em"));
        EXPECT_EQ(rec["Diam"], "11.80");
    }
}

// The rows are OD, OS, OD again and OU. The third replaces file and name of the first but keeps
// its place in the list, so OD stays ahead of OS. OU is not taken.
TEST(Tms4Xref, LaterRowOfAnEyeWinsAndEyesKeepTheirFirstPlace)
{
    XrefRow a, b, c;
    a.file = "A.TMS";
    b.eye = "OS";
    b.file = "B.TMS";
    c.file = "C.TMS";
    c.last = "SMITH";
    XrefRow other;
    other.eye = "OU";
    Folder f;
    const QString path = f.write("XREF.dat", xref_text({a, b, c, other}));
    // Both readers are called first and their results then go through the same checks.
    for (const auto& r : {tms4_pivot::parse_xref(path), tms4::parse_xref(path)}) {
        ASSERT_EQ(r.eyes.size(), 2u);
        EXPECT_EQ(r.eyes[0], (std::pair<QString, QString>("OD", "C")));
        EXPECT_EQ(r.eyes[1], (std::pair<QString, QString>("OS", "B")));
        EXPECT_EQ(r.infos.at("OD")["LastName"], "SMITH");
    }
}

// The id is what remains after trimming, taking the part behind the last slash or backslash and
// removing .tms endings in any letter case, also repeated ones. A name that is only dots for the
// parent folder becomes empty.
TEST(Tms4Xref, FileIdIsABareName)
{
    const std::pair<const char*, const char*> cases[] = {
        {" C:\\TMS\\DATA\\EXAM0001.TMS ", "EXAM0001"},
        {"exam.tms", "exam"},
        {"A.TMS.tms", "A"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\secret", "secret"},
        {"..", ""},
        {"C:\\x\\..", ""},
        {"EX\tAM", "EX\tAM"},
    };
    for (const auto& [field, id] : cases) {
        SCOPED_TRACE(field);
        // Control characters are dropped from the id. The tab is therefore removed from the
        // expected text here, which turns EX, tab, AM into EXAM and leaves the other rows as they
        // are.
        EXPECT_EQ(tms4_pivot::xref_file_id(QString::fromUtf8(field)), QString::fromUtf8(id).remove('\t'));
    }

    // A hostile id never leads out of the export folder.
    QTemporaryDir outer;
    // This file lies one level above the export folder. A search that followed a path inside the
    // id or a link could reach it.
    write_bytes(outer.filePath("RAD_1_x.dat"), "1 2\n");
    write_bytes(outer.filePath("export/RAD_1_ok.dat"), "1 2\n");
    const QString folder = outer.filePath("export");
    // The last argument chooses between exact file names (false) and any letter case of the fixed
    // parts (true).
    EXPECT_TRUE(tms4_pivot::find_matrix_file(folder, "RAD", "ok", false).has_value());
    EXPECT_TRUE(tms4_pivot::find_matrix_file(folder, "RAD", "OK", false) == std::nullopt);
    EXPECT_FALSE(tms4_pivot::find_matrix_file(folder, "RAD", "../x", false).has_value());
    EXPECT_FALSE(tms4_pivot::find_matrix_file(folder, "RAD", "../x", true).has_value());
    // An empty id, which xref_file_id returns for a bare parent path, must match no file.
    EXPECT_FALSE(tms4_pivot::find_matrix_file(folder, "RAD", "", true).has_value());
    // A link that leads out of the folder is not followed.
    QFile::link(outer.filePath("RAD_1_x.dat"), outer.filePath("export/RAD_1_link.dat"));
    EXPECT_FALSE(tms4_pivot::find_matrix_file(folder, "RAD", "link", false).has_value());
    EXPECT_FALSE(tms4_pivot::find_matrix_file(folder, "RAD", "link", true).has_value());
    // Any letter case of RAD, ROC and dat, the id itself exact.
    write_bytes(outer.filePath("export/rad_1_Mixed.DAT"), "1 2\n");
    EXPECT_TRUE(tms4_pivot::find_matrix_file(folder, "RAD", "Mixed", true).has_value());
    EXPECT_FALSE(tms4_pivot::find_matrix_file(folder, "RAD", "mixed", true).has_value());
    EXPECT_FALSE(tms4_pivot::find_matrix_file(folder, "RAD", "Mixed", false).has_value());
}

// The two readers differ in how far a bad field reaches. In the current one a bad power ends the
// row but a bad Es costs only that value; the older one ends the row in both cases. What was
// stored before the bad field is kept.
TEST(Tms4Xref, BadFieldsOfARow)
{
    Folder f;
    XrefRow bad_k;
    bad_k.simk2 = "abc";
    XrefRow bad_es;
    bad_es.eye = "OS";
    bad_es.es = "n/a";
    const QString path = f.write("XREF.dat", xref_text({bad_k, bad_es}));

    tms4_pivot::XrefParseResult cur;
    const std::string out = captured([&] { cur = tms4_pivot::parse_xref(path); });
    EXPECT_NE(out.find("[XREF] Erreur parsing pour OD: could not convert string to float: 'abc'"), std::string::npos);
    EXPECT_NE(out.find("[DEBUG] Impossible de convertir Es: 'n/a'"), std::string::npos);
    const Json& od = cur.infos.at("OD");
    // SimK1 and its axis come before SimK2 and are already stored when abc stops the row. The
    // fields after it, down to Diam, are then absent.
    EXPECT_TRUE(od.contains("SimK1_Ang"));
    EXPECT_FALSE(od.contains("SimK2"));
    EXPECT_FALSE(od.contains("Es"));
    EXPECT_FALSE(od.contains("Diam"));
    const Json& os = cur.infos.at("OS");
    EXPECT_FALSE(os.contains("Es"));
    // Em and Diam follow Es and are still read, so the bad Es did not end the row.
    EXPECT_DOUBLE_EQ(os["Em"].get<double>(), 0.48);
    EXPECT_EQ(os["Diam"], "11.80");

    tms4_pivot::XrefParseResult old;
    const std::string out_old = captured([&] { old = tms4::parse_xref(path); });
    EXPECT_NE(out_old.find("[XREF] Erreur conversion pour OD: could not convert string to float: 'abc'"),
              std::string::npos);
    EXPECT_FALSE(old.infos.at("OD").contains("KFlat"));
    EXPECT_FALSE(old.infos.at("OS").contains("Diam"));  // the older reader stops at Es
    EXPECT_TRUE(old.infos.at("OS").contains("KSteep"));

    // A millimetre value of 0 stops the row as well.
    XrefRow zero;
    zero.mink = "0";
    // 0 is below 15 and so counts as a radius in millimetres, which would mean 337.5 / 0. The
    // reader reports it as an error of the row, and the eye stays listed so that its matrices can
    // still be looked for.
    zero.simk1 = "0";
    const QString zpath = f.write("XREF0.dat", xref_text({zero}));
    const std::string zout = captured([&] { cur = tms4_pivot::parse_xref(zpath); });
    EXPECT_NE(zout.find("[XREF] Erreur parsing pour OD: float division by zero"), std::string::npos);
    EXPECT_TRUE(cur.has_eye("OD"));
}

TEST(Tms4Xref, OlderReaderKeysAndQuoting)
{
    QStringList row = XrefRow{}.fields();
    // The quotes keep the comma inside the field; a plain split at commas would shift the columns
    // behind it by one.
    row[1] = "\"DOE, JR\"";
    // The older reader keeps the blanks around the name. Joined with a space of its own, Nom
    // therefore has two blanks in the middle and one at the end.
    row[2] = " JANE ";
    // A radius in the MinK column is converted as well: 337.5 / 7.5 = 45.0.
    row[12] = "7.5";
    Folder f;
    const auto r = tms4::parse_xref(f.write("XREF.dat", xref_text(xref_header_fields(), {row})));
    const Json expected = Json::parse(R"({"LastName":"DOE, JR","FirstName":" JANE ","Date":"2024-03-14",
        "Nom":"DOE, JR  JANE ","KFlat":43.1,"KSteep":44.25,"AxisFlat":5.0,"AxisSteep":95.0,"SimK1":44.25,
        "SimK1_Ang":95.0,"SimK2":43.1,"SimK2_Ang":5.0,"MinK":45.0,"CYL":-1.15,"Es":0.62,"ExcSteep":0.62,
        "Em":0.48,"ExcFlat":0.48,"Diam":"11.80"})");
    EXPECT_EQ(r.infos.at("OD"), expected);
}

TEST(Tms4Xref, FailuresReachTheCaller)
{
    Folder f;
    EXPECT_THROW(tms4_pivot::parse_xref(f.path("missing.dat")), reader_io::FileNotFoundError);
    EXPECT_THROW(tms4::parse_xref(f.path("missing.dat")), reader_io::FileNotFoundError);
    // A header naming the file column beyond the end of a row.
    QStringList header = xref_header_fields();
    // Takes the file column's name away from its usual place, so that the one added at index 45 is
    // the one found.
    header[7] = "C7";
    while (header.size() < 46) header << "X";
    header[45] = "Filename";
    // A column that is named but lies past the end of the row is an error for the caller, not a
    // row to skip.
    EXPECT_THROW(tms4_pivot::parse_xref(f.write("XREF.dat", xref_text(header, {XrefRow{}.fields()}))),
                 std::runtime_error);
}

// Commas, blanks and tabs separate cells in any mixture, words such as x are dropped and blank
// lines make no row. The current reader then sets ROC values outside 20 to 70 D to 0, so the
// matrix keeps its shape; 20 and 70 themselves stay.
TEST(Tms4Matrix, ReadingAndTheRocFilter)
{
    Folder f;
    const QByteArray text = "19.9, 20  70\t70.1 x\n\n  44.5 ,0, 1e1 71\n";
    const tms4_pivot::Matrix filtered{{0, 20, 70, 0}, {44.5, 0, 0, 0}};
    const tms4_pivot::Matrix raw{{19.9, 20, 70, 70.1}, {44.5, 0, 10, 71}};
    EXPECT_EQ(tms4_pivot::read_tms4_matrix(f.write("ROC_1_A.dat", text)), filtered);
    // The prefix is recognised in lower case too, so the same filter applies.
    EXPECT_EQ(tms4_pivot::read_tms4_matrix(f.write("roc_1_b.DAT", text)), filtered);
    // The older reader returns the raw values even for a ROC file.
    EXPECT_EQ(tms4::read_tms4_matrix(f.path("ROC_1_A.dat")), raw);
    // Only the file's own name counts: a folder named Procedures does not.
    EXPECT_EQ(tms4_pivot::read_tms4_matrix(f.write("Procedures/RAD_1_A.dat", text)), raw);
    EXPECT_TRUE(tms4_pivot::read_tms4_matrix(f.write("empty.dat", "")).empty());
}

// Every cell holds the double the standard reader gives for its text, to the
// bit: decimals of every length and scale, signs, leading zeros, and forms
// other than a plain decimal.
TEST(Tms4Matrix, CellsHoldWhatTheStandardReaderReads)
{
    Folder f;
    // A fixed seed, and a generator whose sequence the C++ standard defines, so the same cells are
    // tested on each run and platform.
    std::mt19937_64 random(4);
    // Forms the random part does not produce: signs with zeros, a missing digit on either side of
    // the point, exponents, and the edges of double. 9007199254740993 is 2^53 + 1, which no double
    // holds, so it has to be rounded.
    std::vector<std::string> cells = {"-0", "0", "+0.5", "007.250", "-0.000", "5.", ".5", "-.5", "1e1", "2E-3",
                                      "9007199254740993", "9007199254740992", "12345678901234567890",
                                      "0.1234567890123456789", "0.00000000000000000000001", "4.9e-324", "1e308"};
    while (cells.size() < 128 * 64) {
        // Up to 20 digits, the point anywhere.
        std::string digits;
        for (int n = 1 + static_cast<int>(random() % 20); n > 0; --n) digits += static_cast<char>('0' + random() % 10);
        const size_t point = random() % (digits.size() + 1);
        // A point at either end is skipped and the cell stays a whole number; 5. and .5 are in the
        // fixed list above.
        if (point > 0 && point < digits.size()) digits.insert(point, ".");
        cells.push_back((random() % 3 == 0 ? "-" : "") + digits);
    }
    QByteArray text;
    // 8192 cells are laid out as 64 rows of 128, and each 128th cell ends its line. The RAD name
    // used for the file keeps the ROC filter from changing any value.
    for (size_t i = 0; i < cells.size(); ++i) text += QByteArray::fromStdString(cells[i]) + (i % 128 == 127 ? "\n" : " ");
    const tms4_pivot::Matrix m = tms4_pivot::read_tms4_matrix(f.write("RAD_1_d.dat", text));
    ASSERT_EQ(m.size(), 64u);
    for (size_t i = 0; i < cells.size(); ++i) {
        const std::string& cell = cells[i];
        // std::from_chars does not accept a leading plus sign, so it is stepped over before the
        // expected value is parsed.
        const size_t skip = cell[0] == '+' ? 1 : 0;
        double expected = 0;
        std::from_chars(cell.data() + skip, cell.data() + cell.size(), expected);
        const double read = m[i / 128][i % 128];
        // Comparing the bytes tells -0 from 0, which the == operator treats as equal.
        ASSERT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << cell << " read as " << read;
    }
}

// An empty path counts as a file that cannot be found, while bad contents give a runtime_error.
TEST(Tms4Matrix, Failures)
{
    Folder f;
    EXPECT_THROW(tms4_pivot::read_tms4_matrix(""), reader_io::FileNotFoundError);
    EXPECT_THROW(tms4_pivot::read_tms4_matrix(f.path("none.dat")), reader_io::FileNotFoundError);
    EXPECT_THROW(tms4_pivot::read_tms4_matrix(f.write("RAD_1_r.dat", "1 2 3\n4 5\n")), std::runtime_error);
    QByteArray wide;
    // The <= makes one column more than the limit, the smallest matrix that must be refused; the
    // rows below are counted the same way.
    for (size_t i = 0; i <= tms4_pivot::kMaxMatrixCols; ++i) wide += "1 ";
    EXPECT_THROW(tms4_pivot::read_tms4_matrix(f.write("RAD_1_w.dat", wide)), std::runtime_error);
    QByteArray tall;
    for (size_t i = 0; i <= tms4_pivot::kMaxMatrixRows; ++i) tall += "1\n";
    EXPECT_THROW(tms4_pivot::read_tms4_matrix(f.write("RAD_1_t.dat", tall)), std::runtime_error);
    // Values that are not finite numbers are not taken.
    EXPECT_EQ(tms4_pivot::read_tms4_matrix(f.write("RAD_1_n.dat", "nan inf 1\n")), (tms4_pivot::Matrix{{1}}));
}

// A cell becomes a point only if both its radius and its power are above zero. Here each of the
// three rows loses one cell, so each gives exactly one point.
TEST(Tms4Points, CropAndExtract)
{
    const tms4_pivot::Matrix rad{{0, 1, 2}, {1, 0, 2}, {1, 2, 3}, {9, 9, 9}};
    const tms4_pivot::Matrix roc{{40, 41}, {42, 43}, {0, 45}};
    // 4 x 3 and 3 x 2 share 3 x 2: the extra row and column of RAD are cut off and ROC is
    // unchanged.
    const auto [a, b] = tms4_pivot::crop_to_common_shape(rad, roc);
    EXPECT_EQ(a, (tms4_pivot::Matrix{{0, 1}, {1, 0}, {1, 2}}));
    EXPECT_EQ(b, roc);
    const auto p = tms4_pivot::tms4_points_from_matrices(a, b);
    EXPECT_EQ(p.rays, (std::vector<double>{1, 1, 2}));
    EXPECT_EQ(p.vals, (std::vector<double>{41, 42, 45}));
    ASSERT_EQ(p.angles.size(), 3u);
    EXPECT_DOUBLE_EQ(p.angles[0], 0.0);
    // The angle comes from the row alone, one full turn divided by the number of rows: row 1 of 3
    // lies at a third of a turn.
    EXPECT_DOUBLE_EQ(p.angles[1], 2 * M_PI / 3);
    EXPECT_DOUBLE_EQ(p.angles[2], 4 * M_PI / 3);
    // Extraction does not crop by itself; callers have to bring both matrices to one shape first.
    EXPECT_THROW(tms4_pivot::tms4_points_from_matrices(rad, roc), std::invalid_argument);
    EXPECT_TRUE(tms4_pivot::crop_to_common_shape({}, roc).first.empty());
    EXPECT_EQ(tms4_pivot::mm_to_diopters(7.5), 7.5);
}

namespace {

// Builds a matrix by calling cell with row and column for each entry, so the cases below can be
// written as formulas.
tms4::Matrix filled(int rows, int cols, const std::function<double(int, int)>& cell)
{
    tms4::Matrix m(rows, std::vector<double>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m[r][c] = cell(r, c);
    return m;
}

}  // namespace

// In the older module K1 is the lower value and K2 the higher one. They are the 5th and 95th
// percentiles of the powers in the zone, not the powers along two directions.
TEST(OlderTms4Analysis, CentralKeratometryOverTheZone)
{
    // 21 columns: 2.1 cells a millimetre, so a 3 mm zone has a radius of 3 cells around (10, 10).
    const auto uniform = filled(21, 21, [](int, int) { return 42.0; });
    // Powers rise with the column inside the zone; the far corner is outside the zone and the band.
    const auto ramp = filled(21, 21, [](int r, int c) { return r == 0 && c == 0 ? 55.0 : 40.0 + c; });
    const auto out_of_band = filled(21, 21, [](int, int) { return 25.0; });
    struct Case {
        const char* name;
        tms4::Matrix roc;
        double zone;
        std::optional<Json> expected;
    };
    // In the ramp, the 29 sorted powers are 47 once, 48 five times, 49 five times, 50 seven times,
    // 51 and 52 five times each and 53 once. Positions 1.4 and 26.6 therefore fall within the runs
    // of 48 and 52, which gives a mean of 50 and an astigmatism of 4.
    const std::vector<Case> cases = {
        {"uniform", uniform, 3.0, Json{{"K1", 42.0}, {"K2", 42.0}, {"Km", 42.0}, {"Astig", 0.0}, {"Zone", "3.0mm"}}},
        {"zone written as a decimal", uniform, 2.5,
         Json{{"K1", 42.0}, {"K2", 42.0}, {"Km", 42.0}, {"Astig", 0.0}, {"Zone", "2.5mm"}}},
        {"ramp, percentiles of the zone", ramp, 3.0,
         // 29 cells, columns 7..13: the 5th and 95th percentiles fall on 48 and 52.
         Json{{"K1", 48.0}, {"K2", 52.0}, {"Km", 50.0}, {"Astig", 4.0}, {"Zone", "3.0mm"}}},
        {"no power in the band", out_of_band, 3.0, std::nullopt},
        {"empty matrix", {}, 3.0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tms4::calculate_central_keratometry(c.roc, c.zone), c.expected) << c.name;
}

TEST(OlderTms4Analysis, EccentricityFromTheWholeMatrix)
{
    const auto rad = filled(11, 11, [](int, int) { return 1.0; });
    // The corner cells lie farthest from (5, 5); dividing by their distance makes x run from 0 to
    // 1.
    const double largest = std::hypot(5, 5);
    // ROC = 8 - 2 x^2 over the normalised distance x: e = sqrt(2 / 8).
    const auto conic = filled(11, 11, [&](int r, int c) {
        const double x = std::hypot(r - 5, c - 5) / largest;
        return 8 - 2 * x * x;
    });
    // The rising curve gives sqrt(5 / 1) = 2.24, far above the cap. Since the other curve falls,
    // the two cases also show that the sign of the quadratic term does not matter.
    const auto steep = filled(11, 11, [&](int r, int c) {
        const double x = std::hypot(r - 5, c - 5) / largest;
        return 1 + 5 * x * x;
    });
    // A single sample at distance 0 says nothing about how the values change outwards, so no
    // result is expected.
    const auto centre_only = filled(11, 11, [](int r, int c) { return r == 5 && c == 5 ? 1.0 : 0.0; });
    struct Case {
        const char* name;
        tms4::Matrix rad, roc;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {"conic", rad, conic, 0.5},
        {"capped at 0.99", rad, steep, 0.99},
        {"no RAD", filled(11, 11, [](int, int) { return 0.0; }), conic, std::nullopt},
        {"only the centre cell", rad, centre_only, std::nullopt},
        {"empty", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tms4::calculate_eccentricity(c.rad, c.roc), c.expected) << c.name;
}
