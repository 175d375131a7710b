#include "utils/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

TEST(JsonFile, FloatsInShortestRoundTripForm)
{
    struct Case {
        double value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {90.0, "90.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {42.5, "42.5"},
        {0.1, "0.1"},
        {-1.5707963267948966, "-1.5707963267948966"},
        {4.71238898038469, "4.71238898038469"},
        // Forms where a non-shortest printer would add a digit.
        {0.004122040565578054, "0.004122040565578054"},
        {4.724578555966366, "4.724578555966366"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {NAN, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_file::dump(json_file::Json(c.value), 2), c.text) << c.text;

    // Integers stay integers; containers keep the two-blank layout.
    json_file::Json j = json_file::Json::object();
    j["n"] = 8;
    j["list"] = json_file::Json::array({1.0, 2});
    j["empty"] = json_file::Json::array();
    j["obj"] = json_file::Json::object();
    EXPECT_EQ(json_file::dump(j, 2), "{\n  \"n\": 8,\n  \"list\": [\n    1.0,\n    2\n  ],\n  \"empty\": [],\n  \"obj\": {}\n}");
    EXPECT_EQ(json_file::dump(j, -1), "{\"n\":8,\"list\":[1.0,2],\"empty\":[],\"obj\":{}}");
}

// A second name for a written file: the same bytes without writing them
// again; a later replacement of either name leaves the other as it was;
// where no link can be made (the first file gone or changed) the bytes are
// written out.
TEST(JsonFile, CopyOfAWrittenFileSharesItsBytes)
{
    QTemporaryDir dir;
    const QString dated = dir.filePath("data/pivots/A_OD.json"), copy = dir.filePath("pivot_od.json");
    const QByteArray first("{\"first\": 1}"), second("{\"second\": 22}");
    auto text = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    ASSERT_TRUE(json_file::write_file_atomic(dated, first));
    ASSERT_TRUE(json_file::write_copy_atomic(copy, dated, first));
    EXPECT_EQ(text(copy), first);
    EXPECT_EQ(QFileInfo(copy).permissions(), QFileInfo(dated).permissions());
    auto inode = [](const QString& path) {
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    };
    EXPECT_EQ(inode(copy), inode(dated));  // one file, written once

    // The next import replaces the copy; the dated file keeps its bytes.
    const QString next = dir.filePath("data/pivots/A_OD_2.json");
    ASSERT_TRUE(json_file::write_file_atomic(next, second));
    ASSERT_TRUE(json_file::write_copy_atomic(copy, next, second));
    EXPECT_EQ(text(copy), second);
    EXPECT_EQ(text(dated), first);

    // Nothing to share (missing, or other bytes): written out.
    ASSERT_TRUE(json_file::write_copy_atomic(copy, dir.filePath("gone.json"), first));
    EXPECT_EQ(text(copy), first);
    ASSERT_TRUE(json_file::write_copy_atomic(copy, dated, second));
    EXPECT_EQ(text(copy), second);
    EXPECT_EQ(text(dated), first);
    // No temporary names are left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pivot_od.json"});
}
