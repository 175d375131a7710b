/*
 * Runs the first-start wizard, which asks for a language and a mode, shows the server's address or
 * tests a connection, and writes the answers to configuration files. The pages copy their choices
 * into the SetupWizard object, and the later pages read the language back from it through
 * wizard_language(). Finishing goes through SetupWizard::done(), which validates the current page
 * before save_configuration() writes what the pages left in the wizard. The connection test runs
 * in a ServerTestThread and reports to the client page by signal. A test that outlives its page
 * goes into a shared list, which run_setup_wizard() empties after the wizard is destroyed.
 */
#include "ui/setup_wizard.h"

#include "core/startup.h"
#include "core/translation_manager.h"
#include "network/network_discovery.h"
#include "network/protocol.h"
#include "network/socket_layer.h"
#include "ui/dialog_seam.h"
#include "utils/setup_wizard_i18n.h"
#include "ui/theme.h"
#include "utils/json_file.h"
#include "utils/paths.h"
#include "utils/translations.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSysInfo>
#include <QVBoxLayout>

#include <iostream>

using setup_wizard_i18n::get_text;

namespace {

// Tests still running when their page went away; they end on their own
// and are reclaimed by wait_for_abandoned_tests().
QList<ServerTestThread*>& abandoned_tests()
{
    // Built on first use and not locked, so it must be touched from one thread only. Here that is
    // the GUI thread, which destroys the pages and then waits for the tests.
    static QList<ServerTestThread*> list;
    return list;
}

QString wizard_language(const QWizard* wizard)
{
    // The cast gives null for a page outside any wizard or in another kind of wizard, and English
    // is then used.
    if (const auto* w = qobject_cast<const SetupWizard*>(wizard)) return w->selected_language;
    return QStringLiteral("en");
}

// The title of a page's refusal box: English for "en", Chinese for any other
// language.
QString box_title(const char* key, const QString& lang)
{
    return get_text(QString::fromLatin1(key), lang == QLatin1String("en") ? lang : QStringLiteral("zh"));
}

QFont font_of(int points, bool bold = false)
{
    // Starts from the application's default font, so only the size and the weight are chosen here.
    QFont f;
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QString host_name() { return QSysInfo::machineHostName(); }

// A server test's result, written in the source language, in the wizard's language.
QString test_result_text(const QString& message, const QString& lang)
{
    // The left-hand texts are matched whole against what test_server() returns. Changing a text
    // there without changing it here would show the user the untranslated sentence.
    static const std::pair<const char*, const char*> known[] = {
        {"Connexion réussie !", "test_succeeded"},
        {"Le serveur a refusé la connexion", "test_refused"},
        {"Pas de réponse du serveur", "test_no_reply"},
        {"Timeout : le serveur ne répond pas", "test_timeout"},
        {"Connexion refusée : aucun serveur n'écoute sur ce port", "test_nobody_listening"},
    };
    for (const auto& [source, key] : known)
        if (message == QString::fromUtf8(source)) return get_text(QString::fromLatin1(key), lang);
    const QString error_prefix = QStringLiteral("Erreur : ");
    // Only the prefix is translated; the detail after it is kept as it came. For example "Erreur :
    // abc" gives the "test_error" text with "abc" as its error value.
    if (message.startsWith(error_prefix))
        return get_text(QStringLiteral("test_error"), lang, {{QStringLiteral("error"), message.mid(error_prefix.size())}});
    // A text that matches neither the table nor the prefix is shown unchanged rather than lost.
    return message;
}

QString local_ip_or_loopback()
{
    // When no local address is found, the loopback address stands in, so callers never have to
    // handle a missing value.
    return NetworkDiscovery::_get_local_ip().value_or(QStringLiteral("127.0.0.1"));
}

}  // namespace

// ------------------------------------------------------------ free functions

namespace setup_wizard {

// Blocks until each leftover test has ended, then frees it. Call it once the pages are gone,
// because it is the client page's destructor that adds threads to the list.
void wait_for_abandoned_tests()
{
    QList<ServerTestThread*> list;
    // Taking the whole list at once leaves the shared one empty, so a second call finds nothing
    // and cannot delete a thread twice.
    list.swap(abandoned_tests());
    for (ServerTestThread* thread : list) {
        // Destroying a QThread that is still running aborts the program, so the wait must come
        // before the delete.
        thread->wait();
        delete thread;
    }
}

}  // namespace setup_wizard

// Returns true only if the wizard was finished and its configuration saved; cancelling or closing
// it gives false.
bool run_setup_wizard()
{
    if (!QApplication::instance()) {
        // Start-up goes on with this application object after the wizard.
        static int argc = 1;
        // QApplication keeps references to argc and argv for its whole life, so they have to be
        // static and outlive this call.
        static char name[] = "vyrn_calculator";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    bool accepted = false;
    {
        // The inner scope destroys the wizard and its pages before the wait below. A test still
        // running at that moment has then already been put on the list.
        SetupWizard wizard;
        accepted = wizard.exec() == QDialog::Accepted;
    }
    setup_wizard::wait_for_abandoned_tests();
    return accepted;
}

// ---------------------------------------------------------- ServerTestThread

ServerTestThread::ServerTestThread(const QString& host, std::uint16_t port, const std::optional<QString>& network_token,
                                   QObject* parent)
    : QThread(parent), host_(host), port_(port), network_token_(network_token),
      socket_(std::make_unique<socket_layer::TcpSocket>())
{
}

ServerTestThread::~ServerTestThread() = default;

// Called from the GUI thread while run() may be blocked on the same socket. This works because the
// socket is created in the constructor and lives as long as the thread object, not just as long as
// the test.
void ServerTestThread::abort() { socket_->abort(); }

// Connects, sends one connect request, waits for one reply and turns the outcome into a success
// flag and a sentence. The sentences stay in the source language because test_result_text() uses
// them as lookup keys.
std::pair<bool, QString> ServerTestThread::test_server(const QString& host, std::uint16_t port,
                                                       const std::optional<QString>& network_token,
                                                       const Timeouts& timeouts, socket_layer::TcpSocket& socket)
{
    using socket_layer::Status;
    const QString timeout_text = QString::fromUtf8("Timeout : le serveur ne répond pas");
    auto error_text = [](const QString& error) { return QStringLiteral("Erreur : ") + error; };

    const socket_layer::Result connected = socket.connect_to(host, port, timeouts.connect_ms);
    if (!connected.ok()) {
        // Timeout and refusal get their own sentences, since they point the user to different
        // causes; any other failure carries the socket's own error text.
        if (connected.status == Status::Timeout) return {false, timeout_text};
        if (connected.status == Status::Refused)
            return {false, QString::fromUtf8("Connexion refusée : aucun serveur n'écoute sur ce port")};
        return {false, error_text(connected.error)};
    }
    const protocol::Json request = protocol::connect_request(QStringLiteral("setup-wizard-test"),
                                                             QStringLiteral("Setup Wizard Test"), network_token,
                                                             protocol::current_timestamp());
    // Sending and receiving are each given the full reply_ms, separately from the connect_ms spent
    // on connecting.
    const socket_layer::Result sent = protocol::NetworkMessage::send(socket, request, timeouts.reply_ms);
    // Shut down rather than close: abort() may still reach the socket from
    // the GUI thread, and the descriptor must stay valid until the thread ends.
    if (!sent.ok()) {
        socket.shutdown();
        return {false, sent.status == Status::Timeout ? timeout_text : error_text(sent.error)};
    }
    const protocol::ReadResult reply = protocol::NetworkMessage::receive(socket, timeouts.reply_ms);
    socket.shutdown();
    switch (reply.status) {
    case protocol::ReadStatus::Message:
        // A reply that arrives but is not a success, such as one turning down the token, is a
        // failed test and not a transport error.
        if (protocol::is_success(reply.message)) return {true, QString::fromUtf8("Connexion réussie !")};
        return {false, QString::fromUtf8("Le serveur a refusé la connexion")};
    case protocol::ReadStatus::Closed:
        return {false, QString::fromUtf8("Pas de réponse du serveur")};
    case protocol::ReadStatus::Timeout:
        return {false, timeout_text};
    case protocol::ReadStatus::Broken:
    // Both cases leave the switch and share the return below, which reports the error text of the
    // reply.
    case protocol::ReadStatus::Error:
        break;
    }
    return {false, error_text(reply.error)};
}

// Body of the worker thread. It touches no widget; the result leaves through the signal at the
// end.
void ServerTestThread::run()
{
    std::pair<bool, QString> result;
    // An exception leaving run() would end the whole program, so it is turned into a failed result
    // that the page can display.
    try {
        result = test_server(host_, port_, network_token_, timeouts_, *socket_);
    } catch (const std::exception& e) {
        result = {false, QStringLiteral("Erreur : ") + QString::fromUtf8(e.what())};
    }
    // This is the signal with a result, not QThread's own finished(). It is emitted while run() is
    // still active, so the page receives the result before the notice that the thread has ended.
    emit finished(result.first, result.second);
}

// --------------------------------------------------------------- SetupWizard

SetupWizard::SetupWizard()
{
    setWizardStyle(QWizard::ModernStyle);
    setMinimumSize(700, 500);
    // setPage() hands each page over to the wizard, which deletes it. Pages without their own
    // nextId() are followed by the next higher id, so the order of the ids matters.
    setPage(LanguagePageId, new LanguagePage);
    setPage(WelcomePageId, new WelcomePage);
    setPage(ModePageId, new ModePage);
    setPage(ServerConfigPageId, new ServerConfigPage);
    setPage(ClientConfigPageId, new ClientConfigPage);
    setStartId(LanguagePageId);
    // The language page starts with English checked: the title, like the
    // buttons, speaks it until another language is picked, not the
    // interface's default from before any choice.
    apply_language();
    setStyleSheet(theme::style("QWizard { background-color: white; } QLabel { color: @text_plain; }"));
}

SetupWizard::~SetupWizard() = default;

// Called by the constructor and again at each language click. It covers the wizard's buttons,
// title and toolkit texts; the pages after the first translate themselves in initializePage().
void SetupWizard::apply_language()
{
    const QString& lang = selected_language;
    setButtonText(QWizard::NextButton, get_text(QStringLiteral("button_next"), lang));
    setButtonText(QWizard::BackButton, get_text(QStringLiteral("button_back"), lang));
    setButtonText(QWizard::FinishButton, get_text(QStringLiteral("button_finish"), lang));
    setButtonText(QWizard::CancelButton, get_text(QStringLiteral("button_cancel"), lang));
    const QString title = QStringLiteral("Initial Setup - Cadrelle Dozevudive");
    // The English title is both the lookup key and the fallback, so a language without an entry
    // shows the English one.
    setWindowTitle(translations::get_translations(lang).value(title, title));
    // Qt's own texts (the message boxes' buttons) too.
    translations::install_toolkit_translations(lang);
}

// Every way of closing the wizard ends here. Finish may be turned down, in which case the method
// returns without closing and the user stays on the page.
void SetupWizard::done(int result)
{
    // Cancelling takes the normal Qt path and must not validate or save anything.
    if (result != QDialog::Accepted) {
        QWizard::done(result);
        return;
    }
    // Validate, then save; only a saved configuration closes the wizard.
    if (!validateCurrentPage() || !save_configuration()) return;
    // Goes straight to QDialog because QWizard::done() would validate the current page a second
    // time, after the files have been written.
    QDialog::done(result);
}

// Writes the files from the wizard's members and returns false, after telling the user, if a
// configuration file could not be written. The pages' validatePage() must have run first, since
// that is what fills in the mode, server address and token.
bool SetupWizard::save_configuration()
{
    json_file::Json config = json_file::Json::object();
    config["mode"] = mode.toStdString();
    config["language"] = selected_language.toStdString();
    config["configured_at"] = host_name().toStdString();

    translations::save_language(selected_language);
    // The shared manager was made before any language existed (it read
    // "zh"): the first session speaks the chosen language from here on.
    core::translation_manager().set_current_language(selected_language);
    QString lang_error;
    // A failure here is only printed and does not stop the save, unlike a failure of the
    // configuration files below.
    if (!json_file::write_file_atomic(paths::USER_LANG_FILE(), selected_language.toUtf8(), 0644, &lang_error))
        std::cout << "Erreur sauvegarde langue: " << lang_error.toStdString() << std::endl;

    QString error;
    bool ok = true;
    if (mode == QLatin1String("server")) {
        // The server stores the wildcard address, meaning all its network interfaces, and records
        // separately the address that other machines can use.
        config["server_host"] = "0.0.0.0";
        config["server_port"] = protocol::DEFAULT_PORT;
        config["configured_ip"] = local_ip_or_loopback().toStdString();
    } else if (mode == QLatin1String("client")) {
        config["server_host"] = server_ip.toStdString();
        config["server_port"] = protocol::DEFAULT_PORT;

        // The token goes only into this network file and not into the installation configuration,
        // which is written with mode 0644.
        const json_file::Json network =
            startup::client_network_config(server_ip, QStringLiteral("CLIENT-") + host_name(), network_token);
        // The file holds the token: private from its creation on.
        ok = json_file::write_json(paths::NETWORK_CONFIG(), network, {2, true, 0600}, &error);
    }
    // Written last and only if the step before succeeded. If the client's network file fails, ok
    // is false, this file is left alone, the error box appears and done() keeps the wizard open.
    if (ok) ok = json_file::write_json(paths::INSTALLATION_CONFIG(), config, {2, true, 0644}, &error);
    if (!ok) {
        dialog_seam::critical(this, get_text(QStringLiteral("error_title"), selected_language),
                              get_text(QStringLiteral("config_error"), selected_language, {{QStringLiteral("error"), error}}));
        return false;
    }
    return true;
}

// -------------------------------------------------------------- LanguagePage

LanguagePage::LanguagePage(QWidget* parent) : QWizardPage(parent) {}

// Qt calls this each time the page is entered going forward; the null group_ makes sure the
// widgets are built only once.
void LanguagePage::initializePage()
{
    if (!group_) build();
}

void LanguagePage::build()
{
    // Both languages appear side by side because none has been chosen yet, so this page needs no
    // retranslation.
    setTitle(QString::fromUtf8("Language / 语言"));
    setSubTitle(QString::fromUtf8("Choose your language / 选择您的语言"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QString::fromUtf8("This language will be used for the entire application.\n"
                                              "此语言将用于整个应用程序。"));
    note->setFont(font_of(10));
    note->setStyleSheet(theme::style("color: @text_note;"));
    layout->addWidget(note);

    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    auto* english = new QRadioButton(QString::fromUtf8("🇬🇧  English"));
    english->setObjectName(QStringLiteral("language_english"));
    english->setFont(font_of(16));
    // Checking a button from code does not emit idClicked, so this preselection changes no
    // language by itself. It has to agree with the wizard's starting language.
    english->setChecked(true);
    auto* chinese = new QRadioButton(QString::fromUtf8("🇨🇳  中文 (简体)"));
    chinese->setObjectName(QStringLiteral("language_chinese"));
    chinese->setFont(font_of(16));
    group_->addButton(english, 0);
    group_->addButton(chinese, 1);
    layout->addWidget(english);
    layout->addWidget(chinese);
    layout->addStretch();

    // The choice takes effect at the click, not on Next, so the buttons and title change while the
    // user is still on this page.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        // The ids are those given to addButton() above: 1 is Chinese, and 0 falls to English.
        selected_language = id == 1 ? QStringLiteral("zh") : QStringLiteral("en");
        if (auto* w = qobject_cast<SetupWizard*>(wizard())) {
            w->selected_language = selected_language;
            w->apply_language();
        }
    });
}

// --------------------------------------------------------------- WelcomePage

WelcomePage::WelcomePage(QWidget* parent) : QWizardPage(parent) {}

// The texts are set on each visit and not just at creation, so going back and choosing another
// language is picked up here.
void WelcomePage::initializePage()
{
    const QString lang = wizard_language(wizard());
    setTitle(get_text(QStringLiteral("welcome_title"), lang));
    setSubTitle(get_text(QStringLiteral("welcome_subtitle"), lang));
    if (!intro_) {
        auto* layout = new QVBoxLayout(this);
        intro_ = new QLabel;
        intro_->setObjectName(QStringLiteral("welcome_intro"));
        intro_->setWordWrap(true);
        intro_->setFont(font_of(12));
        layout->addWidget(intro_);
        layout->addStretch();
    }
    intro_->setText(get_text(QStringLiteral("welcome_intro"), lang));
}

// ------------------------------------------------------------------ ModePage

ModePage::ModePage(QWidget* parent) : QWizardPage(parent) {}

void ModePage::build()
{
    auto* layout = new QVBoxLayout(this);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);

    // The button and label are passed as references to the member pointers, so the lambda fills in
    // the members themselves. The description's object name derives from the button's:
    // "mode_server" gives "mode_server_desc".
    auto add_choice = [&](QRadioButton*& button, QLabel*& desc, int id, const char* name) {
        button = new QRadioButton;
        button->setObjectName(QString::fromLatin1(name));
        button->setFont(font_of(14, true));
        group_->addButton(button, id);
        desc = new QLabel;
        desc->setObjectName(QString::fromLatin1(name) + QStringLiteral("_desc"));
        desc->setFont(font_of(10));
        desc->setStyleSheet(theme::style("color: @text_note; margin-left: 30px;"));
        layout->addWidget(button);
        layout->addWidget(desc);
    };
    // Ids 1 and 2 are what validatePage() and nextId() test for. Neither button starts checked, so
    // the user has to make a choice.
    add_choice(server_button_, server_desc_, 1, "mode_server");
    layout->addSpacing(20);
    add_choice(client_button_, client_desc_, 2, "mode_client");
    layout->addStretch();

    // QWizard asks isComplete() again only when this signal arrives; without it Next would stay
    // disabled after a choice.
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit completeChanged(); });
}

void ModePage::initializePage()
{
    if (!group_) build();
    const QString lang = wizard_language(wizard());
    setTitle(get_text(QStringLiteral("mode_title"), lang));
    setSubTitle(get_text(QStringLiteral("mode_subtitle"), lang));
    server_button_->setText(get_text(QStringLiteral("mode_server"), lang));
    server_desc_->setText(get_text(QStringLiteral("mode_server_desc"), lang));
    client_button_->setText(get_text(QStringLiteral("mode_client"), lang));
    client_desc_->setText(get_text(QStringLiteral("mode_client_desc"), lang));
}

// checkedId() is -1 while no button is checked. The group_ test covers calls made before the page
// is built.
bool ModePage::isComplete() const { return group_ && group_->checkedId() != -1; }

bool ModePage::validatePage()
{
    const int id = group_ ? group_->checkedId() : -1;
    if (id == -1) {
        const QString lang = wizard_language(wizard());
        dialog_seam::warning(this, box_title("mode_required_title", lang),
                             get_text(QStringLiteral("mode_error"), lang));
        return false;
    }
    if (auto* w = qobject_cast<SetupWizard*>(wizard()))
        w->mode = id == 1 ? QStringLiteral("server") : QStringLiteral("client");
    return true;
}

// Splits the path: id 2 leads to the client page, while 1 leads to the server page. With nothing
// checked the id is -1, which also gives the server page, though isComplete() keeps the user from
// going there.
int ModePage::nextId() const
{
    const int id = group_ ? group_->checkedId() : -1;
    return id == 2 ? SetupWizard::ClientConfigPageId : SetupWizard::ServerConfigPageId;
}

// ---------------------------------------------------------- ServerConfigPage

ServerConfigPage::ServerConfigPage(QWidget* parent) : QWizardPage(parent) { setFinalPage(true); }

QString ServerConfigPage::get_local_ip() const { return local_ip_or_loopback(); }

void ServerConfigPage::initializePage()
{
    if (!info_) {
        auto* layout = new QVBoxLayout(this);
        info_ = new QLabel;
        info_->setObjectName(QStringLiteral("server_info"));
        info_->setFont(font_of(11));
        address_ = new QLabel;
        address_->setObjectName(QStringLiteral("server_address"));
        address_->setFont(font_of(18, true));
        address_->setAlignment(Qt::AlignCenter);
        address_->setStyleSheet(theme::style(
            "background-color: @wizard_address_fill; border: 2px solid @wizard_accent; "
            "border-radius: 8px; padding: 10px;"));
        // Lets the user select and copy the address to carry it to the client machines.
        address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        warning_ = new QLabel;
        warning_->setObjectName(QStringLiteral("server_warning"));
        warning_->setFont(font_of(10));
        warning_->setStyleSheet(theme::style("color: @wizard_error;"));
        layout->addWidget(info_);
        layout->addWidget(address_);
        layout->addWidget(warning_);
        layout->addStretch();
    }
    const QString lang = wizard_language(wizard());
    const QString ip = get_local_ip();
    setTitle(get_text(QStringLiteral("server_title"), lang));
    setSubTitle(get_text(QStringLiteral("server_subtitle"), lang));
    info_->setText(get_text(QStringLiteral("server_info"), lang, {{QStringLiteral("ip"), ip}}));
    // The port is written out here, while save_configuration() stores protocol::DEFAULT_PORT, so a
    // change of port concerns both places.
    address_->setText(ip + QStringLiteral(":8888"));
    warning_->setText(get_text(QStringLiteral("server_warning"), lang));
}

// ---------------------------------------------------------- ClientConfigPage

ClientConfigPage::ClientConfigPage(QWidget* parent) : QWizardPage(parent) { setFinalPage(true); }

ClientConfigPage::~ClientConfigPage()
{
    // Never destroy a running thread: let it end on its own, without a page
    // to report to, and reclaim it later.
    if (test_thread_) {
        ServerTestThread* thread = test_thread_;
        // Must come before the abort, so that no signal reaches a page being destroyed. It also
        // removes the handler that would call deleteLater(), leaving the list as the thread's only
        // owner.
        disconnect(thread, nullptr, this, nullptr);
        // Cuts short a blocked socket call, so the later wait need not last the full timeouts.
        thread->abort();
        abandoned_tests().append(thread);
    }
}

QString ClientConfigPage::lang() const { return wizard_language(wizard()); }

// Sets the port and timeouts for tests started afterwards; a test already running keeps its own
// copies.
void ClientConfigPage::set_test_target(std::uint16_t port, const ServerTestThread::Timeouts& timeouts)
{
    test_port_ = port;
    test_timeouts_ = timeouts;
}

void ClientConfigPage::build()
{
    auto* layout = new QVBoxLayout(this);
    instruction_ = new QLabel;
    instruction_->setObjectName(QStringLiteral("client_instruction"));
    instruction_->setFont(font_of(11));
    layout->addWidget(instruction_);

    auto* ip_row = new QHBoxLayout;
    ip_label_ = new QLabel;
    ip_input_ = new QLineEdit;
    ip_input_->setObjectName(QStringLiteral("server_ip_input"));
    ip_input_->setFont(font_of(12));
    ip_row->addWidget(ip_label_);
    ip_row->addWidget(ip_input_);
    layout->addLayout(ip_row);

    auto* token_row = new QHBoxLayout;
    token_label_ = new QLabel;
    token_row->addWidget(token_label_);
    token_input_ = new QLineEdit;
    token_input_->setObjectName(QStringLiteral("network_token_input"));
    token_input_->setEchoMode(QLineEdit::Password);
    token_row->addWidget(token_input_);
    layout->addLayout(token_row);

    test_button_ = new QPushButton;
    test_button_->setObjectName(QStringLiteral("test_button"));
    test_button_->setStyleSheet(theme::style("QPushButton { background-color: @wizard_accent; color: white; "
                                             "padding: 8px; border-radius: 4px; }"));
    layout->addWidget(test_button_);

    progress_ = new QProgressBar;
    // An empty range makes the bar show endless activity, since the test has no measurable
    // progress.
    progress_->setRange(0, 0);
    progress_->setVisible(false);
    layout->addWidget(progress_);

    result_ = new QLabel;
    result_->setObjectName(QStringLiteral("test_result"));
    result_->setWordWrap(true);
    layout->addWidget(result_);
    layout->addStretch();

    connect(test_button_, &QPushButton::clicked, this, &ClientConfigPage::test_connection);
    // Either field invalidates an earlier success, because the test depends on both the address
    // and the token.
    connect(ip_input_, &QLineEdit::textChanged, this, &ClientConfigPage::on_value_edited);
    connect(token_input_, &QLineEdit::textChanged, this, &ClientConfigPage::on_value_edited);
}

// Only labels and placeholders are refreshed. The typed values stay, and as no textChanged is
// emitted, a passed test remains valid when the user returns.
void ClientConfigPage::initializePage()
{
    if (!instruction_) build();
    const QString l = lang();
    setTitle(get_text(QStringLiteral("client_title"), l));
    setSubTitle(get_text(QStringLiteral("client_subtitle"), l));
    instruction_->setText(get_text(QStringLiteral("client_instruction"), l));
    ip_label_->setText(get_text(QStringLiteral("client_ip_label"), l));
    ip_input_->setPlaceholderText(get_text(QStringLiteral("client_ip_placeholder"), l));
    token_label_->setText(get_text(QStringLiteral("client_token_label"), l));
    token_input_->setPlaceholderText(get_text(QStringLiteral("client_token_placeholder"), l));
    test_button_->setText(get_text(QStringLiteral("client_test_button"), l));
}

void ClientConfigPage::on_value_edited()
{
    // A success only vouches for the values it was run with.
    connection_ok_ = false;
}

// Locking both fields during a test keeps their content equal to what is being tested, so the
// result can be applied to them when it arrives.
void ClientConfigPage::set_busy(bool busy)
{
    test_button_->setEnabled(!busy);
    ip_input_->setEnabled(!busy);
    token_input_->setEnabled(!busy);
    progress_->setVisible(busy);
}

void ClientConfigPage::test_connection()
{
    // The pointer is cleared only when the thread has really ended, slightly after the result has
    // re-enabled the button. A click in between is ignored.
    if (test_thread_) return;
    const QString l = lang();
    // validatePage() trims in the same way, so the values saved are the ones tested.
    const QString host = ip_input_->text().trimmed();
    const QString token = token_input_->text().trimmed();
    if (host.isEmpty()) {
        dialog_seam::warning(this, box_title("error_title", l), get_text(QStringLiteral("client_ip_required"), l));
        return;
    }
    if (token.isEmpty()) {
        dialog_seam::warning(this, get_text(QStringLiteral("token_required_title"), l),
                             get_text(QStringLiteral("token_required"), l));
        return;
    }
    set_busy(true);
    result_->setText(get_text(QStringLiteral("client_testing"), l));
    result_->setStyleSheet(theme::style("color: @wizard_busy;"));

    // Created without a parent on purpose: as a child of the page it would be deleted with it,
    // possibly while still running.
    auto* thread = new ServerTestThread(host, test_port_, token);
    // Set before start(), because run() reads the timeouts from the other thread without a lock.
    thread->set_timeouts(test_timeouts_);
    test_thread_ = thread;
    // The signal is emitted in the worker thread; queuing makes the slot run in the page's thread,
    // where widgets may be changed.
    connect(thread, &ServerTestThread::finished, this, &ClientConfigPage::on_test_finished, Qt::QueuedConnection);
    // The thread frees itself once its run is over, unless its page went
    // away first (then wait_for_abandoned_tests() reclaims it).
    connect(thread, &QThread::finished, this, [this, thread]() {
        // Clearing the pointer allows the next test and tells the destructor that there is nothing
        // left to abandon.
        if (test_thread_ == thread) test_thread_ = nullptr;
        thread->deleteLater();
    });
    // Started after the connections are made, so even a test that fails at once is reported.
    thread->start();
}

void ClientConfigPage::on_test_finished(bool success, const QString& message)
{
    set_busy(false);
    const QString l = lang();
    // The raw sentence is translated first, then placed inside the success or error text as its
    // message value.
    const QMap<QString, QString> values{{QStringLiteral("message"), test_result_text(message, l)}};
    if (success) {
        result_->setText(get_text(QStringLiteral("client_success"), l, values));
        result_->setStyleSheet(theme::style("color: @wizard_success; font-weight: bold; font-size: 11pt;"));
        connection_ok_ = true;
    } else {
        result_->setText(get_text(QStringLiteral("client_error"), l, values));
        result_->setStyleSheet(theme::style("color: @wizard_error;"));
        connection_ok_ = false;
    }
}

// Blocks Finish until a test has passed for the current values. It runs from done() before the
// save, so the address and token copied here are the ones save_configuration() writes.
bool ClientConfigPage::validatePage()
{
    const QString l = lang();
    if (!connection_ok_) {
        dialog_seam::warning(this, box_title("test_required_title", l),
                             get_text(QStringLiteral("client_test_required"), l));
        return false;
    }
    if (auto* w = qobject_cast<SetupWizard*>(wizard())) {
        w->server_ip = ip_input_->text().trimmed();
        w->network_token = token_input_->text().trimmed();
    }
    return true;
}
