#pragma once
// A compact LAN status strip: online or offline from the client's signal,
// with buttons for the role information, the LAN dialog and the
// reconfiguration of the installation's role.

#include <QFrame>
#include <QPointer>

class NetworkClient;
class NetworkConfigDialog;
class QLabel;
class QPushButton;

class NetworkStatusWidget : public QFrame {
    Q_OBJECT
public:
    explicit NetworkStatusWidget(QWidget* parent = nullptr);

    // Follows this client's connection state from now on.
    void set_network_client(NetworkClient* client);

    QPointer<NetworkClient> network_client;
    QPointer<NetworkConfigDialog> config_dialog;
    QLabel* status_label = nullptr;
    QPushButton* info_button = nullptr;
    QPushButton* config_button = nullptr;
    QPushButton* reconfig_button = nullptr;

public slots:
    void on_status_changed(bool connected, const QString& message);
    void show_network_info();
    void show_config();
    void reconfigure_network();
};

// Gives the main window's LAN adapter its dialog and its status strip.
void register_network_widgets();
