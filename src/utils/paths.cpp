/*
 * Builds a table of per-user paths from an Environment and makes the folders behind it. compute()
 * is string work alone; ensure_dirs(table, env) then touches the disk and, when one of the four
 * user folders cannot be made, points the table at a private tree in the temporary folder. One
 * table serves the whole process: table(), reload() and the argument-less ensure_dirs() reach it
 * under g_mutex. The header's accessors such as CONFIG_DIR() go through table(), so the first of
 * them to run creates folders and may throw.
 */
#include "utils/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace paths {
namespace {

QString join(const QString& a, const QString& b) { return a + "/" + b; }

// Unset and empty variables count the same, since var() returns an empty string for a missing
// name; the first name listed wins.
QString first_set(const Environment& env, std::initializer_list<const char*> names, const QString& fallback)
{
    for (const char* n : names) {
        const QString v = env.var(n);
        if (!v.isEmpty()) return v;
    }
    return fallback;
}

void point_into(PathTable& t, const QString& root)
{
    t.user_data_dir = root;
    t.config_dir = join(root, "config");
    t.data_dir = join(root, "data");
    t.logs_dir = join(root, "logs");
    t.installation_config = join(root, "installation_config.json");
    t.network_config = join(t.config_dir, "network_config.json");
    t.user_lang_file = join(t.config_dir, "user_lang.txt");
    t.network_database = join(root, "network_data.sqlite");
}

PathTable* g_table = nullptr;
std::mutex g_mutex;

}  // namespace

Environment Environment::current()
{
    Environment env;
#if defined(Q_OS_WIN)
    env.platform = "win32";
#elif defined(Q_OS_MACOS)
    env.platform = "darwin";
#else
    env.platform = "linux";
#endif
    const auto sys = QProcessEnvironment::systemEnvironment();
    for (const char* n : {"APPDATA", "LOCALAPPDATA"}) env.vars.insert(n, sys.value(n));
    env.home = QDir::homePath();
    env.temp = QDir::tempPath();
    return env;
}

QString get_user_data_dir(const Environment& env)
{
    if (env.is_windows())
        return join(first_set(env, {"LOCALAPPDATA", "APPDATA"}, env.home), "CadrelleCalculate");
    return join(join(join(env.home, ".local"), "share"), "CadrelleCalculate");
}

QString get_db_data_dir(const Environment& env)
{
    if (env.is_windows())
        return join(join(first_set(env, {"APPDATA"}, env.home), "Cadrelle Zozorivov"), "data");
    return join(get_user_data_dir(env), "data");
}

QString get_logs_dir(const Environment& env)
{
    if (env.is_windows())
        return join(join(first_set(env, {"APPDATA"}, env.home), "Cadrelle Zozorivov"), "logs");
    return join(get_user_data_dir(env), "logs");
}

PathTable compute(const Environment& env)
{
    PathTable t;
    point_into(t, get_user_data_dir(env));
    t.db_data_dir = get_db_data_dir(env);
    t.log_files_dir = get_logs_dir(env);
    return t;
}

bool make_private_dir(const QString& path, QString* error)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    // lstat describes a link itself rather than its target, so a link to a folder is refused.
    if (::lstat(p.constData(), &st) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        if (error) *error = QStringLiteral("not a real folder: %1").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (error) *error = QStringLiteral("folder owned by another user: %1").arg(path);
        return false;
    }
    if ((st.st_mode & 0077) != 0 && ::chmod(p.constData(), 0700) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool make_owner_only_dir(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) return false;
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // stat follows links, unlike the lstat above, so a user folder that is a link to another
    // folder is accepted.
    if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Compared with exactly 0700, so a mode cut short by a strict umask is widened, just as a
    // loose one such as 0755 is tightened.
    if ((st.st_mode & 0777) != 0700) ::chmod(p.constData(), 0700);
    return true;
}

void ensure_dirs(PathTable& t, const Environment& env)
{
    bool ok = true;
    // The root goes first: as a missing parent of config it would be made by mkpath with the
    // umask's mode instead of 0700.
    for (const QString& d : {t.user_data_dir, t.config_dir, t.data_dir, t.logs_dir}) {
        if (!make_owner_only_dir(d)) {
            ok = false;
            break;
        }
    }
    if (ok) return;

    // The temporary folder is shared with other users: only a private tree will do.
    const QString root = join(env.temp, "CadrelleCalculate");
    QString err;
    if (!make_private_dir(root, &err))
        throw std::runtime_error(("cannot make the temporary data folder: " + err).toStdString());
    for (const char* sub : {"config", "data", "logs"}) {
        if (!make_private_dir(join(root, sub), &err))
            throw std::runtime_error(("cannot make the temporary data folder: " + err).toStdString());
    }
    // Both comparisons must come before point_into changes data_dir and logs_dir. Off Windows they
    // hold and the two folders move to the temporary tree; on Windows they do not, and those paths
    // stay as computed.
    const bool db_follows = t.db_data_dir == t.data_dir;
    const bool logs_follow = t.log_files_dir == t.logs_dir;
    point_into(t, root);
    if (db_follows) t.db_data_dir = t.data_dir;
    if (logs_follow) t.log_files_dir = t.logs_dir;
    t.fell_back = true;
}

const PathTable& table()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_table) {
        const Environment env = Environment::current();
        auto* t = new PathTable(compute(env));
        ensure_dirs(*t, env);
        // Published only once the folders exist: if ensure_dirs throws, g_table stays null and the
        // next call starts again.
        g_table = t;
    }
    return *g_table;
}

void reload()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const Environment env = Environment::current();
    PathTable t = compute(env);
    ensure_dirs(t, env);
    // Overwritten in place, so that references handed out by table() go on naming the current
    // table.
    if (g_table)
        *g_table = t;
    else
        g_table = new PathTable(t);
}

void ensure_dirs()
{
    const Environment env = Environment::current();
    // The lock is not recursive: the two-argument overload runs under it and must not call table()
    // or an accessor built on it.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_table) g_table = new PathTable(compute(env));
    ensure_dirs(*g_table, env);
}

bool enter_user_data_dir(const QStringList& carried_files)
{
    const QDir start = QDir::current();
    const QDir home(USER_DATA_DIR());
    if (!QDir::setCurrent(home.absolutePath())) return false;
    // Canonical paths resolve links, so a start in the same folder under another name has nothing
    // to carry.
    if (start.canonicalPath() == home.canonicalPath()) return true;
    // Small settings files only: nothing large is copied on the way in.
    constexpr qint64 kLargestCarried = 4096;
    for (const QString& name : carried_files) {
        const QFileInfo old_copy(start.absoluteFilePath(name));
        // A file already in the user data folder is left alone, so a later start cannot undo newer
        // settings.
        if (old_copy.isFile() && old_copy.size() <= kLargestCarried && !QFileInfo::exists(home.absoluteFilePath(name)))
            QFile::copy(old_copy.absoluteFilePath(), home.absoluteFilePath(name));
    }
    return true;
}

QString PROJECT_ROOT()
{
    // The program's own data files (images, schemas, the shipped version) are
    // compiled into it as Qt resources, so it finds them wherever it runs.
    return QStringLiteral(":");
}

QString get_config_path(const QString& filename) { return join(CONFIG_DIR(), filename); }
QString get_data_path(const QString& filename) { return join(DATA_DIR(), filename); }
QString get_asset_path(const QString& filename) { return join(join(PROJECT_ROOT(), "assets"), filename); }

}  // namespace paths
