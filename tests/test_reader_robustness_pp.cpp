// Damaged Pentacam and Phoenix/Sirius exports (cut short, bits flipped,
// resized) never crash a reader: each gives a complete result or nothing,
// and nothing leaves no pivot file behind.

#include "reader_fixtures_pp.h"
#include "test_support.h"
#include "topographes/pentacam_pivot.h"
#include "topographes/phoenix_pivot.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <functional>

namespace {

QString work(const QString& name) { return QDir(test_support::test_workdir()).filePath(name); }

// Counts plain files only. A folder that does not exist yet lists as empty, so the count is then 0
// and not an error.
int pivot_count() { return QDir(work("data/pivots")).entryList(QDir::Files).size(); }

// The ASSERT checks leave only this helper when they fail. The calling test goes on with its next
// seed or variant, and SCOPED_TRACE there tells which input was at fault.
void expect_complete(const reader_result::ReaderUIResult& result)
{
    // Exactly one eye is expected per export. The check must come before begin() is dereferenced,
    // which would be undefined on an empty result.
    ASSERT_EQ(result.size(), 1u);
    const auto& eye = result.begin()->second;
    EXPECT_TRUE(result.count("OD") || result.count("OS"));
    EXPECT_TRUE(QFileInfo::exists(eye.image_path));
    // The three axes are parallel lists, one point per index, so a reader that stopped halfway
    // through one of them would show up as unequal lengths.
    EXPECT_EQ(eye.data[0].size(), eye.data[1].size());
    EXPECT_EQ(eye.data[0].size(), eye.data[2].size());
    for (const auto& axis : eye.data)
        for (double v : axis) ASSERT_TRUE(std::isfinite(v));
    // The pivot path is optional. When it is set, the file must already be on disk and parse as
    // JSON.
    if (eye.pivot_path) EXPECT_TRUE(json_file::read_json(*eye.pivot_path));
}

}  // namespace

TEST(ReaderRobustness, PentacamDamagedExports)
{
    pp_fixtures::use_private_temp(work("tmp"));
    pp_fixtures::PentacamExam exam;
    exam.size = 41;
    exam.max_radius = 10;
    exam.power = pp_fixtures::toric(43.0, 1.0, 20.0);
    const QByteArray cur = pp_fixtures::pentacam_cur(exam), ele = pp_fixtures::pentacam_ele(exam);
    const QString dir = work("pentacam");
    int complete = 0;
    for (unsigned seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        // Damage alternates in blocks of three seeds: 0 to 2 damage the ELE file, 3 to 5 the CUR
        // file, 6 to 8 the ELE file again. Over 300 seeds each file is damaged 150 times while its
        // partner stays intact.
        const bool damage_cur = (seed / 3) % 2;
        // Both files are written anew on each pass, so damage from an earlier seed never carries
        // over.
        pp_fixtures::write_file(QDir(dir).filePath("EXAM.CUR"), damage_cur ? pp_fixtures::mutate(cur, seed) : cur);
        pp_fixtures::write_file(QDir(dir).filePath("EXAM.ELE"), damage_cur ? ele : pp_fixtures::mutate(ele, seed));
        // Complete passes may leave pivot files behind, so a failed read is compared with the
        // count just before it and not with zero.
        const int before = pivot_count();
        // The reader's printed output is swallowed. Each capture has to be ended by
        // GetCapturedStdout before the next one starts, because Google Test allows one stdout
        // capture at a time.
        testing::internal::CaptureStdout();
        const auto result = pentacam_pivot::process_pentacam_for_ui(dir, "Robust", "NoOrder");
        testing::internal::GetCapturedStdout();
        if (result) {
            ++complete;
            expect_complete(*result);
        } else {
            EXPECT_EQ(pivot_count(), before);
        }
    }
    // Some damage is harmless (a flipped digit): those still read.
    EXPECT_GT(complete, 0);
}

TEST(ReaderRobustness, PentacamSectionReaderOnNoise)
{
    const QString path = work("noise/x.ELE");
    for (unsigned seed = 0; seed < 200; ++seed) {
        // The generator is seeded with the loop number, so a failing input can be made again from
        // its seed alone.
        std::mt19937 rng(seed);
        // The length runs from 0 to 4095 bytes, so an empty file is possible too.
        QByteArray bytes(static_cast<int>(rng() % 4096), '\0');
        // Odd seeds give raw bytes. Even seeds draw from the 24 characters of the literal, which
        // look like section headers and numbers and so get further into the parser; the remainder
        // 0 to 23 never reaches the closing null.
        for (char& c : bytes) c = static_cast<char>(seed % 2 ? rng() : "[]= \n_Matrix0123456789.-"[rng() % 24]);
        pp_fixtures::write_file(path, bytes);
        testing::internal::CaptureStdout();
        const auto sections = pentacam_pivot::load_TOMLlike_file(path);
        testing::internal::GetCapturedStdout();
        // Only the presence of a value is checked: noise must still load as some set of sections,
        // whatever it holds.
        EXPECT_TRUE(sections);
    }
}

TEST(ReaderRobustness, PhoenixDamagedExports)
{
    pp_fixtures::use_private_temp(work("tmp"));
    std::vector<QByteArray> bases;
    for (const char* variant : {"standard", "sirius", "extended"}) {
        pp_fixtures::PhoenixExam exam;
        exam.variant = variant;
        exam.meridians = 64;
        exam.first_name = "Ann";
        exam.exam_eye = "OS";
        bases.push_back(pp_fixtures::phoenix_csv(exam));
    }
    const QString path = work("phoenix/exam_Phoenix.csv");
    int complete = 0;
    for (unsigned seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        // The base changes every three seeds: 0 to 2 use standard, 3 to 5 sirius, 6 to 8 extended,
        // and 9 starts again with standard.
        pp_fixtures::write_file(path, pp_fixtures::mutate(bases[(seed / 3) % 3], seed));
        const int before = pivot_count();
        testing::internal::CaptureStdout();
        const auto result = phoenix_pivot::process_phoenix_for_ui(path, "Robust", "");
        testing::internal::GetCapturedStdout();
        if (result) {
            ++complete;
            expect_complete(*result);
        } else {
            EXPECT_EQ(pivot_count(), before);
        }
    }
    // Without this a reader that refused every input would pass the loop.
    EXPECT_GT(complete, 0);
}

// NaN and infinity texts, UTF-16, mixed line ends, one line and a line past
// 1 MB: a complete result or nothing, and no pivot file with nothing.
TEST(ReaderRobustness, HostilePentacamAndPhoenixText)
{
    pp_fixtures::use_private_temp(work("tmp"));
    pp_fixtures::PentacamExam exam;
    exam.size = 41;
    exam.max_radius = 10;
    const QByteArray cur = pp_fixtures::pentacam_cur(exam), ele = pp_fixtures::pentacam_ele(exam);
    pp_fixtures::PhoenixExam phoenix;
    phoenix.variant = "sirius";
    phoenix.meridians = 64;
    phoenix.first_name = "Ann";
    const QByteArray csv = pp_fixtures::phoenix_csv(phoenix);
    const QString dir = work("pentacam_hostile");
    const QString csv_path = work("phoenix_hostile/exam_Phoenix.csv");

    // Pairs an undamaged export with the function that writes a variant of it to disk and reads it
    // back, so one loop can drive both readers.
    struct Input {
        const char* what;
        QByteArray original;
        std::function<std::optional<reader_result::ReaderUIResult>(const QByteArray&)> read;
    };
    const Input inputs[] = {
        {"CUR", cur,
         [&](const QByteArray& b) {
             // The partner file is written intact each time, so a refusal can come only from the
             // variant under test.
             pp_fixtures::write_file(QDir(dir).filePath("EXAM.CUR"), b);
             pp_fixtures::write_file(QDir(dir).filePath("EXAM.ELE"), ele);
             return pentacam_pivot::process_pentacam_for_ui(dir, "Robust", "NoOrder");
         }},
        {"ELE", ele,
         [&](const QByteArray& b) {
             pp_fixtures::write_file(QDir(dir).filePath("EXAM.CUR"), cur);
             pp_fixtures::write_file(QDir(dir).filePath("EXAM.ELE"), b);
             return pentacam_pivot::process_pentacam_for_ui(dir, "Robust", "NoOrder");
         }},
        {"Phoenix CSV", csv,
         [&](const QByteArray& b) {
             pp_fixtures::write_file(csv_path, b);
             return phoenix_pivot::process_phoenix_for_ui(csv_path, "Robust", "");
         }},
    };
    for (const Input& input : inputs) {
        for (const auto& [name, bytes] : test_support::hostile_text_variants(input.original, 5)) {
            SCOPED_TRACE(std::string(input.what) + ": " + name.toStdString());
            const int before = pivot_count();
            testing::internal::CaptureStdout();
            const auto result = input.read(bytes);
            testing::internal::GetCapturedStdout();
            if (result)
                expect_complete(*result);
            else
                EXPECT_EQ(pivot_count(), before);
        }
    }
}
