// The settings dialog driven offscreen: loading, Save and Cancel, the API
// test against a loopback TLS service, the language applied to the main
// window, and the network tab through a stand-in LAN adapter.
#include "ui/settings_dialog.h"

#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "ui/network/network_adapter.h"
#include "ui/network/network_config_dialog.h"
#include "ui/network/network_status_widget.h"
#include "lan_test_server.h"
#include "network/socket_layer.h"
#include "test_http_server.h"
#include "test_support.h"
#include "utils/database.h"
#include "utils/embedded_config.h"
#include "utils/json_file.h"
#include "utils/paths.h"
#include "utils/secure_config.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

using dialog_seam::MessageKind;
using json_file::Json;
using test_support::MessageRecorder;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

const QString kKey = QStringLiteral("settings-key-0123456789abcdef0123");
// The literals with emoji and accents are UTF-8, and a plain QString comparison needs them
// converted first.
QString u8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// A LAN adapter as the dialog sees it: invokable members and a client whose
// address properties it sets.
class FakeLanClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString server_host MEMBER server_host)
    Q_PROPERTY(int server_port MEMBER server_port)
public:
    // MEMBER ties the property to the field, so an address written by property name shows here and
    // in the adapter's get_network_status without a setter.
    QString server_host = "localhost";
    int server_port = 8888;
};

class FakeLanAdapter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* network_client READ client)
public:
    // The client is a member of the adapter, so this pointer is good for as long as the adapter
    // lives and must not be deleted.
    QObject* client() { return &client_; }
    Q_INVOKABLE QVariantMap get_network_status()
    {
        // server_host and server_port are the configured address, connected_to is where the
        // connection really goes. It is empty while disconnected, and the two may differ, which
        // one test uses.
        return {{"connected", connected},
                {"reconnecting", reconnecting},
                {"server_host", client_.server_host},
                {"server_port", client_.server_port},
                {"connected_to", connected ? live : QString()}};
    }
    Q_INVOKABLE bool connect_to_network()
    {
        ++connects;
        // The signal goes out before the result is returned, so a directly connected slot runs
        // while the caller is still inside this call.
        set_connected(accept_connection);
        return connected;
    }
    Q_INVOKABLE void disconnect_from_network()
    {
        // Counts calls through this method alone. Tests that end the connection with set_connected
        // leave the counter as it is.
        ++disconnects;
        set_connected(false);
    }
    Q_INVOKABLE void show_network_config() { ++config_dialogs; }
    // The connection changes as the real adapter reports it.
    void set_connected(bool now, bool retrying = false)
    {
        // Both flags are set before the signal, because a listener that asks for the status in its
        // slot would otherwise read the old state.
        connected = now;
        reconnecting = retrying;
        emit network_status_changed(now, QString());
    }

signals:
    void network_status_changed(bool connected, const QString& message);

public:
    FakeLanClient client_;
    bool reconnecting = false;
    QString live = "localhost:8888";
    bool connected = false;
    // Decides the outcome of the next connect_to_network call. When false, the attempt still emits
    // the signal, with connected as false.
    bool accept_connection = true;
    int connects = 0, disconnects = 0, config_dialogs = 0;
};

namespace {

// Gives each test a main window, a host around it and a TLS server. The settings store, the
// database and the configuration files are shared by the whole process, so SetUp puts them back to
// a known state first.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stored and the running language are both set, as later tests check both. French is
        // not in the dialog's list, so a save that applied the shown entry unasked would be
        // noticed.
        translations::save_language("fr");
        core::translation_manager().set_current_language("fr");
        // Has to come before the first load or save, or the shared instance could turn to the
        // system keychain of the machine.
        store().set_credential_store(std::make_shared<secure_config::NoCredentialStore>());
        // Removes the settings but not the key file beside them, which later saves can use again.
        QFile::remove(store().config_file());
        QFile::remove(paths::NETWORK_CONFIG());
        // Built after the resets above, so what it reads at start cannot come from an earlier
        // test.
        window = std::make_unique<VYRNCalculator>();
        host = std::make_unique<Host>(*window);
        // Fixes the language the dialog is told, whatever the window reports, until
        // switch_language clears it.
        host->language = "fr";
        // Each test chooses its adapter; by default the dialog finds none.
        host->adapter = nullptr;
        // Null values clear the account and folder an earlier test saved. CancelWritesNothing
        // relies on the account being null here.
        database::save_account_settings(QVariant(), QVariant());
    }
    static secure_config::SecureConfig& store() { return secure_config::instance(); }

    // The dialog keeps working with the host pointer, so the host must outlive it. Trusting the
    // server's certificate lets the TLS handshake succeed; the test for an untrusted certificate
    // therefore builds its dialog without this helper.
    std::unique_ptr<SettingsDialog> dialog()
    {
        auto d = std::make_unique<SettingsDialog>(host.get());
        d->set_ca_bundle(server.certificate_file());
        return d;
    }
    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // The API test runs off the GUI thread: waits for its outcome.
    static bool tested(const SettingsDialog& d)
    {
        // qWaitFor runs the event loop while it waits, which lets a result from another thread be
        // delivered. It returns at once when no test is running, so it also suits the cases that
        // are refused before sending.
        return QTest::qWaitFor([&] { return !d.api_test_running(); }, 15000);
    }
    static ScriptedReply reply(int status, const QByteArray& body = "{}")
    {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        return r;
    }

    // The window as the dialog sees it, with the language and the LAN
    // adapter a test gives it.
    struct Host : SettingsHost {
        explicit Host(VYRNCalculator& w) : window(w) {}
        QWidget* host_window() override { return &window; }
        // The override wins while it is set; after that the window's own language is reported.
        QString current_language() const override { return language.value_or(window.current_language()); }
        void switch_language(const QString& code) override
        {
            // Dropped before the switch, since otherwise current_language would go on reporting
            // the value from SetUp and hide what the window did.
            language.reset();
            window.switch_language(code);
        }
        QObject* network_adapter() const override { return adapter; }
        VYRNCalculator& window;
        std::optional<QString> language;
        // Not owned. Tests that put a local adapter here set it back to null at their end, because
        // the host lives on until the fixture is destroyed.
        QObject* adapter = nullptr;
    };

    // Members are destroyed in reverse order, so the host goes before the window it holds a
    // reference to. Keep this order.
    std::unique_ptr<VYRNCalculator> window;
    std::unique_ptr<Host> host;
    TestHttpServer server{TestHttpServer::Mode::Tls};
};

TEST_F(Settings, OpensWithDefaultsWhenNothingIsStored)
{
    auto d = dialog();
    EXPECT_EQ(d->windowTitle(), "Settings");
    ASSERT_EQ(d->tab_widget->count(), 5);
    // The order matters beyond the titles: other tests open the Network tab by its index 3.
    const QStringList titles{"Account", "Monitoring", "Language", "Network", "API"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d->tab_widget->tabText(i), titles[i]);
    EXPECT_EQ(d->findChild<QTabWidget*>("tab_widget"), d->tab_widget);

    // With no settings file the address comes from the embedded configuration, while the key field
    // stays empty.
    EXPECT_EQ(d->api_url_input->text(), embedded_config::instance().get_api_url());
    EXPECT_TRUE(d->api_key_input->text().isEmpty());
    EXPECT_EQ(d->api_status_label->text(), u8("⚪ Not tested"));
    EXPECT_TRUE(d->account_input->text().isEmpty());
    EXPECT_TRUE(d->folder_input->isReadOnly());
    // The French setting matches no entry: English stays selected.
    EXPECT_EQ(d->selected_language(), "en");
    // Not Available means there is no adapter at all. With an adapter that is merely disconnected
    // the label reads Offline.
    EXPECT_EQ(d->connection_status_label->text(), u8("🔴 Not Available"));
    EXPECT_EQ(d->server_ip_label->text(), "-");

    // Language entries are 50 px high, at the default width.
    auto* delegate = qobject_cast<ComboBoxItemDelegate*>(d->language_combo->itemDelegate());
    ASSERT_TRUE(delegate);
    QStyleOptionViewItem option;
    // Takes font and style state from the real combo box, so both size hints are measured under
    // the same conditions.
    option.initFrom(d->language_combo);
    const QModelIndex first = d->language_combo->model()->index(0, 0);
    const QSize hint = delegate->sizeHint(option, first);
    EXPECT_EQ(hint.height(), 50);
    // Compares with a plain delegate, which shows that the custom one changes the height and
    // leaves the width alone.
    EXPECT_EQ(hint.width(), QStyledItemDelegate().sizeHint(option, first).width());

    EXPECT_EQ(d->api_key_input->echoMode(), QLineEdit::Password);
    // Two clicks must lead back to the start: the first shows the text and swaps the icon, the
    // second hides it again.
    click(d->show_key_button);
    EXPECT_EQ(d->api_key_input->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(d->show_key_button->text(), u8("🙈"));
    click(d->show_key_button);
    EXPECT_EQ(d->api_key_input->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d->show_key_button->text(), u8("👁️"));
}

TEST_F(Settings, LoadsStoredValues)
{
    struct Case {
        QVariant table_account;
        QString expected_account_tab;
    };
    // The stored API account fills the Account tab only when the table has none.
    const Case cases[] = {{"ACC-DB", "ACC-DB"}, {QVariant(), "ACC-API"}};
    // Stored once for both rounds. The API tab shows ACC-API each time, while the Account tab
    // takes ACC-DB from the table in the first round and falls back to ACC-API in the second.
    store().save_api_config(kKey, "https://orders.example.invalid/api/orders", QString("ACC-API"));
    for (const Case& c : cases) {
        database::save_account_settings(c.table_account, "/data/exports");
        auto d = dialog();
        EXPECT_EQ(d->account_input->text(), c.expected_account_tab);
        EXPECT_EQ(d->api_account_input->text(), "ACC-API");
        EXPECT_EQ(d->folder_input->text(), "/data/exports");
        EXPECT_EQ(d->api_url_input->text(), "https://orders.example.invalid/api/orders");
        EXPECT_EQ(d->api_status_label->text(), u8("✅ API configured"));
        // The stored key never reaches the screen, not even through the eye button.
        EXPECT_TRUE(d->api_key_input->text().isEmpty());
        EXPECT_EQ(d->api_key_input->placeholderText(), u8("🔒 Key stored - leave empty to keep it"));
        // The eye button changes how the field is displayed, not what it holds. The placeholder is
        // the sole sign that a key exists.
        click(d->show_key_button);
        EXPECT_TRUE(d->api_key_input->text().isEmpty());
        // Searches every line edit in the dialog, also the ones inside spin boxes, so a field
        // added later is covered without a change here.
        for (QLineEdit* field : d->findChildren<QLineEdit*>()) {
            EXPECT_FALSE(field->text().contains(kKey));
            EXPECT_FALSE(field->placeholderText().contains(kKey));
        }
    }
}

TEST_F(Settings, SaveStoresAccountFolderAndEncipheredCredentials)
{
    struct Case {
        const char* what;
        QString account_tab, api_account, expected;
    };
    // Spaces around the input are trimmed. In the second row the Account tab says ACC-1 and the
    // API tab " ACC-2 ", and ACC-2 ends up in both the database and the encrypted settings.
    const Case cases[] = {
        {"only the Account tab", " ACC-1 ", "", "ACC-1"},
        {"the API tab wins", "ACC-1", " ACC-2 ", "ACC-2"},
    };
    // The list has no French entry: an English window makes Save change no language.
    host->language = "en";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dialog();
        // Connected before the click, since the signal is sent while the save runs.
        QSignalSpy changed(d.get(), &SettingsDialog::api_config_changed);
        // The second round opens with the values the first one saved, so both account fields are
        // overwritten, the API one included.
        d->account_input->setText(c.account_tab);
        d->api_account_input->setText(c.api_account);
        d->folder_input->setText("/data/exports");
        d->api_url_input->setText(" https://orders.example.invalid/api/orders ");
        d->api_key_input->setText(" " + kKey + " ");
        // Has to exist before the click, because the box is raised inside it and would otherwise
        // not be recorded.
        MessageRecorder boxes;
        click(d->save_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().title, "Success");
        EXPECT_EQ(boxes.last().text, "Settings saved successfully.");
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_EQ(changed.count(), 1);

        const QVariantMap account = database::get_account_settings();
        // The account is kept in two places, the database table and the credential file, and one
        // save must bring both to the same value.
        EXPECT_EQ(account.value("account_number").toString(), c.expected);
        EXPECT_EQ(account.value("import_path").toString(), "/data/exports");
        const auto api = store().load_api_config();
        EXPECT_EQ(api.api_key.value_or(""), kKey);
        EXPECT_EQ(api.api_url.value_or(""), "https://orders.example.invalid/api/orders");
        EXPECT_EQ(api.account_number.value_or(""), c.expected);
        QFile file(store().config_file());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The load above proves that the key can be recovered; this proves that it is not in the
        // file as clear text.
        EXPECT_FALSE(file.readAll().contains(kKey.toUtf8()));
    }
    EXPECT_EQ(host->current_language(), "en");
}

TEST_F(Settings, SaveWithAnEmptyKeyFieldKeepsTheStoredKey)
{
    // A stored key: the empty field keeps it, and the other values are saved with it.
    store().save_api_config("old-key", "https://old.example.invalid/api/orders", QString("OLD"));
    {
        // The block ends this dialog before the next one opens, so each dialog loads what the one
        // before it saved.
        auto d = dialog();
        QSignalSpy changed(d.get(), &SettingsDialog::api_config_changed);
        d->api_url_input->setText("https://new.example.invalid/api/orders");
        d->api_account_input->setText("NEW");
        MessageRecorder boxes;
        click(d->save_button);
        EXPECT_EQ(d->result(), QDialog::Accepted);
        // The signal is sent although the key is the same, as the address and the account have
        // changed.
        EXPECT_EQ(changed.count(), 1);
        const auto api = store().load_api_config();
        EXPECT_EQ(api.api_key.value_or(""), "old-key");
        EXPECT_EQ(api.api_url.value_or(""), "https://new.example.invalid/api/orders");
        EXPECT_EQ(api.account_number.value_or(""), "NEW");
        EXPECT_EQ(database::get_account_settings().value("account_number").toString(), "NEW");
    }
    // A key typed in replaces it.
    {
        auto d = dialog();
        d->api_key_input->setText(" " + kKey + " ");
        MessageRecorder boxes;
        click(d->save_button);
        EXPECT_EQ(store().load_api_config().api_key.value_or(""), kKey);
    }
    // No key stored and none typed: the stored settings stay as they are.
    QFile::remove(store().config_file());
    // Removed before the dialog opens, so this one starts with no stored key to keep.
    auto d = dialog();
    QSignalSpy changed(d.get(), &SettingsDialog::api_config_changed);
    d->api_account_input->setText("OTHER");
    MessageRecorder boxes;
    click(d->save_button);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // Without a key the credential part is skipped as a whole: no signal and no file. The account
    // number still reaches the database, as that part of the save does not depend on a key.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(QFile::exists(store().config_file()));
    EXPECT_EQ(database::get_account_settings().value("account_number").toString(), "OTHER");
}

TEST_F(Settings, ApiTestWithAnEmptyKeyFieldUsesTheStoredKey)
{
    store().save_api_config(kKey, server.url("/api/orders"), QString("ACC-S"));
    // Queued before the click, so the answer is ready when the request arrives.
    server.queue(reply(201));
    auto d = dialog();
    ASSERT_TRUE(d->api_key_input->text().isEmpty());
    MessageRecorder boxes;
    click(d->test_api_button);
    ASSERT_TRUE(tested(*d));
    EXPECT_EQ(d->api_status_label->text(), u8("✅ Connection successful!"));
    const auto requests = server.requests();
    // The header carries the stored key although the field was empty, so the key is fetched for
    // the request without passing through the screen.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-API-KEY"), kKey.toUtf8());
}

// Changes the account, the folder, the key and the language, so that a write of the account, the
// credentials or the language on Cancel would show below.
TEST_F(Settings, CancelWritesNothing)
{
    auto d = dialog();
    d->account_input->setText("ACC-9");
    d->folder_input->setText("/somewhere");
    d->api_key_input->setText(kKey);
    // Entries are found by their language code, not by the text shown, which keeps the test
    // independent of the list's wording and order.
    d->language_combo->setCurrentIndex(d->language_combo->findData("zh"));
    MessageRecorder boxes;
    click(d->cancel_button);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(database::get_account_settings().value("account_number").isNull());
    EXPECT_FALSE(QFile::exists(store().config_file()));
    EXPECT_EQ(host->current_language(), "fr");
    // The running language and the stored one are separate. Cancel must leave both as SetUp made
    // them.
    EXPECT_EQ(translations::load_language(), "fr");
}

TEST_F(Settings, FailedCredentialSaveKeepsTheDialogOpen)
{
    // Writing a file over a folder fails whatever rights the user has, so the failure is certain
    // on any machine.
    ASSERT_TRUE(QDir().mkpath(store().config_file()));  // a folder where the file goes
    auto d = dialog();
    QSignalSpy changed(d.get(), &SettingsDialog::api_config_changed);
    d->account_input->setText("ACC-5");
    d->api_key_input->setText(kKey);
    d->language_combo->setCurrentIndex(d->language_combo->findData("zh"));
    MessageRecorder boxes;
    click(d->save_button);
    // Done before the first ASSERT, which could end the test early. The QFile::remove in SetUp
    // cannot delete a folder, so one left here would break the tests that follow.
    QDir(store().config_file()).removeRecursively();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, MessageKind::Warning);
    EXPECT_EQ(boxes.last().title, "Error");
    EXPECT_TRUE(boxes.last().text.startsWith("Could not save API configuration:\n")) << boxes.last().text.toStdString();
    // The message quotes the reason for the failure, which must not bring the key along.
    EXPECT_FALSE(boxes.last().text.contains(kKey));
    // A dialog that was not closed has result 0, the same value as Rejected, so the check can say
    // no more than that it was not accepted.
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(host->current_language(), "fr");  // the language waits for a successful save
    // The account is written although the credentials fail: a save can succeed in part, and the
    // dialog stays open for another try.
    EXPECT_EQ(database::get_account_settings().value("account_number").toString(), "ACC-5");
}

TEST_F(Settings, LanguageChangeIsAppliedToTheMainWindow)
{
    struct Case {
        QString from;
        QString choose;  // empty: leave the list as loaded
        QString expected;
    };
    const Case cases[] = {
        // No French entry: English shows selected, but only a pick applies it.
        {"fr", "", "fr"},
        {"fr", "en", "en"},
        {"en", "zh", "zh"},
        {"zh", "", "zh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from + " -> " + c.expected).toStdString());
        // Also clears the host's fixed language, so from here on the dialog and the checks see the
        // window's real one.
        host->switch_language(c.from);
        auto d = dialog();
        if (!c.choose.isEmpty()) {
            // As the list reports a pick, also of the entry already shown.
            const int index = d->language_combo->findData(c.choose);
            // setCurrentIndex does not emit activated, which Qt sends for a user's choice. In the
            // row from fr to en English is already shown, so the index does not change and the
            // signal below is the sole trace of the pick.
            d->language_combo->setCurrentIndex(index);
            emit d->language_combo->activated(index);
        }
        // The tooltip is a translated text of the main window, so it serves as a sign that the
        // window was really translated again.
        const QString before = window->ui().clear_button->toolTip();
        MessageRecorder boxes;
        click(d->save_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        const bool changed = c.expected != c.from;
        // Looked up in the dialog's own translations, as the text follows the language the dialog
        // was opened in. The English text is the fallback when there is no entry.
        EXPECT_EQ(boxes.last().text, changed ? d->translations->value("Settings saved. Language changed.",
                                                                      "Settings saved. Language changed.")
                                             : d->translations->value("Settings saved successfully.",
                                                                      "Settings saved successfully."));
        EXPECT_EQ(window->current_language(), c.expected);
        EXPECT_EQ(translations::load_language(), c.expected);
        EXPECT_EQ(core::translation_manager().get_language(), c.expected);
        // Works in both directions: the tooltip must change with the language and must stay as it
        // is when no switch was due.
        EXPECT_EQ(window->ui().clear_button->toolTip() != before, changed);
    }
}

TEST_F(Settings, LanguageChangeMessage)
{
    host->switch_language("en");
    auto d = dialog();
    // Here the index really moves away from English, so the change is noticed without the
    // activated signal.
    d->language_combo->setCurrentIndex(d->language_combo->findData("zh"));
    MessageRecorder boxes;
    click(d->save_button);
    ASSERT_EQ(boxes.messages().size(), 1u);
    // The dialog speaks the language it was opened in.
    const auto& en = translations::get_translations("en");
    EXPECT_EQ(boxes.last().text, en.value("Settings saved. Language changed.", "Settings saved. Language changed."));
}

TEST_F(Settings, ApiTestReadsTheServiceReply)
{
    struct Case {
        int status;
        QByteArray body;
        QString label;
        QString kind;
        MessageKind box;
        QString text;
    };
    // Longer than the 200 characters the message box quotes, so the cut can be seen in the last
    // case.
    const QString long_body(300, QLatin1Char('y'));
    // A 400 counts as a success: the service rejected the test order but not the credentials. For
    // a 401 the error text comes from the JSON body; "nope" is not JSON, so a fixed text takes its
    // place.
    const Case cases[] = {
        {201, "{}", u8("✅ Connection successful!"), "success", MessageKind::Information,
         u8("✅ Connection successful!\n\nYour credentials are valid.\nThe Ordrix API is ready to receive orders.")},
        {400, R"({"error": "Validation failed"})", u8("✅ Authentication OK"), "success", MessageKind::Information,
         u8("✅ Authentication validated!\n\nYour credentials are correct.\nThe API is ready.")},
        {401, R"({"error": "Key revoked"})", u8("❌ Authentication Failed"), "failure", MessageKind::Critical,
         u8("❌ Authentication Failed\n\nError: Key revoked\n\nPlease check:\n- Your API key\n- Your account number")},
        {401, "nope", u8("❌ Authentication Failed"), "failure", MessageKind::Critical,
         u8("❌ Authentication Failed\n\nError: Clé API invalide\n\nPlease check:\n- Your API key\n- Your account number")},
        {500, long_body.toUtf8(), u8("❌ Server Error: 500"), "failure", MessageKind::Warning,
         u8("❌ Server Error\n\nStatus: 500\nResponse: ") + long_body.left(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // One reply for each round, queued before the click, so requests and cases stay in step.
        server.queue(reply(c.status, c.body));
        auto d = dialog();
        // The API tab's account field stays empty here, so the ACC-T found in the request further
        // down shows that the test falls back to the Account tab.
        d->account_input->setText("ACC-T");
        d->api_url_input->setText(server.url("/api/orders"));
        d->api_key_input->setText(kKey);
        MessageRecorder boxes;
        click(d->test_api_button);
        ASSERT_TRUE(tested(*d));
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, c.box);
        EXPECT_EQ(boxes.last().title, "API Test");
        EXPECT_EQ(boxes.last().text, c.text);
        EXPECT_EQ(d->api_status_label->text(), c.label);
        // The kind is kept as a property next to the text. The rows for 201 and 400 have different
        // labels but the same kind.
        EXPECT_EQ(d->api_status_label->property("status_kind").toString(), c.kind);
    }
    EXPECT_FALSE(QFile::exists(store().config_file()));  // the test stores nothing

    const auto requests = server.requests();
    // One request per case, in the order of the table, so index 0 belongs to the 201 row.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/orders");
    EXPECT_EQ(requests[0].header("X-API-KEY"), kKey.toUtf8());
    EXPECT_EQ(requests[0].header("User-Agent"), "Mirelune/1.0");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    Json body = Json::parse(requests[0].body.toStdString());
    // The reference ends in eight and then six digits that differ from run to run. Its form is
    // checked by the pattern, then it is replaced by R so that the rest of the body can be
    // compared as a whole.
    const std::string reference = body["order_reference"];
    EXPECT_TRUE(QRegularExpression("^TEST_CONNECTION_\\d{8}_\\d{6}$").match(QString::fromStdString(reference)).hasMatch());
    body["order_reference"] = "R";
    // Compares the text and not the parsed values, so the order of the fields and amounts written
    // as strings such as "45.00" are checked as well.
    EXPECT_EQ(json_file::dump(body, -1),
              R"({"order_reference":"R","account_number":"ACC-T","OD":{"P":"45.00","M":"0.00","T":"0.00",)"
              R"("S":"45.00","Diameter":"11.00","Zo":"5"}})");
}

// A service that answers late, and one that never answers: the dialog keeps
// painting with the test's status on show, a second Test is refused and
// says why, and the outcome comes at the end. A dialog closed meanwhile
// keeps the outcome on its label without a box; one destroyed gets nothing.
TEST_F(Settings, ApiTestRunsOffTheGuiThread)
{
    // The late reply comes after 600 ms. The silent service does not answer, so there the dialog's
    // own time-out of 600 ms ends the test.
    ScriptedReply late = reply(201);
    late.delay_ms = 600;
    ScriptedReply silent;
    silent.stall = true;
    struct Case {
        const char* what;
        ScriptedReply reply;
        int timeout_ms;  // the late answer comes well within its time-out, even on a loaded machine
        QString label;
        MessageKind box;
    };
    const Case cases[] = {
        {"late", late, 20000, u8("✅ Connection successful!"), MessageKind::Information},
        {"silent", silent, 600, u8("❌ Timeout - Cannot reach API"), MessageKind::Critical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A default reply answers any number of requests. If the second click did send one, it
        // would be served and show up in the connection count.
        server.set_default_reply(c.reply);
        auto d = dialog();
        d->api_test_timeout_ms = c.timeout_ms;
        d->account_input->setText("ACC-T");
        d->api_url_input->setText(server.url("/api/orders"));
        d->api_key_input->setText(kKey);
        d->show();
        MessageRecorder boxes;
        // Counts timer ticks that fall while the request is under way. With a tick each 20 ms a
        // wait of 600 ms leaves room for about 30, so asking for 3 allows for a busy machine; a
        // blocked event loop would give none.
        int ticks_while_testing = 0;
        bool status_shown = true;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (!d->api_test_running()) return;
            // Once one tick has seen another text the flag stays false, so a short flicker of the
            // label is caught too.
            status_shown = status_shown && d->api_status_label->text() == u8("🔄 Testing connection...");
            // The second click is made on the first tick only, which is why exactly one refusal is
            // expected in the message list.
            if (++ticks_while_testing == 1) click(d->test_api_button);
        });
        // Started before the click, so the ticks cover the test from its beginning.
        ticker.start(20);
        click(d->test_api_button);
        ASSERT_TRUE(tested(*d));
        ticker.stop();

        // The dialog's timers kept firing while the request waited.
        EXPECT_GE(ticks_while_testing, 3);
        EXPECT_TRUE(status_shown);
        // The refusal comes first, while the request is still out, and the outcome second.
        ASSERT_EQ(boxes.messages().size(), 2u);
        EXPECT_EQ(boxes.messages()[0].title, "API Test");
        EXPECT_EQ(boxes.messages()[0].text, u8("⏳ A connection test is already running. Please wait for its result."));
        EXPECT_EQ(boxes.messages()[1].kind, c.box);
        EXPECT_EQ(d->api_status_label->text(), c.label);
    }
    // Two rounds with two clicks each make four clicks but two connections.
    EXPECT_EQ(server.connection_count(), 2);  // the refused click sent nothing

    server.set_default_reply(late);
    // Covers both the closed and the destroyed dialog, and has to be empty at the end.
    MessageRecorder boxes;
    auto closed = dialog();
    closed->api_url_input->setText(server.url("/api/orders"));
    closed->api_key_input->setText(kKey);
    closed->api_account_input->setText("A");
    closed->show();
    closed->test_api_connection();
    // Closes the dialog while its request is still waiting for the delayed answer. The object
    // lives on, so the label can still be read.
    closed->reject();
    ASSERT_TRUE(tested(*closed));
    EXPECT_EQ(closed->api_status_label->text(), u8("✅ Connection successful!"));

    auto destroyed = dialog();
    destroyed->api_url_input->setText(server.url("/api/orders"));
    destroyed->api_key_input->setText(kKey);
    destroyed->api_account_input->setText("A");
    destroyed->test_api_connection();
    // Destroys the dialog with its test under way. The result then has no receiver and must be
    // dropped.
    destroyed.reset();
    // Longer than the 600 ms delay, so the answer arrives within this wait and a late call into
    // the destroyed dialog would come to light here.
    QTest::qWait(1000);
    EXPECT_TRUE(boxes.empty());
    // Two from the rounds above, one from the closed dialog and one from the destroyed one.
    EXPECT_EQ(server.connection_count(), 4);
}

TEST_F(Settings, ApiTestChecksBeforeSending)
{
    TestHttpServer plain;
    struct Case {
        const char* what;
        QString url, key, account;
        // Without a value no question may appear at all, which the loop checks with an empty
        // message list.
        std::optional<QMessageBox::StandardButton> answer;  // to the HTTP question
        QString label;
        size_t requests;
    };
    // An account of a single space counts as missing. The rows with HTTP ask first: No leaves the
    // label untouched, Yes sends the request.
    const Case cases[] = {
        {"no key", server.url("/api/orders"), "", "A", std::nullopt, u8("⚠️ Please enter API URL and API Key"), 0},
        {"no account", server.url("/api/orders"), kKey, " ", std::nullopt, u8("⚠️ Please enter Account Number"), 0},
        {"http refused", plain.url("/api/orders"), kKey, "A", QMessageBox::No, u8("⚪ Not tested"), 0},
        {"http accepted", plain.url("/api/orders"), kKey, "A", QMessageBox::Yes, u8("✅ Connection successful!"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dialog();
        d->api_url_input->setText(c.url);
        d->api_key_input->setText(c.key);
        d->api_account_input->setText(c.account);
        MessageRecorder boxes;
        // Queued before the test starts, because the question is asked inside that call.
        if (c.answer) boxes.answer_next(*c.answer);
        d->test_api_connection();
        ASSERT_TRUE(tested(*d));
        EXPECT_EQ(d->api_status_label->text(), c.label);
        if (c.answer) {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.messages()[0].title, "Security Warning");
            EXPECT_EQ(boxes.messages()[0].text,
                      u8("⚠️ You are using HTTP (not secure).\nIt is recommended to use HTTPS.\n\nContinue anyway?"));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // The servers count over all rounds, so the expected number is a running total. It stays 0
        // until the last row, the one that sends.
        EXPECT_EQ(plain.requests().size() + server.requests().size(), c.requests);
    }
}

TEST_F(Settings, ApiTestTransportFailures)
{
    struct Case {
        const char* what;
        QString url;
        bool trust;
        QString label_prefix;
        QString box_prefix;
    };
    // The first row reaches no server at all. The second reaches one whose certificate the dialog
    // has not been told to trust.
    const Case cases[] = {
        {"nothing listening", "https://127.0.0.1:" + QString::number(test_support::unused_port()) + "/api", true,
         u8("❌ Error: "), u8("❌ Connection Error\n\n")},
        {"untrusted certificate", server.url("/api/orders"), false, u8("❌ SSL Certificate Error"), u8("❌ SSL Error\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made by hand, as the dialog() helper would trust the server's certificate in every case.
        SettingsDialog d(host.get());
        if (c.trust) d.set_ca_bundle(server.certificate_file());
        d.api_url_input->setText(c.url);
        d.api_key_input->setText(kKey);
        d.api_account_input->setText("A");
        MessageRecorder boxes;
        d.test_api_connection();
        ASSERT_TRUE(tested(d));
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Critical);
        EXPECT_EQ(boxes.last().title, "API Test");
        EXPECT_TRUE(boxes.last().text.startsWith(c.box_prefix)) << boxes.last().text.toStdString();
        EXPECT_TRUE(d.api_status_label->text().startsWith(c.label_prefix)) << d.api_status_label->text().toStdString();
        // The label quotes at most 50 characters of the error. For the nine-character prefix of
        // the first row that allows 59 in all.
        EXPECT_LE(d.api_status_label->text().size(), c.label_prefix.size() + 50);
    }
}

TEST_F(Settings, BrowseReplacesTheFolderUnlessCancelled)
{
    auto d = dialog();
    d->folder_input->setText("/before");
    test_support::FileDialogAnswerer files;
    // Answers are used in order. The empty list stands for a cancelled dialog, so the first click
    // must leave the folder alone.
    files.answer_next({});
    files.answer_next({"/chosen/folder"});
    click(d->browse_button);
    EXPECT_EQ(d->folder_input->text(), "/before");
    click(d->browse_button);
    EXPECT_EQ(d->folder_input->text(), "/chosen/folder");
    ASSERT_EQ(files.requests().size(), 2u);
    EXPECT_EQ(files.requests()[0].kind, dialog_seam::FileDialogKind::ExistingDirectory);
    EXPECT_EQ(files.requests()[0].caption, "Select Monitoring Folder");
}

TEST_F(Settings, RoleProbeShowsServerOrClient)
{
    Json config = Json::object();
    config["server_host"] = "10.1.2.3";
    config["server_port"] = 9100;
    ASSERT_TRUE(json_file::write_json(paths::NETWORK_CONFIG(), config, {2, false, 0600}));

    socket_layer::TcpListener listener;
    // Port 0 lets the system pick a free port, so the test does not collide with a service already
    // running on the machine.
    ASSERT_TRUE(listener.listen("127.0.0.1", 0).ok());
    auto d = dialog();
    // The constructor has already probed another port, so the check must be run again by hand
    // after this change. A port that accepts connections means this machine is the server.
    d->role_probe_port = listener.local_port();
    d->update_network_interface();
    EXPECT_EQ(d->mode_label->text(), u8("🖥️ Server"));
    // The dialog is not on screen, so isVisible would be false for all its parts. isHidden tells
    // what was hidden on purpose.
    EXPECT_TRUE(d->client_group->isHidden());
    EXPECT_TRUE(d->advanced_config_button->isHidden());

    // With nothing listening any more the same probe yields the client role, and the address
    // fields are filled from the file written above.
    listener.close();
    d->update_network_interface();
    EXPECT_EQ(d->mode_label->text(), u8("💻 Client"));
    EXPECT_FALSE(d->client_group->isHidden());
    EXPECT_FALSE(d->advanced_config_button->isHidden());
    EXPECT_EQ(d->server_ip_input->text(), "10.1.2.3");
    EXPECT_EQ(d->server_port_input->value(), 9100);
}

TEST_F(Settings, NetworkActionsWithoutAdapter)
{
    auto d = dialog();
    MessageRecorder boxes;
    d->connect_to_server();
    d->show_network_config();
    d->disconnect_from_server();  // nothing happens
    // Three calls but two messages: connecting and configuring report the missing adapter,
    // disconnecting stays silent.
    ASSERT_EQ(boxes.messages().size(), 2u);
    for (const auto& box : boxes.messages()) {
        EXPECT_EQ(box.title, "Network");
        EXPECT_EQ(box.text, "Network system not available");
    }
    // Connect must give up before it saves the address.
    EXPECT_FALSE(QFile::exists(paths::NETWORK_CONFIG()));
}

TEST_F(Settings, ConnectAndDisconnectThroughTheAdapter)
{
    Json wizard = Json::object();
    wizard["server_host"] = "old-host";
    wizard["server_port"] = 8888;
    // The token and the log level have no field in the tab. They are here to show that a connect
    // leaves them in the file.
    wizard["network_token"] = "tok";
    wizard["log_level"] = "INFO";
    ASSERT_TRUE(json_file::write_json(paths::NETWORK_CONFIG(), wizard, {2, true, 0600}));

    FakeLanAdapter adapter;
    adapter.connected = true;
    // Set before the dialog is made, so the dialog finds the adapter as it opens and can follow
    // its signal.
    host->adapter = &adapter;
    auto d = dialog();
    EXPECT_EQ(d->connection_status_label->text(), u8("🟢 Online"));
    EXPECT_EQ(d->server_ip_label->text(), "localhost");
    EXPECT_EQ(d->port_label->text(), "8888");
    EXPECT_FALSE(d->connect_button->isEnabled());
    EXPECT_TRUE(d->disconnect_button->isEnabled());
    // The connection ends elsewhere while the tab is open: it follows.
    adapter.set_connected(false);
    // No method of the dialog was called in between, so the label can have changed through the
    // adapter's signal alone.
    EXPECT_EQ(d->connection_status_label->text(), u8("🔴 Offline"));
    EXPECT_TRUE(d->connect_button->isEnabled());
    EXPECT_FALSE(d->disconnect_button->isEnabled());
    // Trying again on its own: Disconnect stops that, Connect tries now.
    adapter.set_connected(false, true);
    EXPECT_EQ(d->connection_status_label->text(), u8("🟠 Reconnecting…"));
    EXPECT_TRUE(d->connect_button->isEnabled());
    EXPECT_TRUE(d->disconnect_button->isEnabled());
    // Connected elsewhere than the file says: the live address is shown.
    adapter.live = "10.1.1.9:9100";
    // The client is still set to localhost and 8888, but the labels take the address from
    // connected_to.
    adapter.set_connected(true);
    EXPECT_EQ(d->server_ip_label->text(), "10.1.1.9");
    EXPECT_EQ(d->port_label->text(), "9100");
    adapter.set_connected(false);
    // Client role whatever listens on this machine's LAN port, and the tab in view.
    d->role_probe_port = static_cast<quint16>(test_support::unused_port());
    d->update_network_interface();
    d->tab_widget->setCurrentIndex(3);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));

    d->server_ip_input->setText(u8("serveur-é"));
    d->server_port_input->setValue(9000);
    {
        MessageRecorder boxes;
        click(d->connect_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().title, "Success");
        EXPECT_EQ(boxes.last().text, u8("Connected to serveur-é:9000"));
    }
    // A connection made from this tab reads Connected, whereas the one found on opening read
    // Online.
    EXPECT_EQ(d->connection_status_label->text(), u8("🟢 Connected"));
    EXPECT_FALSE(d->connect_button->isEnabled());
    EXPECT_TRUE(d->disconnect_button->isEnabled());
    // The address was handed to the client by property name, accents included.
    EXPECT_EQ(adapter.client_.server_host, u8("serveur-é"));
    EXPECT_EQ(adapter.client_.server_port, 9000);
    const auto stored = json_file::read_json(paths::NETWORK_CONFIG());
    ASSERT_TRUE(stored);
    // Host and port are replaced in place, while the other entries and their order stay as the
    // file had them.
    EXPECT_EQ(json_file::dump(*stored, -1),
              u8(R"({"server_host":"serveur-é","server_port":9000,"network_token":"tok","log_level":"INFO"})").toStdString());
    // The file holds the network token, so neither the group nor others may read it after the
    // rewrite.
    EXPECT_EQ(QFileInfo(paths::NETWORK_CONFIG()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    {
        MessageRecorder boxes;
        click(d->disconnect_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().title, "Disconnected");
        EXPECT_EQ(boxes.last().text, "Disconnected from server");
    }
    // The earlier endings came from set_connected, so the single call counted here is the
    // button's.
    EXPECT_EQ(adapter.disconnects, 1);
    EXPECT_EQ(d->connection_status_label->text(), u8("🔴 Offline"));
    EXPECT_TRUE(d->connect_button->isEnabled());

    // From here on the adapter refuses, and the dialog must report that as a warning.
    adapter.accept_connection = false;
    {
        MessageRecorder boxes;
        d->connect_to_server();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Warning);
        EXPECT_EQ(boxes.last().text, "Could not connect to server");
    }
    d->show_network_config();
    EXPECT_EQ(adapter.config_dialogs, 1);
    host->adapter = nullptr;
}

// The program's own adapter answers the dialog's calls by name: its status,
// its client's address and the connection attempt.
TEST_F(Settings, TheRealAdapterAnswersTheNetworkTab)
{
    NetworkCalculatorAdapter adapter(window.get());
    host->adapter = &adapter;
    auto d = dialog();
    // Offline and not Not Available: the dialog reached the real adapter's status through the
    // meta-object.
    EXPECT_EQ(d->connection_status_label->text(), u8("🔴 Offline"));
    EXPECT_EQ(d->server_ip_label->text(), "localhost");
    EXPECT_EQ(d->port_label->text(), "8888");

    // Nothing listens on this port, so the attempt fails without a LAN server.
    const int port = test_support::unused_port();
    d->server_ip_input->setText("127.0.0.1");
    d->server_port_input->setValue(port);
    {
        MessageRecorder boxes;
        d->connect_to_server();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().text, "Could not connect to server");
    }
    // The client keeps the new address although the attempt failed, which shows that it was set
    // before connecting.
    EXPECT_EQ(adapter.network_client->server_host, "127.0.0.1");
    EXPECT_EQ(adapter.network_client->server_port, port);
    {
        MessageRecorder boxes;
        // There is no connection to end, yet the adapter takes the call and the dialog confirms
        // it.
        d->disconnect_from_server();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().text, "Disconnected from server");
    }
    host->adapter = nullptr;
}

// Settings -> Network -> Connect -> Advanced Configuration -> Disconnect ->
// Close: the LAN dialog the window registers drives the window's own
// client, and the tab shows what that client does while it is open.
TEST_F(Settings, TheNetworkTabAndTheLanDialogShowOneConnection)
{
    test_support::ScriptedLanServer lan_server;
    lan_server.set_table("historique", Json::array());
    lan_server.set_table("wearers", Json::array());
    Json settings = Json::object();
    settings["server_host"] = "127.0.0.1";
    settings["server_port"] = lan_server.port();
    settings["network_token"] = "s3cret-token";
    settings["auto_connect"] = false;
    ASSERT_TRUE(json_file::write_json(paths::NETWORK_CONFIG(), settings, {2, false, 0600}));
    register_network_widgets();
    NetworkCalculatorAdapter adapter(window.get());
    host->adapter = &adapter;
    auto d = dialog();
    // A port nobody listens on puts the tab in the client role, which shows the address fields
    // this test reads and the Advanced button it clicks.
    d->role_probe_port = static_cast<quint16>(test_support::unused_port());
    d->update_network_interface();
    d->tab_widget->setCurrentIndex(3);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    EXPECT_EQ(d->server_ip_input->text(), "127.0.0.1");
    {
        MessageRecorder boxes;
        click(d->connect_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().title, "Success");
    }
    ASSERT_TRUE(adapter.network_client->connected());

    // The click on Advanced Configuration does not return until the modal dialog closes, so the
    // timer has to do the clicking from inside that dialog's event loop.
    bool driven = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* lan = qobject_cast<NetworkConfigDialog*>(QApplication::activeModalWidget());
        // The timer fires before the dialog is up and again after the work is done. Both cases
        // leave here, so the steps below run once.
        if (!lan || driven) return;
        driven = true;
        // The same pointer means one shared client, so a disconnect in either dialog ends the
        // connection of both.
        EXPECT_EQ(lan->network_client.data(), adapter.network_client);
        EXPECT_EQ(lan->status_label->text(), "Connected");
        EXPECT_FALSE(lan->connect_button->isEnabled());
        click(lan->disconnect_button);
        EXPECT_FALSE(adapter.network_client->connected());
        EXPECT_EQ(lan->status_label->text(), "Not connected");
        // The settings tab behind it already follows.
        EXPECT_EQ(d->connection_status_label->text(), u8("🔴 Offline"));
        // Ends the modal loop. Without this click the test would hang in the click on the Advanced
        // button.
        click(lan->close_button);
    });
    // Has to run before the click below, which blocks until the dialog is closed.
    poll.start(20);
    click(d->advanced_config_button);
    poll.stop();
    // If the dialog had not appeared as a NetworkConfigDialog, the checks in the lambda would have
    // been skipped without a word.
    EXPECT_TRUE(driven);
    EXPECT_FALSE(adapter.network_client->connected());
    EXPECT_EQ(d->connection_status_label->text(), u8("🔴 Offline"));
    EXPECT_TRUE(d->connect_button->isEnabled());
    EXPECT_FALSE(d->disconnect_button->isEnabled());
    host->adapter = nullptr;
}

}  // namespace

#include "test_settings_dialog.moc"

TEST_F(Settings, NetworkInfoShowsTheInstallationRole)
{
    // SetUp does not clear this file, so an installation role left by another test has to go
    // first.
    QFile::remove(paths::INSTALLATION_CONFIG());
    auto d = dialog();
    {
        MessageRecorder boxes;
        click(d->network_info_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Information);
        EXPECT_EQ(boxes.last().title, "Network Configuration");
        EXPECT_TRUE(boxes.last().text.startsWith(u8("❌ No network configuration found.")));
    }
    Json install = Json::object();
    install["mode"] = "client";
    install["server_host"] = "10.0.0.7";
    install["server_port"] = 9001;
    install["configured_at"] = "desk-3";
    // Written while the dialog is open. The next click shows it, so the file is read at each click
    // and not kept from the start.
    ASSERT_TRUE(json_file::write_json(paths::INSTALLATION_CONFIG(), install, {2, true, 0600}));
    MessageRecorder boxes;
    click(d->network_info_button);
    ASSERT_EQ(boxes.messages().size(), 1u);
    // The mode is shown in capitals, and the Hostname line takes its value from configured_at.
    EXPECT_EQ(boxes.last().text, u8("💻  Mode: CLIENT\n\nServer: 10.0.0.7:9001\nHostname: desk-3\n"));
    // Nothing in the fixture removes this file, so the test clears it for the ones that follow.
    QFile::remove(paths::INSTALLATION_CONFIG());
}

TEST_F(Settings, ReconfigureDeletesTheRoleOnlyAfterYes)
{
    Json install = Json::object();
    install["mode"] = "client";
    Json network = Json::object();
    network["server_host"] = "10.9.9.9";
    network["server_port"] = 9100;
    // The ASSERT lines leave the lambda and not the test, so a failed write marks the test as
    // failed while it goes on.
    auto write_both = [&] {
        ASSERT_TRUE(json_file::write_json(paths::INSTALLATION_CONFIG(), install, {2, true, 0600}));
        ASSERT_TRUE(json_file::write_json(paths::NETWORK_CONFIG(), network, {2, true, 0600}));
    };
    write_both();
    auto d = dialog();
    d->role_probe_port = static_cast<quint16>(test_support::unused_port());
    d->update_network_interface();
    // Shows that the address came from the file, which gives the change to localhost at the end
    // its meaning.
    EXPECT_EQ(d->server_ip_input->text(), "10.9.9.9");

    {
        MessageRecorder boxes;
        boxes.answer_next(QMessageBox::No);
        click(d->reconfigure_button);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Question);
        EXPECT_EQ(boxes.last().title, "Reconfigure Network");
        // No is the preset button, so a careless Enter deletes nothing.
        EXPECT_EQ(boxes.last().default_button, QMessageBox::No);
        EXPECT_TRUE(QFile::exists(paths::INSTALLATION_CONFIG()));
        EXPECT_TRUE(QFile::exists(paths::NETWORK_CONFIG()));
    }
    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Yes);
    click(d->reconfigure_button);
    // The question itself, the restart notice and the confirmation, in this order.
    ASSERT_EQ(boxes.messages().size(), 3u);
    EXPECT_EQ(boxes.messages()[1].title, "Restart Required");
    EXPECT_EQ(boxes.messages()[2].title, "Configuration Updated");
    EXPECT_EQ(boxes.messages()[2].text, "Network configuration has been updated. Restart recommended.");
    EXPECT_FALSE(QFile::exists(paths::INSTALLATION_CONFIG()));
    EXPECT_FALSE(QFile::exists(paths::NETWORK_CONFIG()));
    // The role probe ran again on the now missing settings.
    EXPECT_EQ(d->server_ip_input->text(), "localhost");
}
