#pragma once
// Asks the update servers whether a newer version exists.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class SmartUpdater {
public:
    SmartUpdater();
    QString current_version() const { return current_version_; }
    // Base addresses asked in turn; none are configured in this build.
    QStringList update_servers;
    // The update offer, {"update_available": false}, or nothing when no server answered.
    std::optional<QVariantMap> check_for_updates(int timeout_seconds = 5);

    // Dotted versions compared number by number ("1.10.0" > "1.9.2").
    static int compare_versions(const QString& a, const QString& b);

private:
    QString current_version_;
};
