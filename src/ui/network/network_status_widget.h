#pragma once
// A compact LAN status strip: online or offline from the client's signal,
// with buttons for the role information, the LAN dialog and the
// reconfiguration of the installation's role.

#include <QFrame>
#include <QPointer>

#include <functional>

class NetworkClient;
class NetworkConfigDialog;
class QLabel;
class QPushButton;

class NetworkStatusWidget : public QFrame {
    Q_OBJECT
public:
    explicit NetworkStatusWidget(QWidget* parent = nullptr);

    // Shows this client's connection state, now and from now on.
    void set_network_client(NetworkClient* client);

    // What the settings button runs; unset, the strip opens the LAN dialog
    // itself on its client without waiting for it.
    std::function<void()> open_config;

    QPointer<NetworkClient> network_client;
    QPointer<NetworkConfigDialog> config_dialog;
    QLabel* status_label = nullptr;
    QPushButton* info_button = nullptr;
    QPushButton* config_button = nullptr;
    QPushButton* reconfig_button = nullptr;

public slots:
    void on_status_changed(bool connected, const QString& message);
    // Texts in the interface language (also after a switch).
    void retranslate();
    void show_network_info();
    void show_config();
    void reconfigure_network();

private:
    bool online_ = false;
};

// Gives the main window's LAN adapter its dialog and its status strip.
void register_network_widgets();
