// The window's LAN adapter: settings, periodic pulls from a scripted server
// on loopback, and the merge of the pulled rows into the local tables.

#include "lan_test_server.h"
#include "ui/network/network_adapter.h"
#include "ui/network/network_integration.h"
#include "test_support.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/paths.h"
#include "utils/record_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using protocol::Json;
using test_support::ScriptedLanServer;
using test_support::wait_until;
using test_support::log_text;

namespace {

const QString kToken = QStringLiteral("s3cret-token");

void write_settings(const Json& settings)
{
    ASSERT_TRUE(json_file::write_json(paths::NETWORK_CONFIG(), settings, {2, false, 0600}));
}

Json settings_for(const ScriptedLanServer* server, bool auto_connect, int sync_interval = 60)
{
    Json j = Json::object();
    j["server_host"] = "127.0.0.1";
    j["server_port"] = server ? server->port() : 1;
    j["client_name"] = "Poste-accueil";
    j["network_token"] = kToken.toStdString();
    j["auto_connect"] = auto_connect;
    j["auto_sync"] = true;
    j["sync_interval"] = sync_interval;
    return j;
}

// Local tables with two entries, two wearers and one image of entry 1.
void reset_local_tables()
{
    database::init_db();
    sqlite_db::Connection db = database::connect_plain(database::get_db_path());
    db.exec("DELETE FROM historique; DELETE FROM wearers; DELETE FROM images; DELETE FROM network_row_map; "
            "DELETE FROM sqlite_sequence;");
    db.run("INSERT INTO historique (id, nom, p_od, statut, pivot_path_od, topograph_type_od) VALUES (?, ?, ?, ?, ?, ?)",
           {1, "Local", "7.80", "saved", "/pivots/local_OD.json", "TMS4"});
    db.run("INSERT INTO historique (id, nom, statut) VALUES (?, ?, ?)", {2, "Only local", "sent"});
    db.run("INSERT INTO wearers (id, reference) VALUES (?, ?)", {1, "Ana"});
    db.run("INSERT INTO wearers (id, reference) VALUES (?, ?)", {2, "Bob"});
    db.run("INSERT INTO images (entry_id, path, image_type) VALUES (?, ?, ?)", {1, "/img/a.png", "photo"});
}

// Rows of a local table as "id:column=value" texts for the given columns.
QStringList local_rows(const QString& table, const QStringList& columns)
{
    sqlite_db::Connection db = database::connect_plain(database::get_db_path());
    QStringList out;
    for (const sqlite_db::Row& row : db.query("SELECT * FROM " + table + " ORDER BY id")) {
        QStringList parts{row.value("id").toString()};
        for (const QString& c : columns)
            parts << c + "=" + (row.value(c).isNull() ? QStringLiteral("NULL") : row.value(c).toString());
        out << parts.join(" ");
    }
    return out;
}

const Json kServerHistory = Json::parse(R"([
    {"id": 7, "nom": "Nouveau", "p_od": "8.00", "created_by_client": "c-9", "created_at": "2026-01-02 10:00:00",
     "last_modified": "2026-01-02 10:00:00", "last_modified_by": "c-9", "sync_status": "synced"},
    {"id": 1, "nom": "Serveur", "statut": "sent", "created_at": "2026-01-01 09:00:00"},
    {"id": "8", "nom": "text id"},
    5,
    {"nom": "no id"},
    {"id": 9, "nom": {"nested": true}}
])");

const Json kServerWearers = Json::parse(R"([
    {"id": 3, "reference": "张伟", "created_at": "2026-01-02 10:00:00"},
    {"id": 1, "reference": "Ana Lopez"},
    {"id": 4, "reference": ""}
])");

}  // namespace

const Json kNone = Json::array();

// A pulled row lands on the local row it became at an earlier pull, or on a
// new one: never on an unrelated local record that happens to share its id.
TEST(TableMerge, ServerRowsNeverReplaceUnrelatedLocalRows)
{
    reset_local_tables();
    write_settings(settings_for(nullptr, false));
    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    const QStringList cols = {"nom", "statut", "pivot_path_od", "topograph_type_od", "wearer_id"};
    const QString local_1 =
        "1 nom=Local statut=saved pivot_path_od=/pivots/local_OD.json topograph_type_od=TMS4 wearer_id=NULL";
    const QString local_2 = "2 nom=Only local statut=sent pivot_path_od=NULL topograph_type_od=NULL wearer_id=NULL";

    // Server wearer 1 is another person than local wearer 1; server wearer 9
    // has the name of local wearer 1, so it is that wearer. The peer's id,
    // pivot paths, topographer types and wearer id are not taken; an entry's
    // wearer is the local wearer its server wearer became.
    ASSERT_TRUE(adapter.merge_network_data(Json::parse(R"([
        {"id": 1, "reference": "Ana Lopez", "created_at": "2026-01-01 09:00:00"},
        {"id": 3, "reference": "张伟"},
        {"id": 9, "reference": "Ana"}])"),
                                           Json::parse(R"([
        {"id": 1, "nom": "Serveur", "statut": "sent", "created_at": "2026-01-01 09:00:00",
         "pivot_path_od": "/etc/passwd", "topograph_type_od": "X", "wearer_id": 3, "created_by_client": "c-9"},
        {"id": 7, "nom": "Nouveau", "wearer_id": 42},
        {"id": 8, "nom": "Chez Ana", "wearer_id": 9}])")));
    EXPECT_EQ(local_rows("wearers", {"reference"}),
              QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Ana Lopez",
                           QString::fromUtf8("4 reference=张伟")}));
    EXPECT_EQ(local_rows("historique", cols),
              QStringList({local_1, local_2,
                           "3 nom=Serveur statut=sent pivot_path_od=NULL topograph_type_od=NULL wearer_id=4",
                           "4 nom=Nouveau statut=saved pivot_path_od=NULL topograph_type_od=NULL wearer_id=NULL",
                           "5 nom=Chez Ana statut=saved pivot_path_od=NULL topograph_type_od=NULL wearer_id=1"}));

    // The next pull updates the rows it brought before, and only those; the
    // entries alone keep the wearer they have.
    sqlite_db::Connection db = database::connect_plain(database::get_db_path());
    db.run("UPDATE historique SET pivot_path_od = '/pivots/mine.json' WHERE id = 3");
    ASSERT_TRUE(adapter.merge_network_data(kNone, Json::parse(R"([
        {"id": 1, "nom": "Serveur bis", "statut": "sent", "created_at": "2026-01-01 09:00:00", "wearer_id": 3,
         "last_modified": "2026-01-03 08:00:00"},
        {"id": 7, "nom": "Nouveau", "statut": "pending", "last_modified": "2026-01-03 08:00:00"}])")));
    EXPECT_EQ(local_rows("historique", cols).mid(2, 2),
              QStringList({"3 nom=Serveur bis statut=sent pivot_path_od=/pivots/mine.json topograph_type_od=NULL wearer_id=4",
                           "4 nom=Nouveau statut=pending pivot_path_od=NULL topograph_type_od=NULL wearer_id=NULL"}));

    // A new server database numbers from 1 again: its row 1 is another row.
    ASSERT_TRUE(adapter.merge_network_data(kNone, Json::parse(R"([
        {"id": 1, "nom": "Autre serveur", "created_at": "2026-05-05 10:00:00"}])")));
    EXPECT_EQ(local_rows("historique", {"nom"}).mid(5), QStringList({"6 nom=Autre serveur"}));
    // A pulled entry deleted here stays deleted while the server's row stays
    // as it was; once the server changes it, its version comes back, under an
    // id of its own.
    db.run("DELETE FROM historique WHERE id = 6");
    ASSERT_TRUE(adapter.merge_network_data(kNone, Json::parse(R"([
        {"id": 1, "nom": "Autre serveur", "created_at": "2026-05-05 10:00:00"}])")));
    EXPECT_EQ(local_rows("historique", {"nom"}).last(), "5 nom=Chez Ana");
    ASSERT_TRUE(adapter.merge_network_data(kNone, Json::parse(R"([
        {"id": 1, "nom": "Autre serveur", "created_at": "2026-05-05 10:00:00", "last_modified": "2026-05-06 10:00:00"}])")));
    EXPECT_EQ(local_rows("historique", {"nom"}).last(), "7 nom=Autre serveur");
    // The entry's image stayed with it.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM images WHERE entry_id = 1")[0].value(0).toInt(), 1);
}

TEST(TableMerge, AFailedWriteLeavesTheLocalTableAsItWas)
{
    reset_local_tables();
    write_settings(settings_for(nullptr, false));
    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    const QStringList before_h = local_rows("historique", {"nom"});
    const QStringList before_w = local_rows("wearers", {"reference"});
    {
        sqlite_db::Connection db = database::connect_plain(database::get_db_path());
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON historique WHEN NEW.nom = 'boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // The wearers of the same pull are not kept either.
    EXPECT_FALSE(adapter.merge_network_data(Json::parse(R"([{"id": 5, "reference": "Eve"}])"),
                                            Json::parse(R"([{"id": 5, "nom": "ok"}, {"id": 6, "nom": "boom"}])")));
    EXPECT_EQ(local_rows("historique", {"nom"}), before_h);
    EXPECT_EQ(local_rows("wearers", {"reference"}), before_w);
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Erreur sauvegarde données locales historique: ")));
    {
        sqlite_db::Connection db = database::connect_plain(database::get_db_path());
        db.exec("DROP TRIGGER refuse");
        EXPECT_EQ(db.query("SELECT COUNT(*) FROM network_row_map")[0].value(0).toInt(), 0);
    }

    // A pulled wearer renamed on the server to a name a local wearer has is
    // left as it was; the other rows still go in.
    ASSERT_TRUE(adapter.merge_network_data(Json::parse(R"([{"id": 5, "reference": "Eve"}])"), kNone));
    ASSERT_TRUE(adapter.merge_network_data(
        Json::parse(R"([{"id": 5, "reference": "Bob", "last_modified": "2026-02-01 10:00:00"},
                        {"id": 6, "reference": "Zoé"}])"),
        kNone));
    EXPECT_EQ(local_rows("wearers", {"reference"}),
              before_w + QStringList({"3 reference=Eve", QString::fromUtf8("4 reference=Zoé")}));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Porteur 5 du serveur ignoré: nom déjà pris localement")));
}

namespace {

// The window's adapter connected to a scripted server whose tables the test
// changes between pulls.
class PullingClient {
public:
    PullingClient()
    {
        server.set_table("historique", Json::array());
        server.set_table("wearers", Json::array());
        write_settings(settings_for(&server, false));
        adapter = std::make_unique<NetworkCalculatorAdapter>(&window);
        // A connection pulls at once.
        connected = adapter->connect_to_network() && wait_until([&] { return server.count("get_data") == 2; });
    }

    // One pull as the timer makes it, once both replies are in; `merged`
    // false when its rows are not expected to be taken.
    bool pull(const Json& wearers, const Json& entries, bool merged = true)
    {
        server.set_table("wearers", wearers);
        server.set_table("historique", entries);
        const int asked = server.count("get_data");
        QSignalSpy synced(adapter.get(), &NetworkCalculatorAdapter::data_synced);
        adapter->auto_sync_data();
        if (!wait_until([&] { return server.count("get_data") == asked + 2; })) return false;
        // The entries' reply ends the pull; an empty one reports nothing, so
        // a ping's reply (answered after it) marks the end instead.
        const int pings = server.count("ping");
        adapter->network_client->_send_ping();
        return wait_until([&] { return server.count("ping") == pings + 1; }) &&
               wait_until([&] { return !merged || entries.empty() || !synced.isEmpty(); }) && (QTest::qWait(50), true);
    }

    ScriptedLanServer server;
    QWidget window;
    std::unique_ptr<NetworkCalculatorAdapter> adapter;
    bool connected = false;
};

// A server row as the server stamps it: last_modified is created_at until
// the row changes.
Json wearer(int id, const char* reference, const char* created_at, const char* last_modified = nullptr)
{
    Json j = Json::object();
    j["id"] = id;
    j["reference"] = reference;
    j["created_at"] = created_at;
    j["last_modified"] = last_modified ? last_modified : created_at;
    return j;
}

Json entry(int id, const char* nom, int wearer_id, const char* created_at, const char* last_modified = nullptr)
{
    Json j = Json::object();
    j["id"] = id;
    j["nom"] = nom;
    j["wearer_id"] = wearer_id;
    j["created_at"] = created_at;
    j["last_modified"] = last_modified ? last_modified : created_at;
    return j;
}

int occurrences(const QString& text) { return log_text().count(text); }

}  // namespace

// A local wearer linked by its name to a server wearer keeps its name
// whatever the server does; wearers that came from the server follow it.
TEST(TableMerge, ServerRenamesChangeOnlyWearersThatCameFromTheServer)
{
    reset_local_tables();
    {
        sqlite_db::Connection db = database::connect_plain(database::get_db_path());
        db.run("UPDATE historique SET wearer_id = 1 WHERE id = 1");
    }
    PullingClient client;
    ASSERT_TRUE(client.connected);
    const char* c9 = "2026-01-01 09:00:00";
    const char* c11 = "2026-01-02 09:00:00";
    const Json entries = Json::array({entry(1, "Chez Ana", 9, c9), entry(2, "Chez Zed", 11, c11)});
    const QStringList wearer_of_entries = {"1 nom=Local wearer_id=1", "2 nom=Only local wearer_id=NULL",
                                           "3 nom=Chez Ana wearer_id=1", "4 nom=Chez Zed wearer_id=3"};

    ASSERT_TRUE(client.pull(Json::array({wearer(9, "Ana", c9), wearer(11, "Zed", c11)}), entries));
    EXPECT_EQ(local_rows("wearers", {"reference"}), QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Zed"}));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}), wearer_of_entries);

    // The server renames both: its Ana is not renamed here, and that is
    // logged once however many pulls follow.
    const QString kept = QString::fromUtf8("Porteur 9 du serveur: nom différent du porteur local 1");
    const int before = occurrences(kept);
    const char* renamed = "2026-01-05 09:00:00";
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(client.pull(Json::array({wearer(9, "Ana Maria", c9, renamed), wearer(11, "Zoe", c11, renamed)}),
                                entries));
    EXPECT_EQ(local_rows("wearers", {"reference"}), QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Zoe"}));
    EXPECT_EQ(occurrences(kept), before + 1);

    // A server rename onto the name it freed does not give a second wearer
    // that name, nor move anybody's entries.
    ASSERT_TRUE(client.pull(
        Json::array({wearer(9, "Ana Maria", c9, renamed), wearer(11, "Ana", c11, "2026-01-06 09:00:00")}), entries));
    EXPECT_EQ(local_rows("wearers", {"reference"}), QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Zoe"}));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}), wearer_of_entries);

    // A new server wearer with the name of a local wearer that already
    // stands for another server wearer is not mixed with it.
    const char* c12 = "2026-01-03 09:00:00";
    ASSERT_TRUE(client.pull(Json::array({wearer(9, "Ana Maria", c9, renamed), wearer(11, "Zoe", c11, renamed),
                                         wearer(12, "Ana", c12)}),
                            Json::array({entry(1, "Chez Ana", 9, c9), entry(2, "Chez Zed", 11, c11),
                                         entry(3, "Autre Ana", 12, c12)})));
    EXPECT_EQ(local_rows("wearers", {"reference"}), QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Zoe"}));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}), wearer_of_entries + QStringList{"5 nom=Autre Ana wearer_id=NULL"});
}

// A pull whose wearers cannot be read brings no entry in without its
// wearer: the entries wait for the next pull, which links them. Through the
// client, with a server whose wearers' reply fails once.
TEST(TableMerge, EntriesWaitForWearersThatCouldNotBeRead)
{
    struct Case {
        const char* name;
        Json reply;
    };
    const Case cases[] = {
        {"error reply", protocol::failure_reply(QStringLiteral("disque plein"))},
        {"data not a list", Json::parse(R"({"status":"success","table":"wearers","data":{"id":5}})")},
    };
    const char* c5 = "2026-02-01 09:00:00";
    const Json wearers = Json::array({wearer(5, "Nouvelle", c5)});
    const Json entries = Json::array({entry(8, "Visite Nouvelle", 5, "2026-02-01 10:00:00")});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset_local_tables();
        PullingClient client;
        ASSERT_TRUE(client.connected);
        const QStringList before = local_rows("historique", {"nom", "wearer_id"});
        ASSERT_TRUE(client.pull(kNone, kNone));   // every earlier request answered
        client.server.set_raw_answer("get_data", protocol::NetworkMessage::pack(k.reply));
        ASSERT_TRUE(client.pull(wearers, entries, false));
        QTest::qWait(100);
        EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}), before);
        EXPECT_TRUE(log_text().contains(QString::fromUtf8("Entrées du serveur non fusionnées")));
        ASSERT_TRUE(client.pull(wearers, entries));
        EXPECT_EQ(local_rows("wearers", {"reference"}),
                  QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Nouvelle"}));
        EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}), before + QStringList{"3 nom=Visite Nouvelle wearer_id=3"});
    }
}

// An entry a pull brought in before its wearer (as the previous version
// did when the wearers' reply failed) takes that wearer at the first pull
// that brings it, without touching what was edited here.
TEST(TableMerge, AnEntryWithoutItsWearerIsLinkedWhenTheWearerArrives)
{
    reset_local_tables();
    write_settings(settings_for(nullptr, false));
    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    const char* c5 = "2026-02-01 09:00:00";
    const Json entries = Json::array({entry(8, "Visite Nouvelle", 5, "2026-02-01 10:00:00")});
    ASSERT_TRUE(adapter.merge_network_data(kNone, entries));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}).at(2), "3 nom=Visite Nouvelle wearer_id=NULL");
    {
        sqlite_db::Connection db = database::connect_plain(database::get_db_path());
        db.run("UPDATE historique SET user_comment = 'vu ici' WHERE id = 3");
    }
    ASSERT_TRUE(adapter.merge_network_data(Json::array({wearer(5, "Nouvelle", c5)}), entries));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id", "user_comment"}).at(2),
              "3 nom=Visite Nouvelle wearer_id=3 user_comment=vu ici");
    // Linked once: later pulls leave it as it is.
    ASSERT_TRUE(adapter.merge_network_data(Json::array({wearer(5, "Nouvelle", c5)}), entries));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id", "user_comment"}).at(2),
              "3 nom=Visite Nouvelle wearer_id=3 user_comment=vu ici");
}

// A recreated server database numbers its rows from 1 again: its entries go
// to its own wearers at the first pull, and the earlier ones stay as they were.
TEST(TableMerge, ARecreatedServerDatabaseIsMergedRightAtTheFirstPull)
{
    reset_local_tables();
    PullingClient client;
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.pull(Json::array({wearer(3, "Carla", "2026-01-01 09:00:00")}),
                            Json::array({entry(1, "Visite Carla", 3, "2026-01-01 10:00:00")})));
    ASSERT_TRUE(client.pull(Json::array({wearer(3, "Dora", "2026-03-01 09:00:00"), wearer(4, "Carla", "2026-03-01 09:30:00")}),
                            Json::array({entry(1, "Visite Dora", 3, "2026-03-01 10:00:00"),
                                         entry(2, "Visite Carla bis", 4, "2026-03-01 11:00:00")})));
    EXPECT_EQ(local_rows("wearers", {"reference"}),
              QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Carla", "4 reference=Dora"}));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}).mid(2),
              QStringList({"3 nom=Visite Carla wearer_id=3", "4 nom=Visite Dora wearer_id=4",
                           "5 nom=Visite Carla bis wearer_id=3"}));
}

// What the practitioner did to pulled rows (an edited comment, a renamed
// wearer, deleted entries and wearers) stays while the server's rows stay
// as they were; a row the server changes afterwards takes the server's
// version, and the log says which local edit gave way.
TEST(TableMerge, LocalEditsAndDeletionsOfPulledRowsStayUntilTheServerChangesThem)
{
    reset_local_tables();
    PullingClient client;
    ASSERT_TRUE(client.connected);
    const char* before = "2026-01-01 09:00:00";
    const char* later = "2026-01-09 09:00:00";
    auto commented = [](Json row, const char* comment) {
        row["user_comment"] = comment;
        return row;
    };
    const Json wearers = Json::array({wearer(3, "Carla", before), wearer(4, "Dora", before)});
    const Json entries = Json::array({commented(entry(1, "Visite 1", 3, before), "du serveur"),
                                      entry(2, "Visite 2", 3, before), entry(3, "Visite Dora", 4, before)});
    ASSERT_TRUE(client.pull(wearers, entries));
    const QStringList cols = {"nom", "user_comment", "wearer_id"};
    ASSERT_EQ(local_rows("historique", cols).mid(2),
              QStringList({"3 nom=Visite 1 user_comment=du serveur wearer_id=3",
                           "4 nom=Visite 2 user_comment=NULL wearer_id=3",
                           "5 nom=Visite Dora user_comment=NULL wearer_id=4"}));

    record_store::RecordStore store;
    store.update_comment(3, "note du praticien");
    store.delete_entry(4);
    EXPECT_EQ(store.delete_wearer(4), 1);
    {
        sqlite_db::Connection db = database::connect_plain(database::get_db_path());
        db.run("UPDATE wearers SET reference = 'Carla M' WHERE id = 3");
    }
    const QStringList kept_wearers = {"1 reference=Ana", "2 reference=Bob", "3 reference=Carla M"};
    const QStringList kept_entries = {"1 nom=Local user_comment=NULL wearer_id=NULL",
                                      "2 nom=Only local user_comment=NULL wearer_id=NULL",
                                      "3 nom=Visite 1 user_comment=note du praticien wearer_id=3"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.pull(wearers, entries));
        EXPECT_EQ(local_rows("wearers", {"reference"}), kept_wearers);
        EXPECT_EQ(local_rows("historique", cols), kept_entries);
    }

    // The server changes Carla, her first entry and the deleted second one;
    // Dora and her entry stay as they were on the server, so stay deleted.
    ASSERT_TRUE(client.pull(Json::array({wearer(3, "Carla B", before, later), wearer(4, "Dora", before)}),
                            Json::array({commented(entry(1, "Visite 1", 3, before, later), "corrigé"),
                                         entry(2, "Visite 2 bis", 3, before, later),
                                         entry(3, "Visite Dora", 4, before)})));
    EXPECT_EQ(local_rows("wearers", {"reference"}),
              QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Carla B"}));
    EXPECT_EQ(local_rows("historique", cols),
              QStringList({kept_entries[0], kept_entries[1],
                           QString::fromUtf8("3 nom=Visite 1 user_comment=corrigé wearer_id=3"),
                           "6 nom=Visite 2 bis user_comment=NULL wearer_id=3"}));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8(
        "Entrée locale 3: modification locale (user_comment) remplacée par la version du serveur (entrée 1 du serveur)")));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8(
        "Porteur local 3: le nom modifié localement (Carla M) est remplacé par celui du serveur (Carla B)")));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Entrée 2 du serveur supprimée localement puis modifiée sur le serveur")));

    // A server change of a deleted wearer brings it back too.
    ASSERT_TRUE(client.pull(Json::array({wearer(4, "Dora", before, later)}), Json::array()));
    EXPECT_EQ(local_rows("wearers", {"reference"}).last(), "5 reference=Dora");
}

// Files from before the map said how a wearer got linked: every wearer link
// in them reads as adopted by name, so no later pull renames those wearers.
TEST(TableMerge, AnOlderMapReadsItsWearerLinksAsAdopted)
{
    reset_local_tables();
    {
        sqlite_db::Connection db = database::connect_plain(database::get_db_path());
        db.exec("DROP TABLE network_row_map");
        db.exec("CREATE TABLE network_row_map (table_name TEXT NOT NULL, server_id INTEGER NOT NULL, "
                "server_created_at TEXT, local_id INTEGER NOT NULL, PRIMARY KEY (table_name, server_id))");
        db.run("INSERT INTO wearers (id, reference) VALUES (3, 'Carla')");
        db.run("INSERT INTO network_row_map VALUES ('wearers', 9, 'c9', 1), ('wearers', 10, 'c10', 3), "
               "('historique', 5, 'e5', 2), ('historique', 6, 'e6', 99)");
    }
    database::init_db();
    auto links = [] {
        QStringList out;
        sqlite_db::Connection db = database::connect_plain(database::get_db_path());
        for (const auto& r : db.query("SELECT table_name, server_id, local_id, adopted FROM network_row_map "
                                      "ORDER BY table_name, server_id"))
            out << QStringList({r.value(0).toString(), r.value(1).toString(), r.value(2).toString(),
                                r.value(3).toString()}).join(" ");
        return out;
    };
    const QStringList migrated = {"historique 5 2 0", "historique 6 99 0", "wearers 9 1 1", "wearers 10 3 1"};
    EXPECT_EQ(links(), migrated);

    write_settings(settings_for(nullptr, false));
    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    ASSERT_TRUE(adapter.merge_network_data(
        Json::parse(R"([{"id": 9, "reference": "Ana Maria", "created_at": "c9"},
                        {"id": 10, "reference": "Carla B", "created_at": "c10"},
                        {"id": 11, "reference": "Eve", "created_at": "c11"}])"),
        Json::parse(R"([{"id": 5, "nom": "Pulled", "created_at": "e5", "wearer_id": 10, "last_modified": "m1"},
                        {"id": 6, "nom": "Deleted here", "created_at": "e6", "last_modified": "m1"}])")));
    EXPECT_EQ(local_rows("wearers", {"reference"}),
              QStringList({"1 reference=Ana", "2 reference=Bob", "3 reference=Carla", "4 reference=Eve"}));
    // Those links say nothing of the version the local rows hold: the first
    // pull takes the server's as theirs, and neither overwrites a row that
    // may hold a local edit nor brings back one deleted here.
    const QStringList entries_before = {"1 nom=Local wearer_id=NULL", "2 nom=Only local wearer_id=NULL"};
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}), entries_before);
    ASSERT_TRUE(adapter.merge_network_data(
        kNone, Json::parse(R"([{"id": 5, "nom": "Pulled", "created_at": "e5", "wearer_id": 10, "last_modified": "m1"},
                               {"id": 6, "nom": "Deleted here", "created_at": "e6", "last_modified": "m1"}])")));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}), entries_before);
    // A later change on the server is taken as usual.
    ASSERT_TRUE(adapter.merge_network_data(
        Json::parse(R"([{"id": 10, "reference": "Carla B", "created_at": "c10"}])"),
        Json::parse(R"([{"id": 5, "nom": "Pulled", "created_at": "e5", "wearer_id": 10, "last_modified": "m2"}])")));
    EXPECT_EQ(local_rows("historique", {"nom", "wearer_id"}).at(1), "2 nom=Pulled wearer_id=3");
    // Links made from now on keep how they were made, also through another start.
    database::init_db();
    EXPECT_EQ(links(), migrated + QStringList{"wearers 11 4 0"});
}

TEST(TableMerge, MalformedServerRowsAreLeftOut)
{
    const NetworkRows history = NetworkCalculatorAdapter::rows_from_reply("historique", kServerHistory);
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].value("id").toLongLong(), 7);
    EXPECT_EQ(history[1].value("nom").toString(), "Serveur");
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Ligne 2 de historique ignorée: no whole-number id")));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Ligne 3 de historique ignorée: not an object")));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Ligne 5 de historique ignorée: a value is not text")));

    const NetworkRows wearers = NetworkCalculatorAdapter::rows_from_reply("wearers", kServerWearers);
    ASSERT_EQ(wearers.size(), 2);   // the one without a name is left out
    EXPECT_TRUE(NetworkCalculatorAdapter::rows_from_reply("historique", Json::object()).isEmpty());
}

TEST(NetworkAdapter, ConnectsAtStartPullsBothTablesAndMergesThem)
{
    reset_local_tables();
    ScriptedLanServer server;
    server.set_table("historique", kServerHistory);
    server.set_table("wearers", kServerWearers);
    write_settings(settings_for(&server, true));

    QWidget window;
    testing::internal::CaptureStdout();
    NetworkCalculatorAdapter* adapter = network_integration::integrate_network_system(&window);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(network_integration::adapter_of(&window), adapter);
    QSignalSpy synced(adapter, &NetworkCalculatorAdapter::data_synced);
    ASSERT_TRUE(adapter->network_client->connected());
    ASSERT_TRUE(wait_until([&] { return synced.count() == 2; }));

    // The pulled rows come in beside the local ones, under local ids of their own.
    EXPECT_EQ(local_rows("historique", {"nom", "p_od", "statut", "pivot_path_od", "topograph_type_od"}),
              QStringList({"1 nom=Local p_od=7.80 statut=saved pivot_path_od=/pivots/local_OD.json topograph_type_od=TMS4",
                           "2 nom=Only local p_od=NULL statut=sent pivot_path_od=NULL topograph_type_od=NULL",
                           "3 nom=Nouveau p_od=8.00 statut=saved pivot_path_od=NULL topograph_type_od=NULL",
                           "4 nom=Serveur p_od=NULL statut=sent pivot_path_od=NULL topograph_type_od=NULL"}));
    EXPECT_EQ(local_rows("wearers", {"reference"}),
              QStringList({"1 reference=Ana", "2 reference=Bob", QString::fromUtf8("3 reference=张伟"),
                           "4 reference=Ana Lopez"}));
    EXPECT_FALSE(database::historique_columns().contains("created_at"));

    EXPECT_EQ(synced.at(0).at(0).toString(), "wearers");
    EXPECT_EQ(synced.at(1).at(0).toString(), "historique");
    EXPECT_EQ(synced.at(1).at(1).value<Json>(), kServerHistory);
    EXPECT_TRUE(log_text().contains("Synchronisé 6 enregistrements de historique"));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Système réseau intégré avec succès")));

    // The first status came before the window listened; later ones are printed.
    adapter->disconnect_from_network();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_FALSE(out.contains(QString::fromUtf8("🟢 Réseau")));
    EXPECT_TRUE(out.contains(QString::fromUtf8("🔴 Réseau: Déconnecté")));

    const auto got = server.received();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0]["client_name"], "Poste-accueil");
    EXPECT_EQ(got[1]["table"], "wearers");
    EXPECT_EQ(got[2]["table"], "historique");
}

TEST(NetworkAdapter, RepliesThatChangeNothingOrFail)
{
    reset_local_tables();
    write_settings(settings_for(nullptr, false));
    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    QSignalSpy synced(&adapter, &NetworkCalculatorAdapter::data_synced);
    QSignalSpy errors(&adapter, &NetworkCalculatorAdapter::sync_error);
    const QStringList before_h = local_rows("historique", {"nom", "pivot_path_od"});
    const QStringList before_w = local_rows("wearers", {"reference"});

    struct Case {
        const char* name;
        const char* reply;
        int synced;
        int errors;
    };
    const Case cases[] = {
        {"empty server table", R"({"status":"success","table":"historique","data":[]})", 0, 0},
        {"pong", R"({"status":"success","message":"Pong"})", 0, 0},
        {"error status", R"({"status":"error","message":"x","table":"historique","data":[{"id":1}]})", 0, 0},
        {"other table", R"({"status":"success","table":"status","data":[{"id":1,"nom":"x"}]})", 1, 0},
        {"all rows malformed", R"({"status":"success","table":"historique","data":[{"nom":"no id"}]})", 1, 0},
        {"data not a list", R"({"status":"success","table":"historique","data":{"id":1}})", 0, 1},
    };
    for (const Case& c : cases) {
        synced.clear();
        errors.clear();
        adapter.on_network_data_received(Json::parse(c.reply));
        EXPECT_EQ(synced.count(), c.synced) << c.name;
        EXPECT_EQ(errors.count(), c.errors) << c.name;
        EXPECT_EQ(local_rows("historique", {"nom", "pivot_path_od"}), before_h) << c.name;
        EXPECT_EQ(local_rows("wearers", {"reference"}), before_w) << c.name;
    }
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Erreur traitement données réseau: ")));

    // A local file that cannot be read: nothing merged, nothing written.
    const QString broken = test_support::test_workdir() + "/broken.sqlite";
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString real = adapter.db_adapter->local_db_path;
    adapter.db_adapter->local_db_path = broken;
    adapter.merge_network_data(kNone, Json::parse(R"([{"id": 1, "nom": "z"}])"));
    EXPECT_TRUE(log_text().contains(QString::fromUtf8("Erreur récupération données locales historique: ")));
    adapter.db_adapter->local_db_path = real;
    EXPECT_EQ(local_rows("historique", {"nom", "pivot_path_od"}), before_h);
}

TEST(NetworkAdapter, SettingsNamesStatusAndTimer)
{
    // No client name in the file: the client's default gets the prefix again.
    Json settings = settings_for(nullptr, false, 45);
    settings.erase("client_name");
    write_settings(settings);
    QWidget window;
    NetworkCalculatorAdapter* adapter = network_integration::integrate_network_system(&window);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->network_client->client_name, "Client-" + NetworkClient::default_client_name());
    EXPECT_EQ(adapter->network_client->network_token(), std::optional<QString>(kToken));
    EXPECT_TRUE(adapter->sync_timer->isActive());
    EXPECT_EQ(adapter->sync_timer->interval(), 45000);

    const QVariantMap status = network_integration::get_network_status(&window);
    EXPECT_EQ(status.value("connected"), false);
    EXPECT_EQ(status.value("server_host"), "127.0.0.1");
    EXPECT_EQ(status.value("server_port"), 1);
    EXPECT_EQ(status.value("client_name"), "Client");
    EXPECT_EQ(status.value("auto_connect"), false);
    EXPECT_EQ(status.value("auto_sync"), true);
    EXPECT_EQ(status.value("sync_interval"), 45);
    QWidget bare;
    EXPECT_EQ(network_integration::get_network_status(&bare), (QVariantMap{{"connected", false}}));
    EXPECT_FALSE(network_integration::save_to_network(&bare, "historique", Json::object()));
    EXPECT_FALSE(network_integration::save_to_network(&window, "historique", Json::object()));   // not connected

    // The dialog rewrote the file: new address, interval and switches.
    Json changed = settings_for(nullptr, true, 120);
    changed["server_host"] = "10.9.8.7";
    changed["server_port"] = 9000;
    write_settings(changed);
    adapter->reload_network_config();
    EXPECT_EQ(adapter->network_client->server_host, "10.9.8.7");
    EXPECT_EQ(adapter->network_client->server_port, 9000);
    EXPECT_EQ(adapter->network_client->client_name, "Poste-accueil");
    EXPECT_EQ(adapter->sync_timer->interval(), 120000);
    EXPECT_FALSE(adapter->network_client->connected());
    changed["auto_sync"] = false;
    changed["sync_interval"] = 0;
    write_settings(changed);
    adapter->reload_network_config();
    EXPECT_FALSE(adapter->sync_timer->isActive());
    EXPECT_EQ(adapter->sync_interval, 60);   // zero would pull without pause

    // The LAN dialog and status strip come from their own modules.
    int dialog_runs = 0;
    NetworkCalculatorAdapter::set_config_dialog_runner([&](QWidget* parent, NetworkClient* client) {
        EXPECT_EQ(parent, &window);
        EXPECT_EQ(client, adapter->network_client);   // one connection for the window and the dialog
        changed["sync_interval"] = 30;
        changed["auto_sync"] = true;
        write_settings(changed);
        ++dialog_runs;
    });
    adapter->show_network_config();
    EXPECT_EQ(dialog_runs, 1);
    EXPECT_TRUE(adapter->sync_timer->isActive());
    EXPECT_EQ(adapter->sync_timer->interval(), 30000);
    NetworkCalculatorAdapter::set_config_dialog_runner({});

    int built = 0;
    NetworkCalculatorAdapter::set_status_widget_factory([&](QWidget* parent, NetworkCalculatorAdapter* owner) {
        EXPECT_EQ(owner, adapter);
        ++built;
        return new QWidget(parent);
    });
    QWidget* strip = adapter->create_status_widget(&window);
    EXPECT_EQ(adapter->create_status_widget(&window), strip);
    EXPECT_EQ(built, 1);
    NetworkCalculatorAdapter::set_status_widget_factory({});
}

TEST(NetworkAdapter, TimerPullsWhileConnectedAndSavesGoOut)
{
    reset_local_tables();
    ScriptedLanServer server;
    server.set_table("historique", Json::array());
    server.set_table("wearers", Json::array());
    write_settings(settings_for(&server, false, 1));
    QWidget window;
    NetworkCalculatorAdapter* adapter = network_integration::integrate_network_system(&window);
    ASSERT_NE(adapter, nullptr);
    QTest::qWait(1200);
    EXPECT_EQ(server.count("get_data"), 0);   // not connected: the ticks do nothing

    ASSERT_TRUE(adapter->connect_to_network());
    EXPECT_TRUE(adapter->connect_to_network());   // already connected
    EXPECT_EQ(server.connections(), 1);
    ASSERT_TRUE(wait_until([&] { return server.count("get_data") >= 6; }, 4000));   // once at once, then per tick

    Json entry = Json::object();
    entry["nom"] = "Zoé";
    EXPECT_TRUE(network_integration::save_to_network(&window, "historique", entry));
    ASSERT_TRUE(wait_until([&] { return server.count("save_data") == 1; }));
    for (const Json& m : server.received())
        if (m["type"] == "save_data") {
            EXPECT_EQ(m["data"]["nom"], "Zoé");
            EXPECT_TRUE(m["data"]["sync_timestamp"].is_string());
        }

    // Rows of an empty server table leave the local ones alone.
    EXPECT_EQ(local_rows("wearers", {"reference"}), QStringList({"1 reference=Ana", "2 reference=Bob"}));
}

// The installation that runs the LAN server never knocks at its own door as
// a client, whatever the client settings say.
TEST(NetworkAdapter, AServerInstallationNeverConnectsAsAClient)
{
    ScriptedLanServer server;
    server.set_table("historique", Json::array());
    server.set_table("wearers", Json::array());
    write_settings(settings_for(&server, true, 1));
    Json installation = Json::object();
    installation["mode"] = "server";
    installation["server_host"] = "0.0.0.0";
    installation["server_port"] = 8888;
    ASSERT_TRUE(json_file::write_json(paths::INSTALLATION_CONFIG(), installation, {2, true, 0644}));

    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    EXPECT_FALSE(adapter.network_client->connected());
    EXPECT_FALSE(adapter.sync_timer->isActive());
    EXPECT_FALSE(adapter.connect_to_network());
    // Its LAN dialog gets no client of the window's to connect either.
    NetworkClient* lent = adapter.network_client;
    NetworkCalculatorAdapter::set_config_dialog_runner([&](QWidget*, NetworkClient* client) { lent = client; });
    adapter.show_network_config();
    NetworkCalculatorAdapter::set_config_dialog_runner({});
    EXPECT_EQ(lent, nullptr);
    adapter.reload_network_config();
    EXPECT_FALSE(adapter.sync_timer->isActive());
    QTest::qWait(1200);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(adapter.get_network_status().value("auto_connect"), false);
    QFile::remove(paths::INSTALLATION_CONFIG());

    // A client installation with the same settings connects at once.
    NetworkCalculatorAdapter client(&window);
    EXPECT_TRUE(client.network_client->connected());
    EXPECT_EQ(server.connections(), 1);
}

// Auto-connect on: a LAN server restarted while the program runs is found
// again on its own, and the pull that follows lands.
TEST(NetworkAdapter, ARestartedServerIsFoundAgainAndThePullLands)
{
    reset_local_tables();
    auto server = std::make_unique<ScriptedLanServer>(kToken);
    const std::uint16_t port = server->port();
    server->set_table("historique", Json::array());
    server->set_table("wearers", Json::array());
    write_settings(settings_for(server.get(), true));
    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    ASSERT_TRUE(adapter.network_client->connected());
    EXPECT_TRUE(adapter.network_client->auto_reconnect());
    adapter.network_client->set_retry_waits(100, 400);
    QSignalSpy status(&adapter, &NetworkCalculatorAdapter::network_status_changed);

    server.reset();
    ASSERT_TRUE(wait_until([&] { return adapter.get_network_status().value("reconnecting").toBool(); }));
    EXPECT_FALSE(adapter.get_network_status().value("connected").toBool());
    QTest::qWait(500);   // away for a while: a few attempts fail
    server = std::make_unique<ScriptedLanServer>(kToken, port);
    server->set_table("wearers", Json::array({wearer(5, "Nouvelle", "2026-02-01 09:00:00")}));
    server->set_table("historique", Json::array({entry(8, "Visite Nouvelle", 5, "2026-02-01 10:00:00")}));
    ASSERT_TRUE(wait_until([&] {
        return local_rows("historique", {"nom", "wearer_id"}).contains("3 nom=Visite Nouvelle wearer_id=3");
    }));
    EXPECT_TRUE(adapter.get_network_status().value("connected").toBool());
    EXPECT_EQ(adapter.get_network_status().value("connected_to").toString(), QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_TRUE(status.last().at(0).toBool());

    // Auto-connect turned off in the settings: a later loss stays a loss.
    Json settings = settings_for(server.get(), false);
    write_settings(settings);
    adapter.reload_network_config();
    EXPECT_FALSE(adapter.network_client->auto_reconnect());
    server->drop_connection();
    ASSERT_TRUE(wait_until([&] { return !adapter.network_client->connected(); }));
    QTest::qWait(300);
    EXPECT_FALSE(adapter.get_network_status().value("reconnecting").toBool());
    EXPECT_EQ(server->connections(), 1);
}

TEST(NetworkAdapter, WindowClosedWhileConnected)
{
    ScriptedLanServer server;
    server.set_table("historique", Json::array());
    server.set_table("wearers", Json::array());
    write_settings(settings_for(&server, true));
    auto window = std::make_unique<QWidget>();
    QPointer<NetworkCalculatorAdapter> adapter = network_integration::integrate_network_system(window.get());
    ASSERT_TRUE(adapter);
    ASSERT_TRUE(adapter->network_client->connected());
    adapter->network_client->_send_ping();   // a reply may still be on its way
    QElapsedTimer t;
    t.start();
    window.reset();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(adapter.isNull());
    QTest::qWait(100);   // anything still queued is dropped with its receiver
}
