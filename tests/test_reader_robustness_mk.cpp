// Damaged exports: every Keratron and Medmont fixture truncated, bit-flipped
// and resized in a few hundred deterministic ways. Each reader must give a
// result or nothing with a message, never crash, and never leave a pivot
// behind when it gives nothing.

#include "reader_fixtures_mk.h"
#include "topographes/keratron_pivot.h"
#include "topographes/medmont_pivot.h"
#include "utils/json_file.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace fixtures_mk;

namespace {

// With the kind taken as v % 3, this gives 100 variants of each kind of damage.
constexpr int kVariants = 300;

// Works on its own copy of the bytes, so the originals stay fit for restoring. The result depends
// only on the input, the kind and the state of the generator.
QByteArray mutate(QByteArray bytes, std::mt19937& rng, int kind)
{
    // Gives 0 to n - 1, and 0 for an empty range, where the modulo would divide by zero. The
    // standard fixes the output of mt19937 but not that of its distributions, so a plain modulo
    // keeps the variants the same on each platform.
    const auto below = [&rng](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n)); };
    switch (kind) {
    case 0:  // truncated
        // The + 1 allows the full length as well, so a variant may come out undamaged.
        return bytes.left(below(bytes.size() + 1));
    case 1: {  // a few bits flipped
        // Between 1 and 16 flips, each of one bit. Two of them can land on the same bit and cancel
        // out.
        const int flips = 1 + below(16);
        for (int i = 0; i < flips && !bytes.isEmpty(); ++i) {
            const int at = below(bytes.size());
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
        }
        return bytes;
    }
    default: {  // resized: cut or grown with random bytes
        // For 1000 bytes the new size lies between 0 and 2063. The added 64 lets even an empty
        // file grow.
        const int size = below(2 * bytes.size() + 64);
        const int old = bytes.size();
        bytes.resize(size);
        // resize() leaves added bytes uninitialised, so they are filled from the generator to keep
        // the variant repeatable. After a cut the loop does not run.
        for (int i = old; i < size; ++i) bytes[i] = static_cast<char>(rng() & 0xff);
        return bytes;
    }
    }
}

// Looks in the pivot folder and for the named copies directly in the work directory. Subfolders
// are not searched.
bool pivots_left(const QStringList& copies)
{
    if (!QDir(test_support::test_workdir() + "/data/pivots").entryList(QDir::Files).isEmpty()) return true;
    for (const QString& c : copies)
        if (QFile::exists(test_support::test_workdir() + "/" + c)) return true;
    return false;
}

void clear_pivots(const QStringList& copies)
{
    QDir(test_support::test_workdir() + "/data/pivots").removeRecursively();
    for (const QString& c : copies) QFile::remove(test_support::test_workdir() + "/" + c);
}

void expect_consistent(const reader_result::ReaderUIResult& result)
{
    // Must stop here on a wrong count, since the next line dereferences the first entry. The
    // ASSERT leaves this function only, and the calling test goes on.
    ASSERT_EQ(result.size(), 1u);
    const auto& eye = result.begin()->second;
    EXPECT_EQ(eye.data[0].size(), eye.data[1].size());
    EXPECT_EQ(eye.data[0].size(), eye.data[2].size());
    for (const auto& axis : eye.data)
        for (double v : axis) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(QFile::exists(eye.image_path));
}

}  // namespace

TEST(ReaderRobustness, DamagedKeratronExports)
{
    private_temp_dir();
    const QString dir = make_dir("robust_keratron");
    KeratronExam exam;
    exam.rings = 6;
    exam.xlb_header = exam.zlb_header = exam.tlb_header = 6;
    const auto paths = write_keratron(dir, "K", exam);
    std::vector<QByteArray> originals;
    for (const QString& p : paths) originals.push_back(read_bytes(p));

    int read = 0;
    for (int v = 0; v < kVariants; ++v) {
        SCOPED_TRACE(v);
        // Each variant has its own seed, so a failure can be replayed alone: trace 17 means seed
        // 7017.
        std::mt19937 rng(7000 + v);
        // Undoes the damage of the previous variant, so that exactly one file is altered at a
        // time.
        for (size_t i = 0; i < paths.size(); ++i) write_bytes(paths[i], originals[i]);
        const size_t target = rng() % paths.size();
        write_bytes(paths[target], mutate(originals[target], rng, v % 3));
        clear_pivots({});
        StdoutCapture out;
        const auto result = keratron_pivot::process_keratron_for_ui(dir, "Robust");
        if (result) {
            ++read;
            expect_consistent(*result);
            const auto& infos = result->begin()->second.infos;
            // A reported pivot must also parse as JSON, which a half-written file would not.
            EXPECT_TRUE(json_file::read_json(QString::fromStdString(infos.at("Pivot").get<std::string>())).has_value());
        } else {
            EXPECT_FALSE(out.text().empty());
            EXPECT_FALSE(pivots_left({}));
        }
    }
    // Flips inside the values keep many exports readable.
    EXPECT_GT(read, 0);
}

TEST(ReaderRobustness, DamagedMedmontExports)
{
    private_temp_dir();
    const QString dir = make_dir("robust_medmont");
    MedmontExam exam;
    exam.meridians = 24;
    exam.distances = {0.3, 0.6, 0.9, 1.2, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0};
    const QString dst = write_medmont(dir, "exam_R_OD", exam);
    const std::vector<QString> paths = {dst, dir + "/exam_R_OD.hgt", dir + "/exam_R_OD.tgl"};
    std::vector<QByteArray> originals;
    for (const QString& p : paths) originals.push_back(read_bytes(p));
    // A Medmont import also leaves this copy in the work directory, so it has to be cleared and
    // checked along with the pivot folder.
    const QStringList copies = {"pivot_medmont_od.json"};

    int read = 0;
    for (int v = 0; v < kVariants; ++v) {
        SCOPED_TRACE(v);
        std::mt19937 rng(9000 + v);
        for (size_t i = 0; i < paths.size(); ++i) write_bytes(paths[i], originals[i]);
        const size_t target = rng() % paths.size();
        write_bytes(paths[target], mutate(originals[target], rng, v % 3));
        clear_pivots(copies);
        StdoutCapture out;
        const auto result = medmont_pivot::process_medmont_for_ui(dst, "");
        if (result) {
            ++read;
            expect_consistent(*result);
            EXPECT_TRUE(json_file::read_json(test_support::test_workdir() + "/pivot_medmont_od.json").has_value());
        } else {
            EXPECT_FALSE(out.text().empty());
            EXPECT_FALSE(pivots_left(copies));
        }
        const QString diff_out = dir + "/diff.json";
        // Without this, the file of an earlier variant would stand in for the one expected now.
        QFile::remove(diff_out);
        const auto pivot = medmont_pivot::process_medmont_for_differential_corrected(dst, diff_out, "R", "OD");
        // Checks both directions: a returned pivot has its file, and a failed run leaves none.
        EXPECT_EQ(pivot.has_value(), QFile::exists(diff_out));
    }
    // Were nothing read, the consistency checks above would never have run and the test would pass
    // without proving much.
    EXPECT_GT(read, 0);
}

// NaN and infinity texts, UTF-16, mixed line ends, one line and a line past
// 1 MB, in each of the three grid files in turn.
TEST(ReaderRobustness, HostileMedmontText)
{
    private_temp_dir();
    const QString dir = make_dir("hostile_medmont");
    MedmontExam exam;
    exam.meridians = 24;
    const QString dst = write_medmont(dir, "exam_H_OD", exam);
    const std::vector<QString> paths = {dst, dir + "/exam_H_OD.hgt", dir + "/exam_H_OD.tgl"};
    std::vector<QByteArray> originals;
    for (const QString& p : paths) originals.push_back(read_bytes(p));
    const QStringList copies = {"pivot_medmont_od.json"};
    for (size_t target = 0; target < paths.size(); ++target) {
        for (const auto& [name, bytes] : test_support::hostile_text_variants(originals[target], 11 + target)) {
            SCOPED_TRACE(paths[target].toStdString() + ": " + name.toStdString());
            // The two other files are rewritten intact, so the outcome depends on the target
            // alone.
            for (size_t i = 0; i < paths.size(); ++i) write_bytes(paths[i], i == target ? bytes : originals[i]);
            clear_pivots(copies);
            StdoutCapture out;
            const auto result = medmont_pivot::process_medmont_for_ui(dst, "");
            // Either outcome is accepted here, and unlike in the damage test no message is
            // demanded when nothing is read.
            if (result)
                expect_consistent(*result);
            else
                EXPECT_FALSE(pivots_left(copies));
        }
    }
}
