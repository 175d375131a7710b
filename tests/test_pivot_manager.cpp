/*
 * Tests how pivot files are named, found, exported and cleaned up, and how they are tied to
 * wearers in the database. The naming and ownership tests work on strings alone. Those on the
 * PivotManagerDb fixture share one database and one pivots folder, which SetUp empties before each
 * test. They create wearers through the module, place small files with touch, and where needed
 * insert images or historique rows directly. The module is then asked which files belong to whom,
 * by wearer id, by file name or by recorded path.
 */
#include "utils/database.h"
#include "utils/pivot_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

// A fixed time makes the generated names predictable: it appears in them as 20240305_101207.
const QDateTime kWhen(QDate(2024, 3, 5), QTime(10, 12, 7));

class PivotManagerDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables must exist before they can be emptied. Rows that refer to others through
        // entry_id and wearer_id are deleted ahead of the wearers.
        database::init_db();
        auto db = database::connect_plain(database::DB_PATH());
        db.exec("DELETE FROM images; DELETE FROM historique; DELETE FROM wearers;");
        // The whole folder goes, not just its files. touch depends on get_pivots_folder() bringing
        // it back, because QFile does not create folders.
        QDir(pivot_manager::get_pivots_folder()).removeRecursively();
    }

    static int wearer_count()
    {
        auto db = database::connect_plain(database::DB_PATH());
        // COUNT(*) yields one row even for an empty table, so front() has something to return.
        return db.query("SELECT COUNT(*) FROM wearers").front().value(0).toInt();
    }

    static QString touch(const QString& name, const QDateTime& modified = QDateTime::currentDateTime())
    {
        const QString path = QDir(pivot_manager::get_pivots_folder()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"points\": []}");
        // Closing comes before the time is set; a later flush would write to the file and move its
        // modification time back to now.
        f.close();
        // The times are whole seconds, so two files need at least a second between them to have a
        // definite order.
        utimbuf times{modified.toSecsSinceEpoch(), modified.toSecsSinceEpoch()};
        utime(QFile::encodeName(path).constData(), &times);
        return path;
    }
};

}  // namespace

TEST(PivotFileName, CleansNamesAndKeepsTheFiveFields)
{
    struct Case {
        const char* name;
        qint64 id;
        const char* eye;
        const char* type;
        const char* expected;
    };
    // Blanks, hyphens, apostrophes, slashes and non-ASCII letters are dropped, not replaced:
    // "Éloïse Çağ" keeps "lose" and "a". A name with nothing left becomes Unknown. Underscores are
    // removed from the name, where they would add a field, but are kept in the type, which comes
    // last.
    const Case cases[] = {
        {"Dupont Marie", 42, "OD", "TMS4", "42_DupontMarie_OD_20240305_101207_TMS4.json"},
        {"Jean-Luc  O'Neil", 7, "OS", "TMS_Binary", "7_JeanLucONeil_OS_20240305_101207_TMS_Binary.json"},
        {"Éloïse Çağ", 3, "OD", "Medmont_MXF", "3_losea_OD_20240305_101207_Medmont_MXF.json"},
        {"王小明", 5, "OD", "MYAH", "5_Unknown_OD_20240305_101207_MYAH.json"},
        {"", 0, "OS", "Pentacam", "0_Unknown_OS_20240305_101207_Pentacam.json"},
        {"50%_off", 9, "OD", "Phoenix", "9_50off_OD_20240305_101207_Phoenix.json"},
        {"../../etc/passwd", 1, "../x", "a/b", "1_etcpasswd_x_20240305_101207_ab.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pivot_manager::generate_pivot_filename(c.id, QString::fromUtf8(c.name), c.eye, c.type, kWhen),
                  QString::fromUtf8(c.expected));
    }
}

TEST(PivotFileName, HyphenAndSpaceVariantsShareTheCleanName)
{
    EXPECT_EQ(pivot_manager::pivot_name_part("Anne-Marie"), pivot_manager::pivot_name_part("Anne Marie"));
    EXPECT_EQ(pivot_manager::pivot_name_part("AnneMarie"), "AnneMarie");
    EXPECT_EQ(pivot_manager::pivot_name_part(QString::fromUtf8("李 四")), "Unknown");
}

TEST(PivotFileName, UsesTheCurrentLocalTimeByDefault)
{
    const QString before = QDateTime::currentDateTime().toString("yyyyMMdd_HHmm");
    const QString name = pivot_manager::generate_pivot_filename(1, "A", "OD", "TMS4");
    EXPECT_TRUE(name.startsWith("1_A_OD_")) << name.toStdString();
    EXPECT_TRUE(name.endsWith("_TMS4.json"));
    EXPECT_EQ(name.size(), QString("1_A_OD_20240305_101207_TMS4.json").size());
    // The prefix "1_A_OD_" takes 7 characters, and the next 13 are the date, hour and minute. With
    // fixed-width digits, text order is time order, and >= allows for a minute that turns between
    // the two calls.
    EXPECT_TRUE(name.mid(7, 13) >= before) << name.toStdString();
}

TEST_F(PivotManagerDb, FindsOrCreatesWearersByExactName)
{
    // The list holds near duplicates on purpose: a change of case, a trailing blank, and "a_b"
    // beside "a%b", which a LIKE comparison would take for the same name.
    const char* names[] = {"Dupont Marie", "dupont marie", "Dupont Marie ", "50%_x", "O'Brien \"Bob\"",
                           "王小明", "Unknown", "a_b", "a%b"};
    QMap<QString, qint64> ids;
    for (const char* n : names) {
        const QString name = QString::fromUtf8(n);
        const auto id = pivot_manager::get_or_create_wearer_id(name);
        ASSERT_TRUE(id.has_value()) << n;
        EXPECT_FALSE(ids.values().contains(*id)) << "case, blanks and signs make distinct wearers: " << n;
        ids[name] = *id;
    }
    EXPECT_EQ(wearer_count(), int(std::size(names)));
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        // The second pass must return the ids of the first without adding rows, as the count after
        // the loop confirms.
        EXPECT_EQ(pivot_manager::get_or_create_wearer_id(it.key()), it.value()) << it.key().toStdString();
        // The history's lookup finds the same row.
        EXPECT_EQ(database::get_wearer_id(it.key()), it.value());
    }
    EXPECT_EQ(wearer_count(), int(std::size(names)));
}

TEST_F(PivotManagerDb, LookupFailureGivesNothing)
{
    {
        auto db = database::connect_plain(database::DB_PATH());
        // Renaming the table makes the query itself fail, which is different from a name that is
        // not found. The inner block closes this connection before the lookup runs.
        db.exec("ALTER TABLE wearers RENAME TO wearers_away");
    }
    EXPECT_FALSE(pivot_manager::get_or_create_wearer_id("Someone").has_value());
    auto db = database::connect_plain(database::DB_PATH());
    // The database outlives this test, so the table must get its name back for those that follow.
    db.exec("ALTER TABLE wearers_away RENAME TO wearers");
}

TEST_F(PivotManagerDb, LoadPivotDataReportsMissingAndBrokenFiles)
{
    EXPECT_FALSE(pivot_manager::load_pivot_data("/nonexistent/pivot.json").has_value());
    const QString bad = touch("bad.json");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{not json");
    f.close();
    EXPECT_FALSE(pivot_manager::load_pivot_data(bad).has_value());
    const auto good = pivot_manager::load_pivot_data(touch("good.json"));
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE((*good)["points"].is_array());
}

TEST_F(PivotManagerDb, ListAllPivotsNewestFirstWithNameParts)
{
    // Taken once, so that the two modification times differ by exactly 100 seconds and the
    // expected date can be computed from the same value.
    const QDateTime now = QDateTime::currentDateTime();
    touch("12_Anne_OD_20240101_101010_TMS4.json", now.addSecs(-100));
    touch("solo.json", now);
    touch("notes.txt", now);
    const auto list = pivot_manager::list_all_pivots();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].filename, "solo.json");
    // A name without underscores has one part, so the eye falls back to Unknown and the timestamp
    // to an empty text. The .txt file is not listed at all.
    EXPECT_EQ(list[0].patient_name, "solo");
    EXPECT_EQ(list[0].eye, "Unknown");
    EXPECT_EQ(list[0].timestamp, "");
    EXPECT_EQ(list[1].patient_name, "12");
    EXPECT_EQ(list[1].eye, "Anne");
    EXPECT_EQ(list[1].timestamp, "OD");
    // This is the length of the small JSON text that touch writes.
    EXPECT_EQ(list[1].file_size, 14);
    EXPECT_EQ(list[1].modified_date, now.addSecs(-100).toString("yyyy-MM-dd HH:mm:ss"));
}

TEST_F(PivotManagerDb, PatientPivotsMatchNamesLiterallyInLikePatterns)
{
    const qint64 ab = *pivot_manager::get_or_create_wearer_id("a_b");
    const qint64 other = *pivot_manager::get_or_create_wearer_id("Other");
    const QString own = touch(pivot_manager::generate_pivot_filename(ab, "a_b", "OD", "TMS4", kWhen));
    touch(pivot_manager::generate_pivot_filename(other, "Other", "OS", "TMS4", kWhen));
    // Recorded rows whose paths contain "axb" and "a_b": only the literal one is the wearer's.
    const QString near = touch("axb_OS_20240101_000000.json");
    const QString literal = touch("x_a_b_OS_20240102_000000.json");
    {
        auto db = database::connect_plain(database::DB_PATH());
        for (const QString& p : {near, literal})
            db.run("INSERT INTO images (entry_id, path, image_type) VALUES (NULL, ?, ?)",
                   {p, QString(pivot_manager::kPivotImageType)});
    }
    const auto pivots = pivot_manager::get_patient_pivots("a_b");
    QStringList paths;
    for (const auto& p : pivots) paths << p.pivot_path;
    // The second file has no images row and is found through its name in the folder; the first
    // comes back with the path as it was recorded.
    EXPECT_EQ(paths, QStringList({literal, QFileInfo(own).absoluteFilePath()}));
    EXPECT_EQ(pivots[0].eye, "OS");
    // The two names are built differently, one ending after the time and one going on with the
    // type, yet eye and timestamp must be found in both.
    EXPECT_EQ(pivots[0].timestamp, "20240102_000000");
    EXPECT_EQ(pivots[1].timestamp, "20240305_101207");
    EXPECT_EQ(pivots[1].eye, "OD");

    // Used as a raw LIKE pattern, "%" would match each recorded path. Escaped, it looks for a
    // literal percent sign and finds none.
    EXPECT_TRUE(pivot_manager::get_patient_pivots("%").empty());
    EXPECT_TRUE(pivot_manager::get_patient_pivots("Nobody").empty());
    EXPECT_EQ(pivot_manager::like_contains_pattern("5%_a\\"), "%5\\%\\_a\\\\%");
}

TEST_F(PivotManagerDb, ExportCopiesUnderCleanNames)
{
    const qint64 id = *pivot_manager::get_or_create_wearer_id("Anne Marie");
    touch(pivot_manager::generate_pivot_filename(id, "Anne Marie", "OS", "TMS4", kWhen));
    const QString dest = QDir::current().absoluteFilePath("export_here");
    const QStringList copies = pivot_manager::export_pivot_for_patient("Anne Marie", dest);
    ASSERT_EQ(copies.size(), 1);
    // The copy's name keeps the clean name, the eye and the time, but drops the wearer id and the
    // type.
    EXPECT_EQ(QFileInfo(copies[0]).fileName(), "AnneMarie_OS_20240305_101207.json");
    EXPECT_TRUE(QFileInfo::exists(copies[0]));
    EXPECT_TRUE(pivot_manager::export_pivot_for_patient("Nobody", dest).isEmpty());
}

TEST_F(PivotManagerDb, CleanOldPivotsKeepsRecentAndRecordedFiles)
{
    // 40 days is past the 30-day limit used below. Two files get this age, so that the images row
    // is the one thing that separates the file kept from the file removed.
    const QDateTime old = QDateTime::currentDateTime().addDays(-40);
    const QString stale = touch("1_A_OD_20200101_000000_TMS4.json", old);
    const QString recorded = touch("2_B_OD_20200101_000000_TMS4.json", old);
    const QString recent = touch("3_C_OD_20200101_000000_TMS4.json");
    {
        auto db = database::connect_plain(database::DB_PATH());
        db.run("INSERT INTO images (entry_id, path, image_type) VALUES (NULL, ?, ?)",
               {recorded, QString(pivot_manager::kPivotImageType)});
    }
    // The return value counts the files removed, here just the stale one.
    EXPECT_EQ(pivot_manager::clean_old_pivots(30), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(recorded));
    EXPECT_TRUE(QFileInfo::exists(recent));
}

TEST(PivotFileOwner, TheNameOrTheIdTiesAFileToItsWearer)
{
    struct Case {
        const char* what;
        const char* file;
        const char* wearer;
        std::optional<qint64> id;
        bool theirs;
    };
    // Two forms of name are told apart. In the module's own form the leading id decides when both
    // ids are known, and the clean name is used when the file has id 0 or the wearer's id is
    // unknown. In other forms the id plays no part: the wearer's parts, joined by underscores,
    // must be bounded by underscores or the ends of the name. Names in other scripts clean to
    // Unknown and share it, so Unknown counts by id alone.
    const Case cases[] = {
        {"this module's form: the known id decides", "7_AB12_OD_20240305_101207_TMS4.json", "AB 12", 7, true},
        {"another wearer of the same clean name", "8_AB12_OD_20240305_101207_TMS4.json", "AB 12", 7, false},
        {"without a known id, the clean name", "8_AB12_OD_20240305_101207_TMS4.json", "AB 12", std::nullopt, true},
        {"a failed lookup (id 0), the clean name", "0_AB12_OD_20240305_101207_TMS4.json", "AB 12", 7, true},
        {"the clean name is a whole field", "8_AB123_OD_20240305_101207_TMS4.json", "AB 12", std::nullopt, false},
        {"Unknown: the id decides", "5_Unknown_OS_20240305_101207_TMS4.json", "张三", 5, true},
        {"Unknown: another id", "5_Unknown_OS_20240305_101207_TMS4.json", "李四", 6, false},
        {"Unknown never matches by name", "5_Unknown_OS_20240305_101207_TMS4.json", "张三", std::nullopt, false},
        {"nor a wearer called Unknown", "0_Unknown_OD_20240305_101207_TMS4.json", "Unknown", std::nullopt, false},
        {"a reader's name holds the wearer's parts", "AB_12_Order3_OD_20240305_101207.json", "AB 12", 9, true},
        {"anywhere between underscores", "pivot_keratron_AB_12_OD_20240305_101207.json", "AB 12", std::nullopt,
         true},
        {"not as part of a longer name", "ABC_12_OD_20240305_101207.json", "AB 12", std::nullopt, false},
        {"nor after other letters", "XAB_12_OD.json", "AB 12", std::nullopt, false},
        {"nor the first part alone", "AB_OD_20240305_101207.json", "AB 12", std::nullopt, false},
        {"case counts", "ab_12_OD_20240305_101207.json", "AB 12", std::nullopt, false},
        {"a Chinese name as the reader kept it", "张三_Medmont_OD_20240305_101207.json", "张三", std::nullopt, true},
        {"an empty name names nothing", "_OD_1.json", "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pivot_manager::file_name_names_wearer(QString::fromUtf8(c.file), {QString::fromUtf8(c.wearer), c.id}),
                  c.theirs);
    }
}

TEST_F(PivotManagerDb, WearerLookupAndStoredPivotPathsNeverMakeRows)
{
    const qint64 id = *pivot_manager::get_or_create_wearer_id("Li Wei");
    EXPECT_EQ(pivot_manager::find_wearer_id("Li Wei"), id);
    // Case counts here too, and unlike get_or_create_wearer_id this lookup must not insert the
    // name it fails to find, as the count below shows.
    EXPECT_FALSE(pivot_manager::find_wearer_id("li wei").has_value());
    EXPECT_EQ(wearer_count(), 1);

    auto db = database::connect_plain(database::DB_PATH());
    db.run("INSERT INTO historique (nom, wearer_id, pivot_path_od, pivot_path_os) VALUES (?, ?, ?, ?)",
           {"Li Wei", id, "/p/a_OD.json", "/p/a_OS.json"});
    // A path of blanks counts as no path and must not turn up in the sets below.
    db.run("INSERT INTO historique (nom, wearer_id, pivot_path_od) VALUES (?, ?, ?)", {"Li Wei", id, "  "});
    // This row has the wearer's name but no wearer_id. It is reached by a search on the name alone
    // and is left out when the id is known.
    db.run("INSERT INTO historique (nom, pivot_path_od) VALUES (?, ?)", {"Li Wei", "/p/legacy.json"});
    db.run("INSERT INTO historique (nom, pivot_path_od) VALUES (?, ?)", {"Other", "/p/other.json"});

    using Paths = QSet<QString>;
    // With an id, rows are chosen by that id, which gives two paths; without one, the name also
    // brings in the row that has no id. Sets are compared because the order of the paths has no
    // meaning.
    EXPECT_EQ(pivot_manager::stored_pivot_paths({"Li Wei", id}), (Paths{"/p/a_OD.json", "/p/a_OS.json"}));
    EXPECT_EQ(pivot_manager::stored_pivot_paths({"Li Wei", std::nullopt}),
              (Paths{"/p/a_OD.json", "/p/a_OS.json", "/p/legacy.json"}));
    EXPECT_TRUE(pivot_manager::stored_pivot_paths({"Nobody", std::nullopt}).isEmpty());
}
