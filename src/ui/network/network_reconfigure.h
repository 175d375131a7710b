#pragma once
// The LAN role of this installation: which one it is (from
// installation_config.json) and undoing it so that the next start runs the
// setup wizard again. Texts come from the role boxes' English/Chinese table
// (get_reconfig_text, beside the other LAN texts); the French setting shows
// the English one.

#include "network/network_texts.h"

#include <QMap>
#include <QString>

class QWidget;

namespace network_reconfigure {

// The saved interface language ("fr", "en" or "zh").
QString get_current_language();

// Asks first (No is the default); on Yes deletes installation_config.json
// and then network_config.json. true when both are gone. Closes nothing:
// the caller decides what a restart means.
bool reconfigure_network(QWidget* parent = nullptr);

// "server", "client" or "not_configured" (file missing, unreadable, no mode);
// otherwise the file's mode as it is.
QString get_current_network_mode();

// The role information box.
void show_network_info(QWidget* parent = nullptr);

// The text of that box for a given installation record; local_ip empty
// means the address could not be found.
QString network_info_text(const QString& mode, const QMap<QString, QString>& fields, const QString& local_ip,
                          const QString& language);

}  // namespace network_reconfigure
