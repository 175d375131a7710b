// The LAN dialog, the status strip and the role reconfiguration, driven
// offscreen against loopback servers only.
#include "ui/network/network_adapter.h"
#include "ui/network/network_config_dialog.h"
#include "ui/network/network_status_widget.h"
#include "network/socket_layer.h"
#include "core/translation_manager.h"
#include "lan_test_server.h"
#include "test_http_server.h"
#include "test_support.h"
#include "utils/json_file.h"
#include "ui/network/network_reconfigure.h"
#include "utils/paths.h"
#include "utils/translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using dialog_seam::MessageKind;
using json_file::Json;
using test_support::MessageRecorder;
using test_support::ScriptedLanServer;
using test_support::wait_until;

// Literals holding accents, emoji or Chinese are UTF-8 bytes in this source; decoding them
// explicitly keeps the comparison with the QString a widget returns independent of any implicit
// conversion.
QString u8(const char* text) { return QString::fromUtf8(text); }
// Sends a real mouse press and release through the widget, so a disabled button ignores it. Tests
// that must reach a slot behind a disabled button call the dialog's method directly instead.
void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Gives an empty array both for an empty file and for one that is missing or cannot be opened, so
// a test comparing with known content fails in either case.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because a fatal gtest assertion needs a void function. A failure here leaves only
// this helper: it marks the test as failed, but the caller carries on with its next line.
void write_json(const QString& path, const Json& value)
{
    // The configuration folder may not exist yet when a test prepares its files; mkpath also
    // succeeds when the folder is already there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(json_file::write_json(path, value, {2, true, 0600}));
}

// These tests share state outside their own objects: the configuration files on disk and the
// application-wide translation manager. There is no TearDown, so each test relies on SetUp to undo
// what an earlier one left: French as the language and neither configuration file present.
class LanDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language lives in two places, the saved setting and the running manager. Some tests
        // change only one of them, so both are put back here.
        translations::save_language("fr");
        core::translation_manager().set_current_language("fr");
        // A missing file only makes remove return false, which is ignored. It removes files, not
        // folders, so a test that puts a folder at one of these paths must clear it itself.
        QFile::remove(paths::NETWORK_CONFIG());
        QFile::remove(paths::INSTALLATION_CONFIG());
    }
};

}  // namespace

TEST_F(LanDialogs, TextTablesFollowTheLanguage)
{
    // Rows with "fr" expect English wording, because French shows the English table here. The last
    // row shows the fallback: an unknown key comes back as its own text instead of an empty
    // string.
    struct Case {
        QString key, lang, dialog_text;
    } cases[] = {
        {"title", "fr", "Network Configuration - Mirelune"},
        {"title", "en", "Network Configuration - Mirelune"},
        {"title", "zh", u8("网络配置 - Mirelune")},
        {"token_info", "fr", u8("🔐 Required for secure connection")},
        {"state_connected", "en", "Connected"},
        {"state_connected", "zh", u8("已连接")},
        {"no_such_key", "zh", "no_such_key"},
    };
    for (const Case& c : cases) EXPECT_EQ(get_network_text(c.key, c.lang), c.dialog_text) << c.key.toStdString();
    // Named placeholders are filled from the map: the value given for "address" ends up inside the
    // translated sentence.
    EXPECT_EQ(get_network_text("test_unreachable", "en", {{"address", "10.0.0.1:8888"}}),
              u8("❌ Unable to connect to 10.0.0.1:8888"));

    // What the client and the server's replies say (fixed French texts), in
    // the dialog's language; other texts stay as they are.
    struct Said {
        // Each row pairs a fixed French message with its wording in one language. The variable
        // part is carried over untouched, such as the address, the table name or "connection
        // refused". The last two rows must pass through unchanged: one is no known message, the
        // other begins with the known "Déconnecté" but goes on, so matching the beginning of a
        // text is not enough.
        QString message, lang, shown;
    } said[] = {
        {u8("Connecté à 10.0.0.1:8888"), "en", "Connected to 10.0.0.1:8888"},
        {u8("Connecté à 10.0.0.1:8888"), "zh", u8("已连接到 10.0.0.1:8888")},
        {u8("Déconnecté"), "fr", "Disconnected"},
        {u8("Connexion fermée par le serveur"), "zh", u8("连接已被服务器关闭")},
        {u8("Erreur connexion: connection refused"), "en", "Connection error: connection refused"},
        {u8("Accès refusé: client non authentifié"), "en", "Access denied: client not authenticated"},
        {u8("Table inconnue: status"), "zh", u8("未知表：status")},
        {u8("Réponse trop volumineuse: la table historique dépasse la taille maximale d'un message (64 Mo)"), "en",
         "Reply too large: the table historique exceeds the largest message (64 MB)"},
        {"socket error", "zh", "socket error"},
        {u8("Déconnecté du serveur, bis"), "en", u8("Déconnecté du serveur, bis")},
    };
    for (const Said& c : said) EXPECT_EQ(network_message_text(c.message, c.lang), c.shown) << c.message.toStdString();

    // The reconfiguration texts come through a separate function but keep the same conventions:
    // French gives the English wording, placeholders are filled in, and an unknown key returns
    // itself.
    EXPECT_EQ(network_reconfigure::get_reconfig_text("error_delete", "fr", {{"error", "busy"}}),
              "Unable to delete configuration:\nbusy");
    EXPECT_EQ(network_reconfigure::get_reconfig_text("error_read", "zh", {{"error", "x"}}), u8("无法读取配置：\nx"));
    EXPECT_EQ(network_reconfigure::get_reconfig_text("mode_server", "fr"), u8("🖥️  Mode: SERVER"));
    EXPECT_EQ(network_reconfigure::get_reconfig_text("missing", "en"), "missing");

    // The French setting shows the English table in the dialog itself.
    NetworkConfigDialog d;
    EXPECT_EQ(d.windowTitle(), "Network Configuration - Mirelune");
    EXPECT_EQ(d.tabs->tabText(2), "Synchronization");
    EXPECT_EQ(d.status_label->text(), "Not connected");
    // No client was passed and none has been made, so there is nothing to disconnect.
    EXPECT_FALSE(d.disconnect_button->isEnabled());
    EXPECT_TRUE(d.isModal());
}

TEST_F(LanDialogs, FieldsComeFromTheSettingsFileAndOnlySaveWritesIt)
{
    // The file deliberately lacks "client_name" and "auto_connect", so the dialog has to supply
    // defaults for them, and it holds "log_level", which must still be there after a save.
    Json wizard = Json::object();
    wizard["server_host"] = "10.0.0.9";
    wizard["server_port"] = 9100;
    wizard["network_token"] = "tok-123";
    wizard["auto_sync"] = false;
    wizard["sync_interval"] = 120;
    wizard["log_level"] = "INFO";
    write_json(paths::NETWORK_CONFIG(), wizard);
    // Raw bytes rather than parsed JSON, so a rewrite with equal values but a different layout
    // would also be noticed.
    const QByteArray before = file_bytes(paths::NETWORK_CONFIG());

    {
        NetworkConfigDialog d;
        EXPECT_EQ(d.host_input->text(), "10.0.0.9");
        EXPECT_EQ(d.port_input->value(), 9100);
        EXPECT_EQ(d.token_input->text(), "tok-123");
        EXPECT_EQ(d.token_input->echoMode(), QLineEdit::Password);
        // The file has no "client_name" at this point, so this is the default name; the unticked
        // auto-connect box below is likewise the value used for a missing key.
        EXPECT_EQ(d.name_input->text(), "Client-Mon Poste");
        EXPECT_FALSE(d.auto_connect_check->isChecked());
        EXPECT_FALSE(d.auto_sync_check->isChecked());
        EXPECT_EQ(d.interval_input->value(), 120);

        // Editing and closing writes nothing.
        d.host_input->setText("changed");
        d.token_input->setText("other");
        // While a recorder is in scope, the boxes the dialog raises are collected in it, so a
        // click returns without waiting for anyone to answer.
        MessageRecorder boxes;
        click(d.close_button);
        // Accepted only means the dialog was closed with its button. It does not tell a caller
        // that anything was saved, as the unchanged file shows.
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(file_bytes(paths::NETWORK_CONFIG()), before);
    }

    // A second dialog reads the file afresh. Each field is then given a value different from the
    // one loaded, for instance port 9100 to 9200 and interval 120 to 30, so a field that Save
    // forgot would keep its old value and fail below.
    NetworkConfigDialog d;
    d.host_input->setText(u8("serveur-été"));
    d.port_input->setValue(9200);
    d.token_input->setText("new-token");
    d.name_input->setText("Desk 4");
    d.auto_connect_check->setChecked(true);
    d.auto_sync_check->setChecked(true);
    d.interval_input->setValue(30);
    MessageRecorder boxes;
    click(d.save_button);
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "Configuration");
    EXPECT_EQ(boxes.last().text, "Configuration saved successfully!");

    const auto saved = json_file::read_json(paths::NETWORK_CONFIG());
    ASSERT_TRUE(saved);
    // The JSON library holds strings as UTF-8 std::string, hence the conversion before comparing.
    EXPECT_EQ((*saved)["server_host"], u8("serveur-été").toStdString());
    EXPECT_EQ((*saved)["server_port"], 9200);
    EXPECT_EQ((*saved)["network_token"], "new-token");
    EXPECT_EQ((*saved)["client_name"], "Desk 4");
    EXPECT_EQ((*saved)["auto_connect"], true);
    EXPECT_EQ((*saved)["auto_sync"], true);
    EXPECT_EQ((*saved)["sync_interval"], 30);
    // The dialog was never told about this key. Its survival shows that Save merges its fields
    // into the existing file instead of replacing the whole object.
    EXPECT_EQ((*saved)["log_level"], "INFO");
    // In Qt's permission flags the low byte holds the rights of the group and of others. A file
    // open only to its owner gives 0x6600 & 0x0077 = 0, while one readable by everyone would give
    // 0x44. The file holds the network token, so neither may have access.
    EXPECT_EQ(QFileInfo(paths::NETWORK_CONFIG()).permissions() & 0x0077, 0);
    // Reading the JSON back would accept an escaped form as well; this looks at the bytes to make
    // sure accents are written as plain UTF-8.
    EXPECT_TRUE(file_bytes(paths::NETWORK_CONFIG()).contains(u8("serveur-été").toUtf8()));
}

TEST_F(LanDialogs, DiscoveryListsLoopbackServersAndPicksOne)
{
    socket_layer::TcpListener listener;
    // Port 0 lets the system choose a free port, which avoids clashes with other programs. The
    // real number is known only after listen succeeds, so it is read afterwards.
    ASSERT_TRUE(listener.listen("127.0.0.1", 0).ok());
    const std::uint16_t port = listener.local_port();
    std::atomic<int> calls{0};
    std::vector<double> waits;

    NetworkConfigDialog d;
    // Replaces the search with one around the loopback address and the port chosen above, so no
    // other machine is contacted. The timeout is recorded on its way through, which lets the test
    // tell a quick look from a full search.
    d.discoverer = [&, port](double timeout) {
        ++calls;
        waits.push_back(timeout);
        return NetworkDiscovery::discover_servers_around("127.0.0.1", port, timeout);
    };
    click(d.discover_button);
    // The click returns while the search is still going on. The button is disabled meanwhile and
    // comes back when the results are in, so its state serves as the signal to wait for.
    EXPECT_FALSE(d.discover_button->isEnabled());
    EXPECT_EQ(d.discover_button->text(), "Searching...");
    ASSERT_TRUE(wait_until([&] { return d.discover_button->isEnabled(); }, 10000));
    EXPECT_EQ(d.discover_button->text(), "Discover Servers");
    ASSERT_EQ(d.servers_list->count(), 1);
    const QString entry = "127.0.0.1:" + QString::number(port) + " - available";
    EXPECT_EQ(d.servers_list->item(0)->text(), entry);

    d.select_server(d.servers_list->item(0));
    EXPECT_EQ(d.host_input->text(), "127.0.0.1");
    EXPECT_EQ(d.port_input->value(), port);

    // Automatic mode: nothing while unticked; a quick look, then a full one.
    waits.clear();
    // With the automatic box unticked the call returns before asking the discoverer for anything,
    // so no timeout is recorded.
    d.auto_discover_servers();
    EXPECT_TRUE(waits.empty());
    d.auto_discover_check->setChecked(true);
    EXPECT_TRUE(d.discovery_timer->isActive());
    EXPECT_EQ(d.discovery_timer->interval(), 30000);
    // Called directly rather than waiting for the 30000 ms timer to fire.
    d.auto_discover_servers();
    // Both conditions are needed: the search must have stopped running, and its results must have
    // been handed back to the dialog, which enables the button again.
    ASSERT_TRUE(wait_until([&] { return !d.discovery_running() && d.discover_button->isEnabled(); }, 10000));
    ASSERT_EQ(waits.size(), 2u);
    // The quick look asks with a timeout of 2. As it found the listener, the search with 5 follows
    // to build the complete list.
    EXPECT_EQ(waits[0], 2);
    EXPECT_EQ(waits[1], 5);
    d.auto_discover_check->setChecked(false);
    EXPECT_FALSE(d.discovery_timer->isActive());

    // Nobody listening: the quick look finds nothing and no full search follows.
    listener.close();
    waits.clear();
    d.auto_discover_check->setChecked(true);
    d.auto_discover_servers();
    // Checked without waiting: the quick look has already run inside the call. One entry, the 2,
    // means the search with 5 was not started.
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_FALSE(d.discovery_running());
}

TEST_F(LanDialogs, TestConnectionIsABareConnect)
{
    // The scripted server records the messages it receives, which lets the test see what the
    // dialog sent and not only what it displayed.
    ScriptedLanServer server;
    NetworkConfigDialog d;
    d.host_input->setText("127.0.0.1");
    d.port_input->setValue(server.port());
    const QString address = "127.0.0.1:" + QString::number(server.port());
    {
        MessageRecorder boxes;
        click(d.test_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Information);
        EXPECT_EQ(boxes.last().title, "Test Connection");
        EXPECT_EQ(boxes.last().text, u8("✅ Server reachable at ") + address);
    }
    // The test opened a connection but sent no message, so neither the token nor the client name
    // leaves the machine when a user only checks an address.
    EXPECT_TRUE(server.received().empty());

    // A port with no listener makes the connect fail in the ordinary way. That outcome is a
    // warning, whereas the name that cannot be resolved further down is a critical error.
    const int unused = test_support::unused_port();
    d.port_input->setValue(unused);
    {
        MessageRecorder boxes;
        click(d.test_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Warning);
        EXPECT_EQ(boxes.last().text, u8("❌ Unable to connect to 127.0.0.1:") + QString::number(unused));
    }
    // The .invalid top-level domain is reserved and never resolves, so this fails the same way on
    // any network.
    d.host_input->setText("no-such-host.invalid");
    MessageRecorder boxes;
    click(d.test_button);
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, MessageKind::Critical);
    EXPECT_TRUE(boxes.last().text.startsWith(u8("❌ Error: "))) << boxes.last().text.toStdString();
}

TEST_F(LanDialogs, ConnectChecksTheToken)
{
    ScriptedLanServer server("right-token");
    NetworkConfigDialog d;
    d.host_input->setText("127.0.0.1");
    d.port_input->setValue(server.port());
    // An empty token is caught before a socket is opened: the server still counts 0 connections
    // after the warning.
    d.token_input->clear();
    {
        MessageRecorder boxes;
        click(d.connect_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Warning);
        EXPECT_TRUE(boxes.last().text.startsWith(u8("⚠️ Network token missing!")));
        EXPECT_EQ(server.connections(), 0);
    }
    d.token_input->setText("wrong-token");
    {
        MessageRecorder boxes;
        click(d.connect_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Critical);
        EXPECT_EQ(boxes.last().title, "Connection");
        // The error names the address tried, which helps the user, but must not repeat the token
        // typed, since boxes are often copied or photographed.
        EXPECT_TRUE(boxes.last().text.contains("(127.0.0.1:" + QString::number(server.port()) + ")"));
        EXPECT_FALSE(boxes.last().text.contains("wrong-token"));
        // A refused token leaves the dialog ready for another attempt, with the buttons as they
        // were before the click.
        EXPECT_TRUE(d.connect_button->isEnabled());
        EXPECT_FALSE(d.disconnect_button->isEnabled());
    }
}

TEST_F(LanDialogs, ConnectedClientPingsSyncsAndDisconnects)
{
    ScriptedLanServer server("right-token");
    NetworkConfigDialog d;
    d.host_input->setText("127.0.0.1");
    d.port_input->setValue(server.port());
    d.token_input->setText("right-token");
    d.name_input->setText("Desk 9");

    MessageRecorder boxes;
    {
        // The inner recorder takes the boxes raised while it is in scope. The outer one therefore
        // stays empty, which the check after connecting relies on.
        MessageRecorder none;
        d.sync_now();
        ASSERT_EQ(none.messages().size(), 1u);
        EXPECT_EQ(none.last().text, "Not connected to the server!");
    }
    click(d.connect_button);
    // The text after << is evaluated only when the assertion fails, so last() is not called on an
    // empty recorder.
    ASSERT_TRUE(boxes.empty()) << boxes.last().text.toStdString();
    EXPECT_FALSE(d.connect_button->isEnabled());
    EXPECT_TRUE(d.disconnect_button->isEnabled());
    // The buttons have already changed when the click returns, while the label is given time to
    // follow through the event loop.
    ASSERT_TRUE(wait_until([&] { return d.status_label->text() == "Connected"; }));
    EXPECT_EQ(d.status_label->styleSheet(), "color: green; font-weight: bold;");
    EXPECT_EQ(d.info_label->text(), "Connected to 127.0.0.1:" + QString::number(server.port()));

    click(d.connect_button);  // disabled: nothing happens
    // Calls the slot directly, past the disabled button, to reach its own guard against a second
    // connection.
    d.connect_to_server();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().text, "Already connected to the server!");

    click(d.sync_now_button);
    // The dialog is never shown in this test, so isVisible would be false for all its children.
    // isHidden reflects only whether the bar itself was hidden explicitly.
    EXPECT_FALSE(d.sync_progress->isHidden());
    // A maximum of 0, with the minimum at 0 too, makes the bar a busy indicator, as the number of
    // records is not known in advance.
    EXPECT_EQ(d.sync_progress->maximum(), 0);
    ASSERT_TRUE(wait_until([&] { return d.sync_progress->isHidden(); }));
    EXPECT_TRUE(d.sync_log->toPlainText().contains("Synchronization: 0 records received"));

    // An error reply ends the wait as data does, and is shown.
    server.set_raw_answer("sync_request",
                          protocol::NetworkMessage::pack(protocol::reply_too_large_reply("historique")));
    click(d.sync_now_button);
    EXPECT_FALSE(d.sync_progress->isHidden());
    ASSERT_TRUE(wait_until([&] { return d.sync_progress->isHidden(); }));
    EXPECT_TRUE(d.sync_log->toPlainText().contains("Error: Reply too large: the table historique"));
    EXPECT_EQ(boxes.last().title, "Network Error");

    click(d.ping_button);
    EXPECT_EQ(boxes.last().title, "Ping");
    EXPECT_EQ(boxes.last().text, "Ping sent to the server");
    // The box only confirms that the ping was sent; whether it arrived is checked on the server's
    // side, which may see it a little later.
    ASSERT_TRUE(wait_until([&] { return server.count("ping") == 1; }));

    click(d.last_sync_button);
    // Neither the sync that brought 0 records nor the one answered with an error counts as a
    // synchronization done.
    EXPECT_EQ(boxes.last().text, "No synchronization done yet");

    // A server that knows no "status" table: the error reaches the log and a box.
    const std::size_t shown = boxes.messages().size();
    click(d.refresh_button);
    ASSERT_TRUE(wait_until([&] { return boxes.messages().size() > shown; }));
    EXPECT_EQ(boxes.last().title, "Network Error");
    EXPECT_EQ(boxes.last().text, "Unknown table: status");
    EXPECT_TRUE(d.sync_log->toPlainText().contains("Error: Unknown table: status"));

    // The first message the server received is the connection request, which carries the name
    // typed in the dialog.
    const Json connect = server.received().front();
    EXPECT_EQ(connect["client_name"], "Desk 9");
    // The token was used in a successful connection and must still appear in no box raised since
    // then, nor in the log.
    for (const auto& box : boxes.messages()) EXPECT_FALSE(box.text.contains("right-token"));
    EXPECT_FALSE(d.sync_log->toPlainText().contains("right-token"));

    click(d.disconnect_button);
    EXPECT_TRUE(d.connect_button->isEnabled());
    EXPECT_FALSE(d.disconnect_button->isEnabled());
    EXPECT_EQ(d.status_label->text(), "Not connected");
    EXPECT_EQ(d.status_label->styleSheet(), "color: red; font-weight: bold;");
    // The dialog made this client itself, so disconnecting also lets go of it. A client handed in
    // by the program is kept instead, as the next test shows.
    EXPECT_TRUE(d.network_client.isNull());
}

namespace {

// A table with a single row, whose four fields fill the labels of the Status tab. The client count
// is a number in the reply and is shown as the text "2".
Json server_status_rows()
{
    return Json::parse(R"([{"server_version": "1.1.0", "database": "network_data.sqlite", "clients_connected": 2,
                            "last_activity": "2026-03-01 10:00:00"}])");
}

}  // namespace

// The dialog opened on the program's client shows that connection on every
// tab, as the status strip does, and Refresh fills the Status tab.
TEST_F(LanDialogs, OneConnectionStateForEveryTabAndTheStrip)
{
    ScriptedLanServer server("right-token");
    server.set_table("status", server_status_rows());
    // Declared before the strip and the dialog, which both point at it, so it is destroyed after
    // them.
    NetworkClient program("127.0.0.1", server.port(), QString("right-token"));
    // The client is connected before either view exists. The views must therefore read its present
    // state when they receive it, as no later change will tell them.
    ASSERT_TRUE(program.connect_to_server());
    NetworkStatusWidget strip;
    strip.set_network_client(&program);
    NetworkConfigDialog d(nullptr, &program);
    const QString address = "127.0.0.1:" + QString::number(server.port());
    // Gathers the same state as seen from five places, so a single comparison fails if any view
    // lags behind the others. The two buttons are given as words, with "-" for a disabled one.
    auto state = [&] {
        return QStringList{d.status_label->text(), d.server_value_label->text(), strip.status_label->text(),
                           d.connect_button->isEnabled() ? "connect" : "-",
                           d.disconnect_button->isEnabled() ? "disconnect" : "-"};
    };
    // The strip has French texts of its own, while the dialog uses the English table for French.
    // Mixed languages are thus expected under the French setting.
    const QStringList online{"Connected", address, u8("🟢 En ligne"), "-", "disconnect"};
    const QStringList offline{"Not connected", "Not connected", u8("🔴 Hors ligne"), "connect", "-"};
    EXPECT_EQ(state(), online);

    MessageRecorder boxes;
    click(d.refresh_button);
    ASSERT_TRUE(wait_until([&] { return d.version_value_label->text() == "1.1.0"; }));
    EXPECT_EQ(d.database_value_label->text(), "network_data.sqlite");
    EXPECT_EQ(d.clients_value_label->text(), "2");
    EXPECT_EQ(d.activity_value_label->text(), "2026-03-01 10:00:00");
    EXPECT_TRUE(boxes.empty());

    // The server ends the connection: every view says so at once.
    server.drop_connection();
    // Waits for the client and all five views together, since the loss of the connection is
    // noticed only when events are processed.
    ASSERT_TRUE(wait_until([&] { return !program.connected() && state() == offline; })) << state().join(" | ").toStdString();
    EXPECT_EQ(d.info_label->text(), "Connection closed by the server");
    // Values reported by the server must not outlive the connection, or the tab would show a stale
    // version beside "Not connected".
    EXPECT_EQ(d.version_value_label->text(), "-");
    click(d.refresh_button);   // nothing to ask: the tab keeps saying so
    EXPECT_EQ(state(), offline);
    EXPECT_TRUE(boxes.empty());

    // Connect here connects the program, and Disconnect leaves it to the program.
    d.host_input->setText("127.0.0.1");
    d.port_input->setValue(server.port());
    d.token_input->setText("right-token");
    click(d.connect_button);
    EXPECT_TRUE(program.connected());
    ASSERT_TRUE(wait_until([&] { return state() == online; })) << state().join(" | ").toStdString();
    // One connection from the program at the start and one from the dialog's button make 2. A
    // third would mean that the dialog had opened a client of its own.
    EXPECT_EQ(server.connections(), 2);
    click(d.disconnect_button);
    EXPECT_FALSE(program.connected());
    // The client belongs to the program, here to the test's stack, so the dialog closes the
    // connection but keeps the pointer and must not delete the object.
    EXPECT_EQ(d.network_client.data(), &program);
    EXPECT_EQ(state(), offline);
    EXPECT_TRUE(boxes.empty());
}

namespace {

// Every text a widget shows: title, tabs, group titles, labels, buttons,
// placeholders, tooltips and the log.
QStringList shown_texts(QWidget* root)
{
    QStringList out{root->windowTitle()};
    // The search is recursive and includes hidden widgets, so pages behind the current tab are
    // read too. It leaves out the root itself, whose title is therefore added first.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        out << w->toolTip();
        if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
        // The common base class covers check boxes as well as push buttons.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
        if (auto* group = qobject_cast<QGroupBox*>(w)) out << group->title();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) out << edit->placeholderText();
        // Split into lines so that a wrong text is reported by its own line and not with the whole
        // log.
        if (auto* log = qobject_cast<QTextEdit*>(w)) out << log->toPlainText().split('\n');
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
    }
    // An empty string equals a null one in Qt, so this drops the blanks left by widgets without a
    // tooltip or text.
    out.removeAll(QString());
    return out;
}

// Texts holding words of another language than `lang`; names and values
// (addresses, table and file names, "Ping") are not words of a language.
QStringList foreign_texts(const QStringList& texts, const QString& lang)
{
    // The ranges cover the ideographs and also CJK and full-width punctuation, so a stray "：" in
    // an English text is found even without a Chinese word.
    static const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    // Accented letters catch most French sentences; the word list is for those without any, such
    // as "Hors ligne".
    static const QRegularExpression french(
        QString::fromUtf8("[éèêëàâçùûîïô]|\\b(Connexion|Erreur|Serveur|Synchronisation|Non|Aucune|Recherche|"
                          "Hors|ligne|envoi)\\b"));
    static const QRegularExpression values(
        QStringLiteral("\\b(Ping|Mirelune|localhost|network_data|sqlite|status|historique|MB)\\b"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    QStringList out;
    for (const QString& text : texts) {
        // The two checks differ because Chinese texts may hold Latin names. For Chinese the known
        // values are removed first, and any run of three Latin letters left is foreign: "Ping服务器"
        // becomes "服务器" and passes, as does a short "IP". For English a single CJK character is
        // enough. The removal works on a copy, as it changes the string in place.
        const bool other = lang == QLatin1String("zh") ? QString(text).remove(values).contains(word) : text.contains(cjk);
        if (other || text.contains(french)) out << text;
    }
    return out;
}

}  // namespace

// In English and in Chinese the dialog, its boxes, its log and the strip
// show that language only.
TEST_F(LanDialogs, EveryTextIsInTheChosenLanguage)
{
    for (const QString lang : {"en", "zh"}) {
        SCOPED_TRACE(lang.toStdString());
        translations::save_language(lang);
        core::translation_manager().set_current_language(lang);
        ScriptedLanServer server("right-token");
        server.set_table("status", server_status_rows());
        NetworkClient program("127.0.0.1", server.port(), QString("right-token"));
        ASSERT_TRUE(program.connect_to_server());
        NetworkStatusWidget strip;
        strip.set_network_client(&program);
        NetworkConfigDialog d(nullptr, &program);
        // A fixed result replaces the search, so the list gets an entry whose wording can be
        // checked without touching the network.
        d.discoverer = [](double) { return std::vector<DiscoveredServer>{DiscoveredServer{"192.168.1.20", 8888}}; };
        MessageRecorder boxes;
        QStringList seen;

        // The fields point at a port where nobody listens, while the program's client stays
        // connected to the scripted server. The connection test thus gives its failure text, and
        // the later steps still have a live connection.
        d.port_input->setValue(test_support::unused_port());
        d.host_input->setText("127.0.0.1");
        click(d.test_button);
        click(d.save_button);
        click(d.discover_button);
        ASSERT_TRUE(wait_until([&] { return d.discover_button->isEnabled(); }));
        d.connect_to_server();
        click(d.ping_button);
        click(d.last_sync_button);
        click(d.sync_now_button);
        ASSERT_TRUE(wait_until([&] { return d.sync_progress->isHidden(); }));
        server.set_raw_answer("sync_request", protocol::NetworkMessage::pack(protocol::reply_too_large_reply("historique")));
        click(d.sync_now_button);
        ASSERT_TRUE(wait_until([&] { return d.sync_progress->isHidden(); }));
        click(d.refresh_button);
        ASSERT_TRUE(wait_until([&] { return d.version_value_label->text() == "1.1.0"; }));
        // Collected once while connected and again after disconnecting, because labels and the log
        // differ between the two states.
        seen << shown_texts(&d) << shown_texts(&strip);
        click(d.disconnect_button);
        // Without a token Connect stops at its warning, so that box is collected too and the
        // client stays disconnected for the ping that follows.
        d.token_input->clear();
        click(d.connect_button);
        click(d.ping_button);
        seen << shown_texts(&d) << shown_texts(&strip);
        for (const auto& box : boxes.messages()) seen << box.title << box.text;
        // The eight are: connection test, save, already connected, ping sent, no last sync, sync
        // error, token missing, and ping while not connected. A step that adds or loses a box must
        // change this number, otherwise its text could go unchecked.
        EXPECT_EQ(boxes.messages().size(), 8u);   // every box of the walk was seen
        EXPECT_EQ(foreign_texts(seen, lang), QStringList()) << foreign_texts(seen, lang).join(" | ").toStdString();
    }
    // The check itself sees a text of another language.
    EXPECT_EQ(foreign_texts({u8("Connecté"), "Ping", "Test Connexion"}, "en"), QStringList({u8("Connecté"), "Test Connexion"}));
    EXPECT_EQ(foreign_texts({u8("已连接"), "Ping服务器", "Connected"}, "zh"), QStringList({"Connected"}));
}

TEST_F(LanDialogs, StatusStripFollowsTheClient)
{
    ScriptedLanServer server("right-token");
    NetworkClient client("127.0.0.1", server.port(), QString("right-token"));
    NetworkStatusWidget strip;
    // Attaching a client that is not connected yet gives the offline state at once, without
    // waiting for an event.
    strip.set_network_client(&client);
    EXPECT_EQ(strip.status_label->text(), u8("🔴 Hors ligne"));
    EXPECT_LE(strip.maximumHeight(), 30);
    EXPECT_EQ(strip.info_button->toolTip(), u8("Informations réseau"));
    EXPECT_EQ(strip.reconfig_button->toolTip(), u8("Reconfigurer serveur/client"));

    ASSERT_TRUE(client.connect_to_server());
    ASSERT_TRUE(wait_until([&] { return strip.status_label->text() == u8("🟢 En ligne"); }));
    EXPECT_EQ(strip.status_label->styleSheet(), "color: green; font-weight: bold;");

    server.drop_connection();
    ASSERT_TRUE(wait_until([&] { return strip.status_label->text() == u8("🔴 Hors ligne"); }));
    EXPECT_EQ(strip.status_label->styleSheet(), "color: red; font-weight: bold;");

    // The same client object connects again after the drop; the strip must keep following it
    // without being given the client a second time.
    ASSERT_TRUE(client.connect_to_server());
    ASSERT_TRUE(wait_until([&] { return strip.status_label->text() == u8("🟢 En ligne"); }));
    // Ending the connection from this side must show the same state as losing it from the server's
    // side.
    client.disconnect();
    ASSERT_TRUE(wait_until([&] { return strip.status_label->text() == u8("🔴 Hors ligne"); }));

    // The English setting translates the tooltips, also after a switch.
    core::translation_manager().set_current_language("en");
    NetworkStatusWidget english;
    EXPECT_EQ(english.config_button->toolTip(), "Network configuration");
    EXPECT_EQ(english.status_label->text(), u8("🔴 Offline"));
    ASSERT_TRUE(core::translation_manager().switch_language("zh"));
    EXPECT_EQ(english.status_label->text(), u8("🔴 离线"));
    EXPECT_EQ(strip.info_button->toolTip(), u8("网络信息"));
    ASSERT_TRUE(client.connect_to_server());
    ASSERT_TRUE(wait_until([&] { return strip.status_label->text() == u8("🟢 在线"); }));
    core::translation_manager().switch_language("fr");

    // A strip given a client that is already connected says so at once.
    NetworkStatusWidget late;
    // No connection event comes after this call, so the text can only result from reading the
    // client's state.
    late.set_network_client(&client);
    EXPECT_EQ(late.status_label->text(), u8("🟢 En ligne"));
}

// While the program's client tries again on its own, the dialog and the
// strip say so in the interface language, and why it stopped when the
// server refuses the token.
TEST_F(LanDialogs, ReconnectionIsShownWhileItLasts)
{
    // Each list holds the dialog's state, its info line, the strip's text and the two buttons.
    // While reconnecting both buttons are enabled, so the user can connect at once or give up. The
    // online rows leave the info line empty because that comparison skips it.
    struct Expected {
        const char* lang;
        QStringList reconnecting;
        QStringList online;
        QStringList stopped;
    };
    const Expected cases[] = {
        {"en",
         {u8("Reconnecting…"), "Reconnecting in 1 s", u8("🟠 Reconnecting…"), "connect", "disconnect"},
         {"Connected", "", u8("🟢 Online"), "-", "disconnect"},
         {"Not connected", "Reconnection stopped: Authentication failed: invalid or missing network token",
          u8("🔴 Offline"), "connect", "-"}},
        {"zh",
         {u8("正在重新连接…"), u8("1 秒后重新连接"), u8("🟠 正在重新连接…"), "connect", "disconnect"},
         {u8("已连接"), "", u8("🟢 在线"), "-", "disconnect"},
         {u8("未连接"), u8("已停止重新连接：认证失败：网络令牌无效或缺失"), u8("🔴 离线"), "connect", "-"}},
    };
    for (const Expected& k : cases) {
        SCOPED_TRACE(k.lang);
        translations::save_language(k.lang);
        core::translation_manager().set_current_language(k.lang);
        // Held by pointer so the test can end the server and later start another on the same port,
        // which is what the client keeps trying.
        auto server = std::make_unique<ScriptedLanServer>("right-token");
        const std::uint16_t port = server->port();
        NetworkClient program("127.0.0.1", port, QString("right-token"));
        program.set_auto_reconnect(true);
        // Must be set before the connection is lost. Short waits keep the test quick, yet the info
        // line still reads "in 1 s" and not 0.
        program.set_retry_waits(300, 600);
        ASSERT_TRUE(program.connect_to_server());
        NetworkStatusWidget strip;
        strip.set_network_client(&program);
        NetworkConfigDialog d(nullptr, &program);
        MessageRecorder boxes;
        auto state = [&](bool with_info) {
            return QStringList{d.status_label->text(), with_info ? d.info_label->text() : QString(),
                               strip.status_label->text(), d.connect_button->isEnabled() ? "connect" : "-",
                               d.disconnect_button->isEnabled() ? "disconnect" : "-"};
        };
        // Ending the server drops the connection without the client having asked for it, which is
        // what starts the automatic attempts.
        server.reset();
        ASSERT_TRUE(wait_until([&] { return state(true) == k.reconnecting; })) << state(true).join(" | ").toStdString();
        server = std::make_unique<ScriptedLanServer>("right-token", port);
        ASSERT_TRUE(wait_until([&] { return state(false) == k.online; })) << state(false).join(" | ").toStdString();
        // The old server has to be destroyed first. In a plain assignment the new one would be
        // built while the old one still held the port.
        server.reset();
        server = std::make_unique<ScriptedLanServer>("new-token", port);
        // The next attempt meets a server that wants another token. The refusal must end the
        // retries, since repeating the same token cannot succeed; the longer limit leaves time for
        // the loss, the wait and the attempt.
        ASSERT_TRUE(wait_until([&] { return state(true) == k.stopped; }, 8000)) << state(true).join(" | ").toStdString();
        // Attempts made without the user are reported in the labels only, so a long outage does
        // not pile up boxes.
        EXPECT_TRUE(boxes.empty());
        core::translation_manager().set_current_language("fr");
    }
}

TEST_F(LanDialogs, StatusStripOpensOneDialogAndTheRoleBox)
{
    QWidget window;
    // Owned by the window, which deletes it as its child.
    auto* strip = new NetworkStatusWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    click(strip->config_button);
    ASSERT_FALSE(strip->config_dialog.isNull());
    NetworkConfigDialog* first = strip->config_dialog;
    EXPECT_TRUE(first->isVisible());
    // Closing hides the dialog without destroying it. The next click must bring back this same
    // object instead of making a second one, which the pointer comparison below verifies.
    first->close();
    click(strip->config_button);
    EXPECT_EQ(strip->config_dialog.data(), first);
    EXPECT_TRUE(first->isVisible());
    first->close();

    MessageRecorder boxes;
    click(strip->info_button);
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().parent, strip);
    EXPECT_EQ(boxes.last().title, "Network Configuration");
}

TEST_F(LanDialogs, StatusStripReconfigureClosesTheWindowOnlyAfterYes)
{
    // Both files must exist beforehand, otherwise their absence after the answer Yes would prove
    // nothing.
    Json install = Json::object();
    install["mode"] = "client";
    write_json(paths::INSTALLATION_CONFIG(), install);
    write_json(paths::NETWORK_CONFIG(), Json::object());

    QWidget window;
    auto* strip = new NetworkStatusWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    {
        MessageRecorder boxes;
        // The answer is queued before the click, because the question is asked and answered while
        // the click is still being handled.
        boxes.answer_next(QMessageBox::No);
        click(strip->reconfig_button);
        // Only the question was shown: after No there is no further box, the window stays open and
        // both files remain.
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(QFile::exists(paths::INSTALLATION_CONFIG()));
        EXPECT_TRUE(QFile::exists(paths::NETWORK_CONFIG()));
    }
    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Yes);
    click(strip->reconfig_button);
    // The question comes first, then the notice that a restart is required, then the one
    // announcing the close. The window is hidden by the time the click returns.
    ASSERT_EQ(boxes.messages().size(), 3u);
    EXPECT_EQ(boxes.messages()[1].title, "Restart Required");
    EXPECT_EQ(boxes.messages()[2].title, "Restart");
    EXPECT_EQ(boxes.messages()[2].text, "The application will now close.\nStart it again to apply the new configuration.");
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(QFile::exists(paths::INSTALLATION_CONFIG()));
    EXPECT_FALSE(QFile::exists(paths::NETWORK_CONFIG()));
}

TEST_F(LanDialogs, ReconfiguringAServerKeepsItsDatabaseAndToken)
{
    Json install = Json::object();
    install["mode"] = "server";
    write_json(paths::INSTALLATION_CONFIG(), install);
    // The token file sits in the same folder as the network database, so creating that one folder
    // serves both files in the loop below.
    const QString token_file = QFileInfo(paths::NETWORK_DATABASE()).absolutePath() + "/network_token.key";
    QDir().mkpath(QFileInfo(token_file).absolutePath());
    for (const QString& path : {paths::NETWORK_DATABASE(), token_file}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed, and so written out, when it goes out of scope at the end of each
        // round, before the reconfiguration runs.
        f.write("kept");
    }
    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Yes);
    EXPECT_TRUE(network_reconfigure::reconfigure_network());
    EXPECT_FALSE(QFile::exists(paths::INSTALLATION_CONFIG()));
    // Comparing the content and not only the existence also rules out that the file was deleted
    // and created anew.
    EXPECT_EQ(file_bytes(paths::NETWORK_DATABASE()), "kept");
    EXPECT_EQ(file_bytes(token_file), "kept");
    EXPECT_TRUE(boxes.last().text.startsWith(u8("✅ Configuration deleted.")));
}

TEST_F(LanDialogs, AFailedDeletionIsReportedAndKeepsTheRest)
{
    // A folder in place of the installation file cannot be removed as a file.
    QDir().mkpath(paths::INSTALLATION_CONFIG() + "/inner");
    write_json(paths::NETWORK_CONFIG(), Json::object());
    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Yes);
    // The caller learns of the failure from the return value. The two boxes are the question and
    // the error, with no success message in between.
    EXPECT_FALSE(network_reconfigure::reconfigure_network());
    ASSERT_EQ(boxes.messages().size(), 2u);
    EXPECT_EQ(boxes.last().kind, MessageKind::Critical);
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_TRUE(boxes.last().text.startsWith("Unable to delete configuration:\n"));
    // The failure on the installation file leaves the network settings in place, so the user does
    // not lose them to a reconfiguration that did not happen.
    EXPECT_TRUE(QFile::exists(paths::NETWORK_CONFIG()));
    // SetUp removes only files, so this folder would otherwise stay and disturb the tests that
    // follow.
    QDir(paths::INSTALLATION_CONFIG()).removeRecursively();
}

TEST_F(LanDialogs, RoleFromTheInstallationFile)
{
    // No file, broken JSON, an array instead of an object and an object without "mode" all read as
    // "not_configured". An unknown mode such as "relay" is returned as it stands, without a check
    // against a list.
    struct Case {
        const char* content;  // nullptr: no file
        QString mode;
    } cases[] = {
        {nullptr, "not_configured"},
        {"{broken", "not_configured"},
        {"[1, 2]", "not_configured"},
        {"{\"server_port\": 8888}", "not_configured"},
        {"{\"mode\": \"server\"}", "server"},
        {"{\"mode\": \"client\"}", "client"},
        {"{\"mode\": \"relay\"}", "relay"},
    };
    for (const Case& c : cases) {
        // Clears what the previous row wrote, so that a null content really means no file.
        QFile::remove(paths::INSTALLATION_CONFIG());
        if (c.content) {
            QFile f(paths::INSTALLATION_CONFIG());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        EXPECT_EQ(network_reconfigure::get_current_network_mode(), c.mode) << (c.content ? c.content : "none");
    }

    // Any mode but "server" reads as a client.
    MessageRecorder boxes;
    // Uses the file left by the last row, so "relay" must stay last in the table. That file names
    // no host, hence N/A, and no port, hence the default 8888.
    network_reconfigure::show_network_info();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().text, u8("💻  Mode: CLIENT\n\nServer: N/A:8888\nHostname: N/A\n"));
}

TEST_F(LanDialogs, ServerInformationUsesTheConfiguredPort)
{
    // The values are plain strings, and the host name line is taken from "configured_at". The port
    // given must appear twice, on its own line and in the address for clients.
    const QMap<QString, QString> fields{{"server_port", "9000"}, {"configured_at", "front-desk"}};
    EXPECT_EQ(network_reconfigure::network_info_text("server", fields, "192.168.4.20", "fr"),
              u8("🖥️  Mode: SERVER\n\nPort: 9000\nIP Address: 192.168.4.20\nHostname: front-desk\n\n"
                 "Clients should connect to:\n192.168.4.20:9000"));
    // With no fields and no address each line falls back to a default, so the text keeps its full
    // layout.
    EXPECT_EQ(network_reconfigure::network_info_text("server", {}, "", "en"),
              u8("🖥️  Mode: SERVER\n\nPort: 8888\nIP Address: Not available\nHostname: N/A\n\n"
                 "Clients should connect to:\nNot available:8888"));
    EXPECT_TRUE(network_reconfigure::network_info_text("server", {}, "", "zh").contains("Non disponible"));
    EXPECT_EQ(network_reconfigure::network_info_text("client", {{"server_host", "10.1.1.1"}}, "", "zh"),
              u8("💻  模式：客户端\n\n服务器： 10.1.1.1:8888\n主机名： N/A\n"));

    Json install = Json::object();
    install["mode"] = "server";
    // A number in the file, unlike the string used above; it must still be printed as 9000.
    install["server_port"] = 9000;
    write_json(paths::INSTALLATION_CONFIG(), install);
    MessageRecorder boxes;
    network_reconfigure::show_network_info();
    ASSERT_EQ(boxes.messages().size(), 1u);
    // The address of the machine running the test is not known in advance, so only the parts
    // holding the port are compared.
    EXPECT_TRUE(boxes.last().text.contains("Port: 9000\n"));
    EXPECT_TRUE(boxes.last().text.endsWith(":9000"));
}

// The role box has a few short lines; its title must still fit in the title
// bar that the window manager draws over it, beside the window's buttons.
TEST_F(LanDialogs, TheRoleBoxLeavesRoomForItsTitle)
{
    Json install = Json::object();
    install["mode"] = "client";
    install["server_host"] = "10.1.1.1";
    write_json(paths::INSTALLATION_CONFIG(), install);
    for (const QString lang : {"en", "zh"}) {
        translations::save_language(lang);
        // A new recorder for each language keeps the count at one box per round.
        MessageRecorder boxes;
        network_reconfigure::show_network_info();
        ASSERT_EQ(boxes.messages().size(), 1u);
        // The recorder keeps only a description of the box. Building a real one from it makes it
        // possible to measure the window that a user would get.
        const std::unique_ptr<QMessageBox> box = dialog_seam::make_message_box(boxes.last());
        box->show();
        // The width is meaningful only once the box has been laid out and shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        // Measures the title in the box's own font and leaves 150 pixels beside it: a title 200
        // pixels wide needs a box of at least 350.
        const int title = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
        EXPECT_GE(box->width(), title + 150) << lang.toStdString() << ": " << box->windowTitle().toStdString();
    }
}

TEST_F(LanDialogs, TheAdapterUsesTheRegisteredWidgets)
{
    // Must come before the adapter is asked for a strip, as the adapter makes its widgets from
    // what is registered.
    register_network_widgets();
    QWidget window;
    NetworkCalculatorAdapter adapter(&window);
    QWidget* strip = adapter.create_status_widget(&window);
    auto* status = qobject_cast<NetworkStatusWidget*>(strip);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->network_client.data(), adapter.network_client);

    // The dialog runs modally; close it as soon as it shows.
    bool seen = false;
    // Queued before the dialog opens, because show_network_config does not return while the dialog
    // is up. The timer fires inside the dialog's own event loop, and reject ends that loop so the
    // test can go on.
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<NetworkConfigDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            // It shows and drives the window's own connection.
            EXPECT_EQ(d->network_client.data(), adapter.network_client);
            d->reject();
        }
    });
    adapter.show_network_config();
    // Without this check the test would pass even if no dialog had appeared, since the comparison
    // in the timer would simply be skipped.
    EXPECT_TRUE(seen);
}
