// Truncated, bit-flipped and resized MYAH and Menicon exports: every reader
// gives a result or a clear error, never crashes, and leaves no partial or
// inconsistent pivot file.

#include "reader_fixtures_myah.h"
#include "test_support.h"
#include "topographes/myah_pivot.h"
#include "topographes/topographie.h"
#include "utils/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

using namespace reader_fixtures_myah;

TEST(ReaderRobustnessMyah, OneEyeReader)
{
    QTemporaryDir dir;
    const PrivateTempFolder tmp;
    MyahFileSpec spec;
    // A second exam for the other eye, so that both passes of the eye loop below have something to
    // find.
    spec.exams.push_back(MyahExamSpec{});
    spec.exams.back().eye = "Left";
    const QByteArray original = myah_xml(spec);
    const QString path = dir.filePath("fuzz.xml");
    int imported = 0;
    std::vector<QByteArray> inputs = damaged_variants(original, 20241217, 100);
    for (auto& [name, bytes] : test_support::hostile_text_variants(original, 3)) inputs.push_back(bytes);
    for (const QByteArray& bytes : inputs) {
        write_file(path, bytes);
        for (const char* eye : {"OD", "OS"}) {
            testing::internal::CaptureStdout();
            const auto r = myah_pivot::process_myah_for_ui(path, "Fuzz", "NoOrder", eye);
            testing::internal::GetCapturedStdout();
            // A refusal is a valid outcome. What it may have left on disk is checked after the
            // loop.
            if (!r) continue;
            ++imported;
            for (const auto& [e, entry] : *r) {
                ASSERT_EQ(entry.data[0].size(), entry.data[2].size());
                for (const auto& axis : entry.data)
                    for (double v : axis) ASSERT_TRUE(std::isfinite(v));
                // Removes the thumbnails of successful imports, so that whatever remains in the
                // folder must come from a failed one.
                QFile::remove(entry.image_path);
            }
        }
    }
    EXPECT_GT(imported, 0);  // the mildest damage still reads
    // Failed imports leave no reserved thumbnail behind.
    EXPECT_EQ(QDir(tmp.path() + "/myah_images").entryList(QDir::Files | QDir::Hidden), QStringList());
    const QDir pivots(QDir::current().filePath("data/pivots/MYAH"));
    // Hidden files are listed too, as a temporary file may carry a leading dot.
    for (const QString& f : pivots.entryList(QDir::Files | QDir::Hidden)) {
        SCOPED_TRACE(f.toStdString());
        ASSERT_TRUE(f.endsWith(".json"));  // no temporary file left behind
        const auto json = json_file::read_json(pivots.filePath(f));
        ASSERT_TRUE(json);
        // The stored count must match the points actually present, so a pivot with part of its
        // points missing is caught.
        EXPECT_EQ((*json)["metadata"]["point_count"].get<size_t>(), (*json)["points"].size());
    }
}

TEST(ReaderRobustnessMyah, MeniconImport)
{
    QTemporaryDir dir;
    const QByteArray original = menicon_xml({menicon_exam("Right"), menicon_exam("Left", 8.1)});
    const QString path = dir.filePath("fuzz.xml");
    const PrivateTempFolder tmp;
    int imported = 0;
    std::vector<QByteArray> inputs = damaged_variants(original, 7, 100);
    for (auto& [name, bytes] : test_support::hostile_text_variants(original, 4)) inputs.push_back(bytes);
    for (const QByteArray& bytes : inputs) {
        write_file(path, bytes);
        testing::internal::CaptureStdout();
        try {
            // A refusal may come as an empty result or as an exception. Only std::exception is
            // caught, so anything else thrown fails the test.
            if (topographie::import_from_file(path)) ++imported;
        } catch (const std::exception&) {
            // A clear error is an accepted outcome.
        }
        testing::internal::GetCapturedStdout();
    }
    EXPECT_GT(imported, 0);
    // Nothing but finished thumbnails is left in the temporary folder.
    for (const QString& f : QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden)) {
        // Thumbnails of successful imports are not deleted in this test, so each one is still
        // there to be checked.
        SCOPED_TRACE(f.toStdString());
        // The prefix stops at the O, which fits both OD and OS.
        EXPECT_TRUE(f.startsWith("topo_myah_O") && f.endsWith(".png"));
        // A name reserved but never filled, or an image cut short of being readable, loads as a
        // null image.
        EXPECT_FALSE(QImage(QDir(tmp.path()).filePath(f)).isNull());
    }
}
