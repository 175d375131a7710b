#pragma once
// The advanced LAN dialog of a client installation: edits
// network_config.json, finds servers on the local network and drives a LAN
// connection. Given the program's client it shows and drives that one, so
// its tabs and the status strip show one connection state; alone it makes a
// client of its own at Connect. Every text comes from its own tables
// (network_texts.h) in the interface language.

#include "network/network_client.h"
#include "network/network_discovery.h"
#include "network/network_texts.h"
#include "utils/json_fwd.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QTimer;

class NetworkConfigDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int TEST_TIMEOUT_MS = 5000;
    static constexpr int AUTO_DISCOVERY_INTERVAL_MS = 30000;
    static constexpr double QUICK_DISCOVERY_WAIT_S = 2;

    using Discoverer = std::function<std::vector<DiscoveredServer>(double timeout)>;

    explicit NetworkConfigDialog(QWidget* parent = nullptr, NetworkClient* program_client = nullptr);
    ~NetworkConfigDialog() override;

    QString lang;
    NetworkConfig config;
    // The program's client when given, else the dialog's own (from Connect).
    QPointer<NetworkClient> network_client;
    QTimer* discovery_timer = nullptr;
    // How servers are searched (the local /24 by default).
    Discoverer discoverer;

    QTabWidget* tabs = nullptr;
    QLineEdit* host_input = nullptr;
    QSpinBox* port_input = nullptr;
    QLineEdit* token_input = nullptr;
    QLineEdit* name_input = nullptr;
    QCheckBox* auto_connect_check = nullptr;
    QLabel* status_label = nullptr;
    QLabel* info_label = nullptr;
    QPushButton* discover_button = nullptr;
    QCheckBox* auto_discover_check = nullptr;
    QListWidget* servers_list = nullptr;
    QLabel* local_ip_label = nullptr;
    QLabel* local_network_label = nullptr;
    QCheckBox* auto_sync_check = nullptr;
    QSpinBox* interval_input = nullptr;
    QPushButton* sync_now_button = nullptr;
    QPushButton* last_sync_button = nullptr;
    QProgressBar* sync_progress = nullptr;
    QTextEdit* sync_log = nullptr;
    QLabel* server_value_label = nullptr;
    QLabel* version_value_label = nullptr;
    QLabel* database_value_label = nullptr;
    QLabel* clients_value_label = nullptr;
    QLabel* activity_value_label = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* ping_button = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* disconnect_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* close_button = nullptr;

    bool discovery_running() const { return discovery_running_.load(); }

public slots:
    void load_config();
    void save_config();
    void test_connection();
    void connect_to_server();
    void disconnect_from_server();
    void discover_servers();
    void select_server(QListWidgetItem* item);
    void toggle_auto_discovery(bool enabled);
    void auto_discover_servers();
    void sync_now();
    void show_last_sync();
    void refresh_status();
    void ping_server();
    void on_connection_status_changed(bool connected, const QString& message);
    void on_data_received(const json_file::Json& reply);
    void on_error_occurred(const QString& message);

private:
    QString text(const char* key, const QMap<QString, QString>& values = {}) const
    {
        return get_network_text(QString::fromLatin1(key), lang, values);
    }
    void follow_client(NetworkClient* client);
    // Every tab and the buttons from one state; a null message keeps the
    // information line as it is.
    void set_state(bool connected, const QString& message = QString());
    void show_server_status(const json_file::Json& status);
    QWidget* build_connection_tab();
    QWidget* build_discovery_tab();
    QWidget* build_sync_tab();
    QWidget* build_status_tab();
    void show_discovered(const std::vector<DiscoveredServer>& servers);
    void join_discovery();

    // The program's client is only borrowed: never deleted here.
    bool owns_client_ = false;
    std::thread discovery_thread_;
    std::atomic<bool> discovery_running_{false};
};
