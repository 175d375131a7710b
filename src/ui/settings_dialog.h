#pragma once
// The installation's settings after the first run, in five tabs: account
// number, monitored import folder, interface language, LAN client
// connection and ordering-service credentials. Account and folder go to the
// user_account table, the credentials to the encrypted settings store (a
// stored key is never shown: the key field only takes a new one), the
// language to the main window when the practitioner picks one.
// The network tab acts at once through the main window's LAN adapter; the
// API tab can post a test order.
//
// The LAN adapter is reached by its invokable members: get_network_status()
// -> QVariantMap, connect_to_network() -> bool, disconnect_from_network(),
// show_network_config(), and the QObject property "network_client" whose
// properties "server_host" and "server_port" take the new address.

#include "utils/translations.h"

#include <QDialog>
#include <QStyledItemDelegate>

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace http_client {
class Client;
struct Response;
}

// Keeps the default width of a list item and gives it a fixed height.
class ComboBoxItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ComboBoxItemDelegate(int item_height = 60, QObject* parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int item_height_;
};

// What the settings dialog reads from and changes on the main window.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    // The dialog's parent.
    virtual QWidget* host_window() = 0;
    // "en", "zh" or "fr".
    virtual QString current_language() const = 0;
    // Applies a chosen language to the whole window and keeps it.
    virtual void switch_language(const QString& language_code) = 0;
    // The LAN adapter (its "network_client" property and network slots), or null.
    virtual QObject* network_adapter() const = 0;
};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Without a host the dialog has no parent, language "zh" and no LAN adapter.
    explicit SettingsDialog(SettingsHost* host);
    ~SettingsDialog() override;

    // Bound to buttons.
    void browse_folder();
    void toggle_api_key_visibility();
    void test_api_connection();
    void show_network_info();
    void show_network_config();
    void reconfigure_network();
    void connect_to_server();
    void disconnect_from_server();
    void save_and_accept();
    // Internal.
    void load_settings();
    void update_network_interface();

    // The code of the selected language entry.
    QString selected_language() const;

    // Trusted authorities replacing the system's for the API test (tests only).
    void set_ca_bundle(const QString& pem_path);
    // Whether an API test is on its way (it runs off the GUI thread).
    bool api_test_running() const { return api_test_running_; }
    // Connect and read time-out of the API test (tests shorten it).
    int api_test_timeout_ms = 10000;
    // Where the role probe knocks (this computer's LAN server port).
    QString role_probe_host = QStringLiteral("localhost");
    quint16 role_probe_port = 8888;

    QString current_lang;
    const translations::Table* translations = nullptr;

    QTabWidget* tab_widget = nullptr;
    // Account tab.
    QLineEdit* account_input = nullptr;
    // Monitoring tab.
    QLineEdit* folder_input = nullptr;
    QPushButton* browse_button = nullptr;
    // Language tab.
    QComboBox* language_combo = nullptr;
    // Network tab.
    QLabel* connection_status_label = nullptr;
    QLabel* mode_label = nullptr;
    QLabel* server_ip_label = nullptr;
    QLabel* port_label = nullptr;
    QGroupBox* client_group = nullptr;
    QLineEdit* server_ip_input = nullptr;
    QSpinBox* server_port_input = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* disconnect_button = nullptr;
    QPushButton* network_info_button = nullptr;
    QPushButton* advanced_config_button = nullptr;
    QPushButton* reconfigure_button = nullptr;
    // API tab.
    QLineEdit* api_account_input = nullptr;
    QLineEdit* api_url_input = nullptr;
    QLineEdit* api_key_input = nullptr;
    QPushButton* show_key_button = nullptr;
    QPushButton* test_api_button = nullptr;
    QLabel* api_status_label = nullptr;
    // Bottom row.
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

signals:
    void api_config_changed();

private slots:
    // The network tab's status, address and buttons from the adapter's state.
    void show_network_state();

private:
    // The text of `key` in the dialog's table, else the fallback (else the key).
    QString t(const QString& key, const QString& fallback = QString()) const;
    QWidget* build_account_tab();
    QWidget* build_monitoring_tab();
    QWidget* build_language_tab();
    QWidget* build_network_tab();
    QWidget* build_api_tab();
    void set_api_status(const QString& text, const char* kind);
    void set_connection_status(const QString& text, const char* colour);
    QString account_number() const;
    // The key typed in the field, else the stored one (read when needed,
    // never kept in the dialog).
    QString api_key() const;
    QObject* adapter() const;
    void show_api_test_result(const http_client::Response& response);

    SettingsHost* host_ = nullptr;
    // Shared with a test's worker, which may outlive the dialog.
    std::shared_ptr<http_client::Client> http_;
    bool api_test_running_ = false;
    bool closed_during_test_ = false;
    bool language_chosen_ = false;
};
