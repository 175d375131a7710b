/*
 * Checks where the program keeps its files, how it writes its log, and how JSON files are stored.
 * Path tests describe a platform in an Environment, let paths::compute turn it into a table of
 * paths without touching the disk, and then let paths::ensure_dirs make the folders, which may
 * rewrite the table when the home folder is unusable. Logging tests read back both the log file
 * and the captured console, and call reset_for_tests first because loggers are shared across the
 * process. Tests that change the working folder, the language file or the logs undo it at the end,
 * since later tests use the same home.
 */
#include "utils/helpers.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/paths.h"
#include "utils/translations.h"
#include "topographes/standard_pivot.h"
#include "test_support.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Home and temp are fixed here so that the result of paths::compute depends on the platform and
// variables alone. Tests that really make folders replace both with places inside a QTemporaryDir.
paths::Environment env_of(const QString& platform, QMap<QString, QString> vars)
{
    paths::Environment e;
    e.platform = platform;
    e.vars = std::move(vars);
    e.home = "/home/u";
    e.temp = "/tmp";
    return e;
}

// Only the three independent locations are listed; the loop derives the remaining expected paths
// from user_data.
struct PathCase {
    const char* label;
    const char* platform;
    QMap<QString, QString> vars;
    const char* user_data;
    const char* db_data;
    const char* logs;
};

TEST(Paths, TableFollowsPlatformAndEnvironment)
{
    // On win32 user data goes under LOCALAPPDATA, then APPDATA, then home, while database and logs
    // go under APPDATA, then home. An empty variable counts as unset: with LOCALAPPDATA "" and
    // APPDATA "C:/R", user data lands in "C:/R/CadrelleCalculate". The other platforms ignore
    // these variables and keep everything in one tree under home.
    const std::vector<PathCase> cases = {
        {"win both", "win32", {{"LOCALAPPDATA", "C:/L"}, {"APPDATA", "C:/R"}}, "C:/L/CadrelleCalculate",
         "C:/R/Cadrelle Zozorivov/data", "C:/R/Cadrelle Zozorivov/logs"},
        {"win empty local", "win32", {{"LOCALAPPDATA", ""}, {"APPDATA", "C:/R"}}, "C:/R/CadrelleCalculate",
         "C:/R/Cadrelle Zozorivov/data", "C:/R/Cadrelle Zozorivov/logs"},
        {"win none", "win32", {}, "/home/u/CadrelleCalculate", "/home/u/Cadrelle Zozorivov/data",
         "/home/u/Cadrelle Zozorivov/logs"},
        {"linux ignores appdata", "linux", {{"APPDATA", "C:/R"}}, "/home/u/.local/share/CadrelleCalculate",
         "/home/u/.local/share/CadrelleCalculate/data", "/home/u/.local/share/CadrelleCalculate/logs"},
        {"macOS is not windows", "darwin", {}, "/home/u/.local/share/CadrelleCalculate",
         "/home/u/.local/share/CadrelleCalculate/data", "/home/u/.local/share/CadrelleCalculate/logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto t = paths::compute(env_of(c.platform, c.vars));
        EXPECT_EQ(t.user_data_dir, c.user_data);
        EXPECT_EQ(t.db_data_dir, c.db_data);
        EXPECT_EQ(t.log_files_dir, c.logs);
        // These follow the user data folder even on win32, where the database and logs may live
        // under another root.
        EXPECT_EQ(t.config_dir, QString(c.user_data) + "/config");
        EXPECT_EQ(t.installation_config, QString(c.user_data) + "/installation_config.json");
        EXPECT_EQ(t.network_config, QString(c.user_data) + "/config/network_config.json");
        EXPECT_EQ(t.user_lang_file, QString(c.user_data) + "/config/user_lang.txt");
        EXPECT_EQ(t.network_database, QString(c.user_data) + "/network_data.sqlite");
    }
}

TEST(Paths, FallbackMovesEveryPathIntoPrivateTemporaryTree)
{
    QTemporaryDir dir;
    // A file where the home folder should be: the user tree cannot be made.
    QFile blocker(dir.path() + "/home");
    // With a plain file at that path, creating any folder below it must fail.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto env = env_of("linux", {});
    env.home = dir.path() + "/home";
    env.temp = dir.path() + "/tmp";
    // The temporary folder is made beforehand so that home is the only thing that fails.
    QDir().mkpath(env.temp);
    auto t = paths::compute(env);
    // The table is changed in place. The file paths must move along with the folders, or settings
    // would still be sought under the unusable home.
    paths::ensure_dirs(t, env);
    const QString root = env.temp + "/CadrelleCalculate";
    EXPECT_TRUE(t.fell_back);
    EXPECT_EQ(t.user_data_dir, root);
    EXPECT_EQ(t.installation_config, root + "/installation_config.json");
    EXPECT_EQ(t.network_config, root + "/config/network_config.json");
    EXPECT_EQ(t.db_data_dir, root + "/data");
    EXPECT_EQ(t.log_files_dir, root + "/logs");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, UserFoldersAreTheOwnersAloneWhateverTheUmask)
{
    QTemporaryDir dir;
    auto env = env_of("linux", {});
    env.home = dir.path() + "/home";
    env.temp = dir.path() + "/tmp";
    auto t = paths::compute(env);
    const QStringList own = {t.user_data_dir, t.config_dir, t.data_dir, t.logs_dir};
    // With a umask of 0 the system takes no permission bits away, so 0700 can come only from the
    // mode the code itself sets.
    test_support::ScopedUmask open_umask(0);
    paths::ensure_dirs(t, env);
    EXPECT_FALSE(t.fell_back);
    for (const QString& d : own) EXPECT_EQ(test_support::mode_of(d), 0700) << d.toStdString();
    // Folders above ours are the user's business: they follow the umask.
    EXPECT_EQ(test_support::mode_of(env.home + "/.local/share"), 0777);

    // A folder an earlier version left open to everybody is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(t.config_dir).constData(), 0777), 0);
    // Confirms that the folder really is open before the second call, which must tighten an
    // existing folder and not just new ones.
    ASSERT_EQ(test_support::mode_of(t.config_dir), 0777);
    paths::ensure_dirs(t, env);
    EXPECT_EQ(test_support::mode_of(t.config_dir), 0700);
    // A path that is a file is no folder of ours.
    QFile file(dir.path() + "/plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(paths::make_owner_only_dir(file.fileName()));
}

TEST(Paths, PrivateDirRefusesSymlink)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/elsewhere");
    // The link leads to a real folder, so a check that follows links would accept it.
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", dir.path() + "/link"));
    QString err;
    EXPECT_FALSE(paths::make_private_dir(dir.path() + "/link", &err));
    EXPECT_FALSE(err.isEmpty());
    // The counterpart: an ordinary new path in the same place is accepted, so the refusal above
    // was due to the link.
    EXPECT_TRUE(paths::make_private_dir(dir.path() + "/fresh", &err));
}

TEST(Paths, ProcessTableUsesHomeAndMakesFolders)
{
    // These functions serve the running process, so the expected root comes from the test home and
    // not from a made-up Environment.
    const QString root = test_support::test_home() + "/.local/share/CadrelleCalculate";
    EXPECT_EQ(paths::USER_DATA_DIR(), root);
    for (const QString& d : {paths::CONFIG_DIR(), paths::DATA_DIR(), paths::LOGS_DIR()})
        EXPECT_TRUE(QFileInfo(d).isDir()) << d.toStdString();
    EXPECT_TRUE(helpers::resource_path("assets/splash.png").endsWith("assets/splash.png"));
}

// A file that cannot be opened gives empty bytes, so a missing file looks the same as an empty one
// to the caller.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The failing ASSERT leaves only this helper, and the calling test carries on. The macro also
// requires the function to return void.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(Paths, RelativeFilesLiveInTheUserDataFolderWhereverTheProgramStarts)
{
    // The working folder belongs to the whole process, so it is kept here and put back at the end.
    const QString previous = QDir::currentPath();
    // Links are resolved on both sides of the later comparisons, as the same folder can be reached
    // under different names.
    const QString home = QDir(paths::USER_DATA_DIR()).canonicalPath();
    // A language file already in the user data folder wins over one found at the starting place,
    // so a leftover would prevent the carry-over tested here.
    QFile::remove(home + "/user_lang.txt");
    QTemporaryDir first_start, second_start;
    // An older version kept the language beside whatever folder it ran from.
    write_file(first_start.filePath("user_lang.txt"), "en");
    // Three different languages tell the sources apart: "en" from the first folder, "zh" saved
    // later by the program, "fr" from a folder that must be ignored.
    write_file(second_start.filePath("user_lang.txt"), "fr");

    ASSERT_TRUE(QDir::setCurrent(first_start.path()));
    ASSERT_TRUE(paths::enter_user_data_dir({translations::LANGUAGE_FILE}));
    EXPECT_EQ(QDir::current().canonicalPath(), home);
    EXPECT_EQ(translations::load_language(), "en");  // carried over once
    // Saved by a relative name after the change of folder, so it must land in the user data
    // folder.
    translations::save_language("zh");
    EXPECT_EQ(standard_pivot::pivots_dir(), home + "/data/pivots");

    // Started again from elsewhere: the same language and the same pivots,
    // and the other folder's stale file changes nothing.
    ASSERT_TRUE(QDir::setCurrent(second_start.path()));
    ASSERT_TRUE(paths::enter_user_data_dir({translations::LANGUAGE_FILE}));
    EXPECT_EQ(translations::load_language(), "zh");
    EXPECT_EQ(standard_pivot::pivots_dir(), home + "/data/pivots");
    // The first folder still holds just its own file: the language was copied out, not moved, and
    // nothing else was written there.
    EXPECT_EQ(QDir(first_start.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"user_lang.txt"});
    EXPECT_EQ(read_all(second_start.filePath("user_lang.txt")), "fr");

    QFile::remove(home + "/user_lang.txt");
    QDir(home + "/data/pivots").removeRecursively();
    // This also steps out of second_start before its QTemporaryDir removes it.
    QDir::setCurrent(previous);
}

TEST(Logging, LevelsFormatAndSharedLogger)
{
    logger_config::reset_for_tests();
    auto a = logger_config::get_logger("core.event_handlers");
    auto b = logger_config::get_logger("core.event_handlers");
    // Asking twice for a name must give the same object, or each line would risk being written by
    // several loggers.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->sinks().size(), 2u);
    EXPECT_EQ(logger_config::get_logger()->name(), "calculateur");

    const QString file = logger_config::current_log_file();
    EXPECT_EQ(QFileInfo(file).fileName(), "calculateur_" + QDate::currentDate().toString("yyyyMMdd") + ".log");
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(paths::LOGS_DIR()).absoluteFilePath());

    testing::internal::CaptureStdout();
    a->debug("debug line");
    a->info("info line");
    a->warn("warn line");
    const std::string console = testing::internal::GetCapturedStdout();
    // The file is read straight after logging with no explicit flush, so lines must reach it at
    // once.
    const QByteArray text = read_all(file);
    EXPECT_FALSE(text.contains("debug line"));
    EXPECT_TRUE(text.contains(" - core.event_handlers - INFO - info line\n"));
    EXPECT_TRUE(text.contains(" - core.event_handlers - WARNING - warn line\n"));
    // The two outputs have different thresholds: the file takes INFO and above, while an INFO line
    // stays off the console.
    EXPECT_EQ(console.find("info line"), std::string::npos);
    EXPECT_NE(console.find("WARNING - warn line"), std::string::npos);
    // "YYYY-MM-DD HH:MM:SS - "
    const QByteArray first = text.left(text.indexOf('\n'));
    // The date takes 10 characters, the blank 1 and the time 8, so the first separator starts at
    // index 19 and there are no fractions of a second.
    EXPECT_EQ(first.indexOf(" - "), 19);
}

// A module's logger takes text as written: its braces are no format fields,
// its accents survive, and lines go where the module's kind sends them.
TEST(Logging, ModuleLoggerWritesTextAsWritten)
{
    logger_config::reset_for_tests();
    const logger_config::ModuleLogger configured("ui.module_test");
    const logger_config::ModuleLogger plain("ui.module_plain", logger_config::ModuleLogger::Plain);
    // Braces would be taken as fields if the text were used as a format string, and the accent and
    // emoji would show any loss in encoding.
    const QString text = QString::fromUtf8("Réponse {0} {} ✅");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    configured.debug("debug " + text);
    configured.info("info " + text);
    configured.warn("warn " + text);
    configured.error("error " + text);
    plain.info("plain info " + text);
    plain.error("plain error " + text);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const QString file = QString::fromUtf8(read_all(logger_config::current_log_file()));
    EXPECT_FALSE(file.contains("debug "));
    for (const char* level : {"INFO - info ", "WARNING - warn ", "ERROR - error "})
        EXPECT_TRUE(file.contains(" - ui.module_test - " + QString::fromLatin1(level) + text + "\n")) << level;
    EXPECT_FALSE(file.contains("plain"));
    // An exact match: the plain error comes without time or level, and the configured logger adds
    // nothing to stderr, as its own error goes to stdout.
    EXPECT_EQ(QString::fromStdString(err), "plain error " + text + "\n");
    EXPECT_NE(out.find("ERROR - error "), std::string::npos);
    logger_config::reset_for_tests();
}

TEST(Logging, RotatesBeforeReachingLimitAndKeepsFiveBackups)
{
    logger_config::reset_for_tests();
    auto log = logger_config::get_logger("rotation.test");
    const QString file = logger_config::current_log_file();
    const std::string chunk(1024 * 1024, 'x');
    // Each line slightly exceeds 1 MiB with its prefix. The total must force more than five
    // rotations, or the check for a missing ".6" would prove nothing; a larger kMaxLogBytes may
    // need more rounds.
    for (int i = 0; i < 80; ++i) log->info(chunk);
    EXPECT_LT(QFileInfo(file).size(), qint64(logger_config::kMaxLogBytes));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(QFileInfo::exists(file + "." + QString::number(i))) << i;
    EXPECT_FALSE(QFileInfo::exists(file + ".6"));
    for (int i = 1; i <= 5; ++i)
        EXPECT_LT(QFileInfo(file + "." + QString::number(i)).size(), qint64(logger_config::kMaxLogBytes));
    // Index 0 stands for the live file and 1 to 5 for its backups.
    for (int i = 0; i <= 5; ++i) QFile::remove(i ? file + "." + QString::number(i) : file);
    logger_config::reset_for_tests();
}

TEST(JsonFile, AsciiEscapingAndAtomicModes)
{
    json_file::Json j;
    // The three characters need different escapes: U+0101 and U+5F20 take one each, while U+1F600
    // lies beyond 16 bits and becomes the surrogate pair d83d, de00.
    j["name"] = "Zhāng 张 😀";
    j["n"] = 8888;
    j["x"] = 42.5;
    EXPECT_EQ(json_file::dump(j, 2, true),
              "{\n  \"name\": \"Zh\\u0101ng \\u5f20 \\ud83d\\ude00\",\n  \"n\": 8888,\n  \"x\": 42.5\n}");
    const QString path = test_support::test_workdir() + "/secret/f.json";
    ASSERT_TRUE(json_file::write_json(path, j, {2, true, 0600}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(json_file::read_json(path)->at("name"), "Zhāng 张 😀");
    // Hidden files are counted too, so a temporary file left over from the atomic write would show
    // up here.
    EXPECT_EQ(QDir(test_support::test_workdir() + "/secret").entryList(QDir::Files | QDir::Hidden).size(), 1);
    // A missing file is reported by an empty optional and not by an exception.
    EXPECT_FALSE(json_file::read_json(test_support::test_workdir() + "/missing.json").has_value());
}

}  // namespace
