#include "utils/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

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

// Every number's text reads back to the same double, with the digits of the
// library's shortest form, in the files' layout: short decimals and their
// neighbours, at every scale, around the powers of ten and the edges of the
// double range.
TEST(JsonFile, NumberTextIsTheShortestThatReadsBack)
{
    const struct {
        double value;
        const char* text;
    } exact[] = {
        {1e-7, "1e-07"},
        {1e21, "1e+21"},
        {1e15, "1000000000000000.0"},
        {999999999999999.0, "999999999999999.0"},
        {999999999999999.9, "999999999999999.9"},
        {9007199254740993.0, "9007199254740992.0"},
        {-123456789.0, "-123456789.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9.999999999999999e-5, "9.999999999999999e-05"},
        {0.00012345, "0.00012345"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {4.9406564584124654e-324, "5e-324"},
        {-INFINITY, "null"},
    };
    for (const auto& c : exact) EXPECT_EQ(json_file::dump(json_file::Json(c.value), 2), c.text) << c.text;

    // The significant digits of a text: no sign, point, exponent, nor zeros
    // at either end.
    auto digits_of = [](const std::string& text) {
        std::string d;
        for (const char c : text.substr(0, text.find('e')))
            if (c >= '0' && c <= '9') d += c;
        d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
        d.erase(d.find_last_not_of('0') + 1);
        return d;
    };
    auto check = [&](double v) {
        std::string text;
        json_file::append_number(text, v);
        char buf[64];
        const auto shortest = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        double back = 0;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
        const double magnitude = std::abs(v);
        const bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
        const bool laid_out = fixed ? text.find('e') == std::string::npos && text.find('.') != std::string::npos
                                    : text.find("e-") != std::string::npos || text.find("e+") != std::string::npos;
        const bool ok = read.ptr == text.data() + text.size() && std::memcmp(&back, &v, sizeof v) == 0 &&
                        digits_of(text) == digits_of(std::string(buf, shortest.ptr)) && laid_out;
        EXPECT_TRUE(ok) << text << " for " << std::string(buf, shortest.ptr);
        return ok;
    };
    std::mt19937_64 random(25);
    int failed = 0;
    for (int scale = -12; scale <= 18 && failed < 5; ++scale)
        for (int i = 0; i < 2000 && failed < 5; ++i) {
            // Decimals of 1 to 17 digits, as a device writes them and as they read.
            const int digits = 1 + static_cast<int>(random() % 17);
            const auto mantissa = static_cast<long long>(random() % static_cast<std::uint64_t>(std::pow(10.0, digits)));
            const std::string decimal = std::to_string(mantissa) + "e" + std::to_string(scale - digits);
            double v = 0;
            std::from_chars(decimal.data(), decimal.data() + decimal.size(), v);
            std::uint64_t bits = random();
            double any = 0;
            std::memcpy(&any, &bits, sizeof any);
            for (const double x : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, INFINITY), v * 0.01, any})
                if (std::isfinite(x) && !check(x)) ++failed;
        }
    for (int e = -324; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        for (const double x : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), 9.5 * p, 1.25 * p})
            if (std::isfinite(x)) check(x);
    }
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

// Deferred writes: queued while a DeferredWrites lives on the thread, each
// file (and its copy) appears whole, a failure is kept for whoever reports
// it, and writes made outside the scope are done at once.
TEST(JsonFile, DeferredWritesLandWholeAndFailuresAreKept)
{
    QTemporaryDir dir;
    const QString dated = dir.filePath("data/pivots/A_OD.json"), copy = dir.filePath("pivot_od.json");
    const QByteArray pivot(3 << 20, 'x');
    const QString blocked = dir.filePath("taken/B_OD.json");
    ASSERT_TRUE(QDir().mkpath(blocked));  // a folder of that name: the rename into place fails
    QFile(blocked + "/inside").open(QIODevice::WriteOnly);
    json_file::take_queued_write_failures();
    {
        const json_file::DeferredWrites later;
        EXPECT_TRUE(json_file::DeferredWrites::active());
        EXPECT_TRUE(json_file::write_durable(dated, pivot, 0644, copy));
        EXPECT_TRUE(json_file::write_durable(blocked, "{}"));
    }
    EXPECT_FALSE(json_file::DeferredWrites::active());
    json_file::wait_for_queued_writes();
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), pivot);
    EXPECT_EQ(QFileInfo(dated).size(), pivot.size());
    const auto failures = json_file::take_queued_write_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, blocked);
    EXPECT_FALSE(failures[0].error.isEmpty());
    EXPECT_TRUE(json_file::take_queued_write_failures().empty());
    // No temporary names are left behind, even by the failed write.
    EXPECT_EQ(QDir(dir.filePath("data/pivots")).entryList(QDir::Files | QDir::Hidden), QStringList{"A_OD.json"});
    EXPECT_EQ(QDir(dir.filePath("taken")).entryList(QDir::Files | QDir::Hidden), QStringList{});

    QString error;
    EXPECT_FALSE(json_file::write_durable(blocked, "{}", 0644, {}, &error));  // outside the scope: at once
    EXPECT_FALSE(error.isEmpty());
}

// A dated name already on disk, or handed to a write that may still be
// queued, is not given again: the next free number goes before ".json".
TEST(JsonFile, FreePathNumbersTakenNames)
{
    const QTemporaryDir folder;
    const QString dir = folder.path();
    const QString name = dir + "/P_OrderNoOrder_OD_20250314_092653.json";
    ASSERT_TRUE(json_file::write_file_atomic(name, "{}"));
    EXPECT_EQ(json_file::free_path(name), dir + "/P_OrderNoOrder_OD_20250314_092653_2.json");
    // Claimed above though nothing was written yet.
    EXPECT_EQ(json_file::free_path(name), dir + "/P_OrderNoOrder_OD_20250314_092653_3.json");
    const QString fresh = dir + "/P_OrderNoOrder_OS_20250314_092653.json";
    EXPECT_EQ(json_file::free_path(fresh), fresh);
    EXPECT_EQ(json_file::free_path(fresh), dir + "/P_OrderNoOrder_OS_20250314_092653_2.json");
}

// A process that ends right after queuing a write still leaves the whole
// file behind: the exit waits for the queue.
TEST(JsonFileDeathTest, ExitWaitsForQueuedWrites)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's folder.
    const char* kFolder = "VYRN_TEST_QUEUED_EXIT_DIR";
    std::unique_ptr<QTemporaryDir> dir;
    if (!qEnvironmentVariableIsSet(kFolder)) {
        dir = std::make_unique<QTemporaryDir>();
        qputenv(kFolder, QFile::encodeName(dir->path()));
    }
    const QString path = QFile::decodeName(qgetenv(kFolder)) + "/data/pivots/late.json";
    const QByteArray bytes(8 << 20, 'y');
    EXPECT_EXIT(
        {
            const json_file::DeferredWrites later;
            json_file::write_durable(path, bytes);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    qunsetenv(kFolder);
    EXPECT_EQ(QFileInfo(path).size(), bytes.size());
}
