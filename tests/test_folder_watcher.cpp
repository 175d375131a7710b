/*
 * Checks how new files in a folder are classified, imported and reported, first on hand-built
 * events and then on real temporary folders. The dispatch tests call the handler directly, so they
 * need no event loop and the paths under /w need not exist. The watcher tests create files and
 * then wait on a signal spy, whose wait runs the event loop until the manager reports something or
 * the time runs out. Printed text counts as part of the behaviour, so std::cout is redirected
 * while the code under test runs.
 */
#include "utils/folder_watcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

using namespace folder_watcher;

namespace {

// Captures what the watcher prints.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Puts the old buffer back before buffer_ is destroyed; otherwise std::cout would keep a
    // dangling pointer and the next print would use freed memory.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    QString text() const { return QString::fromStdString(buffer_.str()); }

private:
    // Must stay declared before old_: members are initialised in declaration order, and the
    // initialiser of old_ already hands this stream's buffer to std::cout.
    std::stringstream buffer_;
    std::streambuf* old_;
};

// A failed ASSERT_TRUE leaves only this helper, so the calling test goes on without the file. The
// QFile destructor closes the file and writes out its content.
void make_file(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

}  // namespace

TEST(FolderWatcherDispatch, KindAndLineByExtension)
{
    struct Case {
        const char* name;
        FileKind kind;
        const char* line;
    };
    // Extensions match in either case. A .dat name needs more than its extension: RAD_1_12.dat and
    // roc_1_3.DAT are Tms4, while XREF.dat is OtherDat and has an empty line.
    const Case cases[] = {
        {"exam.xml", FileKind::Xml, "→ Déclenche import Myah/topographie"},
        {"EXAM.XML", FileKind::Xml, "→ Déclenche import Myah/topographie"},
        {"RAD_1_12.dat", FileKind::Tms4, "→ Déclenche import TMS4/tms4"},
        {"roc_1_3.DAT", FileKind::Tms4, "→ Déclenche import TMS4/tms4"},
        {"XREF.dat", FileKind::OtherDat, ""},
        {"notes.txt", FileKind::Keratograph, "→ Déclenche import Keratograph/keratograph"},
        {"a.dst", FileKind::Medmont, "→ Déclenche import Medmont/medmont"},
        {"a.HGT", FileKind::Medmont, "→ Déclenche import Medmont/medmont"},
        {"a.tgl", FileKind::Medmont, "→ Déclenche import Medmont/medmont"},
        {"a.csv", FileKind::Unknown, "→ Fichier non reconnu, ignoré."},
        {"noext", FileKind::Unknown, "→ Fichier non reconnu, ignoré."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder itself ends in .xml, so "noext" comes out Unknown only if the extension is
        // taken from the file name and not from the whole path.
        EXPECT_EQ(kind_of(QString("/some/dir.xml/") + c.name), c.kind);
        EXPECT_EQ(dispatch_line(c.kind), QString::fromUtf8(c.line));
    }
}

TEST(FolderWatcherDispatch, ImportsThenCallbackAndErrorsSkipTheCallback)
{
    QStringList calls;
    DispatchImports imports;
    imports.xml = [&](const QString& p) { calls << "xml:" + p; };
    imports.medmont = [&](const QString& p) {
        // Throws before recording anything, so bad.dst would show up in calls only if the callback
        // still ran after the failed import.
        if (p.endsWith("bad.dst")) throw std::runtime_error("lecture impossible");
        calls << "medmont:" + p;
    };
    DispatchHandler handler([&](const QString& p) { calls << "cb:" + p; }, imports);

    CoutCapture out;
    handler.on_created({"/w/a.xml", false});
    handler.on_created({"/w/other.dat", false});
    handler.on_created({"/w/bad.dst", false});
    handler.on_created({"/w/sub", true});
    handler.on_created({"/w/x.txt", false});  // no Keratograph import installed: callback only
    EXPECT_EQ(calls, QStringList({"xml:/w/a.xml", "cb:/w/a.xml", "cb:/w/other.dat", "cb:/w/x.txt"}));
    const QString text = out.text();
    // The two lines must be adjacent: other.dat has an empty dispatch line, and not even a blank
    // line may be printed for it.
    EXPECT_TRUE(text.contains("File created: /w/other.dat\nFile created: /w/bad.dst")) << text.toStdString();
    EXPECT_TRUE(text.contains("Erreur lors de l'import automatique: lecture impossible"));
    EXPECT_FALSE(text.contains("/w/sub"));
}

TEST(FolderWatcherDispatch, DefaultXmlImportFailureIsPrintedWithoutCallback)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.xml");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<MeniconExportation><unclosed>");
    // Flushes the broken XML to disk before the handler opens the same path.
    f.close();
    int calls = 0;
    DispatchHandler handler([&](const QString&) { ++calls; });
    CoutCapture out;
    handler.on_created({path, false});
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(out.text().contains("Erreur lors de l'import automatique: ")) << out.text().toStdString();
}

TEST(FolderWatcher, ReportsNewFilesOfTheFolderOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    // Exists before the watcher starts, so it belongs to the starting state and must not be
    // reported.
    make_file(dir.filePath("before.txt"));

    QStringList seen;
    WatchdogManager manager(dir.path(), [&](const QString& p) { seen << p; });
    QSignalSpy spy(&manager, &WatchdogManager::file_created);
    CoutCapture out;
    manager.start();
    EXPECT_TRUE(manager.is_running());

    // Created before the .dat file, so a watcher that descended into subfolders would have had it
    // to report as well.
    make_file(dir.filePath("sub/inner.xml"));
    make_file(dir.filePath("RAD_1_7.dat"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(seen, QStringList({dir.filePath("RAD_1_7.dat")}));

    // A removed file and a new folder are not creations of files.
    QFile::remove(dir.filePath("before.txt"));
    QDir(dir.path()).mkdir("newsub");
    make_file(dir.filePath("next.foo"));
    ASSERT_TRUE(spy.wait(5000));
    QTest::qWait(1300);  // one poll later: nothing else shows up
    EXPECT_EQ(seen, QStringList({dir.filePath("RAD_1_7.dat"), dir.filePath("next.foo")}));
    EXPECT_EQ(spy.count(), 2);

    const QString text = out.text();
    EXPECT_TRUE(text.contains("Started watchdog observer on: " + dir.path()));
    EXPECT_TRUE(text.contains("→ Déclenche import TMS4/tms4"));
    EXPECT_TRUE(text.contains("→ Fichier non reconnu, ignoré."));
    EXPECT_FALSE(text.contains("inner.xml"));

    manager.stop();
    EXPECT_FALSE(manager.is_running());
    make_file(dir.filePath("after.dat"));
    // Here the timeout is the expected result: after stop, no signal may arrive within 1.5
    // seconds.
    EXPECT_FALSE(spy.wait(1500));
    EXPECT_TRUE(out.text().contains("Stopped watchdog observer on: " + dir.path()));
}

TEST(FolderWatcher, SecondStartAndStopWithoutStart)
{
    QTemporaryDir dir;
    CoutCapture out;
    {
        WatchdogManager idle(dir.path());
        idle.stop();
        EXPECT_FALSE(idle.is_running());
    }
    // Compared as a whole, after the inner block has destroyed the manager: stop prints its line
    // even without a start, and destruction adds no second one.
    EXPECT_EQ(out.text(), "Stopped watchdog observer on: " + dir.path() + "\n");

    int calls = 0;
    WatchdogManager manager(dir.path(), [&](const QString&) { ++calls; });
    QSignalSpy spy(&manager, &WatchdogManager::file_created);
    manager.start();
    manager.start();
    EXPECT_EQ(out.text().count("Started watchdog observer"), 1);
    make_file(dir.filePath("one.dat"));
    ASSERT_TRUE(spy.wait(5000));
    // The wait above returns at the first signal, so this leaves time for a duplicate report to
    // arrive before calls is checked.
    QTest::qWait(1300);
    EXPECT_EQ(calls, 1) << "a second observer would report the file twice";
}

TEST(FolderWatcher, CustomHandlerReplacesTheDispatch)
{
    struct Recorder : DispatchHandler {
        QStringList events;
        void on_created(const FileEvent& e) override { events << e.src_path; }
    };
    QTemporaryDir dir;
    // The test keeps its own shared pointer so that it can read the events after handing the
    // handler to the manager.
    auto recorder = std::make_shared<Recorder>();
    int callback_calls = 0;
    WatchdogManager manager(dir.path(), [&](const QString&) { ++callback_calls; }, recorder);
    QSignalSpy spy(&manager, &WatchdogManager::file_created);
    CoutCapture out;
    manager.start();
    make_file(dir.filePath("z.xml"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(recorder->events, QStringList({dir.filePath("z.xml")}));
    // The recorder never calls a callback, so zero shows that the manager does not call the one it
    // was given by itself. The file_created signal is still emitted, as the wait above requires.
    EXPECT_EQ(callback_calls, 0);
}
