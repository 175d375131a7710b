/*
 * Builds the strip's label and three buttons and wires them: the client's status signal repaints
 * the label, and each button calls one slot. The slots hand the real work to network_reconfigure
 * or to a NetworkConfigDialog. register_network_widgets() installs the callbacks through which
 * NetworkCalculatorAdapter gets this dialog and strip, so it has to run before the adapter needs
 * either.
 */
#include "network/network_status_widget.h"

#include "core/translation_manager.h"
#include "network/network_adapter.h"
#include "network/network_client.h"
#include "network/network_config_dialog.h"
#include "ui/dialog_seam.h"
#include "utils/network_reconfigure.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
const char* kRed = "color: red; font-weight: bold;";
const char* kGreen = "color: green; font-weight: bold;";
}  // namespace

NetworkStatusWidget::NetworkStatusWidget(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel);
    setMaximumHeight(30);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 2, 5, 2);

    status_label = new QLabel(QString::fromUtf8("🔴 Hors ligne"), this);
    status_label->setStyleSheet(kRed);
    layout->addWidget(status_label);
    layout->addStretch();

    auto make_button = [this, layout](const char* icon, const char* tooltip) {
        auto* button = new QPushButton(QString::fromUtf8(icon), this);
        button->setMaximumSize(25, 25);
        button->setToolTip(core::translate_text(QString::fromUtf8(tooltip)));
        layout->addWidget(button);
        return button;
    };
    info_button = make_button("ℹ️", "Informations réseau");
    config_button = make_button("⚙️", "Configuration réseau");
    reconfig_button = make_button("🔄", "Reconfigurer serveur/client");
    connect(info_button, &QPushButton::clicked, this, &NetworkStatusWidget::show_network_info);
    connect(config_button, &QPushButton::clicked, this, &NetworkStatusWidget::show_config);
    connect(reconfig_button, &QPushButton::clicked, this, &NetworkStatusWidget::reconfigure_network);
}

void NetworkStatusWidget::set_network_client(NetworkClient* client)
{
    // Dropping the old client's connections to this strip keeps it from changing the label after
    // the swap; passing null only detaches. The QPointer is null by itself once the old client is
    // destroyed, and then there is nothing to disconnect.
    if (network_client) QObject::disconnect(network_client, nullptr, this, nullptr);
    network_client = client;
    if (client) connect(client, &NetworkClient::connection_status_changed, this, &NetworkStatusWidget::on_status_changed);
}

void NetworkStatusWidget::on_status_changed(bool connected, const QString&)
{
    status_label->setText(QString::fromUtf8(connected ? "🟢 En ligne" : "🔴 Hors ligne"));
    status_label->setStyleSheet(connected ? kGreen : kRed);
}

void NetworkStatusWidget::show_network_info() { network_reconfigure::show_network_info(this); }

void NetworkStatusWidget::show_config()
{
    // One dialog is kept and shown again, so repeated clicks do not stack windows. The QPointer is
    // null again after the dialog is deleted, and the next click builds a new one.
    if (!config_dialog) config_dialog = new NetworkConfigDialog(this);
    config_dialog->show();
    config_dialog->raise();
    config_dialog->activateWindow();
}

void NetworkStatusWidget::reconfigure_network()
{
    if (!network_reconfigure::reconfigure_network(this)) return;
    dialog_seam::information(this, QString::fromUtf8("Redémarrage"),
                             QString::fromUtf8("L'application va se fermer.\nRelancez-la pour appliquer la nouvelle "
                                               "configuration."));
    // window() is the top-level ancestor, so the window that holds the strip closes; a strip
    // without a parent stays open.
    if (parentWidget()) window()->close();
}

void register_network_widgets()
{
    NetworkCalculatorAdapter::set_config_dialog_runner([](QWidget* parent) {
        // Unlike the strip's own dialog this one is modal: exec() blocks until it is closed, so it
        // can live on the stack.
        NetworkConfigDialog dialog(parent);
        dialog.exec();
    });
    NetworkCalculatorAdapter::set_status_widget_factory([](QWidget* parent, NetworkClient* client) -> QWidget* {
        auto* strip = new NetworkStatusWidget(parent);
        strip->set_network_client(client);
        return strip;
    });
}
