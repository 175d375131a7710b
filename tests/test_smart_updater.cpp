// The updater: version comparison, the server's release reply, download and
// checksum against a loopback server, archive unpacking, the install script
// (run for real with bash) and the rollback.

#include "utils/smart_updater.h"

#include "utils/paths.h"

#include "test_http_server.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

using test_support::ScriptedReply;
using test_support::TestHttpServer;

namespace {

// The marker text keeps a file that cannot be opened distinct from an empty one when contents are
// compared.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE needs that. A failed open leaves only this helper, and the
// calling test goes on. The data is flushed when f is destroyed, so the file is complete on
// return.
void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Every file below a folder, relative, sorted, with its content.
QMap<QString, QByteArray> tree(const QString& root)
{
    // The map orders its keys, so two trees compare equal whatever order the iterator visits the
    // files in.
    QMap<QString, QByteArray> files;
    // Hidden is needed for names such as .config and .updates. Folders themselves are not listed,
    // so an empty folder leaves no trace in the result and must be checked separately.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = read_file(path);
    }
    return files;
}

// A name ending in a slash makes a folder entry, for which content and mode are ignored.
struct ZipEntry {
    QString name;
    QByteArray content;
    int mode = 0644;  // Unix mode of the entry
};

// Names are passed on as given, including "../" parts and a leading slash, so tests can build
// archives whose entries point outside the target folder.
void make_zip(const QString& path, const std::vector<ZipEntry>& entries)
{
    int error = 0;
    // The two flags together start from an empty archive whether or not a file already exists at
    // the path.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        const QByteArray name = e.name.toUtf8();
        zip_int64_t index;
        if (e.name.endsWith('/')) {
            index = zip_dir_add(z, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer at close time: keep a copy alive until then.
            auto* copy = new QByteArray(e.content);
            zip_source_t* src = zip_source_buffer(z, copy->constData(), static_cast<zip_uint64_t>(copy->size()), 0);
            index = zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(index, 0) << zip_strerror(z);
        // The Unix mode belongs in the upper 16 bits of the external attributes. A regular file
        // with mode 04755 becomes 0104755 << 16, which keeps the set-id bit that the install test
        // expects to be dropped.
        const zip_uint32_t attr = (static_cast<zip_uint32_t>(e.name.endsWith('/') ? (S_IFDIR | 0755) : (S_IFREG | e.mode))) << 16;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, attr);
    }
    // libzip writes the archive only when it is closed, so errors in writing it show up here and
    // not in the loop.
    ASSERT_EQ(zip_close(z), 0);
}

// A program folder of its own with a version file and a server list.
struct UpdaterFixture {
    // Removes everything below it when the fixture goes, so a test declares the fixture before the
    // updater that works inside it.
    QTemporaryDir tmp;
    QString app;
    // The update folder is left unset here, which makes the updater use .updates inside the
    // program folder.
    SmartUpdater::Locations locations;

    explicit UpdaterFixture(const QByteArray& version_json = R"({"version": "1.2.3"})")
    {
        app = tmp.filePath("app");
        // The program folder must exist beforehand, because the updater makes only the last level
        // of its update folder.
        QDir().mkpath(app);
        locations.app_dir = app;
        locations.version_file = tmp.filePath("version.json");
        locations.settings_file = tmp.filePath("update_config.json");
        // A null array means that no version file is written at all; an empty but non-null one
        // would write an empty file.
        if (!version_json.isNull()) write_file(locations.version_file, version_json);
    }
};

// Runs a downloader to its end and delivers its queued signals.
struct DownloadRun {
    // Bytes written so far and the total, in the order they were reported.
    std::vector<std::pair<qint64, qint64>> progress;
    QStringList finished;
    QStringList errors;
};

// Direct connections run the lambdas at once on the thread that emits. Queued ones would wait for
// an event loop, which this function never runs, and the lists would stay empty. The collected
// lists are meant to be read only after wait() has seen the run end.
DownloadRun run_download(UpdateDownloader* d, bool cancel_at_first_progress = false)
{
    DownloadRun out;
    QObject::connect(d, &UpdateDownloader::progress, d, [&, d](qint64 w, qint64 t) {
        out.progress.emplace_back(w, t);
        // Cancelling from inside the slot means the request is in place before the downloader goes
        // on to its next piece of data.
        if (cancel_at_first_progress) d->cancel();
    }, Qt::DirectConnection);
    QObject::connect(d, &UpdateDownloader::finished, d, [&](const QString& p) { out.finished << p; },
                     Qt::DirectConnection);
    QObject::connect(d, &UpdateDownloader::error, d, [&](const QString& m) { out.errors << m; },
                     Qt::DirectConnection);
    d->start();
    EXPECT_TRUE(d->wait(60000));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Versions

TEST(SmartUpdaterVersions, ComparisonTable)
{
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    // Parts compare as numbers, so 1.10.0 beats 1.9.9 and 1.02 equals 1.2. When the shared parts
    // are equal the longer version wins, which makes 1.0.0 newer than 1.0. The twenty-digit parts
    // exceed a 64-bit integer and must still compare correctly. A part that is empty or holds
    // anything but digits, on either side, makes the answer false, as with 2.0.0-rc1, 2..0 or
    // +2.0.
    const Case cases[] = {
        {"1.2.3", "1.2.3", false},  {"1.10.0", "1.9.9", true},   {"1.9.9", "1.10.0", false},
        {"2.0", "1.9.9", true},     {"1.0.0", "1.0", true},      {"1.0", "1.0.0", false},
        {"2.0.0-rc1", "1.0.0", false}, {"2.0.0", "1.0.0-beta", false}, {"", "1.0.0", false},
        {"2..0", "1.0.0", false},   {"1.0.1", "1.0.0", true},    {"01.2", "1.1", true},
        {"1.02", "1.2", false},     {"99999999999999999999.0", "99999999999999999998.9", true},
        {" 2.0", "1.0", false},     {"+2.0", "1.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(smart_updater::is_newer_version(c.latest, c.current), c.newer)
            << c.latest << " vs " << c.current;
}

// ---------------------------------------------------------------------------
// Construction and settings

TEST(SmartUpdaterSetup, ReadsVersionAndMakesTheUpdateFolder)
{
    UpdaterFixture f;
    SmartUpdater u(f.locations);
    EXPECT_EQ(u.current_version, "1.2.3");
    EXPECT_EQ(u.app_dir, QDir(f.app).absolutePath());
    EXPECT_EQ(u.update_dir, f.app + "/.updates");
    EXPECT_TRUE(QFileInfo(u.update_dir).isDir());
    // The fixture sets a path for the settings file but does not write one, and a missing list
    // means no servers.
    EXPECT_TRUE(u.update_servers.isEmpty());
}

// A missing file and a file without a version key both fall back to 1.0.0. A file that exists but
// cannot be parsed stops the construction instead.
TEST(SmartUpdaterSetup, VersionFileCases)
{
    {
        UpdaterFixture f{QByteArray()};  // no file
        EXPECT_EQ(SmartUpdater(f.locations).current_version, "1.0.0");
    }
    {
        UpdaterFixture f(R"({"build": "x"})");
        EXPECT_EQ(SmartUpdater(f.locations).current_version, "1.0.0");
    }
    {
        UpdaterFixture f("{not json");
        EXPECT_THROW(SmartUpdater{f.locations}, std::runtime_error);
    }
}

// The failure comes from a missing parent: two levels would have to be made before .updates could
// exist. The constructor must throw and must not create the program folder on the way.
TEST(SmartUpdaterSetup, UnwritableProgramFolderFails)
{
    UpdaterFixture f;
    f.locations.app_dir = f.tmp.filePath("missing/app");  // only the last level is made
    EXPECT_THROW(SmartUpdater{f.locations}, std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(f.locations.app_dir));
}

TEST(SmartUpdaterSetup, ByDefaultReadsWhatShipsInsideAndWritesInThePerUserFolder)
{
    const SmartUpdater::Locations l = SmartUpdater::default_locations();
    EXPECT_TRUE(l.update_dir.startsWith(paths::USER_DATA_DIR() + "/")) << l.update_dir.toStdString();
    // No version file beside the test program: the shipped one holds.
    EXPECT_EQ(l.version_file, ":/version.json");
    EXPECT_EQ(l.settings_file, ":/update_config.json");
    const SmartUpdater updater(l);
    EXPECT_EQ(updater.current_version, "1.0.0");
    EXPECT_TRUE(QFileInfo(updater.update_dir).isDir());
    EXPECT_EQ(updater.update_dir, QDir::cleanPath(l.update_dir));
    EXPECT_TRUE(updater.update_servers.isEmpty());

    // A practice's own server list in the per-user folder wins.
    const QString own = QDir(paths::USER_DATA_DIR()).filePath("update_config.json");
    write_file(own, R"({"update_servers": ["https://own.example/api/v1"]})");
    // The locations are asked for again because the choice between the user's file and the
    // built-in one is made during that call; l was filled before the file existed.
    EXPECT_EQ(SmartUpdater(SmartUpdater::default_locations()).update_servers, QStringList{"https://own.example/api/v1"});
    // The per-user folder outlives this test, and a list left there would change the defaults seen
    // by the next run.
    QFile::remove(own);
}

// Of five entries the two https ones remain, in their original order; plain http, a number and a
// text that is no address are dropped one by one without rejecting the list.
TEST(SmartUpdaterSetup, ServerListKeepsHttpsAddressesOnly)
{
    UpdaterFixture f;
    write_file(f.locations.settings_file,
               R"({"update_servers": ["https://a.example/api/v1", "http://b.example/api/v1", 7, "not a url",
                                      "https://c.example/api/v1"]})");
    EXPECT_EQ(SmartUpdater(f.locations).update_servers,
              QStringList({"https://a.example/api/v1", "https://c.example/api/v1"}));

    // Unlike a broken version file, a broken settings file does not throw: the updater is built
    // and simply has no servers.
    write_file(f.locations.settings_file, "[broken");
    EXPECT_TRUE(SmartUpdater(f.locations).update_servers.isEmpty());

    // The shipped list is a readable settings file.
    EXPECT_TRUE(QFileInfo::exists(smart_updater::settings_file()));
}

// ---------------------------------------------------------------------------
// Version check

TEST(SmartUpdaterCheck, NewerVersionGivesTheFullRecord)
{
    UpdaterFixture f;
    TestHttpServer server;
    server.queue({200, R"({"version": "1.3.0", "build": "b42", "download_url": "https://x/u.zip",
                           "checksum_sha256": "ab12", "size_mb": 5.06, "changelog_cn": "新", "changelog_en": "new",
                           "critical": true, "release_date": "2026-01-02"})"});
    SmartUpdater u(f.locations);
    // Set directly, because the loopback server speaks plain http and the filter on the settings
    // file would drop its address. The filter therefore applies when the list is read, not when it
    // is used.
    u.update_servers = QStringList{server.url("/api/v1")};
    const auto info = u.check_for_updates(5);
    ASSERT_TRUE(info);
    // Comparing the whole map also catches surplus keys. The server's checksum_sha256 arrives
    // under the shorter key checksum; the other names are unchanged.
    EXPECT_EQ(*info, (QVariantMap{{"update_available", true}, {"version", "1.3.0"}, {"build", "b42"},
                                  {"download_url", "https://x/u.zip"}, {"checksum", "ab12"}, {"size_mb", 5.06},
                                  {"changelog_cn", QString::fromUtf8("新")}, {"changelog_en", "new"},
                                  {"critical", true}, {"release_date", "2026-01-02"}}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    // The check appends "latest" to the base address and sends the installed version along as a
    // query.
    EXPECT_EQ(server.requests()[0].target, "/api/v1/latest?current_version=1.2.3");
}

TEST(SmartUpdaterCheck, OptionalFieldsTakeTheirDefaults)
{
    UpdaterFixture f;
    TestHttpServer server;
    // Version, download address and checksum are the smallest reply accepted as an update; the
    // test on bad replies shows that leaving out any of them is an error.
    server.queue({200, R"({"version": "2.0", "download_url": "https://x/u.zip", "checksum_sha256": "ab"})"});
    SmartUpdater u(f.locations);
    u.update_servers = QStringList{server.url("/api/v1")};
    const auto info = u.check_for_updates();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("size_mb").toDouble(), 0.0);
    EXPECT_EQ(info->value("changelog_cn").toString(), "");
    EXPECT_EQ(info->value("changelog_en").toString(), "");
    EXPECT_EQ(info->value("build").toString(), "");
    EXPECT_EQ(info->value("release_date").toString(), "");
    EXPECT_EQ(info->value("critical").toBool(), false);
}

TEST(SmartUpdaterCheck, NotNewerGivesOnlyTheFlag)
{
    // Four ways of not being newer than 1.2.3: equal, shorter with the same leading parts, not
    // purely numeric, and not a string. The last would count as newer if the number 2 were read as
    // the text "2". Download fields are not required in these replies.
    for (const QByteArray& body : {QByteArray(R"({"version": "1.2.3"})"), QByteArray(R"({"version": "1.2"})"),
                                  QByteArray(R"({"version": "2.0.0-rc1", "download_url": "u", "checksum_sha256": "c"})"),
                                  QByteArray(R"({"version": 2})")}) {
        UpdaterFixture f;
        TestHttpServer server;
        server.queue({200, body});
        SmartUpdater u(f.locations);
        u.update_servers = QStringList{server.url("/api/v1")};
        const auto info = u.check_for_updates();
        ASSERT_TRUE(info) << body.constData();
        // Exactly one key may be present, so callers must test the flag before reading a version
        // or an address.
        EXPECT_EQ(*info, (QVariantMap{{"update_available", false}})) << body.constData();
    }
}

// A reply with status 404 does not end the check: the list is tried in order, and the record comes
// from the second server.
TEST(SmartUpdaterCheck, OtherStatusMovesOnToTheNextServer)
{
    UpdaterFixture f;
    TestHttpServer first, second;
    first.queue({404, "not here"});
    second.queue({200, R"({"version": "1.4.0", "download_url": "https://x/u.zip", "checksum_sha256": "cc"})"});
    SmartUpdater u(f.locations);
    u.update_servers = QStringList{first.url("/api/v1"), second.url("/api/v1")};
    const auto info = u.check_for_updates();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("version").toString(), "1.4.0");
    EXPECT_EQ(info->value("checksum").toString(), "cc");
}

TEST(SmartUpdaterCheck, BadRepliesArePrintedAndGiveNothing)
{
    // The replies that state a version use 1.3.0, which is newer than the installed 1.2.3, so the
    // check gets as far as the other fields. Wrong types count as errors too, such as a size given
    // as text or an address given as a number.
    const QByteArray bodies[] = {
        "<html>oops</html>",
        R"(["1.3.0"])",
        R"({"build": "x"})",
        R"({"version": "1.3.0", "download_url": "https://x/u.zip"})",
        R"({"version": "1.3.0", "checksum_sha256": "ab"})",
        R"({"version": "1.3.0", "download_url": "", "checksum_sha256": "ab"})",
        R"({"version": "1.3.0", "download_url": "https://x/u.zip", "checksum_sha256": "ab", "size_mb": "big"})",
        R"({"version": "1.3.0", "download_url": 5, "checksum_sha256": "ab"})",
    };
    for (const QByteArray& body : bodies) {
        UpdaterFixture f;
        TestHttpServer server;
        server.queue({200, body});
        SmartUpdater u(f.locations);
        const QString base = server.url("/api/v1");
        u.update_servers = QStringList{base};
        testing::internal::CaptureStdout();
        const auto info = u.check_for_updates();
        // Taking the captured text ends the capture, so it is done before the expectations, whose
        // own messages would otherwise be swallowed.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(info) << body.constData();
        EXPECT_NE(out.find("⚠️ Erreur vérification serveur " + base.toStdString() + ": "), std::string::npos)
            << body.constData() << "\n" << out;
    }
}

TEST(SmartUpdaterCheck, UnreachableServerAndEmptyListGiveNothing)
{
    UpdaterFixture f;
    SmartUpdater u(f.locations);
    EXPECT_FALSE(u.check_for_updates());
    // Nothing listens on the chosen port, so the connection itself fails. The outcome matches that
    // of a bad reply: a printed line and no result.
    u.update_servers = QStringList{QStringLiteral("http://127.0.0.1:%1/api/v1").arg(test_support::unused_port())};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(u.check_for_updates(2));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("⚠️ Erreur vérification serveur"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Download and checksum

TEST(SmartUpdaterDownload, CompleteDownloadReportsProgressAndMatchesItsChecksum)
{
    UpdaterFixture f;
    SmartUpdater u(f.locations);
    QByteArray body(300 * 1024, '\0');
    // The pattern repeats every 251 bytes. That period does not divide the power-of-two sizes
    // common for buffers, so a lost, repeated or swapped block would normally change the content.
    for (int i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    TestHttpServer server;
    server.queue({200, body});

    // The downloader is returned without having been started, and the caller owns it. That leaves
    // time to connect to its signals before start().
    std::unique_ptr<UpdateDownloader> d(u.download_update(server.url("/files/u.zip")));
    EXPECT_EQ(d->save_path(), f.app + "/.updates/update.zip");
    EXPECT_FALSE(d->isRunning());
    const auto run = run_download(d.get());
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("; ").toStdString();
    ASSERT_EQ(run.finished, QStringList{u.archive_path()});
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), std::make_pair(qint64(body.size()), qint64(body.size())));
    // Each report must be larger than the one before, so the same byte count is never announced
    // twice. The last one is 307200 of 307200.
    for (size_t i = 1; i < run.progress.size(); ++i) EXPECT_GT(run.progress[i].first, run.progress[i - 1].first);
    EXPECT_EQ(read_file(u.archive_path()), body);

    const QString sum = sha256(body);
    EXPECT_TRUE(u.verify_checksum(u.archive_path(), sum));
    // The comparison is exact: the digest must be lower-case hex without surrounding blanks, so a
    // server that publishes upper-case sums would fail the check.
    EXPECT_FALSE(u.verify_checksum(u.archive_path(), sum.toUpper()));
    EXPECT_FALSE(u.verify_checksum(u.archive_path(), sum + " "));
    // Replaces the last of the 64 digits by one that surely differs: a final 0 becomes 1, and
    // anything else becomes 0.
    EXPECT_FALSE(u.verify_checksum(u.archive_path(), sum.left(63) + (sum.endsWith('0') ? "1" : "0")));
    EXPECT_FALSE(u.verify_checksum(u.archive_path(), ""));
    EXPECT_FALSE(u.verify_checksum(f.tmp.filePath("nothing.zip"), sum));
}

TEST(SmartUpdaterDownload, WithoutContentLengthTheTotalIsZero)
{
    UpdaterFixture f;
    SmartUpdater u(f.locations);
    ScriptedReply reply{200, QByteArray(50000, 'z')};
    reply.no_content_length = true;
    TestHttpServer server;
    server.queue(reply);
    std::unique_ptr<UpdateDownloader> d(u.download_update(server.url("/u.zip")));
    const auto run = run_download(d.get());
    ASSERT_EQ(run.finished.size(), 1);
    ASSERT_FALSE(run.progress.empty());
    // Zero stands for an unknown total, so whoever shows a percentage has to handle it before
    // dividing.
    for (const auto& p : run.progress) EXPECT_EQ(p.second, 0);
    EXPECT_EQ(run.progress.back().first, 50000);
}

TEST(SmartUpdaterDownload, FailuresEmitErrorAndKeepThePreviousArchive)
{
    struct Case {
        const char* what;
        ScriptedReply reply;
    };
    // The reply announces 100000 bytes but carries 20000. A transfer that ends early must count as
    // a failure even though its status was 200.
    ScriptedReply truncated{200, QByteArray(20000, 't'), {{"Content-Length", "100000"}}};
    truncated.no_content_length = true;  // the header above lies; the connection closes early
    ScriptedReply hang_up;
    hang_up.close_without_reply = true;
    const Case cases[] = {
        {"404", {404, "missing"}},
        {"500", {500, "boom"}},
        {"truncated", truncated},
        {"closed", hang_up},
    };
    for (const auto& c : cases) {
        UpdaterFixture f;
        SmartUpdater u(f.locations);
        // An older archive is put in place first, which shows that a download may replace the file
        // only once it has completed.
        write_file(u.archive_path(), "previous archive");
        TestHttpServer server;
        server.queue(c.reply);
        std::unique_ptr<UpdateDownloader> d(u.download_update(server.url("/u.zip")));
        const auto run = run_download(d.get());
        EXPECT_TRUE(run.finished.isEmpty()) << c.what;
        ASSERT_EQ(run.errors.size(), 1) << c.what;
        EXPECT_FALSE(run.errors[0].isEmpty()) << c.what;
        EXPECT_EQ(read_file(u.archive_path()), "previous archive") << c.what;
    }
    // The loop accepts any non-empty message; this last run also requires the status code to
    // appear in the text.
    UpdaterFixture f;
    SmartUpdater u(f.locations);
    TestHttpServer server;
    server.queue({404, "missing"});
    std::unique_ptr<UpdateDownloader> d(u.download_update(server.url("/u.zip")));
    const auto run = run_download(d.get());
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_TRUE(run.errors[0].contains("404")) << run.errors[0].toStdString();
}

TEST(SmartUpdaterDownload, CancelEndsTheRunWithoutSignal)
{
    UpdaterFixture f;
    SmartUpdater u(f.locations);
    TestHttpServer server;
    // At 2 MiB the body is large enough that data should still be outstanding when the first
    // progress report triggers the cancel.
    server.queue({200, QByteArray(2 * 1024 * 1024, 'c')});
    std::unique_ptr<UpdateDownloader> d(u.download_update(server.url("/u.zip")));
    const auto run = run_download(d.get(), true);
    // Exactly one report: the cancel takes effect before a second. Since neither finished nor
    // error follows, code that cancels has to notice the end of the thread by itself.
    EXPECT_EQ(run.progress.size(), 1u);
    EXPECT_TRUE(run.finished.isEmpty());
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(u.archive_path()));
}

// ---------------------------------------------------------------------------
// Unpacking and install

namespace {

// Stands in for the two outward steps of an install, so that no script is launched and the test
// process is not ended. It records the calls for later inspection.
struct InstallHooks {
    QString program;
    QStringList arguments;
    int starts = 0;
    int exits = 0;
    bool start_result = true;

    void attach(SmartUpdater& u)
    {
        // The lambdas keep a pointer to this object, so it must live as long as the updater may
        // call them. The start result is read at call time.
        u.start_script = [this](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            ++starts;
            return start_result;
        };
        u.exit_program = [this] { ++exits; };
    }
};

}  // namespace

TEST(SmartUpdaterInstall, UnpacksInsideTheFolderAndStartsTheScriptWithAnArgumentVector)
{
    UpdaterFixture f;
    SmartUpdater u(f.locations);
    InstallHooks hooks;
    hooks.attach(u);
    // Stale files of an interrupted install go.
    write_file(u.extracted_dir() + "/stale.txt", "old");
    const QString zip = u.archive_path();
    // Each odd entry exercises one rule. Parts named "." or ".." are dropped, not resolved, so
    // a/./b/../c.txt becomes a/b/c.txt and not a/c.txt; a leading slash is dropped as well. The
    // modes 04755 and 0666 carry bits that must not survive unpacking.
    make_zip(zip, {{"bin/", {}},
                   {"bin/program", "#!/bin/sh\necho hi\n", 04755},
                   {"lib/data.json", "{}"},
                   {"../escape.txt", "up"},
                   {"/abs/root.txt", "abs"},
                   {"a/./b/../c.txt", "dots"},
                   {".hidden", "h", 0666}});

    testing::internal::CaptureStdout();
    u.install_update(zip);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("🔄 Lancement du script de mise à jour..."), std::string::npos);

    EXPECT_EQ(tree(u.extracted_dir()),
              (QMap<QString, QByteArray>{{"bin/program", "#!/bin/sh\necho hi\n"},
                                         {"lib/data.json", "{}"},
                                         {"escape.txt", "up"},
                                         {"abs/root.txt", "abs"},
                                         {"a/b/c.txt", "dots"},
                                         {".hidden", "h"}}));
    // These are the places where "../escape.txt" would land if it were followed, one and three
    // levels above the unpack folder.
    EXPECT_FALSE(QFileInfo::exists(f.tmp.filePath("app/.updates/escape.txt")));
    EXPECT_FALSE(QFileInfo::exists(f.tmp.filePath("escape.txt")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(u.extracted_dir() + "/bin/program").constData(), &st), 0);
    // The mask 07777 includes the set-id and sticky bits, which the usual 0777 would hide. Here
    // 04755 has to come out as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // executable kept, set-id dropped
    ASSERT_EQ(::stat(QFile::encodeName(u.extracted_dir() + "/.hidden").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // no write for others

    const QString script = u.script_path();
    EXPECT_EQ(script, f.app + "/.updates/update.sh");
    EXPECT_EQ(read_file(script), smart_updater::install_script(smart_updater::ScriptKind::Shell));
    ASSERT_EQ(::stat(QFile::encodeName(script).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_EQ(hooks.starts, 1);
    EXPECT_EQ(hooks.exits, 1);
    EXPECT_EQ(hooks.program, script);
    // The order is part of the agreement with the script: program folder, update folder, program
    // to restart, process to wait for. They travel as separate arguments, so no quoting is
    // involved.
    EXPECT_EQ(hooks.arguments, (QStringList{u.app_dir, u.update_dir, QCoreApplication::applicationFilePath(),
                                            QString::number(QCoreApplication::applicationPid())}));
}

TEST(SmartUpdaterInstall, FailuresChangeNothingAndKeepTheProgramRunning)
{
    struct Case {
        const char* what;
        bool bad_archive;
        bool start_ok;
    };
    // The two cases fail at opposite ends. A bad archive stops before anything is installed,
    // whereas a refused start comes after unpacking and writing the script, so both of those have
    // to be removed again.
    for (const Case c : {Case{"not a zip", true, true}, Case{"script not started", false, false}}) {
        UpdaterFixture f;
        write_file(f.app + "/program.txt", "current");
        SmartUpdater u(f.locations);
        InstallHooks hooks;
        hooks.start_result = c.start_ok;
        hooks.attach(u);
        if (c.bad_archive)
            write_file(u.archive_path(), "PK\x03\x04 this is not really an archive");
        else
            make_zip(u.archive_path(), {{"program.txt", "new"}});
        testing::internal::CaptureStdout();
        try {
            u.install_update(u.archive_path());
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty()) << c.what;
        }
        testing::internal::GetCapturedStdout();
        // The program may exit only after the script has started. Otherwise the user would be left
        // with no running program and no update.
        EXPECT_EQ(hooks.exits, 0) << c.what;
        EXPECT_FALSE(QFileInfo::exists(u.extracted_dir())) << c.what;
        EXPECT_FALSE(QFileInfo::exists(u.script_path())) << c.what;
        EXPECT_EQ(read_file(f.app + "/program.txt"), "current") << c.what;
    }
}

TEST(SmartUpdaterInstall, ScriptTextsAndSafety)
{
    const QByteArray sh = smart_updater::install_script(smart_updater::ScriptKind::Shell);
    EXPECT_TRUE(sh.startsWith("#!/bin/bash\n"));
    for (const char* line : {"Mise à jour de Cadrelle Dozevudive...", "Sauvegarde de l'ancienne version...",
                             "Installation de la nouvelle version...", "Nettoyage...",
                             "Redémarrage de l'application..."})
        EXPECT_TRUE(sh.contains(line)) << line;
    // Syntax check by bash itself.
    QTemporaryDir tmp;
    write_file(tmp.filePath("u.sh"), sh);
    QProcess bash;
    // With -n, bash parses the file without executing any of it.
    bash.start("bash", {"-n", tmp.filePath("u.sh")});
    ASSERT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().constData();

    const QByteArray bat = smart_updater::install_script(smart_updater::ScriptKind::Batch);
    EXPECT_TRUE(bat.startsWith("@echo off\r\n"));
    EXPECT_FALSE(bat.contains("\r\r"));
    // Together with the check for doubled carriage returns, equal counts prove that every line
    // ends in exactly one CR LF pair. Text already converted once and converted again would fail
    // the check above.
    EXPECT_EQ(bat.count("\n"), bat.count("\r\n"));
    // The paths use %~1 and %~2, which strip the quotes around an argument so that the script can
    // add its own. The last text is the command by which the batch file deletes itself.
    for (const char* line : {"Mise a jour de Cadrelle Dozevudive...", "Sauvegarde de l'ancienne version...",
                             "Installation de la nouvelle version...", "Nettoyage...",
                             "Redemarrage de l'application...", "\"%~1\\backup\"", "\"%~2\\extracted\"",
                             "del \"%~f0\""})
        EXPECT_TRUE(bat.contains(line)) << line;
}

namespace {

// Waits until the detached script removed itself.
bool wait_gone(const QString& path, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (QFileInfo::exists(path)) {
        if (t.elapsed() > timeout_ms) return false;
        // qWait keeps handling events while it waits, and the short pause avoids a busy loop. The
        // function may therefore overrun its limit by roughly one pause.
        QTest::qWait(100);
    }
    return true;
}

}  // namespace

TEST(SmartUpdaterInstall, ScriptReplacesTheProgramFolderKeepsABackupAndRestarts)
{
    UpdaterFixture f;
    // A program folder whose name would break a naively built command line.
    f.locations.app_dir = f.tmp.filePath("my app; touch pwned $(touch pwned2) 'x'");
    QDir().mkpath(f.locations.app_dir);
    const QString app = f.locations.app_dir;
    write_file(app + "/program.txt", "old program");
    write_file(app + "/keep/only_old.txt", "old only");
    write_file(app + "/.config", "old hidden");
    QDir().mkpath(app + "/empty_dir");
    // A backup from an earlier update is replaced as a whole: ancient.txt must be absent from the
    // new backup, not merged into it.
    write_file(app + "/backup/ancient.txt", "previous backup");
    // The program started again writes a mark.
    const QString mark = f.tmp.filePath("restarted");
    write_file(f.tmp.filePath("restart.sh"), ("#!/bin/sh\necho started > '" + mark + "'\n").toUtf8());
    // The script runs this file directly, so it needs the executable bit.
    QFile::setPermissions(f.tmp.filePath("restart.sh"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    SmartUpdater u(f.locations);
    make_zip(u.archive_path(), {{"program.txt", "new program"}, {"new/added.txt", "added"}});
    // The real detached start, told to restart the marker program and not to
    // wait for this (still running) test process.
    u.start_script = [&](const QString& program, QStringList arguments) {
        arguments[2] = f.tmp.filePath("restart.sh");
        arguments[3] = "0";
        return QProcess::startDetached(program, arguments);
    };
    int exits = 0;
    u.exit_program = [&] { ++exits; };

    testing::internal::CaptureStdout();
    u.install_update(u.archive_path());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exits, 1);
    // The script works detached from this process, so the folders may be examined only once it has
    // deleted itself.
    ASSERT_TRUE(wait_gone(u.script_path(), 30000));

    // The backup holds the old files, hidden ones included, but neither the former backup nor the
    // update folder. The empty folder needs its own check because tree() lists files only.
    EXPECT_EQ(tree(app + "/backup"), (QMap<QString, QByteArray>{{"program.txt", "old program"},
                                                                 {"keep/only_old.txt", "old only"},
                                                                 {".config", "old hidden"}}));
    EXPECT_TRUE(QFileInfo(app + "/backup/empty_dir").isDir());
    QMap<QString, QByteArray> program_files = tree(app);
    // Erasing returns the next valid iterator, so the loop advances in the other branch only. What
    // remains is the program without its backup.
    for (auto it = program_files.begin(); it != program_files.end();)
        it = it.key().startsWith("backup/") ? program_files.erase(it) : std::next(it);
    // New files are laid over the old ones. A file that the archive does not mention, such as
    // keep/only_old.txt, stays in the program folder.
    EXPECT_EQ(program_files, (QMap<QString, QByteArray>{{"program.txt", "new program"},
                                                        {"new/added.txt", "added"},
                                                        {"keep/only_old.txt", "old only"},
                                                        {".config", "old hidden"}}));
    // The archive, the unpacked files and the script are all gone, while the update folder itself
    // remains.
    EXPECT_EQ(QDir(u.update_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // The script can vanish before the restarted program has written its mark, so the mark gets a
    // wait of its own.
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(mark) && t.elapsed() < 10000) QTest::qWait(100);
    EXPECT_EQ(read_file(mark), "started\n");
    // A stray touch would create its file in the working folder of whichever process ran it, so
    // the likely ones are checked.
    for (const QString& dir : {QDir::currentPath(), f.tmp.path(), u.update_dir})
        for (const char* name : {"pwned", "pwned2"}) EXPECT_FALSE(QFileInfo::exists(dir + "/" + name)) << name;
}

// ---------------------------------------------------------------------------
// Rollback

TEST(SmartUpdaterRollback, WithoutBackupFailsAndChangesNothing)
{
    UpdaterFixture f;
    write_file(f.app + "/program.txt", "current");
    SmartUpdater u(f.locations);
    // Taken after construction. The .updates folder made there is empty, so it does not appear in
    // the list.
    const auto before = tree(f.app);
    try {
        u.rollback_to_backup();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Aucune sauvegarde trouvée");
    }
    EXPECT_EQ(tree(f.app), before);
}

// A rollback replaces where an install overlays: new_only/x.txt, which the backup lacks, must
// disappear. Only the update folder is spared, as note.txt shows.
TEST(SmartUpdaterRollback, PutsTheBackupBack)
{
    UpdaterFixture f;
    write_file(f.app + "/program.txt", "new");
    write_file(f.app + "/new_only/x.txt", "x");
    write_file(f.app + "/backup/program.txt", "old");
    write_file(f.app + "/backup/sub/y.txt", "y");
    write_file(f.app + "/backup/.hidden", "h");
    SmartUpdater u(f.locations);
    write_file(u.update_dir + "/note.txt", "kept");

    testing::internal::CaptureStdout();
    u.rollback_to_backup();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("🔄 Restauration de l'ancienne version..."), std::string::npos);
    EXPECT_NE(out.find("✅ Restauration terminée"), std::string::npos);
    EXPECT_EQ(tree(f.app), (QMap<QString, QByteArray>{{"program.txt", "old"},
                                                      {"sub/y.txt", "y"},
                                                      {".hidden", "h"},
                                                      {".updates/note.txt", "kept"}}));
    // The backup is used up by the rollback, so a second one straight afterwards would meet the
    // error for a missing backup.
    EXPECT_FALSE(QFileInfo::exists(f.app + "/backup"));
}
