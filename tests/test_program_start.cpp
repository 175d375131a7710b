// Starts the real program with a private HOME, as a practitioner's first
// start with the role forced, and checks what it leaves on disk.
#include "utils/history_columns.h"
#include "utils/sqlite_db.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Holds the program's merged output and whether its window was fully built. The flag stays false
// when the program can't start, exits early or runs out of time.
struct ProgramRun {
    QString out;
    bool window_up = false;
};

// Launches the program in a controlled environment and watches its log file from outside: the
// window counts as up once the log holds more marker lines than before the launch. The program is
// then stopped, so callers inspect the disk with no process still writing to it.
ProgramRun start_program(const QString& home, const QString& mode, const QString& start_folder = QString())
{
    // The window's last construction step logs the ordering-service check.
    const QString log = home + "/.local/share/CadrelleCalculate/logs/calculateur_" +
                        QDate::currentDate().toString("yyyyMMdd") + ".log";
    // Reopens the file at each call to see fresh lines, and counts 0 while the log doesn't exist
    // yet, as on a first start.
    auto checks_logged = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("Configuration API") : 0;
    };
    // Runs under the same home on the same day share one log, so a second start is recognised by
    // growth, for example from 1 to 2, and not by the mere presence of the marker.
    const int before = checks_logged();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Values inherited from the machine running the tests are dropped, so that the run depends on
    // the given home and mode.
    env.remove("APPDATA");
    env.remove("LOCALAPPDATA");
    if (mode.isEmpty()) env.remove("CALCULATOR_MODE"); else env.insert("CALCULATOR_MODE", mode);
    env.remove("CALCULATOR_SERVER_IP");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(start_folder.isEmpty() ? home : start_folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VYRN_CALCULATOR_EXE), QStringList());
    ProgramRun run;
    if (!p.waitForStarted(10000)) return run;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && p.state() == QProcess::Running) {
        // Paces the loop at 200 ms at most, and also drains the pipe so that a talkative child
        // doesn't block on a full one. The text stays in QProcess's buffer until readAll.
        p.waitForReadyRead(200);
        if (checks_logged() > before) {
            run.window_up = true;
            break;
        }
    }
    // Asks politely first and kills only after five seconds.
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    run.out = QString::fromUtf8(p.readAll());
    return run;
}

QStringList historique_columns(const QString& db)
{
    sqlite_db::Connection c(db);
    // Column 1 of each table_info row is the column's name, and rows come in table order, so the
    // caller's comparison checks order as well.
    QStringList cols;
    auto st = c.prepare("PRAGMA table_info(historique)");
    while (st.step()) cols << st.column_text(1);
    return cols;
}

QStringList tables(const QString& db)
{
    sqlite_db::Connection c(db);
    QStringList out;
    // Leaves out SQLite's internal tables, and sorts so that the list can be compared directly.
    auto st = c.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    while (st.step()) out << st.column_text(0);
    return out;
}

TEST(ProgramStart, ForcedClientOnEmptyHome)
{
    QTemporaryDir home;
    const ProgramRun first = start_program(home.path(), "client");
    ASSERT_TRUE(first.window_up) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QString::fromUtf8("🔧 Mode forcé via variable d'environnement: CLIENT")));
    EXPECT_TRUE(first.out.contains(QString::fromUtf8("🔧 Mode configuré: CLIENT")));
    // With the role forced by the environment, the first-installation step must not appear, and no
    // installation_config.json is written below.
    EXPECT_FALSE(first.out.contains(QString::fromUtf8("Première installation")));
    EXPECT_FALSE(first.out.contains("SERVEUR"));

    const QString root = home.path() + "/.local/share/CadrelleCalculate";
    EXPECT_TRUE(QFileInfo::exists(root + "/config/network_config.json"));
    EXPECT_FALSE(QFileInfo::exists(root + "/installation_config.json"));
    const QString log = root + "/logs/calculateur_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    ASSERT_TRUE(QFileInfo::exists(log));
    QFile lf(log);
    ASSERT_TRUE(lf.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(lf.readAll());
    // MultilineOption lets ^ match at the start of any line, since this record isn't necessarily
    // the first in the log.
    EXPECT_TRUE(text.contains(QRegularExpression(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - core\\.calculator - INFO - Configuration API",
        QRegularExpression::MultilineOption)))
        << text.toStdString();

    const QString db = root + "/data/calculs.sqlite";
    const QStringList cols = historique_columns(db);
    EXPECT_EQ(cols, history_columns::names());
    EXPECT_EQ(tables(db),
              QStringList({"historique", "images", "network_row_map", "topographies", "user_account", "wearers"}));

    // A second start finds everything in place and migrates nothing.
    const ProgramRun second = start_program(home.path(), "client");
    ASSERT_TRUE(second.window_up) << second.out.toStdString();
    // The column list must be unchanged, in content and in order, after a start on an existing
    // database.
    EXPECT_EQ(historique_columns(db), cols);
}

TEST(ProgramStart, OneLanguageWhateverFolderItStartsFrom)
{
    QTemporaryDir home;
    const QString root = home.path() + "/.local/share/CadrelleCalculate";
    ASSERT_TRUE(QDir().mkpath(root));
    QFile language(root + "/user_lang.txt");
    ASSERT_TRUE(language.open(QIODevice::WriteOnly));
    language.write("en");
    // Closing writes the text out before the program reads it.
    language.close();

    // Started from two folders (one holding another language file): the
    // window reads the same language file each time and leaves both alone.
    QTemporaryDir first, second;
    // A decoy: if the program looked in its working directory, the second round would come up in
    // "zh" and not "en".
    QFile stale(second.filePath("user_lang.txt"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("zh");
    stale.close();
    for (const QString& start : {first.path(), second.path()}) {
        SCOPED_TRACE(start.toStdString());
        // Taken before the launch, so that any entry added to or removed from the start folder
        // shows up in the comparison below.
        const QStringList before = QDir(start).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        const ProgramRun run = start_program(home.path(), "client", start);
        ASSERT_TRUE(run.window_up) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QString::fromUtf8("Labels de champs dynamiques traduits en en"))) << run.out.toStdString();
        EXPECT_EQ(QDir(start).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    }
}

}  // namespace
