/*
 * Shows a client's connection as a coloured text and offers three buttons for the role, the
 * settings and the reconfiguration. The client's signal sets online_, and retranslate then redraws
 * text, colour and tooltips from that flag and the client, which makes it the one place to change
 * the display. register_network_widgets hands the adapter class two functions, one running the
 * settings dialog and one building this strip, so the adapter gets its widgets through callbacks.
 */
#include "ui/network/network_status_widget.h"

#include "core/translation_manager.h"
#include "ui/network/network_adapter.h"
#include "network/network_client.h"
#include "ui/network/network_config_dialog.h"
#include "ui/dialog_seam.h"
#include "ui/network/network_reconfigure.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
const char* kRed = "color: red; font-weight: bold;";
const char* kGreen = "color: green; font-weight: bold;";
const char* kOrange = "color: darkorange; font-weight: bold;";
}  // namespace

NetworkStatusWidget::NetworkStatusWidget(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel);
    setMaximumHeight(30);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 2, 5, 2);

    status_label = new QLabel(this);
    layout->addWidget(status_label);
    layout->addStretch();

    auto make_button = [this, layout](const char* icon) {
        auto* button = new QPushButton(QString::fromUtf8(icon), this);
        button->setMaximumSize(25, 25);
        layout->addWidget(button);
        return button;
    };
    info_button = make_button("ℹ️");
    config_button = make_button("⚙️");
    reconfig_button = make_button("🔄");
    connect(info_button, &QPushButton::clicked, this, &NetworkStatusWidget::show_network_info);
    connect(config_button, &QPushButton::clicked, this, &NetworkStatusWidget::show_config);
    connect(reconfig_button, &QPushButton::clicked, this, &NetworkStatusWidget::reconfigure_network);
    connect(&core::translation_manager(), &core::ModernTranslationManager::language_changed, this,
            &NetworkStatusWidget::retranslate);
    retranslate();
}

void NetworkStatusWidget::retranslate()
{
    // Orange needs an offline strip whose client is reconnecting. While online_ is set the
    // client's reconnecting state is not asked for, and an offline strip without a client is red.
    const bool reconnecting = !online_ && network_client && network_client->reconnecting();
    if (reconnecting) {
        status_label->setText(QString::fromUtf8("🟠 ") + core::translate_text(QString::fromUtf8("Reconnexion…")));
        status_label->setStyleSheet(kOrange);
    } else {
        status_label->setText(QString::fromUtf8(online_ ? "🟢 " : "🔴 ") +
                              core::translate_text(QString::fromUtf8(online_ ? "En ligne" : "Hors ligne")));
        status_label->setStyleSheet(online_ ? kGreen : kRed);
    }
    info_button->setToolTip(core::translate_text(QString::fromUtf8("Informations réseau")));
    config_button->setToolTip(core::translate_text(QString::fromUtf8("Configuration réseau")));
    reconfig_button->setToolTip(core::translate_text(QString::fromUtf8("Reconfigurer serveur/client")));
}

void NetworkStatusWidget::set_network_client(NetworkClient* client)
{
    // Drops the connections from the former client to this strip, so that its later signals cannot
    // change what is shown for the new one.
    if (network_client) QObject::disconnect(network_client, nullptr, this, nullptr);
    network_client = client;
    if (client) connect(client, &NetworkClient::connection_status_changed, this, &NetworkStatusWidget::on_status_changed);
    // The signal tells of changes from here on, so the present state is taken over by hand; a null
    // client counts as offline.
    on_status_changed(client && client->connected(), QString());
}

void NetworkStatusWidget::on_status_changed(bool connected, const QString&)
{
    online_ = connected;
    retranslate();
}

void NetworkStatusWidget::show_network_info() { network_reconfigure::show_network_info(this); }

void NetworkStatusWidget::show_config()
{
    if (open_config) {
        open_config();
        return;
    }
    // The QPointer turns null once the dialog is destroyed, so an open or hidden dialog is reused
    // and a new one is made when none exists.
    if (!config_dialog) config_dialog = new NetworkConfigDialog(this, network_client);
    config_dialog->show();
    config_dialog->raise();
    config_dialog->activateWindow();
}

void NetworkStatusWidget::reconfigure_network()
{
    if (!network_reconfigure::reconfigure_network(this)) return;
    const QString lang = network_reconfigure::get_current_language();
    dialog_seam::information(this, network_reconfigure::get_reconfig_text("closing_title", lang),
                             network_reconfigure::get_reconfig_text("closing_message", lang));
    // window() is the top-level window around the strip, so the whole window closes. A strip
    // without a parent is its own window and is left open.
    if (parentWidget()) window()->close();
}

void register_network_widgets()
{
    NetworkCalculatorAdapter::set_config_dialog_runner([](QWidget* parent, NetworkClient* client) {
        // Built on the stack and run with exec, so the caller waits until the dialog closes, and
        // it is gone on return.
        NetworkConfigDialog dialog(parent, client);
        dialog.exec();
    });
    NetworkCalculatorAdapter::set_status_widget_factory([](QWidget* parent, NetworkCalculatorAdapter* adapter) -> QWidget* {
        auto* strip = new NetworkStatusWidget(parent);
        strip->set_network_client(adapter->network_client);
        // Through the adapter, which takes the saved settings once the dialog closes.
        QPointer<NetworkCalculatorAdapter> owner(adapter);
        // The lambda holds the adapter through a QPointer: if the strip outlives the adapter, a
        // click on the settings button does nothing.
        strip->open_config = [owner] {
            if (owner) owner->show_network_config();
        };
        return strip;
    });
}
