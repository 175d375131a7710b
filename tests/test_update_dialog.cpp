// The update dialog, offscreen: its texts and information per language, and
// the download, checksum and install states against a loopback server.

#include "ui/update_dialog.h"

#include "utils/smart_updater.h"
#include "utils/update_texts.h"

#include "test_http_server.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>
#include <zip.h>

using test_support::ScriptedReply;
using test_support::TestHttpServer;

namespace {

// A throwaway installation on disk for one test: an app folder, a version file saying 1.2.3, and a
// settings path at which nothing is created. The temporary directory goes away with this object,
// so declare it before the dialog; locals are destroyed in reverse order, and the dialog's updater
// then never outlives its files.
struct Folder {
    QTemporaryDir tmp;
    SmartUpdater::Locations locations;
    Folder()
    {
        QDir().mkpath(tmp.filePath("app"));
        locations.app_dir = tmp.filePath("app");
        locations.version_file = tmp.filePath("version.json");
        locations.settings_file = tmp.filePath("none.json");
        // The file is a local of the constructor, so its destructor flushes and closes it before
        // any updater can read the version.
        QFile f(locations.version_file);
        f.open(QIODevice::WriteOnly);
        f.write(R"({"version": "1.2.3"})");
    }
};

// Builds the update information the dialog takes, starting from a complete offer of 1.3.0. An
// override with a null QVariant removes its key, while an empty string keeps the key with an empty
// value. Tests need both, because the dialog treats a missing changelog differently from an empty
// one.
QVariantMap offer(const QVariantMap& overrides = {})
{
    QVariantMap info{{"update_available", true}, {"version", "1.3.0"},      {"build", ""},
                     {"download_url", ""},       {"checksum", ""},          {"size_mb", 5.06},
                     {"changelog_cn", QString::fromUtf8("修复")}, {"changelog_en", "Fixes"}, {"critical", false},
                     {"release_date", "2026-01-02"}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().isNull())
            info.remove(it.key());
        else
            info[it.key()] = it.value();
    }
    return info;
}

// The dialog takes ownership of the updater, so tests reach it afterwards through d->updater. The
// folder is only borrowed and must stay alive as long as the dialog.
std::unique_ptr<UpdateDialog> make_dialog(Folder& folder, const QVariantMap& info, const QString& language = "en")
{
    return std::make_unique<UpdateDialog>(info, language, std::make_unique<SmartUpdater>(folder.locations));
}

QString label_text(const UpdateDialog& d, const char* name)
{
    auto* l = d.findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<none>");
}

// A stored (uncompressed) archive of one file, read back as bytes.
QByteArray zip_bytes(const QString& folder, const QByteArray& content)
{
    const QString path = folder + "/made.zip";
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The last argument, 0, leaves the buffer with the caller: libzip neither copies nor frees it.
    // The content must therefore stay alive until zip_close, which is when the data is read and
    // written out.
    zip_source_t* src = zip_source_buffer(z, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
    const zip_int64_t index = zip_file_add(z, "program.txt", src, ZIP_FL_ENC_UTF_8);
    // Without this the content, one letter repeated, would deflate to a few kilobytes and the
    // download would be too small to move a progress bar counted in megabytes.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    // The archive reaches the disk only here, so it has to be closed before the file is read back.
    zip_close(z);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Presses Download and waits for the run to settle (Download enabled again, or Install shown).
void download(UpdateDialog& d)
{
    QTest::mouseClick(d.download_button, Qt::LeftButton);
    // The condition is tested once before any waiting, so this relies on the click itself having
    // disabled Download; otherwise it would return at once. Both outcomes end the wait, success by
    // showing Install and failure by enabling Download again, so callers must check which one they
    // got.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.download_button->isEnabled() || d.install_button->isVisibleTo(&d); },
                                30000));
}

}  // namespace

// Both zh and zh_CN select Chinese, and a language without its own texts, here fr, gets the
// English ones.
TEST(UpdateDialog, LanguageChoosesTextsAndChangelog)
{
    struct Case {
        QString language;
        QString title, download, changelog;
    };
    const Case cases[] = {
        {"en", "Update Available", "Download Update", "Fixes"},
        {"fr", "Update Available", "Download Update", "Fixes"},
        {"zh_CN", QString::fromUtf8("可用更新"), QString::fromUtf8("下载更新"), QString::fromUtf8("修复")},
        {"zh", QString::fromUtf8("可用更新"), QString::fromUtf8("下载更新"), QString::fromUtf8("修复")},
    };
    for (const auto& c : cases) {
        Folder folder;
        auto d = make_dialog(folder, offer(), c.language);
        EXPECT_EQ(d->windowTitle(), c.title) << c.language.toStdString();
        EXPECT_EQ(d->download_button->text(), c.download) << c.language.toStdString();
        EXPECT_EQ(d->changelog_text->toPlainText(), c.changelog) << c.language.toStdString();
        EXPECT_TRUE(d->isModal());
        EXPECT_EQ(d->minimumSize(), QSize(600, 450));
    }
    EXPECT_EQ(update_texts::text_for("Changelog", false), "What's New");
    EXPECT_EQ(update_texts::text_for("Checksum Failed", true), QString::fromUtf8("校验和验证失败，下载可能已损坏。"));
    // An unknown key comes back unchanged, in Chinese too.
    EXPECT_EQ(update_texts::text_for("No such key", true), "No such key");
}

// The Chinese changelog falls back to the English one, then to a fixed English sentence. There is
// no fallback the other way: the third case still carries a Chinese changelog, yet the English
// dialog does not use it.
TEST(UpdateDialog, ChangelogFallbacks)
{
    struct Case {
        QString language;
        QVariantMap overrides;
        QString expected;
    };
    const Case cases[] = {
        {"zh", {{"changelog_cn", ""}}, ""},                        // present but empty: stays empty
        {"zh", {{"changelog_cn", QVariant()}}, "Fixes"},           // missing: the English text
        {"en", {{"changelog_en", QVariant()}}, "No changelog available"},
        {"zh", {{"changelog_cn", QVariant()}, {"changelog_en", QVariant()}}, "No changelog available"},
    };
    for (const auto& c : cases) {
        Folder folder;
        auto d = make_dialog(folder, offer(c.overrides), c.language);
        EXPECT_EQ(d->changelog_text->toPlainText(), c.expected);
    }
}

TEST(UpdateDialog, InformationBox)
{
    {
        Folder folder;
        auto d = make_dialog(folder, offer());
        EXPECT_EQ(label_text(*d, "release_date_label"), "Release Date: 2026-01-02");
        EXPECT_EQ(label_text(*d, "current_version_label"), "Current Version: 1.2.3");
        EXPECT_EQ(label_text(*d, "new_version_label"), "New Version: 1.3.0");
        // The size is rounded to one decimal, so 5.06 becomes 5.1.
        EXPECT_EQ(label_text(*d, "size_label"), "Size: 5.1 MB");
        // The dialog is not shown in this test, so isVisible would be false for every child.
        // isVisibleTo tells whether the child would appear once the dialog does.
        EXPECT_FALSE(d->progress_widget->isVisibleTo(d.get()));
        EXPECT_FALSE(d->install_button->isVisibleTo(d.get()));
        EXPECT_TRUE(d->download_button->isEnabled());
    }
    {
        Folder folder;
        auto d = make_dialog(folder, offer({{"release_date", ""}, {"size_mb", 0}}), "zh");
        // An empty release date leaves the label out altogether, whereas a size of 0 still gets
        // its line.
        EXPECT_EQ(d->findChild<QLabel*>("release_date_label"), nullptr);
        EXPECT_EQ(label_text(*d, "size_label"), QString::fromUtf8("大小: 0.0 MB"));
        EXPECT_EQ(label_text(*d, "current_version_label"), QString::fromUtf8("当前版本: 1.2.3"));
    }
}

TEST(UpdateDialog, LaterRejects)
{
    Folder folder;
    auto d = make_dialog(folder, offer());
    // Shown first so that the visibility check below means something: a new dialog's result is
    // already Rejected before any click.
    d->show();
    QTest::mouseClick(d->later_button, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(d->isVisible());
}

TEST(UpdateDialog, VerifiedDownloadOffersInstall)
{
    test_support::MessageRecorder messages;
    QTemporaryDir work;
    // 3 MiB plus 5000 bytes, so that the total is not a whole number of megabytes: 3,150,728 /
    // 1,048,576 is cut to 3, which the bar checks below expect for both maximum and value.
    const QByteArray archive = zip_bytes(work.path(), QByteArray(3 * 1024 * 1024 + 5000, 'a'));
    TestHttpServer server;
    server.queue({200, archive});
    Folder folder;
    const QString sum = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    auto d = make_dialog(folder, offer({{"download_url", server.url("/u.zip")}, {"checksum", sum}}));
    d->show();
    download(*d);

    EXPECT_EQ(d->status_label->text(), QString::fromUtf8("✅ Ready to install"));
    EXPECT_FALSE(d->download_button->isVisible());
    EXPECT_TRUE(d->install_button->isVisible());
    EXPECT_TRUE(d->progress_widget->isVisible());
    // The progress area makes the window grow instead of squeezing the information box.
    for (const char* name : {"release_date_label", "current_version_label", "new_version_label", "size_label"}) {
        auto* l = d->findChild<QLabel*>(name);
        EXPECT_GE(l->height(), l->minimumSizeHint().height()) << name;
    }
    EXPECT_EQ(d->progress_bar->maximum(), 3);
    EXPECT_EQ(d->progress_bar->value(), 3);
    EXPECT_EQ(d->progress_bar->format(), "%p% (%v MB / %m MB)");
    EXPECT_EQ(d->downloaded_file, d->updater->archive_path());

    // Install hands the verified archive to the updater, which would end the program.
    int exits = 0;
    QStringList started;
    // Both hooks must be replaced before Install is clicked, or the click would start a real
    // script and end the test process. Returning true reports a successful start, which lets the
    // updater go on to the exit hook.
    d->updater->start_script = [&](const QString& program, const QStringList&) {
        started << program;
        return true;
    };
    d->updater->exit_program = [&] { ++exits; };
    // Keeps what the installation prints out of the test output; the captured text is dropped.
    testing::internal::CaptureStdout();
    QTest::mouseClick(d->install_button, Qt::LeftButton);
    testing::internal::GetCapturedStdout();
    // Comparing whole lists also proves that the script was started exactly once.
    EXPECT_EQ(started, QStringList{d->updater->script_path()}) << d->status_label->text().toStdString();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(QFile(d->updater->extracted_dir() + "/program.txt").size(), 3 * 1024 * 1024 + 5000);
    EXPECT_TRUE(messages.empty());
}

TEST(UpdateDialog, InstallFailureIsShownAndTheProgramGoesOn)
{
    test_support::MessageRecorder messages;
    // The checksum below is computed from these same bytes, so verification passes and Install is
    // offered. The failure then comes from opening the archive, the step under test.
    const QByteArray not_a_zip(2000, 'n');
    TestHttpServer server;
    server.queue({200, not_a_zip});
    Folder folder;
    const QString sum = QString::fromLatin1(QCryptographicHash::hash(not_a_zip, QCryptographicHash::Sha256).toHex());
    auto d = make_dialog(folder, offer({{"download_url", server.url("/u.zip")}, {"checksum", sum}}));
    d->show();
    download(*d);
    // Fatal, because clicking a button that is not there would make the checks that follow
    // meaningless.
    ASSERT_TRUE(d->install_button->isVisible());
    int starts = 0, exits = 0;
    // The comma operator counts the call and then returns true.
    d->updater->start_script = [&](const QString&, const QStringList&) { return ++starts, true; };
    d->updater->exit_program = [&] { ++exits; };
    QTest::mouseClick(d->install_button, Qt::LeftButton);
    // The prefix follows the dialog's language, while the reason after it is French even in an
    // English dialog. Only the start is compared, leaving room for further detail.
    EXPECT_TRUE(d->status_label->text().startsWith(QString::fromUtf8("❌ Error: Archive illisible")))
        << d->status_label->text().toStdString();
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(QFileInfo::exists(d->updater->extracted_dir()));
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(messages.empty());
}

// Each case gets its own server, folder and dialog, so no state carries over. The upper-case row
// holds the right digest and is still refused: the comparison is case-sensitive and expects
// lower-case hex. The 404 row ends in a colon and a space because a reason follows.
TEST(UpdateDialog, FailuresGoToTheStatusLineAndAllowANewDownload)
{
    struct Case {
        const char* what;
        ScriptedReply reply;
        QString checksum;
        QString status_start;
    };
    const QByteArray small(600 * 1024, 's');
    const QString good = QString::fromLatin1(QCryptographicHash::hash(small, QCryptographicHash::Sha256).toHex());
    const Case cases[] = {
        {"mismatch", {200, small}, QString(64, '0'), QString::fromUtf8("❌ Checksum verification failed. The download may be corrupted.")},
        {"upper-case checksum", {200, small}, good.toUpper(), QString::fromUtf8("❌ Checksum verification failed. The download may be corrupted.")},
        {"404", {404, "gone"}, good, QString::fromUtf8("❌ Download failed. Please try again.: ")},
    };
    for (const auto& c : cases) {
        test_support::MessageRecorder messages;
        TestHttpServer server;
        server.queue(c.reply);
        Folder folder;
        auto d = make_dialog(folder, offer({{"download_url", server.url("/u.zip")}, {"checksum", c.checksum}}));
        d->show();
        download(*d);
        EXPECT_TRUE(d->status_label->text().startsWith(c.status_start)) << c.what << ": "
                                                                         << d->status_label->text().toStdString();
        EXPECT_TRUE(d->download_button->isVisible()) << c.what;
        EXPECT_TRUE(d->download_button->isEnabled()) << c.what;
        EXPECT_FALSE(d->install_button->isVisible()) << c.what;
        // The path stays empty after a failure, so it is filled only by a download that passed
        // verification.
        EXPECT_TRUE(d->downloaded_file.isEmpty()) << c.what;
        EXPECT_TRUE(messages.empty()) << c.what;
    }
}

TEST(UpdateDialog, SmallOrUnannouncedDownloadShowsABusyBar)
{
    Folder folder;
    auto d = make_dialog(folder, offer());
    // Calls the progress slot directly, without a server. The total of 600 KiB is 0 whole
    // megabytes, and a QProgressBar whose minimum and maximum are both 0 shows a busy indicator.
    d->update_progress(300 * 1024, 600 * 1024);
    EXPECT_EQ(d->progress_bar->maximum(), 0);
    // A total of 0 means the size was not announced, so the bar stays busy however much has
    // arrived.
    d->update_progress(5 * 1024 * 1024, 0);
    EXPECT_EQ(d->progress_bar->maximum(), 0);
    // Both numbers are cut to whole megabytes: 10 MiB + 10 bytes gives 10, and 3 MiB + 10 bytes
    // gives 3.
    d->update_progress(3 * 1024 * 1024 + 10, 10 * 1024 * 1024 + 10);
    EXPECT_EQ(d->progress_bar->maximum(), 10);
    EXPECT_EQ(d->progress_bar->value(), 3);
}

TEST(UpdateDialog, ClosingDuringADownloadStopsIt)
{
    TestHttpServer server;
    ScriptedReply slow{200, QByteArray(1024 * 1024, 'x')};
    // The delay keeps the run going long enough for Later to be clicked in the middle of it.
    slow.delay_ms = 500;
    server.queue(slow);
    Folder folder;
    auto d = make_dialog(folder, offer({{"download_url", server.url("/u.zip")}, {"checksum", QString(64, '0')}}));
    d->show();
    QTest::mouseClick(d->download_button, Qt::LeftButton);
    // A QPointer turns null when its object is deleted, so the test can watch the downloader after
    // the dialog that held the pointer is gone.
    QPointer<UpdateDownloader> running = d->downloader;
    ASSERT_TRUE(running);
    QTest::mouseClick(d->later_button, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    // Destroyed before the wait, with the server and folder still alive, so the run has to end
    // without its dialog.
    d.reset();
    // The downloader outlives the dialog until its run has ended, then goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return running.isNull(); }, 30000));
    // An interrupted download leaves no archive behind in the update folder.
    EXPECT_FALSE(QFileInfo::exists(folder.tmp.filePath("app/.updates/update.zip")));
}
