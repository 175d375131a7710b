// The API settings dialog: its connection test against a loopback TLS
// service, the checks before saving, and the masked key.
#include "core/translation_manager.h"
#include "test_http_server.h"
#include "test_support.h"
#include "ui/api_config_dialog.h"
#include "utils/json_file.h"
#include "utils/secure_config.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

using api_config_dialog::APIConfigDialog;
using dialog_seam::MessageKind;
using test_support::MessageRecorder;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

const char* kKey = "k3y-test-secret";

// GoogleTest builds a new fixture object for each test, so each test also gets its own server, and
// the request counts checked below cover that test alone. The settings store is different: it is
// one instance for the whole process, and has to be reset by hand.
class ApiDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // French: the dialog's own texts, untranslated.
        translations::save_language("fr");
        core::translation_manager().set_current_language("fr");
        // A file left by an earlier test would be loaded by the next dialog and would change its
        // status text and its stored key. Removing a file that does not exist just returns false,
        // so a first run needs no special case.
        QFile::remove(store().config_file());
        store().set_credential_store(std::make_shared<secure_config::NoCredentialStore>());
    }
    static secure_config::SecureConfig& store() { return secure_config::instance(); }

    std::unique_ptr<APIConfigDialog> dialog(const QString& url, const QString& key = kKey)
    {
        // The constructor runs first and may fill the fields from the stored settings; the texts
        // set here then replace them. The certificate has to be given as well, because the
        // loopback server's own one is refused without it, as the untrusted case further down
        // shows.
        auto d = std::make_unique<APIConfigDialog>();
        d->set_ca_bundle(server.certificate_file());
        d->url_edit->setText(url);
        d->key_edit->setText(key);
        return d;
    }
    // The test runs off the GUI thread: waits for its outcome.
    static bool tested(const APIConfigDialog& d)
    {
        // qWaitFor keeps the event loop turning while it polls, which lets the outcome reach the
        // dialog and its boxes open. It gives false after 15 seconds, so callers wrap it in
        // ASSERT_TRUE: reading boxes or labels of an unfinished test would mean nothing.
        return QTest::qWaitFor([&] { return !d.test_running(); }, 15000);
    }
    static ScriptedReply reply(int status, const QByteArray& body = "{}")
    {
        // Fields not set here keep their defaults; the tests that need a delay or a stall set
        // those on the returned copy.
        ScriptedReply r;
        r.status = status;
        r.body = body;
        return r;
    }

    TestHttpServer server{TestHttpServer::Mode::Tls};
};

TEST_F(ApiDialog, ConnectionTestReportsWhatTheServiceAnswered)
{
    struct Case {
        int status;
        QByteArray body;
        MessageKind kind;
        QString box_text;
        bool failed;
    };
    // The kind of box follows the answer: 200 and 400 both count as a working connection, while
    // 401 and 503 are warnings because the service did reply. Critical is kept for requests that
    // got no reply at all, which the next test covers.
    const Case cases[] = {
        {200, "{}", MessageKind::Information, QString::fromUtf8("✅ Connexion API réussie!\nStatut: 200"), false},
        {400, "{}", MessageKind::Information, QString::fromUtf8("✅ Connexion API réussie!\nStatut: 400"), false},
        // A refused key is no working configuration.
        {401, "{}", MessageKind::Warning, QString::fromUtf8("❌ Serveur joignable, clé API refusée\nStatut: 401"), true},
        {503, "<b>down</b>", MessageKind::Warning, QString::fromUtf8("❌ Erreur API: 503\n<b>down</b>"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.queue(reply(c.status, c.body));
        auto d = dialog(server.url("/api/orders"));
        // Created anew in each round, so the count of one box below belongs to this case only.
        MessageRecorder boxes;
        d->test_connection();
        ASSERT_TRUE(tested(*d));
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, c.kind);
        EXPECT_EQ(boxes.last().title, "Test Connexion");
        EXPECT_EQ(boxes.last().text, c.box_text);
        EXPECT_EQ(d->status_label->text().contains(QString::fromUtf8("❌")), c.failed) << d->status_label->text().toStdString();
        // A QLabel left on its default format guesses whether a text is rich text. The 503 body
        // holds markup sent by the server, so the label must be fixed to plain text to show the
        // tags as characters.
        EXPECT_EQ(d->status_label->textFormat(), Qt::PlainText);
    }
    // The server outlives the four dialogs and gathers their requests, so exactly four means one
    // request per case. A silent retry, for instance after the 503, would show up here as a fifth.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("X-API-KEY"), kKey);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const auto body = json_file::Json::parse(requests[0].body.toStdString());
    // The body marks itself as a trial, both by its flag and by its order reference, so that the
    // receiving side can tell it from a real order.
    EXPECT_EQ(body["test"], true);
    EXPECT_EQ(body["order_reference"], "TEST_CONNECTION");
}

TEST_F(ApiDialog, ConnectionTestFailuresAreErrors)
{
    struct Case {
        const char* what;
        QString url;
        bool trust;
    };
    // The first case fails at the TCP connection, the second during the TLS handshake, because the
    // dialog is not told about the server's certificate.
    const Case cases[] = {
        {"nothing listening", "https://127.0.0.1:" + QString::number(test_support::unused_port()) + "/api", true},
        {"untrusted certificate", server.url("/api/orders"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built by hand, since the fixture's helper would install the certificate in both cases.
        auto d = std::make_unique<APIConfigDialog>();
        if (c.trust) d->set_ca_bundle(server.certificate_file());
        d->url_edit->setText(c.url);
        d->key_edit->setText(kKey);
        MessageRecorder boxes;
        d->test_connection();
        ASSERT_TRUE(tested(*d));
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Critical);
        // Only the fixed start is compared; what follows is the error's own text, which differs
        // between the two cases.
        EXPECT_TRUE(boxes.last().text.startsWith(QString::fromUtf8("❌ Erreur de connexion:\n")));
        EXPECT_TRUE(d->status_label->text().startsWith(QString::fromUtf8("❌ Erreur: ")));
    }
    // With the certificate refused, the handshake must stop before any HTTP is sent, so neither
    // the key nor the body reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiDialog, SaveWithARefusedKeyAsksAndKeepsTheAccountNumber)
{
    // The account number is stored beforehand and never entered in the dialog, so finding it again
    // at the end shows that saving keeps settings the test did not touch.
    store().save_api_config("old-key", "https://old.example.invalid/api/orders", QString("ACC-9"));
    // One refusal for each of the two save_config calls, since each save runs its own connection
    // test.
    server.queue(reply(401));
    server.queue(reply(401));
    auto d = dialog(server.url("/api/orders"));

    {
        // Answers are used in the order given: Ok closes the box with the test's outcome, No
        // declines to save despite the refused key. The old key must then still be stored and the
        // dialog not accepted.
        MessageRecorder boxes;
        boxes.answer_next(QMessageBox::Ok);
        boxes.answer_next(QMessageBox::No);
        d->save_config();
        ASSERT_TRUE(tested(*d));
        ASSERT_EQ(boxes.messages().size(), 2u);
        EXPECT_EQ(boxes.messages()[1].title, QString::fromUtf8("Test échoué"));
        EXPECT_EQ(store().load_api_config().api_key.value_or(""), "old-key");
        EXPECT_NE(d->result(), QDialog::Accepted);
    }
    {
        // The same dialog is used again, so a declined save must leave it ready for another try.
        // This time there are three boxes: the outcome, the question answered Yes, and the
        // confirmation of the save.
        MessageRecorder boxes;
        boxes.answer_next(QMessageBox::Ok);
        boxes.answer_next(QMessageBox::Yes);
        d->save_config();
        ASSERT_TRUE(tested(*d));
        ASSERT_EQ(boxes.messages().size(), 3u);
        EXPECT_EQ(boxes.last().title, QString::fromUtf8("Configuration sauvegardée"));
        EXPECT_EQ(d->result(), QDialog::Accepted);
    }
    const auto saved = store().load_api_config();
    EXPECT_EQ(saved.api_key.value_or(""), kKey);
    EXPECT_EQ(saved.api_url.value_or(""), server.url("/api/orders"));
    EXPECT_EQ(saved.account_number.value_or(""), "ACC-9");

    // The raw bytes are searched, not the loaded values, because loading gives back readable text.
    // The host stands for the whole URL, which must not appear in plain form either.
    QFile file(store().config_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    EXPECT_FALSE(stored.contains(kKey));
    EXPECT_FALSE(stored.contains("127.0.0.1"));
}

// A service that answers late, and one that never answers: the dialog keeps
// painting with the test under way on its status line, a second Test or a
// Save meanwhile is refused and says why, and the outcome (then, for a save
// that tests first, the question and the save) comes at the end.
TEST_F(ApiDialog, ConnectionTestRunsOffTheGuiThread)
{
    ScriptedReply late = reply(200);
    late.delay_ms = 600;
    ScriptedReply silent;
    silent.stall = true;
    struct Case {
        const char* what;
        ScriptedReply reply;
        int timeout_ms;  // the late answer comes well within its time-out, even on a loaded machine
        QString box_text;
        bool saved;
    };
    // The late answer takes 600 ms against a limit of 20 seconds and succeeds; the silent one
    // never comes, so its 600 ms limit is what ends the test.
    const Case cases[] = {
        {"late", late, 20000, QString::fromUtf8("✅ Connexion API réussie!\nStatut: 200"), true},
        {"silent", silent, 600, QString::fromUtf8("❌ Timeout: Impossible de joindre l'API"), false},
    };
    const QString busy = QString::fromUtf8("⏳ Un test de connexion est déjà en cours. Veuillez attendre son résultat.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The late round ends with a saved file, which would make the silent round's checks for a
        // missing file fail.
        QFile::remove(store().config_file());
        // A default reply serves any number of requests; each round needs two, one for the plain
        // test and one for the save.
        server.set_default_reply(c.reply);
        auto d = dialog(server.url("/api/orders"));
        d->test_timeout_ms = c.timeout_ms;
        d->show();
        MessageRecorder boxes;
        boxes.answer_next(QMessageBox::Ok);  // the second Test's refusal
        boxes.answer_next(QMessageBox::Ok);  // Save's refusal
        boxes.answer_next(QMessageBox::Ok);  // the outcome
        int ticks_while_testing = 0;
        bool status_shown = true;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Ticks outside a running test are ignored, so the count and the status check cover
            // only the time spent waiting.
            if (!d->test_running()) return;
            status_shown = status_shown && d->status_label->text() == QString::fromUtf8("🔄 Test de connexion en cours...");
            // The clicks happen on the first counted tick only. Repeating them would add a pair of
            // refusal boxes per tick and break the count of three.
            if (++ticks_while_testing == 1) {
                d->test_btn->click();
                d->save_btn->click();
            }
        });
        // At 20 ms a wait of about 600 ms leaves room for some 30 ticks. The check asks for just
        // 3, which a slow machine can still reach but a blocked GUI thread cannot.
        ticker.start(20);
        d->test_connection();
        ASSERT_TRUE(tested(*d));
        ticker.stop();

        // The window's timers kept firing while the request waited.
        EXPECT_GE(ticks_while_testing, 3);
        EXPECT_TRUE(status_shown);
        // The order matters: the two refusals come while the request is still waiting, Test before
        // Save as clicked, and the outcome comes last.
        ASSERT_EQ(boxes.messages().size(), 3u);
        EXPECT_EQ(boxes.messages()[0].text, busy);
        EXPECT_EQ(boxes.messages()[1].text, busy);
        EXPECT_EQ(boxes.messages()[2].title, "Test Connexion");
        EXPECT_EQ(boxes.messages()[2].text, c.box_text);

        // Save tests first and stores only after the outcome.
        boxes.answer_next(QMessageBox::Ok);
        boxes.answer_next(QMessageBox::No);  // "Test échoué": keep nothing
        d->save_config();
        // Checked before the event loop runs again: save_config has returned with its test only
        // started, so nothing may be on disk yet.
        EXPECT_FALSE(QFile::exists(store().config_file()));
        ASSERT_TRUE(tested(*d));
        EXPECT_EQ(QFile::exists(store().config_file()), c.saved);
        EXPECT_EQ(d->result() == QDialog::Accepted, c.saved);
    }

    // Closed while its save's test runs: no box, nothing stored.
    QFile::remove(store().config_file());
    server.set_default_reply(late);
    MessageRecorder boxes;
    auto closed = dialog(server.url("/api/orders"));
    closed->show();
    closed->save_config();
    closed->reject();
    // Closing the dialog does not end the test at once. Only when it has finished can the missing
    // box and file show that its late success was dropped.
    ASSERT_TRUE(tested(*closed));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(QFile::exists(store().config_file()));
}

// The dialog's texts come from the program's tables in every language.
TEST_F(ApiDialog, SpeaksTheChosenLanguage)
{
    struct Case {
        const char* language;
        QString test_button, status, testing;
    };
    const Case cases[] = {
        {"fr", QString::fromUtf8("Tester Connexion"), QString::fromUtf8("⚠️ Configuration manquante"),
         QString::fromUtf8("🔄 Test de connexion en cours...")},
        {"en", "Test Connection", QString::fromUtf8("⚠️ Missing configuration"),
         QString::fromUtf8("🔄 Testing connection...")},
        {"zh", QString::fromUtf8("测试连接"), QString::fromUtf8("⚠️ 缺少配置"), QString::fromUtf8("🔄 正在测试连接...")},
    };
    server.set_default_reply(reply(200));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        translations::save_language(c.language);
        core::translation_manager().set_current_language(c.language);
        // Built after the language is chosen, and in a round of its own, so the texts are those of
        // a new dialog. The missing-configuration status holds in each round because this test
        // never saves.
        APIConfigDialog d;
        EXPECT_EQ(d.test_btn->text(), c.test_button);
        EXPECT_EQ(d.status_label->text(), c.status);
        d.set_ca_bundle(server.certificate_file());
        d.url_edit->setText(server.url("/api/orders"));
        d.key_edit->setText(kKey);
        MessageRecorder boxes;
        d.test_connection();
        // Read straight after the call, before events are processed, so the reply cannot have
        // replaced the text yet.
        EXPECT_EQ(d.status_label->text(), c.testing);
        ASSERT_TRUE(tested(d));
    }
}

TEST_F(ApiDialog, SaveRefusesIncompleteOrUnsafeSettings)
{
    struct Case {
        const char* what;
        QString url, key;
        QString title;
        MessageKind kind;
    };
    // Each case must be stopped by one check alone, so its other values are acceptable. A key of
    // blanks counts as no key. The .invalid names are reserved and never resolve, so a check that
    // let one through would still reach no real service.
    const Case cases[] = {
        {"no key", "https://orders.example.invalid/api", "  ", QString::fromUtf8("Configuration incomplète"),
         MessageKind::Warning},
        {"other scheme", "ftp://orders.example.invalid/api", kKey, "URL invalide", MessageKind::Warning},
        {"plain HTTP declined", "http://orders.example.invalid/api", kKey, QString::fromUtf8("Sécurité"),
         MessageKind::Question},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dialog(c.url, c.key);
        MessageRecorder boxes;
        boxes.answer_next(QMessageBox::No);
        d->save_config();
        // No wait is needed, unlike in the other save tests: the settings are turned down inside
        // save_config, before a connection test starts.
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().title, c.title);
        EXPECT_EQ(boxes.last().kind, c.kind);
        EXPECT_FALSE(QFile::exists(store().config_file()));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiDialog, LoadsStoredSettingsButNeverShowsTheStoredKey)
{
    APIConfigDialog empty;
    EXPECT_EQ(empty.status_label->text(), QString::fromUtf8("⚠️ Configuration manquante"));
    EXPECT_TRUE(empty.key_edit->text().isEmpty());
    // The box is ticked by default, which is why save_config in the other tests runs a connection
    // test without being told to.
    EXPECT_TRUE(empty.test_connection_check->isChecked());

    store().save_api_config(kKey, "https://orders.example.invalid/api/orders", QString("ACC-9"));
    APIConfigDialog d;
    EXPECT_EQ(d.url_edit->text(), "https://orders.example.invalid/api/orders");
    EXPECT_EQ(d.status_label->text(), QString::fromUtf8("✅ Configuration chargée"));
    // Not in the field, not in its hint, not even after the eye button.
    d.toggle_key_visibility();
    // The field stays empty although a key is stored, so revealing it has nothing to reveal. The
    // first toggle gives readable text, the second goes back to dots.
    EXPECT_TRUE(d.key_edit->text().isEmpty());
    EXPECT_FALSE(d.key_edit->placeholderText().contains(kKey));
    EXPECT_EQ(d.key_edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(d.show_key_btn->text(), QString::fromUtf8("🙈"));
    d.toggle_key_visibility();
    EXPECT_EQ(d.key_edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.show_key_btn->text(), QString::fromUtf8("👁️"));
}

TEST_F(ApiDialog, AnEmptyKeyFieldTestsAndKeepsTheStoredKey)
{
    store().save_api_config(kKey, "https://old.example.invalid/api/orders", QString("ACC-9"));
    server.queue(reply(200));
    server.queue(reply(200));
    // Its key field is never filled, so the key seen by the server and the one saved afterwards
    // can only be the stored one.
    APIConfigDialog d;
    d.set_ca_bundle(server.certificate_file());
    d.url_edit->setText(server.url("/api/orders"));

    MessageRecorder boxes;
    d.save_config();  // tests first, then saves
    ASSERT_TRUE(tested(d));
    const auto requests = server.requests();
    // Only one of the two queued replies is used so far; the other waits for the second dialog.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-API-KEY"), kKey);
    const auto saved = store().load_api_config();
    EXPECT_EQ(saved.api_key.value_or(""), kKey);
    EXPECT_EQ(saved.api_url.value_or(""), server.url("/api/orders"));
    EXPECT_EQ(saved.account_number.value_or(""), "ACC-9");

    // A typed key replaces the stored one.
    APIConfigDialog again;
    // Same URL and same steps as before with only the key typed in, so the changed stored key
    // comes from that field.
    again.set_ca_bundle(server.certificate_file());
    again.url_edit->setText(server.url("/api/orders"));
    again.key_edit->setText("new-key");
    again.save_config();
    ASSERT_TRUE(tested(again));
    EXPECT_EQ(store().load_api_config().api_key.value_or(""), "new-key");
}

}  // namespace
