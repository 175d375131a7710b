// Truncated, bit-flipped and resized versions of each reader's fixtures:
// every reader must give a result or a clear error, never crash, and the
// importer's entry must never leave a partial pivot file behind.

#include "reader_fixtures.h"
#include "test_support.h"
#include "topographes/medmont_mxf.h"
#include "topographes/tms_binary.h"
#include "topographes/tms4.h"
#include "topographes/tms4_pivot.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace reader_fixtures;

namespace {

// Random damage, and the text a reader must also survive: NaN and infinity
// texts, UTF-16, mixed line ends, one line, a line past 1 MB.
std::vector<QByteArray> variants(const QByteArray& original, unsigned seed, int per_kind = 100)
{
    // The seed is fixed by each caller, so a failing variant comes back the same on the next run.
    // per_kind sets how many variants of each kind of damage are made.
    std::vector<QByteArray> all = test_support::damaged_variants(original, seed, per_kind);
    // The hostile texts come with names, which are dropped here: the callers tell variants apart
    // by position.
    for (auto& [name, bytes] : test_support::hostile_text_variants(original, seed)) all.push_back(bytes);
    return all;
}

// Gives true for an empty matrix, so a reader that returns no rows passes this check.
bool all_finite(const std::vector<std::vector<double>>& rows)
{
    for (const auto& row : rows)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// Runs one attempt with its output hidden. Only std::exception counts as a clear error; anything
// else thrown goes on up and fails the test. An ASSERT inside the callable ends that attempt
// alone, so the remaining variants still run.
template <typename F>
void quietly(F&& f)
{
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (const std::exception&) {
        // A clear error is an accepted outcome.
    }
    // Placed after the catch so that the capture is closed whether or not the callable threw; the
    // next call could not open one otherwise.
    testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ReaderRobustness, XrefReaders)
{
    QTemporaryDir dir;
    // With the default row beside it, the undamaged file has two rows, so damage can strike either
    // one or the line between them.
    XrefRow os;
    os.eye = "OS";
    os.simk1 = "7.6";
    const QByteArray original = xref_text({XrefRow{}, os});
    int i = 0;
    for (const QByteArray& v : variants(original, 11)) {
        const QString path = dir.filePath(QStringLiteral("XREF_%1.dat").arg(i++));
        write_bytes(path, v);
        quietly([&] {
            const auto r = tms4_pivot::parse_xref(path);
            for (const auto& [eye, id] : r.eyes) {
                EXPECT_TRUE(eye == "OD" || eye == "OS");
                // Damage may alter an id, but one that still comes back must be a plain name
                // without a path separator.
                EXPECT_FALSE(id.contains('/') || id.contains('\\'));
            }
        });
        // A separate attempt, so that an exception from the first parser does not skip the second
        // one on the same file.
        quietly([&] { tms4::parse_xref(path); });
    }
}

TEST(ReaderRobustness, MatrixReader)
{
    QTemporaryDir dir;
    std::vector<std::vector<double>> rad, roc;
    // Only the second matrix is damaged below; the first stays sound as its partner.
    tms4_matrices(64, 34, rad, roc);
    int i = 0;
    for (const QByteArray& v : variants(matrix_text(roc), 12)) {
        const QString path = dir.filePath(QStringLiteral("ROC_1_%1.dat").arg(i++));
        write_bytes(path, v);
        quietly([&] {
            const auto m = tms4_pivot::read_tms4_matrix(path);
            // front() is safe from an empty matrix here, because the loop body does not run when
            // there are no rows.
            for (const auto& row : m) ASSERT_EQ(row.size(), m.front().size());
            EXPECT_TRUE(all_finite(m));
            // Damage can change the shape of m, while rad keeps the one it was built with. Both
            // are cut to what they share before points are made from them; the points are not
            // checked, the call just has to return or throw.
            const auto [a, b] = tms4_pivot::crop_to_common_shape(rad, m);
            tms4_pivot::tms4_points_from_matrices(a, b);
        });
    }
}

TEST(ReaderRobustness, Tms4ImportLeavesNoPartialPivot)
{
    QTemporaryDir dir;
    write_tms4_export(dir.path(), 48, 20);
    // The sound bytes of both files are kept so that each case damages one file and finds the
    // other intact.
    const QByteArray roc = read_bytes(dir.filePath("ROC_1_EXAM0001.dat"));
    const QByteArray xref = read_bytes(dir.filePath("XREF.dat"));
    std::vector<std::pair<QString, QByteArray>> cases;
    for (const auto& v : variants(roc, 13, 40)) cases.emplace_back("ROC_1_EXAM0001.dat", v);
    for (const auto& v : variants(xref, 14, 40)) cases.emplace_back("XREF.dat", v);
    for (const auto& [name, bytes] : cases) {
        write_bytes(dir.filePath(name), bytes);
        quietly([&] {
            // A successful import has its files removed through the paths it returned. What is
            // left in the pivot folder for the check below therefore includes whatever a failed
            // run left there.
            const auto r = tms4_pivot::process_tms4_for_ui(dir.filePath("XREF.dat"), "Fuzz", "");
            if (r)
                for (const auto& [eye, e] : *r) QFile::remove(e.image_path);
        });
        // Both files are put back whichever one was damaged, outside the attempt, so an exception
        // cannot carry damage over to the next case.
        write_bytes(dir.filePath("ROC_1_EXAM0001.dat"), roc);
        write_bytes(dir.filePath("XREF.dat"), xref);
    }
    const QDir pivots(QDir::current().filePath("data/pivots"));
    // Hidden files are listed so that a temporary file with a leading dot shows too. A folder that
    // was never created gives an empty list, and the loop has nothing to check.
    for (const QString& f : pivots.entryList(QDir::Files | QDir::Hidden)) {
        SCOPED_TRACE(f.toStdString());
        ASSERT_TRUE(f.endsWith(".json"));  // no temporary file left behind
        const auto json = json_file::read_json(pivots.filePath(f));
        ASSERT_TRUE(json);
        // The count stored in the metadata must equal the points present, so a file that parses
        // but lacks some of its points is still caught.
        EXPECT_EQ((*json)["metadata"]["point_count"].get<size_t>(), (*json)["points"].size());
    }
}

TEST(ReaderRobustness, TmsBinary)
{
    QTemporaryDir dir;
    QByteArray original = tms_bytes(astigmatic_power);
    put_patient_zone(original, kPatientZone, {"Patient History", "ID 0042", "LASTNAME", "FIRSTNAME"});
    // Two bytes replace two bytes, so the offsets of everything behind them stay as they were.
    original.replace(kPatientZone + 400, 2, "OS");
    // Damage aimed at the header and the patient zone as well as anywhere.
    auto vs = variants(original, 15);
    std::mt19937 rng(16);
    for (int i = 0; i < 60; ++i) {
        QByteArray b = original;
        // Even turns damage the patient zone and odd turns the start of the file. Four bytes are
        // changed within the 300 that follow, and a position may be drawn twice.
        const int zone = i % 2 ? 0 : kPatientZone;
        for (int f = 0; f < 4; ++f) b[zone + static_cast<int>(rng() % 300)] = static_cast<char>(rng() % 256);
        vs.push_back(b);
    }
    for (size_t i = 0; i < vs.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("v%1.tms").arg(i));
        write_bytes(path, vs[i]);
        quietly([&] {
            const auto r = tms_binary::parse_tms_file(path);
            // A file that parses at all must give the full 256 rows, however damaged it is.
            EXPECT_EQ(r.matrices.diopters.size(), 256u);
            EXPECT_TRUE(r.patient.eye == "OD" || r.patient.eye == "OS");
            // The axis may be missing, but one that is given lies from 0 up to but not including
            // 180, since 180 degrees is the same axis as 0.
            if (r.keratometry.axe_steep) { EXPECT_TRUE(*r.keratometry.axe_steep >= 0 && *r.keratometry.axe_steep < 180); }
            if (r.eccentricities.exc_flat) { EXPECT_LE(*r.eccentricities.exc_flat, 1.5); }
        });
    }
}

TEST(ReaderRobustness, MedmontMxf)
{
    QTemporaryDir dir;
    MxfSpec spec;
    spec.attributes = mxf_attribute(medmont_mxf::kExcFlatId, "0.5", "Normal") + mxf_attribute("{A}", "0.4", "Normal");
    // A larger grid goes beside the default ones. Its values run from 0 to 0.01 x 38 = 0.38 and
    // its text matches the declared 20 by 20, so a mismatch in a variant comes from the damage.
    MxfGridSpec big{"CornealHeight", "20", "20", "-1"};
    big.data.clear();
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 20; ++c) big.data += QString::number(0.01 * (r + c)) + ' ';
        big.data += '\n';
    }
    spec.grids.push_back(big);
    int i = 0;
    for (const QByteArray& v : variants(mxf_text(spec), 17)) {
        const QString path = dir.filePath(QStringLiteral("v%1.mxf").arg(i++));
        write_bytes(path, v);
        quietly([&] {
            const auto r = medmont_mxf::parse_mxf_file(path);
            for (const auto& [name, g] : r.grids) {
                // A grid that could not be read must be left out of the result, not returned
                // empty.
                EXPECT_FALSE(g.data.empty());
                EXPECT_LE(g.cols, medmont_mxf::kMaxGridDimension);
                EXPECT_TRUE(all_finite(g.data));
            }
        });
    }
}

TEST(ReaderRobustness, ParsersRunConcurrently)
{
    // The auto-import scan calls the three parsers on its own thread while
    // the importer may call them on the GUI thread.
    QTemporaryDir dir;
    write_tms4_export(dir.path(), 16, 8);
    QByteArray tms = tms_bytes(astigmatic_power);
    put_patient_zone(tms, kPatientZone, {"Patient History", "ID 1", "LAST", "FIRST"});
    write_bytes(dir.filePath("e.tms"), tms);
    write_bytes(dir.filePath("e.mxf"), mxf_text(MxfSpec{}));
    // Parsed once before any thread starts; these results are what each thread's own are compared
    // with.
    const auto xref = tms4_pivot::parse_xref(dir.filePath("XREF.dat"));
    const auto binary = tms_binary::parse_tms_file(dir.filePath("e.tms"));
    const auto mxf = medmont_mxf::parse_mxf_file(dir.filePath("e.mxf"));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads repeat the three parses ten times, 120 in all, on the same files. State
            // shared between calls would show as a differing result, and an exception leaving a
            // thread would end the whole program.
            for (int i = 0; i < 10; ++i) {
                const auto x = tms4_pivot::parse_xref(dir.filePath("XREF.dat"));
                const auto b = tms_binary::parse_tms_file(dir.filePath("e.tms"));
                const auto m = medmont_mxf::parse_mxf_file(dir.filePath("e.mxf"));
                if (x.eyes != xref.eyes || x.infos != xref.infos) ++mismatches;
                if (b.keratometry.k_flat != binary.keratometry.k_flat || b.patient.last_name != binary.patient.last_name)
                    ++mismatches;
                if (m.test_info->date != mxf.test_info->date ||
                    m.grids.at("AxialCurvature").data != mxf.grids.at("AxialCurvature").data)
                    ++mismatches;
            }
        });
    // The threads use this function's locals by reference, so they must finish before the count is
    // read and before the folder is removed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
