#pragma once
// Per-user folders and the configuration files inside them.
//
// Three roots: the user data folder (configuration, LAN server database),
// the data folder of the local databases and the logs folder. On Windows
// they live under two different application-data folders; elsewhere the
// latter two are the user data folder's "data" and "logs".

#include <QMap>
#include <QString>
#include <QStringList>

namespace paths {

// What the path table is computed from; injected so the Windows and
// Linux forms can both be checked on any machine.
struct Environment {
    QString platform;              // "win32", "linux", "darwin"...
    QMap<QString, QString> vars;   // APPDATA, LOCALAPPDATA...
    QString home;
    QString temp;

    QString var(const QString& name) const { return vars.value(name); }
    bool is_windows() const { return platform.startsWith("win"); }
    static Environment current();
};

struct PathTable {
    QString user_data_dir;
    QString config_dir;
    QString data_dir;
    QString logs_dir;
    QString installation_config;
    QString network_config;
    QString user_lang_file;
    QString network_database;
    QString db_data_dir;   // data folder of the local databases
    QString log_files_dir; // folder the log files go to
    bool fell_back = false;
};

// Pure computation of the table (no folder is made).
QString get_user_data_dir(const Environment& env);
QString get_db_data_dir(const Environment& env);
QString get_logs_dir(const Environment& env);
PathTable compute(const Environment& env);

// Makes a private folder in the shared temporary folder: mode 0700, never
// through a symlink, never one owned by somebody else. Returns false when
// the folder cannot be made safely.
bool make_private_dir(const QString& path, QString* error = nullptr);

// Makes one of the user's own folders (missing parents as the umask says)
// readable by its owner alone, whatever the umask: these folders hold the
// settings, the LAN token and the wearers' records. A folder that already
// exists is tightened to 0700; one that cannot be (not the user's) is still
// used as it is. False only when the folder cannot be made.
bool make_owner_only_dir(const QString& path);

// Makes the four user folders owner-only; on failure falls back to the temporary tree
// and rewrites every path of the table to point into it.
// Throws std::runtime_error when the temporary tree cannot be made either.
void ensure_dirs(PathTable& table, const Environment& env);

// The process-wide table, computed and made on first use.
const PathTable& table();
// Recomputes the process-wide table from the current environment (tests).
void reload();

inline QString USER_DATA_DIR() { return table().user_data_dir; }
inline QString CONFIG_DIR() { return table().config_dir; }
inline QString DATA_DIR() { return table().data_dir; }
inline QString LOGS_DIR() { return table().logs_dir; }
inline QString INSTALLATION_CONFIG() { return table().installation_config; }
inline QString NETWORK_CONFIG() { return table().network_config; }
inline QString USER_LANG_FILE() { return table().user_lang_file; }
inline QString NETWORK_DATABASE() { return table().network_database; }
QString PROJECT_ROOT();

void ensure_dirs();

// Makes the user data folder the process's working folder, so that the
// files kept relative to it (the language file, "data/pivots",
// "data/differential", the readers' pivot copies) have one home whatever
// folder the program was started from. Each of `carried_files` that the
// starting folder holds (left there by an older version) and the user data
// folder lacks is copied over first. False when the folder cannot be entered.
bool enter_user_data_dir(const QStringList& carried_files = {});

QString get_config_path(const QString& filename);
QString get_data_path(const QString& filename);
QString get_asset_path(const QString& filename);

}  // namespace paths
