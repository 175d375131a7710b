/*
 * Shows and stores the application's settings on five tabs: account, monitored folder, language,
 * network and order API. The constructor builds the tabs, loads the stored values into them and
 * only then starts watching the language list. Account, folder, API and language changes wait for
 * Save, whereas the network tab acts at once through the window's LAN adapter, an object reached
 * by method name. The API test sends its request on a worker and brings the result back to the
 * dialog. The host may be absent, in which case there is no adapter and the language falls back to
 * "zh".
 */
#include "ui/settings_dialog.h"

#include "network/socket_layer.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/background_task.h"
#include "utils/database.h"
#include "utils/embedded_config.h"
#include "utils/helpers.h"
#include "utils/http_client.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "ui/network/network_reconfigure.h"
#include "utils/paths.h"
#include "utils/secure_api_client.h"
#include "utils/secure_config.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSysInfo>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iostream>
#include <stdexcept>

namespace {

using json_file::Json;

using helpers::u8;

const logger_config::ModuleLogger logger("ui.settings_dialog");

QLabel* note_label(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    note->setStyleSheet(theme::style("color: @text_muted; font-size: 11px; font-style: italic;"));
    return note;
}

// theme::style resolves the "@" names first and the two colours are put in afterwards, so the
// colours must be finished CSS values.
QPushButton* coloured_button(const QString& text, const char* background, const char* foreground, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(theme::style("QPushButton { background-color: %1; color: %2; font-weight: bold; "
                                       "padding: 8px 16px; border-radius: 4px; }"
                                       "QPushButton:disabled { background-color: @faint; }")
                              .arg(QString::fromLatin1(background), QString::fromLatin1(foreground)));
    return button;
}

// The page passes to the scroll area, which is returned without a parent; addTab then takes it
// over. With setWidgetResizable the page follows the tab's size and scrolls once it no longer
// fits.
QWidget* scrollable(QWidget* page)
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

// A missing key and a null both give the fallback. A value of another type is shown as its JSON
// text, so a number 42 becomes "42" instead of raising an error.
QString json_text(const Json& object, const char* key, const QString& fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// Only a JSON integer is taken: 8888 is used, while the text "8888" gives the fallback.
int json_port(const Json& object, int fallback)
{
    const auto it = object.find("server_port");
    return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// The client's settings file with the address replaced, every other key kept;
// a missing or unreadable file starts from the client defaults. Private
// from creation on: the file carries the LAN token.
void store_client_address(const QString& host, int port)
{
    auto loaded = json_file::read_json(paths::NETWORK_CONFIG());
    Json config;
    if (loaded && loaded->is_object()) {
        config = *loaded;
    } else {
        config = Json::object();
        config["server_host"] = "localhost";
        config["server_port"] = 8888;
        config["client_name"] = ("Client-" + QSysInfo::machineHostName()).toStdString();
        config["network_token"] = "";
        config["auto_connect"] = false;
        config["auto_sync"] = true;
        config["sync_interval"] = 60;
    }
    // Set in both cases, so the host and port among the defaults above are replaced at once; the
    // other defaults are what a new file keeps.
    config["server_host"] = host.toStdString();
    config["server_port"] = port;
    QString error;
    // A failed write is logged and not reported to the caller, so connect_to_server still tries
    // the new address in this run.
    if (!json_file::write_json(paths::NETWORK_CONFIG(), config, {2, false, 0600}, &error))
        logger()->error(("Erreur sauvegarde config: " + error).toStdString());
}

}  // namespace

// ------------------------------------------------------------ ComboBoxItemDelegate

ComboBoxItemDelegate::ComboBoxItemDelegate(int item_height, QObject* parent)
    : QStyledItemDelegate(parent), item_height_(item_height)
{
}

// Fixes the row height and leaves the width to the base class, which measures the text.
QSize ComboBoxItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(item_height_);
    return size;
}

// ------------------------------------------------------------------ SettingsDialog

SettingsDialog::SettingsDialog(SettingsHost* host)
    : QDialog(host ? host->host_window() : nullptr), host_(host), http_(std::make_shared<http_client::Client>())
{
    // The language table must be in place before the first t() call, and both the window title and
    // the tab builders call it.
    current_lang = translations::load_language();
    // A pointer into the table that get_translations returns by reference; the dialog makes no
    // copy.
    translations = &translations::get_translations(current_lang);

    setWindowTitle(t("Settings"));
    setModal(true);
    resize(750, 620);
    setStyleSheet(theme::style(
        "QDialog { background-color: @surface_soft; }"
        "QTabWidget::pane { background: white; border: 1px solid @hairline; }"
        "QTabBar::tab:selected { background: @brand; color: white; }"
        "QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border: 2px solid @brand; }"
        "QPushButton { background-color: @brand; color: white; padding: 8px 16px; border-radius: 4px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    tab_widget = new QTabWidget(this);
    tab_widget->setObjectName("tab_widget");
    tab_widget->setMinimumHeight(500);
    // The builders create the widgets that load_settings and the network methods write to, so all
    // the tabs must exist before either runs.
    tab_widget->addTab(build_account_tab(), t("Account"));
    tab_widget->addTab(build_monitoring_tab(), t("Monitoring"));
    tab_widget->addTab(build_language_tab(), t("Language"));
    tab_widget->addTab(scrollable(build_network_tab()), t("Network"));
    tab_widget->addTab(scrollable(build_api_tab()), t("API"));
    layout->addWidget(tab_widget);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_button = coloured_button(t("Cancel"), theme::kSecondary, "white", this);
    save_button = new QPushButton(t("Save"), this);
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, &SettingsDialog::save_and_accept);
    // finished is emitted whether the dialog is accepted or rejected. A test still running at that
    // moment is noted, so its late result opens no message box over a closed dialog.
    connect(this, &QDialog::finished, this, [this] { closed_during_test_ = api_test_running_; });

    // Runs before the language list is connected: filling the list sets its index, and that must
    // not count as the user's choice.
    load_settings();
    // Only a language the practitioner picks is applied on Save: a setting
    // the list cannot show (the source texts) stays as it is otherwise.
    connect(language_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { language_chosen_ = true; });
    // currentIndexChanged stays silent when the user picks the entry already shown, while
    // activated reports it. This matters when the current language is not in the list: English is
    // then shown by default, and picking it on purpose must still count.
    connect(language_combo, QOverload<int>::of(&QComboBox::activated), this, [this] { language_chosen_ = true; });
}

SettingsDialog::~SettingsDialog() = default;

// The bundle is set on the shared client, which is the one the API test sends with.
void SettingsDialog::set_ca_bundle(const QString& pem_path) { http_->set_ca_bundle(pem_path); }

// Looks the key up in the loaded table, then takes the fallback, then the key itself. The fallback
// serves keys that are not fit to show as English: t("Erreur:", "Error:") gives "Error:" when the
// table has no entry.
QString SettingsDialog::t(const QString& key, const QString& fallback) const
{
    if (translations) {
        const auto it = translations->constFind(key);
        if (it != translations->constEnd()) return it.value();
    }
    return fallback.isEmpty() ? key : fallback;
}

QWidget* SettingsDialog::build_account_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(t("Account Information"), page);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addWidget(new QLabel(t("Account Number:"), group));
    // The API tab has an account field as well; account_number() decides between the two.
    account_input = new QLineEdit(group);
    account_input->setPlaceholderText(t("Enter your account number"));
    group_layout->addWidget(account_input);
    group_layout->addWidget(note_label(t("This account number will be used for identification and billing purposes."), group));
    layout->addWidget(group);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::build_monitoring_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(t("Folder Monitoring"), page);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addWidget(new QLabel(t("Monitoring Folder:"), group));
    auto* row = new QHBoxLayout;
    folder_input = new QLineEdit(group);
    // Read-only, so the path comes from the folder dialog or the stored setting and is never
    // typed.
    folder_input->setReadOnly(true);
    folder_input->setPlaceholderText(t("Select folder to monitor for new topographies", "Select folder to monitor"));
    browse_button = new QPushButton(t("Browse"), group);
    browse_button->setMaximumWidth(120);
    connect(browse_button, &QPushButton::clicked, this, &SettingsDialog::browse_folder);
    row->addWidget(folder_input);
    row->addWidget(browse_button);
    group_layout->addLayout(row);
    group_layout->addWidget(
        note_label(t("The application will automatically detect new topography files in this folder."), group));
    layout->addWidget(group);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::build_language_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(t("Interface Language"), page);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addWidget(new QLabel(t("Select Language:"), group));
    language_combo = new QComboBox(group);
    // setItemDelegate does not take ownership, so the combo box is made the delegate's parent and
    // deletes it.
    language_combo->setItemDelegate(new ComboBoxItemDelegate(50, language_combo));
    // The item data is the language code that load_settings searches for and that Save compares
    // and passes to the host; it must match the host's codes, whereas the visible text is free.
    language_combo->addItem(u8("🇬🇧 English"), "en");
    language_combo->addItem(u8("🇨🇳 中文 (Mandarin)"), "zh");
    group_layout->addWidget(language_combo);
    group_layout->addWidget(note_label(t("The interface language will be changed after saving."), group));
    layout->addWidget(group);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::build_network_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* status = new QGroupBox(t("Network Status"), page);
    auto* status_form = new QFormLayout(status);
    connection_status_label = new QLabel(status);
    // Writes to connection_status_label, which therefore has to be created first.
    set_connection_status(u8("🔴 ") + t("Offline"), theme::kDanger);
    mode_label = new QLabel("-", status);
    server_ip_label = new QLabel("-", status);
    port_label = new QLabel("-", status);
    // These labels show text from the adapter and its status, so they are kept from reading it as
    // rich text.
    for (QLabel* value : {connection_status_label, mode_label, server_ip_label, port_label})
        value->setTextFormat(Qt::PlainText);
    status_form->addRow(t("Connection:"), connection_status_label);
    status_form->addRow(t("Mode:"), mode_label);
    status_form->addRow(t("Server IP:"), server_ip_label);
    status_form->addRow(t("Port:"), port_label);
    layout->addWidget(status);

    client_group = new QGroupBox(t("Client Connection"), page);
    auto* client_form = new QFormLayout(client_group);
    server_ip_input = new QLineEdit(client_group);
    server_ip_input->setPlaceholderText("192.168.1.100");
    server_port_input = new QSpinBox(client_group);
    // The range also limits what is loaded: a stored port outside it is moved to the nearest end
    // by setValue.
    server_port_input->setRange(1000, 65535);
    server_port_input->setValue(8888);
    client_form->addRow(t("Server IP:"), server_ip_input);
    client_form->addRow(t("Port:"), server_port_input);
    auto* connect_row = new QHBoxLayout;
    connect_button = coloured_button(t("Connect"), theme::kSuccess, "white", client_group);
    disconnect_button = coloured_button(t("Disconnect"), theme::kDanger, "white", client_group);
    disconnect_button->setEnabled(false);
    connect_row->addWidget(connect_button);
    connect_row->addWidget(disconnect_button);
    client_form->addRow(connect_row);
    // Hidden until update_network_interface finds that this machine acts as a client; the Advanced
    // Configuration button below follows the same rule.
    client_group->hide();
    layout->addWidget(client_group);
    connect(connect_button, &QPushButton::clicked, this, &SettingsDialog::connect_to_server);
    connect(disconnect_button, &QPushButton::clicked, this, &SettingsDialog::disconnect_from_server);

    auto* actions = new QGroupBox(t("Network Actions"), page);
    auto* actions_layout = new QVBoxLayout(actions);
    network_info_button = coloured_button("[i] " + t("Network Info"), theme::kInfo, "white", actions);
    advanced_config_button = coloured_button("[+] " + t("Advanced Configuration"), theme::kSuccess, "white", actions);
    advanced_config_button->hide();
    reconfigure_button =
        coloured_button("[<>] " + t("Reconfigure Server/Client Mode"), theme::kWarning, theme::kTextStrong, actions);
    for (QPushButton* button : {network_info_button, advanced_config_button, reconfigure_button}) {
        button->setMinimumHeight(40);
        actions_layout->addWidget(button);
    }
    layout->addWidget(actions);
    connect(network_info_button, &QPushButton::clicked, this, &SettingsDialog::show_network_info);
    connect(advanced_config_button, &QPushButton::clicked, this, &SettingsDialog::show_network_config);
    connect(reconfigure_button, &QPushButton::clicked, this, &SettingsDialog::reconfigure_network);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::build_api_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* group = new QGroupBox(u8("🔌 ") + t("Cadrelle Order API Configuration"), page);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->addWidget(
        note_label(t("Configure your Cadrelle Order API credentials to send lens orders directly to the platform."), group));
    group_layout->addWidget(new QLabel(t("Cadrelle Account Number:"), group));
    api_account_input = new QLineEdit(group);
    api_account_input->setPlaceholderText(t("Enter your Cadrelle account number"));
    group_layout->addWidget(api_account_input);
    group_layout->addWidget(new QLabel(t("API URL:"), group));
    // The built-in address serves twice: as the first value, which load_settings may replace, and
    // as the hint shown when the field is emptied.
    const QString default_url = embedded_config::instance().get_api_url();
    api_url_input = new QLineEdit(default_url, group);
    api_url_input->setPlaceholderText(default_url);
    group_layout->addWidget(api_url_input);
    group_layout->addWidget(new QLabel(t("API Key:"), group));
    auto* key_row = new QHBoxLayout;
    api_key_input = new QLineEdit(group);
    api_key_input->setEchoMode(QLineEdit::Password);
    api_key_input->setPlaceholderText(t("Enter your API key (encrypted storage)"));
    show_key_button = new QPushButton(u8("👁️"), group);
    show_key_button->setMaximumWidth(40);
    connect(show_key_button, &QPushButton::clicked, this, &SettingsDialog::toggle_api_key_visibility);
    key_row->addWidget(api_key_input);
    key_row->addWidget(show_key_button);
    group_layout->addLayout(key_row);
    auto* secure_note =
        new QLabel(u8("🔒 ") + t("Your API key will be encrypted and stored securely using Fernet encryption."), group);
    secure_note->setWordWrap(true);
    secure_note->setStyleSheet(
        theme::style("color: @success; background-color: @success_fill; padding: 6px; border-radius: 4px;"));
    group_layout->addWidget(secure_note);
    layout->addWidget(group);

    auto* actions = new QGroupBox(u8("🚀 ") + t("API Actions"), page);
    auto* actions_layout = new QVBoxLayout(actions);
    test_api_button = coloured_button(u8("🔍 ") + t("Test API Connection"), theme::kInfo, "white", actions);
    connect(test_api_button, &QPushButton::clicked, this, &SettingsDialog::test_api_connection);
    actions_layout->addWidget(test_api_button);
    api_status_label = new QLabel(actions);
    api_status_label->setTextFormat(Qt::PlainText);  // may carry transport error texts
    api_status_label->setAlignment(Qt::AlignCenter);
    api_status_label->setWordWrap(true);
    actions_layout->addWidget(api_status_label);
    // The label must exist before this call, which also gives it its neutral look.
    set_api_status(u8("⚪ ") + t("Not tested"), "idle");
    layout->addWidget(actions);
    layout->addStretch();
    return page;
}

// Sets the text, the look and the "status_kind" property together, so the three do not drift
// apart. The property holds the kind in a form that can be read back without parsing the style
// sheet.
void SettingsDialog::set_api_status(const QString& text, const char* kind)
{
    const QString k = QString::fromLatin1(kind);
    // The muted look stays for every kind not listed below, "idle" among them.
    QString style = "color: @text_muted;";
    if (k == "warning") style = "color: @warning; background-color: @warning_fill;";
    else if (k == "testing") style = "color: @info; background-color: @info_fill;";
    else if (k == "success") style = "color: @success; background-color: @success_fill;";
    else if (k == "failure") style = "color: @danger; background-color: @danger_fill;";
    api_status_label->setText(text);
    api_status_label->setProperty("status_kind", k);
    api_status_label->setStyleSheet(theme::style(style + " padding: 8px; border-radius: 4px; font-weight: bold;"));
}

// The colour is put into the sheet without theme::style, so callers pass theme constants and not
// "@" names.
void SettingsDialog::set_connection_status(const QString& text, const char* colour)
{
    connection_status_label->setText(text);
    connection_status_label->setStyleSheet(QString("color: %1; font-weight: bold;").arg(QString::fromLatin1(colour)));
}

// Null without a host, and the host may also return null, so callers check before use. The adapter
// is known here only as a QObject: its methods are called by name and can turn out to be missing
// at run time.
QObject* SettingsDialog::adapter() const
{
    return host_ ? host_->network_adapter() : nullptr;
}

// The API tab's number wins, and the Account tab's is used when that field is blank. Both the API
// test and Save go through here, so they use the same number.
QString SettingsDialog::account_number() const
{
    const QString api = api_account_input->text().trimmed();
    return api.isEmpty() ? account_input->text().trimmed() : api;
}

QString SettingsDialog::selected_language() const { return language_combo->currentData().toString(); }

// Fills the fields from three sources: the account settings in the database, the stored API config
// and the host's language. The first two have separate try blocks, so a failure in one still lets
// the other load, and the dialog opens in either case.
void SettingsDialog::load_settings()
{
    try {
        const QVariantMap account = database::get_account_settings();
        if (!account.isEmpty()) {
            const QString number = account.value("account_number").toString();
            account_input->setText(number);
            api_account_input->setText(number);
            folder_input->setText(account.value("import_path").toString());
        }
    } catch (const std::exception& e) {
        logger()->error((QStringLiteral("Error loading account settings: ") + QString::fromUtf8(e.what())).toStdString());
    }

    try {
        const secure_config::ApiConfig config = secure_config::load_api_config();
        const QString url = config.api_url.value_or(QString());
        // A missing address and an empty one both give the built-in address.
        api_url_input->setText(url.isEmpty() ? embedded_config::instance().get_api_url() : url);
        // The stored key is never put on screen: the field stays empty and
        // says that leaving it so keeps the key.
        if (!config.api_key.value_or(QString()).isEmpty()) {
            api_key_input->setPlaceholderText(t(u8("🔒 Key stored - leave empty to keep it")));
            // Tells that a key is stored; no request has been made at this point.
            set_api_status(u8("✅ ") + t("API configured"), "success");
        }
        const QString number = config.account_number.value_or(QString());
        if (!number.isEmpty()) {
            // The API config's number replaces the database's on the API tab but only fills a gap
            // on the Account tab. With 100 in the database and 200 in the config, the Account tab
            // shows 100 and the API tab 200.
            api_account_input->setText(number);
            if (account_input->text().isEmpty()) account_input->setText(number);
        }
    } catch (const std::exception& e) {
        logger()->error((QStringLiteral("Error loading API config: ") + QString::fromUtf8(e.what())).toStdString());
    }

    QString language = host_ ? host_->current_language() : QString();
    if (language.isEmpty()) language = QStringLiteral("zh");
    const int index = language_combo->findData(language);
    // findData gives -1 for a language that is not in the list; the list then keeps its first
    // entry, and without a choice by the user Save leaves the language alone.
    if (index >= 0) language_combo->setCurrentIndex(index);

    if (QObject* lan = adapter()) {
        // The tab follows the window's one connection, whoever changes it
        // (a LAN dialog opened from here, an automatic reconnection).
        connect(lan, SIGNAL(network_status_changed(bool, QString)), this, SLOT(show_network_state()),
                Qt::UniqueConnection);
    }
    // Called once by hand, because the signal connected above reports later changes and not the
    // present state.
    show_network_state();
    update_network_interface();
}

// Asks the adapter for its status and redraws the labels and both buttons from it. It runs on
// opening and again on each network_status_changed signal, so it must rely on nothing but the
// status it reads.
void SettingsDialog::show_network_state()
{
    QVariantMap status;
    QObject* lan = adapter();
    // The call must be direct, since a queued one cannot return a value. invokeMethod gives false
    // when the adapter has no such method, and that is shown like a missing adapter.
    if (!lan ||
        !QMetaObject::invokeMethod(lan, "get_network_status", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, status))) {
        set_connection_status(u8("🔴 ") + t("Not Available"), theme::kTextMuted);
        return;
    }
    const bool connected = status.value("connected").toBool();
    // Being connected outranks reconnecting, so the two are never both true below.
    const bool reconnecting = !connected && status.value("reconnecting").toBool();
    if (connected)
        set_connection_status(u8("🟢 ") + t("Online"), theme::kSuccess);
    else if (reconnecting)
        set_connection_status(u8("🟠 ") + t(u8("Reconnecting…")), theme::kWarningText);
    else
        set_connection_status(u8("🔴 ") + t("Offline"), theme::kDanger);
    // Connected: where the live connection goes; else where the next one will.
    const QString live = status.value("connected_to").toString();
    // The last colon separates the port, so colons within the host part do no harm.
    // "localhost:8888" has its colon at 9 and gives "localhost" and "8888"; a colon at 0 would
    // mean an empty host and is not accepted.
    const int colon = live.lastIndexOf(':');
    if (connected && colon > 0) {
        server_ip_label->setText(live.left(colon));
        port_label->setText(live.mid(colon + 1));
    } else {
        // The defaults apply when the status lacks these entries.
        server_ip_label->setText(status.value("server_host", "localhost").toString());
        port_label->setText(status.value("server_port", 8888).toString());
    }
    connect_button->setEnabled(!connected);
    // Disconnect also ends the automatic attempts.
    disconnect_button->setEnabled(connected || reconnecting);
}

// Decides between the server and client view by trying to connect to the probe address: if
// something accepts there, this machine counts as the server. The settings file does not decide
// the role; it only supplies the address shown in the client view.
void SettingsDialog::update_network_interface()
{
    try {
        const auto loaded = json_file::read_json(paths::NETWORK_CONFIG());
        // A missing, unreadable or non-object file becomes an empty object, so the lookups below
        // fall back to localhost and 8888.
        const Json config = loaded && loaded->is_object() ? *loaded : Json::object();
        socket_layer::TcpSocket probe;
        const bool server_here = probe.connect_to(role_probe_host, role_probe_port, 1000).ok();
        // The connection has answered the question by being accepted; nothing is sent over it.
        probe.close();
        if (server_here) {
            client_group->hide();
            advanced_config_button->hide();
            mode_label->setText(t(u8("🖥️ Server")));
            mode_label->setStyleSheet(theme::style("color: @success; font-weight: bold;"));
        } else {
            client_group->show();
            advanced_config_button->show();
            mode_label->setText(t(u8("💻 Client")));
            mode_label->setStyleSheet(theme::style("color: @primary; font-weight: bold;"));
            // Overwrites whatever is in the two fields, so an address typed but not yet used for
            // connecting is lost when this runs again.
            server_ip_input->setText(json_text(config, "server_host", QStringLiteral("localhost")));
            server_port_input->setValue(json_port(config, 8888));
        }
    } catch (const std::exception& e) {
        std::cout << "Error updating network interface: " << e.what() << std::endl;
    }
}

void SettingsDialog::browse_folder()
{
    const QString folder = dialog_seam::get_existing_directory(this, t("Select Monitoring Folder"));
    // An empty result means that the user cancelled, and the earlier folder stays.
    if (!folder.isEmpty()) folder_input->setText(folder);
}

void SettingsDialog::toggle_api_key_visibility()
{
    // The field's echo mode is itself the state, so no separate flag has to be kept in step. The
    // stored key is not in the field, so what can be revealed is what was typed.
    const bool masked = api_key_input->echoMode() == QLineEdit::Password;
    api_key_input->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
    show_key_button->setText(masked ? u8("🙈") : u8("👁️"));
}

// A typed key takes precedence, and a blank field means the stored key. This lets the user test or
// save a new address without entering the key again.
QString SettingsDialog::api_key() const
{
    const QString typed = api_key_input->text().trimmed();
    if (!typed.isEmpty()) return typed;
    return secure_config::load_api_config().api_key.value_or(QString());
}

// Checks the input, builds a small test order and posts it to the API address. It returns as soon
// as the worker has started; the outcome arrives later in show_api_test_result.
void SettingsDialog::test_api_connection()
{
    // One test at a time: the running flag and the note about closing exist once per dialog, and a
    // second request would mix them up.
    if (api_test_running_) {
        dialog_seam::information(this, t("API Test"),
                                 t(u8("⏳ A connection test is already running. Please wait for its result.")));
        return;
    }
    const QString url = api_url_input->text().trimmed();
    const QString key = api_key();
    const QString account = account_number();
    // The key may be the stored one, so the warning appears only when none is typed and none is
    // stored.
    if (url.isEmpty() || key.isEmpty()) {
        set_api_status(t(u8("⚠️ Please enter API URL and API Key")), "warning");
        return;
    }
    if (account.isEmpty()) {
        set_api_status(t(u8("⚠️ Please enter Account Number")), "warning");
        return;
    }
    if (!url.startsWith("https://")) {
        const QString key_text =
            u8("⚠️ You are using HTTP (not secure). It is recommended to use HTTPS. Continue anyway?");
        // The lookup key is a single line, while the fallback has line breaks; it is shown when
        // the table has no entry for the key.
        const QString fallback =
            u8("⚠️ You are using HTTP (not secure).\nIt is recommended to use HTTPS.\n\nContinue anyway?");
        if (dialog_seam::question(this, t("Security Warning"), t(key_text, fallback)) != QMessageBox::Yes) return;
    }
    set_api_status(t(u8("🔄 Testing connection...")), "testing");

    // The test posts a complete order for one eye with fixed values, because the API is tried at
    // the address that takes orders. The TEST_CONNECTION_ prefix marks it, and the time makes
    // references from different seconds differ.
    Json order = Json::object();
    order["order_reference"] =
        ("TEST_CONNECTION_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss")).toStdString();
    order["account_number"] = account.toStdString();
    order["OD"] = {{"P", "45.00"}, {"M", "0.00"}, {"T", "0.00"}, {"S", "45.00"}, {"Diameter", "11.00"}, {"Zo", "5"}};
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"},
                       {"X-API-KEY", key.toUtf8()},
                       {"User-Agent", secure_api_client::kUserAgent}};
    request.body = QByteArray::fromStdString(json_file::dump(order, -1));
    request.connect_timeout_ms = api_test_timeout_ms;
    request.read_timeout_ms = api_test_timeout_ms;

    // Up to 10 s: the request goes out on a worker with its own copy of
    // everything, and the dialog keeps painting meanwhile.
    api_test_running_ = true;
    // Clears what an earlier closing may have left, so that this test's result can open its boxes.
    closed_during_test_ = false;
    // The worker holds its own reference to the client, so the client stays alive for the request
    // even if the dialog is destroyed first.
    const std::shared_ptr<http_client::Client> http = http_;
    // The first function runs on the worker and must not capture this, since the dialog belongs to
    // the GUI thread. The second one uses the dialog's members and is tied to the dialog passed as
    // the first argument.
    background_task::run<http_client::Response>(
        this, [http, request] { return http->send(request); },
        [this](http_client::Response response) {
            // Cleared before the result is shown, so closing the dialog from here on no longer
            // counts as closing it during a test.
            api_test_running_ = false;
            show_api_test_result(response);
        });
}

// Sorts the outcome in two stages: first the failures without an HTTP reply, then the status code
// of a reply. Each branch sets the label and, if the dialog was not closed meanwhile, opens a box
// with the details.
void SettingsDialog::show_api_test_result(const http_client::Response& response)
{
    // A dialog closed meanwhile only keeps the outcome on its label.
    const bool boxes = !closed_during_test_;
    const QString title = t("API Test");
    if (!response.ok()) {
        if (response.is_timeout()) {
            set_api_status(t(u8("❌ Timeout - Cannot reach API")), "failure");
            if (boxes)
                dialog_seam::critical(this, title,
                                      t(u8("❌ Timeout - Cannot reach the API server."),
                                        u8("❌ Timeout\n\nCannot reach the API server.")));
        } else if (response.error == http_client::ErrorKind::Tls) {
            set_api_status(t(u8("❌ SSL Certificate Error")), "failure");
            if (boxes) dialog_seam::critical(this, title, t(u8("❌ SSL Error")) + "\n\n" + response.error_text);
        } else {
            // The label gets the first 50 characters of the error so that it stays short; the box
            // shows the whole text.
            set_api_status(u8("❌ ") + t("Error") + ": " + response.error_text.left(50), "failure");
            if (boxes) dialog_seam::critical(this, title, t(u8("❌ Connection Error")) + "\n\n" + response.error_text);
        }
        return;
    }

    const int status = response.status;
    // Both codes count as success, 201 being the usual answer when a POST has created something.
    if (status == 200 || status == 201) {
        set_api_status(t(u8("✅ Connexion réussie!"), u8("✅ Connection successful!")), "success");
        if (boxes)
            dialog_seam::information(this, title,
                                     u8("✅ ") + t(u8("Connexion réussie!"), "Connection successful!") + "\n\n" +
                                         t("Vos credentials sont valides.", "Your credentials are valid.") + "\n" +
                                         t(u8("L'API Ordrix est prête à recevoir des commandes."),
                                           "The Ordrix API is ready to receive orders."));
    } else if (status == 401) {
        const QString failed = u8("❌ ") + t(u8("Authentification échouée"), "Authentication Failed");
        // Stands unless the reply brings a reason of its own.
        QString reason = u8("Clé API invalide");
        // With exceptions switched off, a body that is not JSON gives a discarded value. It is not
        // an object, so the check below passes over it and the default reason stays. A body
        // {"error":"expired"} gives "expired", and an error that is not a string is shown as its
        // JSON text.
        const Json reply = Json::parse(response.body.toStdString(), nullptr, false);
        if (reply.is_object() && reply.contains("error") && !reply["error"].is_null())
            reason = reply["error"].is_string() ? QString::fromStdString(reply["error"].get<std::string>())
                                                : QString::fromStdString(reply["error"].dump());
        set_api_status(failed, "failure");
        if (boxes)
            dialog_seam::critical(this, title,
                                  failed + "\n\n" + t("Erreur:", "Error:") + " " + reason + "\n\n" +
                                      t(u8("Vérifiez:"), "Please check:") + "\n" +
                                      t(u8("- Votre clé API"), "- Your API key") + "\n" +
                                      t(u8("- Votre numéro de compte"), "- Your account number"));
    } else if (status == 400) {
        // A 400 is reported as accepted credentials: the server answered the test order with
        // something other than the 401 handled above, and here only the login is being tested.
        set_api_status(u8("✅ ") + t("Authentification OK", "Authentication OK"), "success");
        if (boxes)
            dialog_seam::information(this, title,
                                     u8("✅ ") + t(u8("Authentification validée!"), "Authentication validated!") +
                                         "\n\n" + t("Vos credentials sont corrects.", "Your credentials are correct.") +
                                         "\n" + t(u8("L'API est prête."), "The API is ready."));
    } else {
        // Every other status ends here. The box adds the first 200 characters of the body, which
        // may be the only hint at the cause and may also be a whole HTML page.
        const QString server_error = t("Erreur serveur", "Server Error");
        set_api_status(u8("❌ ") + server_error + ": " + QString::number(status), "failure");
        if (boxes)
            dialog_seam::warning(this, title,
                                 u8("❌ ") + server_error + "\n\n" + t("Status:") + " " + QString::number(status) +
                                     "\n" + t(u8("Réponse:"), "Response:") + " " +
                                     QString::fromUtf8(response.body).left(200));
    }
}

void SettingsDialog::show_network_info()
{
    // An exception must not leave a slot that Qt calls, so the network handlers turn it into a
    // warning box and the dialog stays usable.
    try {
        network_reconfigure::show_network_info(this);
    } catch (const std::exception& e) {
        dialog_seam::warning(this, t("Error"), t("Could not show network info") + ": " + QString::fromUtf8(e.what()));
    }
}

void SettingsDialog::show_network_config()
{
    try {
        QObject* lan = adapter();
        if (!lan) {
            dialog_seam::warning(this, t("Network"), t("Network system not available"));
            return;
        }
        // A missing method is turned into an exception, so it ends in the same warning box as a
        // failure inside the LAN dialog.
        if (!QMetaObject::invokeMethod(lan, "show_network_config", Qt::DirectConnection))
            throw std::runtime_error("the LAN adapter has no show_network_config");
        // The LAN dialog may have saved another address.
        update_network_interface();
    } catch (const std::exception& e) {
        dialog_seam::warning(this, t("Error"), t("Could not open network config") + ": " + QString::fromUtf8(e.what()));
    }
}

void SettingsDialog::reconfigure_network()
{
    try {
        // False means that nothing was changed, so neither the view nor the message is needed.
        // After a change the role may differ, and the tab probes for it again.
        if (network_reconfigure::reconfigure_network(this)) {
            update_network_interface();
            dialog_seam::information(this, t("Configuration Updated"),
                                     t("Network configuration has been updated. Restart recommended."));
        }
    } catch (const std::exception& e) {
        dialog_seam::warning(this, t("Error"), t("Could not reconfigure network") + ": " + QString::fromUtf8(e.what()));
    }
}

// Stores the typed address, hands it to the live client and then asks the adapter to connect, in
// that order, so the attempt uses the new address. The address stays stored when the attempt
// fails.
void SettingsDialog::connect_to_server()
{
    QObject* lan = adapter();
    if (!lan) {
        dialog_seam::warning(this, t("Network"), t("Network system not available"));
        return;
    }
    try {
        const QString host = server_ip_input->text();
        const int port = server_port_input->value();
        store_client_address(host, port);
        // The file alone does not reach a client object that already exists, so its properties are
        // set as well. Without such an object the property gives null and the step is skipped.
        if (auto* client = lan->property("network_client").value<QObject*>()) {
            client->setProperty("server_host", host);
            client->setProperty("server_port", port);
        }
        // Starts as false, so only an adapter that reports success leads to the connected view.
        bool connected = false;
        if (!QMetaObject::invokeMethod(lan, "connect_to_network", Qt::DirectConnection, Q_RETURN_ARG(bool, connected)))
            throw std::runtime_error("the LAN adapter has no connect_to_network");
        if (connected) {
            set_connection_status(u8("🟢 ") + t("Connected"), theme::kSuccess);
            connect_button->setEnabled(false);
            disconnect_button->setEnabled(true);
            dialog_seam::information(this, t("Success"),
                                     t("Connected to") + " " + host + ":" + QString::number(port));
        } else {
            // The buttons are left as they are, so the user can correct the address and press
            // Connect again.
            dialog_seam::warning(this, t("Error"), t("Could not connect to server"));
        }
    } catch (const std::exception& e) {
        dialog_seam::warning(this, t("Error"), t("Connection error") + ": " + QString::fromUtf8(e.what()));
    }
}

void SettingsDialog::disconnect_from_server()
{
    QObject* lan = adapter();
    // Without an adapter there is no connection to end, so nothing is reported.
    if (!lan) return;
    try {
        if (!QMetaObject::invokeMethod(lan, "disconnect_from_network", Qt::DirectConnection))
            throw std::runtime_error("the LAN adapter has no disconnect_from_network");
        set_connection_status(u8("🔴 ") + t("Offline"), theme::kDanger);
        // The buttons are switched here directly, without waiting for the adapter's status signal.
        connect_button->setEnabled(true);
        disconnect_button->setEnabled(false);
        dialog_seam::information(this, t("Disconnected"), t("Disconnected from server"));
    } catch (const std::exception& e) {
        dialog_seam::warning(this, t("Error"), t("Disconnection error") + ": " + QString::fromUtf8(e.what()));
    }
}

// Saves in steps: account and folder, then the API config, then the language. A step that fails
// shows its error and returns before accept, so the dialog stays open; what earlier steps have
// saved remains saved, and a retry writes it again.
void SettingsDialog::save_and_accept()
{
    const QString account = account_number();
    try {
        database::save_account_settings(account, folder_input->text());
    } catch (const std::exception& e) {
        // Reported, never fatal; nothing further is saved so the user can retry.
        logger()->error((QStringLiteral("Error saving account settings: ") + QString::fromUtf8(e.what())).toStdString());
        dialog_seam::warning(this, t("Error"),
                             t("Could not save account settings") + ":\n" + QString::fromUtf8(e.what()));
        return;
    }

    const QString url = api_url_input->text().trimmed();
    // With the field left blank this is the stored key, so it is written back together with the
    // possibly changed address and account number.
    const QString key = api_key();
    // An empty address, or no key at all, skips this step without a message and leaves the stored
    // config unchanged.
    if (!url.isEmpty() && !key.isEmpty()) {
        try {
            // A blank account number is passed as no value and not as an empty text.
            secure_config::save_api_config(key, url,
                                           account.isEmpty() ? std::nullopt : std::optional<QString>(account));
            logger()->info(("API config saved to: " + secure_config::instance().config_file()).toStdString());
        } catch (const std::exception& e) {
            dialog_seam::warning(this, t("Error"),
                                 t("Could not save API configuration") + ":\n" + QString::fromUtf8(e.what()));
            return;
        }
        // Emitted once the new config has been stored, so a listener that reloads it finds the new
        // values.
        emit api_config_changed();
    }

    QString current = host_ ? host_->current_language() : QString();
    // The same default as in load_settings; the two must agree, or an unset language would be
    // shown as one thing and compared as another.
    if (current.isEmpty()) current = QStringLiteral("zh");
    const QString chosen = selected_language();
    // Both conditions are needed: the list may show an entry the user never picked, and picking
    // the current language again calls for no switch.
    if (language_chosen_ && chosen != current) {
        if (host_) host_->switch_language(chosen);
        dialog_seam::information(this, t("Success"), t("Settings saved. Language changed."));
    } else {
        dialog_seam::information(this, t("Success"), t("Settings saved successfully."));
    }
    accept();
}
