/*
 * Lets the user edit the LAN settings, find servers, connect, synchronise and read the server's
 * state in one modal window with four tabs. Widgets are built first and then filled from the
 * stored config; Save writes them back, while Connect and Test use what is typed at that moment.
 * Requests go out through one client, either the program's or one built here, and results return
 * as client signals that update the labels, log and buttons. Discovery runs on a worker thread
 * that posts its list back to the GUI thread and is joined before the dialog goes away.
 */
#include "ui/network/network_config_dialog.h"

#include "network/socket_layer.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/json_file.h"
#include "utils/translations.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Styles of the status label in set_state: red when not connected, green when connected, orange
// while automatic attempts go on.
const char* kRed = "color: red; font-weight: bold;";
const char* kGreen = "color: green; font-weight: bold;";
const char* kOrange = "color: darkorange; font-weight: bold;";

}  // namespace

// A null program_client is allowed: the dialog then starts with the widgets' initial "not
// connected" state and builds its own client on the first Connect.
NetworkConfigDialog::NetworkConfigDialog(QWidget* parent, NetworkClient* program_client)
    : QDialog(parent), lang(translations::load_language()), discoverer([](double timeout) {
          // The full search and the quick probe both call discoverer rather than NetworkDiscovery,
          // so a replacement has to suit a worker thread as well as the GUI thread.
          return NetworkDiscovery::discover_servers(timeout);
      })
{
    if (lang.isEmpty()) lang = QStringLiteral("en");
    setWindowTitle(text("title"));
    setModal(true);
    resize(600, 500);

    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->addTab(build_connection_tab(), text("tab_connection"));
    tabs->addTab(build_discovery_tab(), text("tab_discovery"));
    tabs->addTab(build_sync_tab(), text("tab_sync"));
    tabs->addTab(build_status_tab(), text("tab_status"));
    layout->addWidget(tabs);

    auto* buttons = new QHBoxLayout;
    test_button = new QPushButton(text("btn_test"), this);
    connect_button = new QPushButton(text("btn_connect"), this);
    disconnect_button = new QPushButton(text("btn_disconnect"), this);
    // Initial value for a dialog opened without a client, where set_state is not called from the
    // constructor.
    disconnect_button->setEnabled(false);
    save_button = new QPushButton(text("btn_save"), this);
    close_button = new QPushButton(text("btn_close"), this);
    buttons->addWidget(test_button);
    buttons->addWidget(connect_button);
    buttons->addWidget(disconnect_button);
    buttons->addStretch();
    buttons->addWidget(save_button);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    connect(test_button, &QPushButton::clicked, this, &NetworkConfigDialog::test_connection);
    connect(connect_button, &QPushButton::clicked, this, &NetworkConfigDialog::connect_to_server);
    connect(disconnect_button, &QPushButton::clicked, this, &NetworkConfigDialog::disconnect_from_server);
    connect(save_button, &QPushButton::clicked, this, &NetworkConfigDialog::save_config);
    // Close does not save: values that were typed but not stored with Save are dropped with the
    // dialog.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    // Created idle; toggle_auto_discovery starts and stops it. The check box is already wired to
    // that slot by build_discovery_tab, so nothing may tick the box before this line, or the slot
    // would use a timer that does not exist yet.
    discovery_timer = new QTimer(this);
    connect(discovery_timer, &QTimer::timeout, this, &NetworkConfigDialog::auto_discover_servers);

    // Has to follow the tab builders, because it writes straight into their input fields and
    // labels.
    load_config();
    if (program_client) {
        // The client is stored before set_state runs, since set_state asks network_client whether
        // it is reconnecting and which peer it has. While disconnected, the null QString leaves
        // the info label alone.
        follow_client(program_client);
        set_state(program_client->connected(),
                  program_client->connected() ? text("msg_connected_to", {{"detail", program_client->peer()}}) : QString());
    }
}

// Makes the client current and listens to it, without taking ownership: owns_client_ is set
// separately by connect_to_server. Call it once per client, as a second call would connect the
// slots again and handle each signal twice. The connections end by themselves when either object
// is destroyed.
void NetworkConfigDialog::follow_client(NetworkClient* client)
{
    network_client = client;
    connect(client, &NetworkClient::connection_status_changed, this,
            &NetworkConfigDialog::on_connection_status_changed);
    connect(client, &NetworkClient::data_received, this, &NetworkConfigDialog::on_data_received);
    connect(client, &NetworkClient::error_occurred, this, &NetworkConfigDialog::on_error_occurred);
}

// Closing during a search can hold the GUI thread until the discoverer returns. Skipping the join
// would also end the program, because destroying a std::thread that is still joinable calls
// std::terminate.
NetworkConfigDialog::~NetworkConfigDialog()
{
    // The worker posts its result to this object; it must be done first.
    join_discovery();
}

// The page is created without a parent; addTab hands it to the tab widget, which then owns it and
// the controls below it. The other three builders work the same way.
QWidget* NetworkConfigDialog::build_connection_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* server_group = new QGroupBox(text("server_config"), page);
    auto* grid = new QGridLayout(server_group);
    host_input = new QLineEdit(server_group);
    host_input->setPlaceholderText(text("ip_placeholder"));
    port_input = new QSpinBox(server_group);
    // QSpinBox clamps to this range, also for values set by load_config and select_server: a
    // stored port of 80 shows as 1000, and Save would then write 1000. The upper limit keeps the
    // value within the 16 bits test_connection casts it to.
    port_input->setRange(1000, 65535);
    port_input->setValue(8888);
    token_input = new QLineEdit(server_group);
    token_input->setPlaceholderText(text("token_placeholder"));
    // Masks only the display; text() still returns the typed token for saving and connecting.
    token_input->setEchoMode(QLineEdit::Password);
    auto* token_note = new QLabel(text("token_info"), server_group);
    token_note->setStyleSheet(theme::style("color: @text_grey; font-size: 11px;"));
    grid->addWidget(new QLabel(text("ip_address"), server_group), 0, 0);
    grid->addWidget(host_input, 0, 1);
    grid->addWidget(new QLabel(text("port"), server_group), 1, 0);
    grid->addWidget(port_input, 1, 1);
    grid->addWidget(new QLabel(text("network_token"), server_group), 2, 0);
    grid->addWidget(token_input, 2, 1);
    grid->addWidget(token_note, 3, 0, 1, 2);
    layout->addWidget(server_group);

    auto* client_group = new QGroupBox(text("client_config"), page);
    auto* client_grid = new QGridLayout(client_group);
    name_input = new QLineEdit(client_group);
    name_input->setPlaceholderText(text("name_placeholder"));
    auto_connect_check = new QCheckBox(text("auto_connect"), client_group);
    client_grid->addWidget(new QLabel(text("client_name"), client_group), 0, 0);
    client_grid->addWidget(name_input, 0, 1);
    client_grid->addWidget(auto_connect_check, 1, 0, 1, 2);
    layout->addWidget(client_group);

    auto* status_group = new QGroupBox(text("connection_status"), page);
    auto* status_layout = new QVBoxLayout(status_group);
    status_label = new QLabel(text("not_connected"), status_group);
    status_label->setStyleSheet(kRed);
    info_label = new QLabel(status_group);
    status_layout->addWidget(status_label);
    status_layout->addWidget(info_label);
    layout->addWidget(status_group);
    layout->addStretch();
    return page;
}

// The buttons and list here feed the connection tab: a double click on a found server copies its
// host and port into the inputs there.
QWidget* NetworkConfigDialog::build_discovery_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* discovery_group = new QGroupBox(text("server_discovery"), page);
    auto* group_layout = new QVBoxLayout(discovery_group);
    auto* row = new QHBoxLayout;
    discover_button = new QPushButton(text("btn_discover"), discovery_group);
    auto_discover_check = new QCheckBox(text("auto_discover"), discovery_group);
    row->addWidget(discover_button);
    row->addWidget(auto_discover_check);
    row->addStretch();
    group_layout->addLayout(row);
    servers_list = new QListWidget(discovery_group);
    group_layout->addWidget(servers_list);
    layout->addWidget(discovery_group);
    connect(discover_button, &QPushButton::clicked, this, &NetworkConfigDialog::discover_servers);
    connect(auto_discover_check, &QCheckBox::toggled, this, &NetworkConfigDialog::toggle_auto_discovery);
    connect(servers_list, &QListWidget::itemDoubleClicked, this, &NetworkConfigDialog::select_server);

    auto* info_group = new QGroupBox(text("network_info"), page);
    auto* grid = new QGridLayout(info_group);
    // Both labels keep the "detecting" text when load_config finds no local address.
    local_ip_label = new QLabel(text("detecting"), info_group);
    local_network_label = new QLabel(text("detecting"), info_group);
    grid->addWidget(new QLabel(text("local_ip"), info_group), 0, 0);
    grid->addWidget(local_ip_label, 0, 1);
    grid->addWidget(new QLabel(text("local_network"), info_group), 1, 0);
    grid->addWidget(local_network_label, 1, 1);
    layout->addWidget(info_group);
    return page;
}

QWidget* NetworkConfigDialog::build_sync_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* config_group = new QGroupBox(text("sync_config"), page);
    auto* grid = new QGridLayout(config_group);
    auto_sync_check = new QCheckBox(text("auto_sync"), config_group);
    interval_input = new QSpinBox(config_group);
    // Stored intervals are clamped as well: 5 becomes 10 and 7200 becomes 3600.
    interval_input->setRange(10, 3600);
    interval_input->setValue(60);
    grid->addWidget(auto_sync_check, 0, 0, 1, 2);
    grid->addWidget(new QLabel(text("interval_seconds"), config_group), 1, 0);
    grid->addWidget(interval_input, 1, 1);
    layout->addWidget(config_group);

    auto* manual_group = new QGroupBox(text("manual_sync"), page);
    auto* manual_layout = new QVBoxLayout(manual_group);
    auto* row = new QHBoxLayout;
    sync_now_button = new QPushButton(text("btn_sync_now"), manual_group);
    last_sync_button = new QPushButton(text("btn_last_sync"), manual_group);
    row->addWidget(sync_now_button);
    row->addWidget(last_sync_button);
    row->addStretch();
    manual_layout->addLayout(row);
    sync_progress = new QProgressBar(manual_group);
    // Stays hidden until sync_now shows it; a sync response or an error hides it again.
    sync_progress->hide();
    manual_layout->addWidget(sync_progress);
    layout->addWidget(manual_group);
    connect(sync_now_button, &QPushButton::clicked, this, &NetworkConfigDialog::sync_now);
    connect(last_sync_button, &QPushButton::clicked, this, &NetworkConfigDialog::show_last_sync);

    auto* log_group = new QGroupBox(text("sync_log"), page);
    auto* log_layout = new QVBoxLayout(log_group);
    sync_log = new QTextEdit(log_group);
    sync_log->setReadOnly(true);
    sync_log->setMaximumHeight(150);
    log_layout->addWidget(sync_log);
    layout->addWidget(log_group);
    return page;
}

// The dashes stand for values not known yet. show_server_status fills them from a "status" reply,
// and set_state puts the dashes back when the connection is gone.
QWidget* NetworkConfigDialog::build_status_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* server_group = new QGroupBox(text("server_info"), page);
    auto* grid = new QGridLayout(server_group);
    server_value_label = new QLabel(text("not_connected"), server_group);
    version_value_label = new QLabel("-", server_group);
    database_value_label = new QLabel("-", server_group);
    grid->addWidget(new QLabel(text("server"), server_group), 0, 0);
    grid->addWidget(server_value_label, 0, 1);
    grid->addWidget(new QLabel(text("version"), server_group), 1, 0);
    grid->addWidget(version_value_label, 1, 1);
    grid->addWidget(new QLabel(text("database"), server_group), 2, 0);
    grid->addWidget(database_value_label, 2, 1);
    layout->addWidget(server_group);

    auto* stats_group = new QGroupBox(text("statistics"), page);
    auto* stats_grid = new QGridLayout(stats_group);
    clients_value_label = new QLabel("-", stats_group);
    activity_value_label = new QLabel("-", stats_group);
    stats_grid->addWidget(new QLabel(text("clients_connected"), stats_group), 0, 0);
    stats_grid->addWidget(clients_value_label, 0, 1);
    stats_grid->addWidget(new QLabel(text("last_activity"), stats_group), 1, 0);
    stats_grid->addWidget(activity_value_label, 1, 1);
    layout->addWidget(stats_group);

    auto* actions_group = new QGroupBox(text("actions"), page);
    auto* actions_layout = new QVBoxLayout(actions_group);
    refresh_button = new QPushButton(text("btn_refresh"), actions_group);
    ping_button = new QPushButton(text("btn_ping"), actions_group);
    actions_layout->addWidget(refresh_button);
    actions_layout->addWidget(ping_button);
    layout->addWidget(actions_group);
    layout->addStretch();
    connect(refresh_button, &QPushButton::clicked, this, &NetworkConfigDialog::refresh_status);
    connect(ping_button, &QPushButton::clicked, this, &NetworkConfigDialog::ping_server);
    return page;
}

// Fills the inputs from config, with a default for each key that is passed along in case the key
// has no value. It does not touch the client, so loading alone does not change a live connection.
void NetworkConfigDialog::load_config()
{
    host_input->setText(config.get_text("server_host", QStringLiteral("localhost")));
    port_input->setValue(config.get_int("server_port", 8888));
    token_input->setText(config.get_text("network_token", QString()));
    name_input->setText(config.get_text("client_name", QStringLiteral("Client-Mon Poste")));
    auto_connect_check->setChecked(config.get_bool("auto_connect", false));
    auto_sync_check->setChecked(config.get_bool("auto_sync", true));
    interval_input->setValue(config.get_int("sync_interval", 60));

    if (const auto ip = NetworkDiscovery::_get_local_ip()) {
        local_ip_label->setText(*ip);
        // Keeps what precedes the last dot and adds ".x", so a.b.c.d is shown as a.b.c.x. This is
        // a display hint that assumes a dotted address and the last part as host number; no
        // netmask is consulted.
        const int last_dot = ip->lastIndexOf('.');
        local_network_label->setText(ip->left(last_dot) + ".x");
    }
}

// Stores the typed values without applying them to the running client. The adapter takes them over
// when it reloads the settings after the dialog has run.
void NetworkConfigDialog::save_config()
{
    config.set("server_host", host_input->text().toStdString());
    config.set("server_port", port_input->value());
    config.set("network_token", token_input->text().toStdString());
    config.set("client_name", name_input->text().toStdString());
    config.set("auto_connect", auto_connect_check->isChecked());
    config.set("auto_sync", auto_sync_check->isChecked());
    config.set("sync_interval", interval_input->value());
    dialog_seam::information(this, text("box_configuration"), text("config_saved"));
}

// Opens and closes a bare TCP connection, independent of network_client. A success shows that
// something listens at the address, not that the token would be accepted. The attempt runs on the
// GUI thread, so the window can freeze for up to TEST_TIMEOUT_MS.
void NetworkConfigDialog::test_connection()
{
    const QString host = host_input->text();
    const int port = port_input->value();
    const QString address = host + ":" + QString::number(port);
    socket_layer::TcpSocket socket;
    const socket_layer::Result result = socket.connect_to(host, static_cast<std::uint16_t>(port), TEST_TIMEOUT_MS);
    // Closed before the message box, which would otherwise keep the connection open until the user
    // dismisses it.
    socket.close();
    switch (result.status) {
    case socket_layer::Status::Ok:
        dialog_seam::information(this, text("box_test"), text("test_reachable", {{"address", address}}));
        break;
    // Both mean that no connection came about at this address, so they share one warning; other
    // failures are shown as errors with the socket layer's own text.
    case socket_layer::Status::Refused:
    case socket_layer::Status::Timeout:
        dialog_seam::warning(this, text("box_test"), text("test_unreachable", {{"address", address}}));
        break;
    default:
        dialog_seam::critical(this, text("box_test"), text("test_error", {{"error", result.error}}));
        break;
    }
}

// Uses the typed values, saved or not. Labels and buttons are not changed here: they follow when
// the client emits connection_status_changed.
void NetworkConfigDialog::connect_to_server()
{
    if (network_client && network_client->connected()) {
        dialog_seam::warning(this, text("box_connection"), text("already_connected"));
        return;
    }
    const QString token = token_input->text();
    if (token.isEmpty()) {
        dialog_seam::warning(this, text("box_connection"), text("token_missing"));
        return;
    }
    const QString host = host_input->text();
    const int port = port_input->value();
    // A client built here is thrown away and rebuilt, so that host, port and token all come from
    // the current inputs. The program's client is shared with the rest of the program and is kept,
    // receiving only the new token and name and the address passed to connect_to_server.
    if (!network_client || owns_client_) {
        // Deleting a null pointer does nothing, which covers the first Connect. For an old client,
        // deletion also drops its signal connections, so only the new one reports here.
        delete network_client.data();
        follow_client(new NetworkClient(host, port, token, this));
        owns_client_ = true;
    } else {
        // The program's connection, with the token typed here.
        network_client->set_network_token(token);
    }
    network_client->set_client_name(name_input->text());
    if (!network_client->connect_to_server(host, port))
        dialog_seam::critical(this, text("box_connection"),
                              text("connect_failed", {{"address", host + ":" + QString::number(port)}}));
}

// The program's client is only disconnected and stays current for a later Connect. One built here
// is given up entirely, and the next Connect makes another.
void NetworkConfigDialog::disconnect_from_server()
{
    if (network_client) {
        network_client->disconnect();
        if (owns_client_) {
            // deleteLater leaves the object alive until control returns to the event loop, so it
            // may still emit signals to this dialog. The pointer is cleared at once, which is why
            // set_state checks network_client before using it.
            network_client->deleteLater();
            network_client = nullptr;
            owns_client_ = false;
        }
    }
    set_state(false);
}

void NetworkConfigDialog::on_connection_status_changed(bool connected, const QString& message)
{
    set_state(connected, message);
}

// Single place that turns the connection state into labels, colour and buttons. Values from the
// last status reply are blanked when not connected, because they described a connection that no
// longer exists.
void NetworkConfigDialog::set_state(bool connected, const QString& message)
{
    // Reconnecting counts only while not connected. With connected false and reconnecting true,
    // the label turns orange and both Connect and Disconnect are enabled.
    const bool reconnecting = !connected && network_client && network_client->reconnecting();
    status_label->setText(connected ? text("state_connected")
                                    : reconnecting ? text("state_reconnecting") : text("not_connected"));
    status_label->setStyleSheet(connected ? kGreen : reconnecting ? kOrange : kRed);
    // Null and empty differ here: a null message keeps the previous info text, while an empty one
    // that is not null is still passed on and replaces it.
    if (!message.isNull()) info_label->setText(network_message_text(message, lang));
    server_value_label->setText(connected && network_client ? network_client->peer() : text("not_connected"));
    if (!connected)
        for (QLabel* value : {version_value_label, database_value_label, clients_value_label, activity_value_label})
            value->setText("-");
    // Connect tries at once; Disconnect also ends the automatic attempts.
    connect_button->setEnabled(!connected);
    disconnect_button->setEnabled(connected || reconnecting);
}

// Handles two kinds of reply: a sync response, which is counted and logged, and the answer to
// get_data("status"). With the program's client, replies to the program's own requests arrive here
// too, and those for other tables are ignored.
void NetworkConfigDialog::on_data_received(const json_file::Json& reply)
{
    // value() throws on anything but an object, so other replies have to be dropped first.
    if (!reply.is_object()) return;
    if (reply.value("type", std::string()) == "sync_response") {
        sync_progress->hide();
        const auto rows = reply.find("data");
        // Counts array elements or object keys; missing or plain data gives 0. The type check
        // matters because size() is 1 for a string or number: an array of three rows logs 3, while
        // a bare string logs 0 instead of 1.
        const std::size_t count = rows != reply.end() && (rows->is_array() || rows->is_object()) ? rows->size() : 0;
        sync_log->append(text("sync_received", {{"count", QString::number(count)}}));
        return;
    }
    const auto rows = reply.find("data");
    // The server's state is the first element of the array; the emptiness test has to precede
    // front(), which is undefined on an empty array.
    if (reply.value("table", std::string()) == "status" && rows != reply.end() && rows->is_array() && !rows->empty())
        show_server_status(rows->front());
}

void NetworkConfigDialog::show_server_status(const json_file::Json& status)
{
    if (!status.is_object()) return;
    // A missing or null key shows a dash, strings and integers show their value, and other types
    // leave the label as it was.
    auto show = [&status](QLabel* label, const char* key) {
        const auto it = status.find(key);
        if (it == status.end() || it->is_null())
            label->setText("-");
        else if (it->is_string())
            label->setText(QString::fromStdString(it->get<std::string>()));
        else if (it->is_number_integer())
            label->setText(QString::number(it->get<long long>()));
    };
    show(version_value_label, "server_version");
    show(database_value_label, "database");
    show(clients_value_label, "clients_connected");
    show(activity_value_label, "last_activity");
    // The server gives it in UTC, as its database keeps times: shown here in local time.
    const QString kForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // Parses the text just shown, so a dash or a time in another form is invalid and stays on
    // screen unchanged.
    QDateTime utc = QDateTime::fromString(activity_value_label->text(), kForm);
    if (utc.isValid()) {
        // fromString yields a local time; setTimeSpec relabels the same clock reading as UTC
        // without shifting it, and toLocalTime then does the shift. At UTC+2, a received 10:00:00
        // is shown as 12:00:00.
        utc.setTimeSpec(Qt::UTC);
        activity_value_label->setText(utc.toLocalTime().toString(kForm));
    }
}

void NetworkConfigDialog::on_error_occurred(const QString& message)
{
    // An error reply ends a pending synchronisation as its data would.
    sync_progress->hide();
    const QString shown = network_message_text(message, lang);
    // Logged before the modal warning opens, so the entry is already there while the box waits.
    sync_log->append(text("log_error", {{"message", shown}}));
    dialog_seam::warning(this, text("box_network_error"), shown);
}

// Starts a full search and returns at once; show_discovered gets the result later. Both the button
// and auto_discover_servers come through here.
void NetworkConfigDialog::discover_servers()
{
    // A request made during a running search is dropped, not queued.
    if (discovery_running_.load()) return;
    // A finished thread stays joinable until joined, and assigning a new std::thread over a
    // joinable one calls std::terminate.
    join_discovery();
    discover_button->setEnabled(false);
    discover_button->setText(text("searching"));
    // Must be set before the thread starts. Otherwise a fast worker could clear the flag first,
    // and this store would then leave it true for good and block later searches.
    discovery_running_.store(true);
    // The worker calls its own copy, so it does not read the member from another thread.
    Discoverer discover = discoverer;
    discovery_thread_ = std::thread([this, discover] {
        std::vector<DiscoveredServer> servers;
        try {
            // An exception leaving a thread function would terminate the program. A failed search
            // therefore counts as an empty result, which still reaches show_discovered and enables
            // the button again.
            servers = discover(5);
        } catch (...) {
            servers.clear();
        }
        // Queued to the GUI thread; the destructor joins this thread first,
        // so the dialog still exists here.
        QMetaObject::invokeMethod(
            this, [this, servers] { show_discovered(servers); }, Qt::QueuedConnection);
        // Cleared after the result is posted, as the worker's last step, so the join in the next
        // search has almost nothing left to wait for.
        discovery_running_.store(false);
    });
}

// Blocks until the worker ends; does nothing when no search was started or the last one is already
// joined.
void NetworkConfigDialog::join_discovery()
{
    if (discovery_thread_.joinable()) discovery_thread_.join();
}

// Runs on the GUI thread and replaces the whole list, so servers that no longer answer disappear
// and an empty result leaves it empty.
void NetworkConfigDialog::show_discovered(const std::vector<DiscoveredServer>& servers)
{
    servers_list->clear();
    for (const DiscoveredServer& server : servers) {
        // Discovery finds listening servers only: their state is "available".
        const QString state = server.status == QLatin1String("available") ? text("server_available") : server.status;
        auto* item = new QListWidgetItem(server.host + ":" + QString::number(server.port) + " - " + state, servers_list);
        // Keeps the fields beside the display text, so select_server does not have to parse a
        // translated line. The keys must match those it reads.
        QVariantMap record{{"host", server.host}, {"port", int(server.port)}, {"status", server.status}};
        item->setData(Qt::UserRole, record);
    }
    discover_button->setEnabled(true);
    discover_button->setText(text("btn_discover"));
}

// Only fills the inputs; connecting and saving remain separate steps for the user.
void NetworkConfigDialog::select_server(QListWidgetItem* item)
{
    if (!item) return;
    const QVariantMap record = item->data(Qt::UserRole).toMap();
    host_input->setText(record.value("host").toString());
    port_input->setValue(record.value("port").toInt());
}

// The first probe comes one full interval after ticking. Unticking stops further probes but not a
// search that is already running.
void NetworkConfigDialog::toggle_auto_discovery(bool enabled)
{
    if (enabled)
        discovery_timer->start(AUTO_DISCOVERY_INTERVAL_MS);
    else
        discovery_timer->stop();
}

// Probes briefly and starts the full search only when some server answered, so a fruitless probe
// leaves the list and the button untouched. The probe itself runs on the GUI thread, which stalls
// for its duration; keep its wait short.
void NetworkConfigDialog::auto_discover_servers()
{
    if (!auto_discover_check->isChecked()) return;
    std::vector<DiscoveredServer> quick;
    try {
        quick = discoverer(QUICK_DISCOVERY_WAIT_S);
    } catch (...) {
        quick.clear();
    }
    if (!quick.empty()) discover_servers();
}

void NetworkConfigDialog::sync_now()
{
    if (!network_client || !network_client->connected()) {
        dialog_seam::warning(this, text("box_sync"), text("not_connected_to_server"));
        return;
    }
    // A range of 0 to 0 makes the bar a busy indicator, as the amount of data is not known in
    // advance.
    sync_progress->setRange(0, 0);
    sync_progress->show();
    network_client->request_sync();
}

void NetworkConfigDialog::show_last_sync()
{
    // last_sync is tested before it is dereferenced: it has no value until the client has a
    // synchronisation to report.
    if (network_client && network_client->last_sync)
        dialog_seam::information(this, text("box_last_sync"), text("last_sync_at", {{"time", *network_client->last_sync}}));
    else
        dialog_seam::information(this, text("box_last_sync"), text("no_sync_yet"));
}

// Updates the connection labels at once and asks for the rest. The earlier server values stay
// visible until the "status" reply reaches on_data_received.
void NetworkConfigDialog::refresh_status()
{
    const bool connected = network_client && network_client->connected();
    set_state(connected);
    if (connected) network_client->get_data("status");
}

void NetworkConfigDialog::ping_server()
{
    if (network_client && network_client->connected()) {
        network_client->_send_ping();
        // Confirms the sending only; no answer is awaited before the box opens.
        dialog_seam::information(this, text("box_ping"), text("ping_sent"));
    } else {
        dialog_seam::warning(this, text("box_ping"), text("not_connected_to_server"));
    }
}
