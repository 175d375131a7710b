// The first-run wizard driven through its real widgets, its text table and
// its server test against a loopback responder.

#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "loopback_responder.h"
#include "test_support.h"
#include "ui/chat_widget.h"
#include "ui/setup_wizard.h"
#include "utils/setup_wizard_i18n.h"
#include "ui/widgets/modern_menu_button.h"
#include "utils/json_file.h"
#include "utils/paths.h"
#include "utils/translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using setup_wizard_i18n::get_text;
using test_support::LoopbackResponder;
using test_support::MessageRecorder;

namespace {

// An unopenable file gives an empty array, the same as an empty file. Comparisons with non-empty
// expected text therefore fail in both cases.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fixture for the tests that drive a real wizard. Widgets are looked up by object name and
// operated through click() or setText(), so the page logic runs as it does for a user. The tests
// share the configuration paths on disk, which is why each one has to start from a cleared state.
class SetupWizardTest : public ::testing::Test {
protected:
    // Puts the disk back to a first start. It is also called by hand inside a test that runs the
    // wizard twice.
    void SetUp() override
    {
        // Each path is removed both as a file and as a folder, because
        // SaveFailureShowsTheErrorAndKeepsTheWizardOpen leaves a folder where the installation
        // file belongs and QFile::remove cannot delete one. Missing paths are fine for both calls.
        for (const QString& p : {paths::INSTALLATION_CONFIG(), paths::NETWORK_CONFIG(), paths::USER_LANG_FILE(),
                                 QString(translations::LANGUAGE_FILE)}) {
            QFile::remove(p);
            QDir(p).removeRecursively();
        }
    }
    // A wizard closed during a server test can leave its thread behind. Waiting here keeps that
    // thread from running on into the next test.
    void TearDown() override { setup_wizard::wait_for_abandoned_tests(); }

    // Checks the same four paths that SetUp clears, so a file added to one list belongs in the
    // other too. QFile::exists is also true for a folder.
    bool nothing_written() const
    {
        return !QFile::exists(paths::INSTALLATION_CONFIG()) && !QFile::exists(paths::NETWORK_CONFIG()) &&
               !QFile::exists(paths::USER_LANG_FILE()) && !QFile::exists(translations::LANGUAGE_FILE);
    }

    // The search is recursive over the whole wizard, so widgets on pages other than the current
    // one are found as well. A wrong name is reported with that name, but EXPECT does not end the
    // test and null is still returned; callers use the result directly and so depend on the name
    // existing.
    template <typename T>
    static T* child(QWizard& w, const char* name)
    {
        T* found = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // QAbstractButton::click() runs the connected slots before it returns and does nothing on a
    // disabled button. A next() with Next disabled leaves the wizard on its page, so tests check
    // currentId() afterwards.
    static void click(QAbstractButton* button) { button->click(); }
    static void next(QWizard& w) { click(w.button(QWizard::NextButton)); }

    // Language page (en or zh), welcome, mode page with the given role.
    static void go_to_role(QWizard& w, bool chinese, const char* role)
    {
        // Showing comes first: a QWizard has no current page until it is started, and Next would
        // have nothing to leave.
        w.show();
        // English is already picked when the wizard opens, so only Chinese needs a click.
        if (chinese) click(child<QRadioButton>(w, "language_chinese"));
        next(w);
        next(w);
        // The role has to be clicked before the last next(), since Next is disabled on the mode
        // page until one is chosen.
        click(child<QRadioButton>(w, role));
        next(w);
    }

    // Runs the page's test and waits for its result text.
    static QString run_test(SetupWizard& w, const QString& host, const QString& token)
    {
        // Fetched by id, not as the current page, to poll test_running() below. Call
        // set_test_target beforehand to direct the test at a local port.
        auto* page = qobject_cast<ClientConfigPage*>(w.page(SetupWizard::ClientConfigPageId));
        child<QLineEdit>(w, "server_ip_input")->setText(host);
        child<QLineEdit>(w, "network_token_input")->setText(token);
        click(child<QPushButton>(w, "test_button"));
        // qWaitFor keeps processing events while it polls, so the page can take in the result and
        // update its label. The 15000 ms limit is well above the timeouts the tests configure;
        // reaching it records a failure, and the label's current text is still returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->test_running(); }, 15000));
        return child<QLabel>(w, "test_result")->text();
    }

    static ClientConfigPage* client_page(SetupWizard& w)
    {
        return qobject_cast<ClientConfigPage*>(w.page(SetupWizard::ClientConfigPageId));
    }
};

}  // namespace

// Pins how get_text falls back and fills in values, without opening a wizard.
TEST(SetupWizardTexts, LookupRules)
{
    struct Case {
        const char* key;
        const char* lang;
        QMap<QString, QString> values;
        QString expected;
    };
    // An unknown language such as "fr" gets the English text, and an unknown key comes back as
    // itself in either language. Named values replace their placeholders, so error = "disk full"
    // ends the message with "disk full". A placeholder with no value stays in the text, as
    // {message} does in the last row.
    const std::vector<Case> cases = {
        {"welcome_title", "fr", {}, "Welcome to Cadrelle Dozevudive"},
        {"welcome_title", "zh", {}, QString::fromUtf8("欢迎使用 Cadrelle 计算器")},
        {"no_such_key", "en", {}, "no_such_key"},
        {"no_such_key", "zh", {}, "no_such_key"},
        {"client_success", "en", {{"message", QString::fromUtf8("Connexion réussie !")}},
         QString::fromUtf8("✅ Connexion réussie !")},
        {"config_error", "en", {{"error", "disk full"}}, "Cannot save configuration:\ndisk full"},
        {"server_info", "zh", {{"ip", "10.0.0.5"}},
         QString::fromUtf8("✅ 此计算机将配置为服务器\n\n检测到的参数：\n• IP 地址：10.0.0.5\n• 网络端口：8888\n\n"
                           "📋 客户端信息：\n其他计算机应连接到：\n")},
        {"client_error", "en", {}, QString::fromUtf8("❌ {message}")},
    };
    for (const Case& c : cases) EXPECT_EQ(get_text(c.key, c.lang, c.values), c.expected) << c.key << "/" << c.lang;
}

// Compares the two tables position by position, so a key added to one language must be added to
// the other at the same place, and the count below raised.
TEST(SetupWizardTexts, BothLanguagesHaveTheSameKeysInOrder)
{
    const auto& all = setup_wizard_i18n::TRANSLATIONS();
    ASSERT_EQ(all.keys(), (QStringList{"en", "zh"}));
    const auto& en = all["en"];
    const auto& zh = all["zh"];
    ASSERT_EQ(en.size(), 48u);
    // This has to stop the test on a mismatch, because the loop indexes zh with positions taken
    // from en.
    ASSERT_EQ(zh.size(), en.size());
    for (std::size_t i = 0; i < en.size(); ++i) {
        EXPECT_EQ(en[i].first, zh[i].first);
        EXPECT_FALSE(zh[i].second.isEmpty()) << zh[i].first.toStdString();
    }
    EXPECT_EQ(en.front().first, "language_title");
    EXPECT_EQ(en.back().first, "test_error");
    // Each entry pairs the language code with the name shown for it.
    const auto langs = setup_wizard_i18n::get_available_languages();
    ASSERT_EQ(langs.size(), 2u);
    EXPECT_EQ(langs[0].first, "en");
    EXPECT_EQ(langs[1].second, QString::fromUtf8("🇨🇳 中文"));
}

// Walks the whole server path once, checking the texts on the way and the exact files at the end.
TEST_F(SetupWizardTest, ServerRoleWritesTheInstallationFile)
{
    // Records the message boxes raised during the test, so that boxes.empty() can later show there
    // were none. Declared before the wizard, it is destroyed after it.
    MessageRecorder boxes;
    SetupWizard w;
    w.show();
    // English is picked at the start.
    EXPECT_EQ(w.windowTitle(), "Initial Setup - Cadrelle Dozevudive");
    EXPECT_EQ(w.buttonText(QWizard::NextButton), QString::fromUtf8("Next →"));
    click(child<QRadioButton>(w, "language_chinese"));
    EXPECT_EQ(w.selected_language, "zh");
    // From the pick on, the buttons and the title speak the chosen language.
    EXPECT_EQ(w.buttonText(QWizard::NextButton), QString::fromUtf8("下一步 →"));
    EXPECT_EQ(w.buttonText(QWizard::CancelButton), QString::fromUtf8("取消"));
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("初始设置 - Cadrelle 计算器"));
    next(w);
    EXPECT_EQ(w.currentId(), SetupWizard::WelcomePageId);
    EXPECT_EQ(w.currentPage()->title(), QString::fromUtf8("欢迎使用 Cadrelle 计算器"));
    next(w);
    ASSERT_EQ(w.currentId(), SetupWizard::ModePageId);
    // No role yet: Next stays disabled.
    EXPECT_FALSE(w.button(QWizard::NextButton)->isEnabled());
    click(child<QRadioButton>(w, "mode_server"));
    EXPECT_TRUE(w.button(QWizard::NextButton)->isEnabled());
    next(w);
    ASSERT_EQ(w.currentId(), SetupWizard::ServerConfigPageId);

    auto* page = qobject_cast<ServerConfigPage*>(w.currentPage());
    // The address depends on the machine, so it is taken from the page and compared with what the
    // labels and the file show.
    const QString ip = page->get_local_ip();
    EXPECT_EQ(child<QLabel>(w, "server_address")->text(), ip + ":8888");
    EXPECT_TRUE(child<QLabel>(w, "server_info")->text().contains(QString::fromUtf8("• IP 地址：") + ip + "\n"));
    EXPECT_TRUE(w.button(QWizard::FinishButton)->isVisible());

    click(w.button(QWizard::FinishButton));
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.empty());

    // The comparison is byte for byte, so key order, two-space indentation and the lack of a final
    // newline all count. configured_at holds the host name, and the detected address goes into
    // configured_ip while server_host stays 0.0.0.0.
    const QByteArray expected = "{\n"
                                "  \"mode\": \"server\",\n"
                                "  \"language\": \"zh\",\n"
                                "  \"configured_at\": \"" + QSysInfo::machineHostName().toUtf8() + "\",\n"
                                "  \"server_host\": \"0.0.0.0\",\n"
                                "  \"server_port\": 8888,\n"
                                "  \"configured_ip\": \"" + ip.toUtf8() + "\"\n"
                                "}";
    EXPECT_EQ(read_file(paths::INSTALLATION_CONFIG()), expected);
    // Both language files hold the bare code with no newline.
    EXPECT_EQ(read_file(translations::LANGUAGE_FILE), "zh");
    EXPECT_EQ(read_file(paths::USER_LANG_FILE()), "zh");
    // Network settings belong to the client role; a server setup must not create them.
    EXPECT_FALSE(QFile::exists(paths::NETWORK_CONFIG()));
}

TEST_F(SetupWizardTest, FirstSessionSpeaksTheChosenLanguageFromTheStart)
{
    for (const QString lang : {"en", "zh"}) {
        SCOPED_TRACE(lang.toStdString());
        // The framework calls SetUp once per test, not per loop round. Without this call the
        // second language would start with the files written by the first.
        SetUp();
        // On a first start the shared manager exists before any language
        // file, so it holds its default.
        core::translation_manager().set_current_language("zh");
        {
            // The inner scope destroys the wizard before the main window is built, as the session
            // checks are about what remains after setup.
            MessageRecorder boxes;
            SetupWizard w;
            go_to_role(w, lang == "zh", "mode_server");
            click(w.button(QWizard::FinishButton));
            ASSERT_EQ(w.result(), QDialog::Accepted);
        }
        const auto& table = translations::get_translations(lang);
        // Falls back to the source text when the table has no entry, so the expected value is
        // defined for both languages even though the keys mix French and English.
        auto tr = [&](const char* text) { return table.value(QString::fromUtf8(text), QString::fromUtf8(text)); };
        // Finishing the wizard must have switched the shared manager away from the "zh" set above;
        // in the "en" round this is where a missed switch shows.
        EXPECT_EQ(core::translation_manager().get_language(), lang);

        // The first session's window and chat, with no restart in between.
        VYRNCalculator window;
        EXPECT_EQ(window.current_language(), lang);
        EXPECT_EQ(window.ui().od_input_group->title(), tr("Right Eye (OD)"));
        EXPECT_EQ(window.ui().clear_button->toolTip(), tr("Nettoyer les champs"));
        EXPECT_EQ(window.ui().history_btn->toolTip(), tr("Order History"));
        EXPECT_EQ(core::translate_text("Internal Astigmatism"), tr("Internal Astigmatism"));
        ChatWidget chat(&window);
        EXPECT_EQ(chat.windowTitle(), tr("Arbelo Support - Live Chat"));
    }
}

TEST_F(SetupWizardTest, WindowTitleSpeaksThePickedLanguageAtOnce)
{
    // A first start: the interface language is still the manager's Chinese default.
    core::translation_manager().set_current_language("zh");
    // Matches a single Chinese character, so one untranslated word in the title is enough to fail
    // the check.
    const QRegularExpression han(QStringLiteral("\\p{Han}"));
    MessageRecorder boxes;
    SetupWizard w;
    w.show();
    auto* english = child<QRadioButton>(w, "language_english");
    // The title checks that follow are about the preselected language, so they mean nothing unless
    // English is already checked here.
    ASSERT_TRUE(english->isChecked());
    // English stands picked before any click, and stays so past the first page.
    EXPECT_EQ(w.windowTitle(), "Initial Setup - Cadrelle Dozevudive");
    next(w);
    EXPECT_FALSE(w.windowTitle().contains(han)) << w.windowTitle().toStdString();
    click(w.button(QWizard::BackButton));

    click(child<QRadioButton>(w, "language_chinese"));
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("初始设置 - Cadrelle 计算器"));
    // Going back to English shows that the title follows each pick, not just the first change.
    click(english);
    EXPECT_EQ(w.windowTitle(), "Initial Setup - Cadrelle Dozevudive");
}

TEST_F(SetupWizardTest, CancelOnAnyPageWritesNothing)
{
    // stop_at is both the number of steps and the expected page id: 0 language, 1 welcome, 2 mode,
    // 3 server, 4 client. Pages 3 and 4 are equally deep and differ only in the role clicked, so
    // the ids must keep these values.
    for (int stop_at = 0; stop_at <= 4; ++stop_at) {
        SetupWizard w;
        w.show();
        if (stop_at >= 1) next(w);
        if (stop_at >= 2) next(w);
        if (stop_at >= 3) {
            click(child<QRadioButton>(w, stop_at == 3 ? "mode_server" : "mode_client"));
            next(w);
        }
        EXPECT_EQ(w.currentId(), stop_at);
        click(w.button(QWizard::CancelButton));
        EXPECT_EQ(w.result(), QDialog::Rejected);
        EXPECT_TRUE(nothing_written()) << "page " << stop_at;
    }
}

TEST_F(SetupWizardTest, RunSetupWizardReturnsFalseOnCancel)
{
    ASSERT_NE(QApplication::instance(), nullptr);
    // run_setup_wizard does not return until the wizard closes, so the rejection is scheduled
    // first and fires inside the wizard's own event loop. The modal widget lookup is needed
    // because the test holds no pointer to that wizard.
    QTimer::singleShot(100, [] {
        if (auto* w = qobject_cast<QWizard*>(QApplication::activeModalWidget())) w->reject();
    });
    EXPECT_FALSE(run_setup_wizard());
    EXPECT_TRUE(nothing_written());
}

TEST_F(SetupWizardTest, ModePageRefusesToLeaveWithoutARole)
{
    MessageRecorder boxes;
    SetupWizard w;
    w.show();
    click(child<QRadioButton>(w, "language_chinese"));
    next(w);
    next(w);
    ASSERT_EQ(w.currentId(), SetupWizard::ModePageId);
    // validatePage() is called directly because Next is disabled without a role, so a click would
    // never reach this check.
    EXPECT_FALSE(w.currentPage()->validatePage());
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, QString::fromUtf8("需要选择"));
    EXPECT_EQ(boxes.last().text, QString::fromUtf8("请选择一个模式"));
    EXPECT_TRUE(w.mode.isEmpty());
}

TEST_F(SetupWizardTest, LanguageChangeRetextsPagesAndKeepsTheRole)
{
    SetupWizard w;
    // Ends on the server page in Chinese. Three Back clicks then lead through mode and welcome to
    // the language page.
    go_to_role(w, true, "mode_server");
    ASSERT_EQ(w.currentId(), SetupWizard::ServerConfigPageId);
    click(w.button(QWizard::BackButton));
    EXPECT_EQ(w.currentPage()->title(), QString::fromUtf8("安装类型"));
    click(w.button(QWizard::BackButton));
    click(w.button(QWizard::BackButton));
    ASSERT_EQ(w.currentId(), SetupWizard::LanguagePageId);
    click(child<QRadioButton>(w, "language_english"));
    next(w);
    next(w);
    ASSERT_EQ(w.currentId(), SetupWizard::ModePageId);
    EXPECT_EQ(w.currentPage()->title(), "Installation Type");
    EXPECT_EQ(child<QRadioButton>(w, "mode_server")->text(), QString::fromUtf8("🖥️  MAIN SERVER"));
    // The role was picked before the language changed and is not clicked again, so new texts must
    // leave the radio button and Next as they were.
    EXPECT_TRUE(child<QRadioButton>(w, "mode_server")->isChecked());
    EXPECT_TRUE(w.button(QWizard::NextButton)->isEnabled());
}

TEST_F(SetupWizardTest, ServerTestReportsEachOutcome)
{
    using protocol::Json;
    // Listening on port 0 lets the system pick a free port. It is read while the listener is open;
    // the listener then goes out of scope, which leaves a port number where a connection is
    // refused.
    std::uint16_t closed_port = 0;
    {
        socket_layer::TcpListener probe;
        ASSERT_TRUE(probe.listen("127.0.0.1", 0).ok());
        closed_port = probe.local_port();
    }
    struct Case {
        const char* name;
        LoopbackResponder::Behaviour behaviour;   // empty: nobody listens
        QString expected;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"accepted", LoopbackResponder::answer_with(protocol::connect_success_reply()),
         QString::fromUtf8("✅ Connection successful!"), true},
        {"wrong token", LoopbackResponder::answer_with(protocol::auth_failed_reply()),
         QString::fromUtf8("❌ The server refused the connection"), false},
        {"closed without reply",
         [](LoopbackResponder& self, socket_layer::TcpSocket& s) {
             // Takes in the client's message and returns without answering, so the client sees the
             // connection end with no reply.
             const auto in = protocol::NetworkMessage::receive(s, 2000);
             if (in.status == protocol::ReadStatus::Message) self.record(in.message);
         },
         QString::fromUtf8("❌ No reply from the server"), false},
        {"silent server",
         [](LoopbackResponder&, socket_layer::TcpSocket& s) {
             char buf[256];
             std::size_t n;
             // Keeps reading and never answers. Its limit of 3000 is longer than the 2000 and 500
             // given to the client below, so the client times out first.
             while (s.read_some(buf, sizeof buf, &n, 3000).ok()) {
             }
         },
         QString::fromUtf8("❌ Timeout: the server does not answer"), false},
        {"nobody listening", {}, QString::fromUtf8("❌ Connection refused: no server is listening on this port"), false},
    };
    MessageRecorder boxes;
    SetupWizard w;
    // One wizard serves all the cases in turn. As the accepted case comes first, the later ones
    // also show that a failure clears an earlier success.
    go_to_role(w, false, "mode_client");
    ASSERT_EQ(w.currentId(), SetupWizard::ClientConfigPageId);
    EXPECT_EQ(child<QLineEdit>(w, "server_ip_input")->placeholderText(), "Ex: 192.168.1.100");
    EXPECT_EQ(child<QLineEdit>(w, "network_token_input")->echoMode(), QLineEdit::Password);
    // The wizard's language, whatever the interface's was.
    EXPECT_EQ(child<QLineEdit>(w, "network_token_input")->placeholderText(), "Paste the token provided by the server");
    for (const Case& c : cases) {
        std::unique_ptr<LoopbackResponder> peer;
        if (c.behaviour) peer = std::make_unique<LoopbackResponder>(c.behaviour);
        client_page(w)->set_test_target(peer ? peer->port() : closed_port, {2000, 500});
        // The spaces around both values are deliberate: the connection must still work, and the
        // token must arrive as "s3cret".
        EXPECT_EQ(run_test(w, " 127.0.0.1 ", "  s3cret "), c.expected) << c.name;
        EXPECT_EQ(client_page(w)->connection_ok(), c.ok) << c.name;
        // The controls are locked while a test runs and must be usable again after each outcome,
        // failures included.
        EXPECT_TRUE(child<QPushButton>(w, "test_button")->isEnabled());
        EXPECT_TRUE(child<QLineEdit>(w, "server_ip_input")->isEnabled());
        if (peer && c.behaviour) {
            // The responder is stopped before its records are read, so nothing is added during the
            // checks.
            peer->stop();
            const auto got = peer->received();
            // The silent handler records nothing itself, so an empty list is accepted and the
            // field checks are skipped.
            if (!got.empty()) {
                EXPECT_EQ(got[0]["type"], "connect");
                EXPECT_EQ(got[0]["client_id"], "setup-wizard-test");
                EXPECT_EQ(got[0]["client_name"], "Setup Wizard Test");
                EXPECT_EQ(got[0]["network_token"], "s3cret");
                EXPECT_TRUE(got[0]["timestamp"].is_string());
            }
        }
    }
    EXPECT_TRUE(boxes.empty()) << "a failed test shows no box";
}

// Finish is allowed only when the last test succeeded with the very values in the fields. The box
// count grows by one for each refused Finish: 1, 2, 3.
TEST_F(SetupWizardTest, ClientFinishNeedsATestOfTheValuesBeingSaved)
{
    MessageRecorder boxes;
    LoopbackResponder server(LoopbackResponder::answer_with(protocol::connect_success_reply()));
    // A second responder lets the same address and token succeed first and fail later.
    LoopbackResponder refusing(LoopbackResponder::answer_with(protocol::auth_failed_reply()));
    SetupWizard w;
    go_to_role(w, false, "mode_client");
    client_page(w)->set_test_target(server.port(), {2000, 2000});

    // Finish before any test.
    click(w.button(QWizard::FinishButton));
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "Test Required");
    EXPECT_EQ(boxes.last().text, "Please test the connection successfully first before continuing");
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(nothing_written());

    // A success, then the token edited: the new value was never tested.
    EXPECT_EQ(run_test(w, "127.0.0.1", "good"), QString::fromUtf8("✅ Connection successful!"));
    // Only the token changes, which alone must make the earlier success worthless.
    child<QLineEdit>(w, "network_token_input")->setText("other");
    click(w.button(QWizard::FinishButton));
    EXPECT_EQ(boxes.messages().size(), 2u);
    EXPECT_TRUE(nothing_written());

    // A success, then a failed test.
    EXPECT_EQ(run_test(w, "127.0.0.1", "good"), QString::fromUtf8("✅ Connection successful!"));
    // Just the port changes here. With the address and token as before, it is the failed test, not
    // an edit, that has to block Finish.
    client_page(w)->set_test_target(refusing.port(), {2000, 2000});
    EXPECT_EQ(run_test(w, "127.0.0.1", "good"), QString::fromUtf8("❌ The server refused the connection"));
    click(w.button(QWizard::FinishButton));
    EXPECT_EQ(boxes.messages().size(), 3u);
    EXPECT_TRUE(nothing_written());
}

TEST_F(SetupWizardTest, MissingAddressOrTokenStartsNoTest)
{
    MessageRecorder boxes;
    SetupWizard w;
    go_to_role(w, true, "mode_client");
    struct Case {
        const char* host;
        const char* token;
        QString title;
        QString text;
    };
    // Each row blanks one field and fills the other, so each message can come from one check only.
    // Blank means spaces here, which shows that the values are trimmed before the check.
    const std::vector<Case> cases = {
        {"  ", "tok", QString::fromUtf8("错误"), QString::fromUtf8("请输入 IP 地址")},
        {"127.0.0.1", " ", QString::fromUtf8("需要令牌"),
         QString::fromUtf8("请输入网络令牌（从服务器的 network_token.key 复制）。")},
    };
    for (const Case& c : cases) {
        child<QLineEdit>(w, "server_ip_input")->setText(c.host);
        child<QLineEdit>(w, "network_token_input")->setText(c.token);
        click(child<QPushButton>(w, "test_button"));
        // Read right after the click, with no event processing in between, so a test that had
        // started would still count as running.
        EXPECT_FALSE(client_page(w)->test_running());
        EXPECT_EQ(boxes.last().title, c.title);
        EXPECT_EQ(boxes.last().text, c.text);
    }
}

TEST_F(SetupWizardTest, ClientFinishWritesPrivateNetworkSettings)
{
    MessageRecorder boxes;
    LoopbackResponder server(LoopbackResponder::answer_with(protocol::connect_success_reply()));
    // An older, readable settings file must not keep its loose permissions.
    QDir().mkpath(paths::CONFIG_DIR());
    {
        QFile old(paths::NETWORK_CONFIG());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("{}");
        // Sets mode 0644 explicitly, so the starting point does not depend on the process's umask.
        // The file is closed at the end of this block, before the wizard writes to the same path.
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    }
    SetupWizard w;
    go_to_role(w, false, "mode_client");
    client_page(w)->set_test_target(server.port(), {2000, 2000});
    // The token holds é as the UTF-8 bytes c3 a9, with a space on either side, to follow both
    // trimming and encoding through to the saved file.
    ASSERT_EQ(run_test(w, " 127.0.0.1 ", " t\xc3\xa9ken "), QString::fromUtf8("✅ Connection successful!"));
    click(w.button(QWizard::FinishButton));
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.server_ip, "127.0.0.1");

    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    EXPECT_EQ(read_file(paths::NETWORK_CONFIG()), "{\n"
                                                  "  \"server_host\": \"127.0.0.1\",\n"
                                                  "  \"server_port\": 8888,\n"
                                                  "  \"client_name\": \"CLIENT-" + host + "\",\n"
                                                  "  \"network_token\": \"t\\u00e9ken\",\n"
                                                  "  \"auto_connect\": true,\n"
                                                  "  \"auto_sync\": true,\n"
                                                  "  \"sync_interval\": 60,\n"
                                                  "  \"discovery_enabled\": false,\n"
                                                  "  \"log_level\": \"INFO\",\n"
                                                  "  \"max_retry_attempts\": 3,\n"
                                                  "  \"connection_timeout\": 10,\n"
                                                  "  \"sync_timeout\": 30\n"
                                                  "}");
    // Owner read and write only. Since the file began as 0644, rewriting its content without
    // changing its mode would fail here.
    EXPECT_EQ(test_support::mode_of(paths::NETWORK_CONFIG()), 0600);
    // Unlike a server's file, a client's has no configured_ip, and server_host is the trimmed
    // address that was entered.
    EXPECT_EQ(read_file(paths::INSTALLATION_CONFIG()), "{\n"
                                                       "  \"mode\": \"client\",\n"
                                                       "  \"language\": \"en\",\n"
                                                       "  \"configured_at\": \"" + host + "\",\n"
                                                       "  \"server_host\": \"127.0.0.1\",\n"
                                                       "  \"server_port\": 8888\n"
                                                       "}");
    EXPECT_EQ(read_file(translations::LANGUAGE_FILE), "en");
}

TEST_F(SetupWizardTest, SaveFailureShowsTheErrorAndKeepsTheWizardOpen)
{
    MessageRecorder boxes;
    // A folder where the installation file should go: the write must fail.
    ASSERT_TRUE(QDir().mkpath(paths::INSTALLATION_CONFIG()));
    SetupWizard w;
    go_to_role(w, false, "mode_server");
    click(w.button(QWizard::FinishButton));
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Critical);
    EXPECT_EQ(boxes.last().title, "Error");
    // Only the fixed beginning is compared, since the reason after it comes from the failed write.
    // The size check below makes sure that some reason is given.
    EXPECT_TRUE(boxes.last().text.startsWith("Cannot save configuration:\n"));
    EXPECT_GT(boxes.last().text.size(), QString("Cannot save configuration:\n").size());
    EXPECT_TRUE(w.isVisible());
    // The failed save must leave what was at the path in place. SetUp removes the folder before
    // the next fixture test.
    EXPECT_TRUE(QFileInfo(paths::INSTALLATION_CONFIG()).isDir());
}

TEST_F(SetupWizardTest, CancelWhileATestRunsLeavesTheThreadToEnd)
{
    // Never answers, and its limit of 10000 is above the client's 5000, so the test is still
    // waiting when the wizard is cancelled.
    LoopbackResponder silent([](LoopbackResponder&, socket_layer::TcpSocket& s) {
        char buf[256];
        std::size_t n;
        while (s.read_some(buf, sizeof buf, &n, 10000).ok()) {
        }
    });
    {
        // The scope destroys the wizard while its test thread is running, which is the case under
        // test.
        SetupWizard w;
        go_to_role(w, false, "mode_client");
        client_page(w)->set_test_target(silent.port(), {5000, 5000});
        child<QLineEdit>(w, "server_ip_input")->setText("127.0.0.1");
        child<QLineEdit>(w, "network_token_input")->setText("tok");
        click(child<QPushButton>(w, "test_button"));
        // If no test were running, the cancel below would prove nothing, so the test stops here in
        // that case.
        ASSERT_TRUE(client_page(w)->test_running());
        EXPECT_FALSE(child<QPushButton>(w, "test_button")->isEnabled());
        EXPECT_FALSE(child<QLineEdit>(w, "server_ip_input")->isEnabled());
        click(w.button(QWizard::CancelButton));
    }
    // The wizard is gone; the thread gives up soon and is reclaimed.
    const auto t0 = std::chrono::steady_clock::now();
    setup_wizard::wait_for_abandoned_tests();
    // The client's own timeouts are 5000 ms, so ending within 2 seconds shows that the thread was
    // told to give up and did not simply time out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Delivers events still queued from the ended thread, so a late result aimed at the destroyed
    // page would surface in this test.
    QCoreApplication::processEvents();
    EXPECT_TRUE(nothing_written());
}
