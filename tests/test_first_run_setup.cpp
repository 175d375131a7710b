// First-launch ordering-service dialog: Chinese texts whatever the language,
// the connection test against a loopback service, the checks before the
// encrypted save, skipping, and when the dialog is shown at all.
#include "ui/first_run_setup.h"

#include "core/translation_manager.h"
#include "test_http_server.h"
#include "test_support.h"
#include "utils/embedded_config.h"
#include "utils/secure_config.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using dialog_seam::MessageKind;
using first_run_setup::FirstRunSetupDialog;
using first_run_setup::tr;
using test_support::MessageRecorder;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

// Drives the first-launch dialog without a user: each test fills its input fields, calls the slot
// behind a button and reads the message boxes caught by a MessageRecorder. The connection test
// talks to a local HTTP server with queued replies, and the save tests read the settings back
// through the shared SecureConfig. The fixture resets language and settings file before each test,
// since both are global. The last test calls the entry function itself and closes the modal dialog
// from a timer.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QString u8(const char* text) { return QString::fromUtf8(text); }

// French is set as the application language, so a Chinese text in a dialog cannot come from the
// language setting. The settings file is removed because a leftover one would change what the next
// test sees.
class FirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        translations::save_language("fr");
        core::translation_manager().set_current_language("fr");
        store().set_credential_store(std::make_shared<secure_config::NoCredentialStore>());
        QFile::remove(store().config_file());
    }
    static secure_config::SecureConfig& store() { return secure_config::instance(); }
    static ScriptedReply reply(int status, const QByteArray& body = {})
    {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        return r;
    }
};

TEST_F(FirstRun, ShowsChineseTextsUnderAnyLanguage)
{
    // The dialog is built after the switch, so a text that followed the language would differ
    // between the two rounds.
    for (const char* language : {"fr", "en"}) {
        core::translation_manager().set_current_language(language);
        FirstRunSetupDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), u8("Ordrix 配置 - 首次启动"));
        EXPECT_EQ(dialog.save_button->text(), u8("✓ 保存并继续"));
        EXPECT_TRUE(dialog.save_button->isDefault());
        EXPECT_EQ(dialog.url_input->text(), embedded_config::instance().get_api_url());
        EXPECT_EQ(dialog.api_key_input->echoMode(), QLineEdit::Password);
        dialog.show_key_checkbox->setChecked(true);
        EXPECT_EQ(dialog.api_key_input->echoMode(), QLineEdit::Normal);
        dialog.show_key_checkbox->setChecked(false);
        EXPECT_EQ(dialog.api_key_input->echoMode(), QLineEdit::Password);
    }
    // Texts missing from the table show as written.
    EXPECT_EQ(tr(u8("Vérifiez que:")), u8("Vérifiez que:"));
}

TEST_F(FirstRun, ConnectionTestReadsTheReply)
{
    TestHttpServer server;
    // Longer than the 200 characters of the reply that the error message is expected to show.
    const QString long_body(250, QLatin1Char('x'));
    struct Case {
        const char* what;
        QString url;
        QString key;
        // Empty when no request should reach the server; then nothing is queued.
        std::optional<ScriptedReply> reply;
        MessageKind kind;
        QString title;
        QString text;
    };
    // A local port with no listener makes the connection fail without any outside network.
    const QString dead = "http://127.0.0.1:" + QString::number(test_support::unused_port()) + "/api/orders";
    // The title tells which branch was taken. The key of two spaces counts as missing, 403 means
    // the server answers but rejects the key, and another error status shows its code and the
    // start of the body.
    const Case cases[] = {
        {"no key", server.url("/api/orders"), "  ", std::nullopt, MessageKind::Warning, u8("缺少字段"),
         u8("测试前请填写 URL 和 API 密钥。")},
        {"200", server.url("/api/orders"), kKey, reply(200), MessageKind::Information, u8("✓ 连接成功"),
         u8("Ordrix 服务器连接正常！\n\n您可以保存配置。")},
        {"403", server.url("/api/orders"), kKey, reply(403), MessageKind::Warning, u8("服务器可访问，但 API 密钥无效"),
         u8("服务器有响应，但 API 密钥似乎不正确。\n\n请检查您的 API 密钥或联系您的管理员。")},
        {"500 with a long body", server.url("/api/orders"), kKey, reply(500, long_body.toUtf8()),
         MessageKind::Warning, u8("Erreur de connexion"),
         u8("Le serveur a retourné une erreur:\n\nCode: 500\nMessage: ") + long_body.left(200)},
        {"nothing listening", dead, kKey, std::nullopt, MessageKind::Critical, u8("服务器无法访问"),
         u8("Impossible de se connecter au serveur:\n\n") + dead +
             u8("\n\nVérifiez que:\n- L'URL est correcte\n- Le serveur Ordrix est démarré\n"
                "- Votre connexion réseau fonctionne")},
        {"not http", "ftp://example.invalid/x", kKey, std::nullopt, MessageKind::Critical, u8("错误"),
         u8("Erreur lors du test de connexion:\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only rows that reach the server queue a reply. An unused one would stay in the queue and
        // answer a later row.
        if (c.reply) server.queue(*c.reply);
        FirstRunSetupDialog dialog;
        dialog.url_input->setText(c.url);
        dialog.api_key_input->setText(c.key);
        // Has to exist before the call, so that the box opened by test_connection is recorded.
        MessageRecorder boxes;
        dialog.test_connection();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, c.kind);
        EXPECT_EQ(boxes.last().title, c.title);
        // Only the beginning is compared, because the last row's message goes on with an error
        // detail that the table does not give.
        EXPECT_TRUE(boxes.last().text.startsWith(c.text)) << boxes.last().text.toStdString();
    }
    // The URL as entered, nothing appended; the key in its header only.
    const auto requests = server.requests();
    // Three of the six rows arrive here: 200, 403 and 500. The blank key is stopped before
    // sending, and the dead port and the ftp address do not lead to this server.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/orders");
    EXPECT_EQ(requests[0].header("X-API-KEY"), kKey.toUtf8());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(FirstRun, SaveChecksEachFieldThenStoresEnciphered)
{
    struct Case {
        QString url, account, key;
        QString title;
    };
    // One character below the accepted minimum of 32.
    const QString key31(31, QLatin1Char('k'));
    // Each row has a single bad field, so the title shows which check refused it. A field holding
    // only a space counts as empty.
    const Case refused[] = {
        {" ", "ACC", kKey, u8("缺少 URL")},
        {"https://o.example.invalid/api/orders", " ", kKey, u8("缺少账户")},
        {"https://o.example.invalid/api/orders", "ACC", "", u8("缺少 API 密钥")},
        {"https://o.example.invalid/api/orders", "ACC", key31, u8("API 密钥无效")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.title.toStdString());
        FirstRunSetupDialog dialog;
        dialog.url_input->setText(c.url);
        dialog.account_input->setText(c.account);
        dialog.api_key_input->setText(c.key);
        MessageRecorder boxes;
        dialog.save_config();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Warning);
        EXPECT_EQ(boxes.last().title, c.title);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // A refused save must leave nothing on disk, not even a file with the valid fields.
        EXPECT_FALSE(QFile::exists(store().config_file()));
    }

    FirstRunSetupDialog dialog;
    // The spaces around URL and account must be gone when the values are loaded again below.
    dialog.url_input->setText(" https://o.example.invalid/api/orders ");
    dialog.account_input->setText(" HALVOREN_FR_001 ");
    dialog.api_key_input->setText(QString(32, QLatin1Char('k')));  // 32 is enough
    MessageRecorder boxes;
    dialog.save_config();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, u8("✓ 配置已保存"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Reads through the same store that the dialog wrote to, so it proves that the stored values
    // can be deciphered again.
    const auto loaded = store().load_api_config();
    EXPECT_EQ(loaded.api_url.value_or(""), "https://o.example.invalid/api/orders");
    EXPECT_EQ(loaded.account_number.value_or(""), "HALVOREN_FR_001");
    EXPECT_EQ(loaded.api_key.value_or(""), QString(32, QLatin1Char('k')));
    // Looks at the raw bytes: the key is 32 times 'k', so a run of eight would mean it was written
    // in plain text.
    QFile file(store().config_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("kkkkkkkk"));
}

TEST_F(FirstRun, FailedSaveKeepsTheDialogOpen)
{
    // A folder where the settings file should go: the write fails.
    ASSERT_TRUE(QDir().mkpath(store().config_file()));
    // The URL is left as the dialog prefilled it, so the save gets past the field checks and fails
    // only at the write.
    FirstRunSetupDialog dialog;
    dialog.account_input->setText("ACC");
    dialog.api_key_input->setText(kKey);
    MessageRecorder boxes;
    dialog.save_config();
    // Removed before the assertions, because a failing ASSERT returns at once and the folder would
    // then block the settings file for the tests that follow. QFile::remove in SetUp does not
    // delete folders.
    QDir(store().config_file()).removeRecursively();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, MessageKind::Critical);
    EXPECT_EQ(boxes.last().title, tr(u8("Erreur de sauvegarde")));
    EXPECT_TRUE(boxes.last().text.startsWith(u8("无法保存配置：\n\n"))) << boxes.last().text.toStdString();
    // The error text is shown to the user and must not repeat the key.
    EXPECT_FALSE(boxes.last().text.contains(kKey));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(FirstRun, SkipAsksWithNoAsDefault)
{
    FirstRunSetupDialog dialog;
    // Shown first, since a dialog that was never visible could not prove that it stays open or
    // closes.
    dialog.show();
    {
        MessageRecorder boxes;
        // The answer is queued beforehand, as skip_setup asks its question and acts on the reply
        // within one call.
        boxes.answer_next(QMessageBox::No);
        dialog.skip_setup();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, MessageKind::Question);
        EXPECT_EQ(boxes.last().default_button, QMessageBox::No);
        EXPECT_EQ(boxes.last().title, u8("跳过配置？"));
        EXPECT_TRUE(dialog.isVisible());
    }
    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Yes);
    dialog.skip_setup();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(FirstRun, ShownOnlyWithoutStoredUrlAndKey)
{
    int shown = 0;
    // The function under test blocks while its modal dialog is open, so the closing has to be
    // arranged beforehand. The zero timer fires once the dialog's event loop runs, counts the
    // dialog and rejects it.
    auto close_modal = [&shown] {
        QTimer::singleShot(0, [&shown] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++shown;
                modal->reject();
            }
        });
    };
    struct Case {
        const char* file;  // nullptr: no file
        int shown;
    };
    // An unreadable file counts as no file, and an empty key as a missing one. The last row holds
    // texts too short to be real tokens and still suppresses the dialog: what counts is that URL
    // and key are stored, not that they can be deciphered.
    const Case cases[] = {
        {nullptr, 1},
        {"{not json", 1},
        {R"({"api_url": "https://x", "api_key": ""})", 1},
        {R"({"api_url": "https://x", "api_key": "plain-key"})", 0},
        {R"({"api_url": "gAAAA-token", "api_key": "gAAAA-token", "encrypted": true})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        QFile::remove(store().config_file());
        if (c.file) {
            // The inner scope closes the file, which flushes it before the check reads it.
            QFile f(store().config_file());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        shown = 0;
        close_modal();
        // True in every row, whether the dialog was rejected or not shown at all.
        EXPECT_TRUE(first_run_setup::check_and_show_first_run_setup());
        // Without a dialog the timer is still pending. It has to fire now and find nothing, or it
        // would close and count a dialog of the next row.
        QApplication::processEvents();
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
