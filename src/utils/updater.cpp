/*
 * Reads the program's own version once, at construction, and compares dotted version texts.
 */
#include "utils/updater.h"

#include "utils/json_file.h"
#include "utils/paths.h"

#include <QDir>
#include <stdexcept>

SmartUpdater::SmartUpdater()
{
    // Stays in force when version.json is absent, is not an object, or holds no text under
    // "version".
    current_version_ = "1.0.0";
    if (const auto v = json_file::read_json(paths::PROJECT_ROOT() + "/version.json")) {
        if (v->is_object() && v->contains("version") && (*v)["version"].is_string())
            current_version_ = QString::fromStdString((*v)["version"].get<std::string>());
    }
}

std::optional<QVariantMap> SmartUpdater::check_for_updates(int)
{
    // No update server is configured: there is nobody to ask.
    if (update_servers.isEmpty()) return std::nullopt;
    return std::nullopt;
}

int SmartUpdater::compare_versions(const QString& a, const QString& b)
{
    const QStringList pa = a.split('.'), pb = b.split('.');
    for (int i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // A part beyond the end of the shorter version, or one that is not a number, counts as 0,
        // so "1.2" equals "1.2.0".
        const int x = pa.value(i).toInt(), y = pb.value(i).toInt();
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}
