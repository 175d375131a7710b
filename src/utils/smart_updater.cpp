/*
 * Finds a newer release on a list of HTTPS servers, downloads its zip on a worker thread, unpacks
 * it and hands the file replacement to a script that outlives the program. check_for_updates
 * yields the address and checksum, download_update fetches to archive_path(), verify_checksum
 * compares the hash, and install_update unpacks, starts the script and ends the process.
 * install_update takes the archive as it is, so verify_checksum has to be called before it. The
 * steps share the update folder, whose file names the scripts repeat. rollback_to_backup later
 * puts back the copy that the script kept in "backup".
 */
#include "utils/smart_updater.h"

#include "utils/http_client.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/paths.h"
#include "utils/progress_lines.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <zip.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace smart_updater {

namespace {

const logger_config::ModuleLogger logger("utils.smart_updater");

using progress_lines::say;

// Leading zeros carry no value; what is left compares by length, then by digits.
QString strip_zeros(const QString& digits)
{
    // The bound size() - 1 keeps the last digit, so "000" becomes "0" and not an empty string;
    // "007" becomes "7".
    int i = 0;
    while (i < digits.size() - 1 && digits[i] == '0') ++i;
    return digits.mid(i);
}

// Returns a negative, zero or positive number. Both pieces must hold digits only, which
// parse_version has checked by the time is_newer_version calls this. Working on text means that a
// piece of any length compares without integer overflow.
int compare_piece(const QString& a, const QString& b)
{
    const QString x = strip_zeros(a), y = strip_zeros(b);
    // Without leading zeros the longer number is the larger one: "10" against "9" is decided here
    // by 2 digits to 1, where a plain text comparison would put "10" first.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

// The four positional arguments are built by install_update in this same order. The copy loop
// leaves out "backup" and ".updates", so a backup never contains an earlier one. An incomplete
// backup is deleted, which keeps rollback_to_backup from restoring half a version. Copying
// "extracted/." brings hidden files along and overwrites by name, so files that the new version no
// longer has stay in the program folder. The cleanup runs in each branch, even when nothing was
// installed, so another attempt needs a new download.
const char kShellScript[] = R"SCRIPT(#!/bin/bash
# Installs the unpacked update over the program folder once the program has
# ended, keeping the previous version in "backup", then starts the program
# again and removes itself.
# Arguments: program folder, update folder, program to start, process to wait for (0: none).
APP_DIR="$1"
UPDATE_DIR="$2"
RESTART="$3"
WAIT_PID="$4"
shopt -s dotglob nullglob

echo "Mise à jour de Cadrelle Dozevudive..."
echo ""
sleep 2
# A program slow to close is given up to 30 s more.
if [ -n "$WAIT_PID" ] && [ "$WAIT_PID" != "0" ]; then
    for _ in $(seq 150); do
        kill -0 "$WAIT_PID" 2>/dev/null || break
        sleep 0.2
    done
fi

echo "Sauvegarde de l'ancienne version..."
if [ -d "$APP_DIR/backup" ]; then
    rm -rf -- "$APP_DIR/backup"
fi
mkdir -p -- "$APP_DIR/backup"
backup_ok=1
for item in "$APP_DIR"/*; do
    name="${item##*/}"
    if [ "$name" != "backup" ] && [ "$name" != ".updates" ]; then
        cp -a -- "$item" "$APP_DIR/backup/" 2>/dev/null || backup_ok=0
    fi
done

# Without a complete copy of the current version nothing is replaced.
if [ "$backup_ok" = 1 ]; then
    echo "Installation de la nouvelle version..."
    if ! cp -a -- "$UPDATE_DIR/extracted/." "$APP_DIR/"; then
        echo "Échec de l'installation, restauration de l'ancienne version..."
        cp -a -- "$APP_DIR/backup/." "$APP_DIR/"
    fi
else
    echo "Sauvegarde incomplète : la nouvelle version n'est pas installée."
    rm -rf -- "$APP_DIR/backup"
fi

echo "Nettoyage..."
rm -rf -- "$UPDATE_DIR/extracted"
rm -f -- "$UPDATE_DIR/update.zip"

echo "Redémarrage de l'application..."
if [ "$(uname -s)" = "Darwin" ] && [ -d "$APP_DIR/Cadrelle.app" ]; then
    open "$APP_DIR/Cadrelle.app"
elif [ -n "$RESTART" ] && [ -x "$RESTART" ]; then
    nohup "$RESTART" >/dev/null 2>&1 &
fi

rm -f -- "$0"
)SCRIPT";

// "%~1" strips the quotes around an argument so that the script can add its own around the longer
// path. /XD keeps the backup from copying itself and the update folder. In the last line "(goto)
// 2>nul" ends batch processing before the file is deleted, so cmd does not go on to look for a
// next line in it.
const char kBatchScript[] = R"SCRIPT(@echo off
rem Installs the unpacked update over the program folder once the program has
rem ended, keeping the previous version in "backup", then restarts it.
rem Arguments: program folder, update folder, program to start.
echo Mise a jour de Cadrelle Dozevudive...
echo.
timeout /t 2 /nobreak >nul
echo Sauvegarde de l'ancienne version...
if exist "%~1\backup" rmdir /s /q "%~1\backup"
mkdir "%~1\backup"
robocopy "%~1" "%~1\backup" /E /XD "%~1\backup" "%~1\.updates" /NFL /NDL /NJH /NJS >nul
echo Installation de la nouvelle version...
robocopy "%~2\extracted" "%~1" /E /NFL /NDL /NJH /NJS >nul
echo Nettoyage...
rmdir /s /q "%~2\extracted"
del /f /q "%~2\update.zip" >nul 2>&1
echo Redemarrage de l'application...
start "" "%~3"
(goto) 2>nul & del "%~f0"
)SCRIPT";

// Entry name reduced to steps inside the target: no root, drive, "." or "..".
QStringList safe_parts(const QString& name)
{
    // Steps are dropped, not resolved: "../a\b" gives "a", "b" and "a/../b" also gives "a", "b". A
    // name made of nothing else, such as "/" or "..", gives an empty list, which extract_archive
    // skips.
    QStringList parts;
    // Backslashes become slashes first, so both kinds of separator split the name; SkipEmptyParts
    // is what removes a leading "/" and doubled separators.
    const QStringList raw = QString(name).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    for (int i = 0; i < raw.size(); ++i) {
        const QString& part = raw[i];
        if (part == "." || part == "..") continue;
        if (i == 0 && part.size() == 2 && part[1] == ':') continue;  // "C:"
        parts << part;
    }
    return parts;
}

QString zip_error_text(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied into a QString before zip_error_fini
    // releases it.
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Returns true when nothing is left at the path, including when nothing was there to begin with.
bool remove_path(const QString& path)
{
    const QFileInfo info(path);
    // A link to a folder must not take this branch: the link itself is removed below, and the
    // contents of its target stay untouched.
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well;
    // otherwise such a link would be reported as gone while still in place.
    return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
}

// Turns Unix mode bits into Qt flags: 0755 gives read, write and execute to the owner, read and
// execute to group and others. Write bits for group and others have no counterpart here;
// extract_archive has already masked them out.
QFileDevice::Permissions permissions_of(int mode)
{
    QFileDevice::Permissions p;
    if (mode & 0400) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100) p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 040) p |= QFileDevice::ReadGroup;
    if (mode & 010) p |= QFileDevice::ExeGroup;
    if (mode & 04) p |= QFileDevice::ReadOther;
    if (mode & 01) p |= QFileDevice::ExeOther;
    return p;
}

// Items of a folder, hidden ones included.
QStringList items_of(const QString& dir)
{
    // Hidden and System are needed for rollback_to_backup, which would otherwise leave dot files
    // and broken links where they are.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Keeps the pieces as text so that no number can overflow. The whole version is refused if one
// piece is empty or holds anything but ASCII digits: "1.2.10" gives three pieces, while "", "1..2"
// and "1.0-beta" give nullopt.
std::optional<QStringList> parse_version(const QString& text)
{
    const QStringList pieces = text.split('.');
    for (const QString& piece : pieces) {
        if (piece.isEmpty()) return std::nullopt;
        for (const QChar c : piece)
            if (c < '0' || c > '9') return std::nullopt;
    }
    return pieces;
}

// A version that does not parse, on either side, counts as not newer, so a malformed answer never
// triggers an update. The first differing piece decides: "1.10" is newer than "1.9".
bool is_newer_version(const QString& latest, const QString& current)
{
    const auto a = parse_version(latest), b = parse_version(current);
    if (!a || !b) return false;
    const int n = std::min(a->size(), b->size());
    for (int i = 0; i < n; ++i) {
        const int c = compare_piece((*a)[i], (*b)[i]);
        if (c != 0) return c > 0;
    }
    // All shared pieces are equal here, so the longer version wins: "1.2.0" counts as newer than
    // "1.2", while "1.2" against "1.2.0" does not.
    return a->size() > b->size();
}

QString settings_file()
{
    // A practice may list its own servers in the per-user folder; otherwise
    // the list shipped inside the program holds.
    const QString own = QDir(paths::USER_DATA_DIR()).filePath("update_config.json");
    return QFileInfo::exists(own) ? own : QDir(paths::PROJECT_ROOT()).filePath("update_config.json");
}

// Keeps the order of the file, which is the order in which check_for_updates tries the servers. A
// missing file gives an empty list without a message; an unreadable one or one without the
// "update_servers" array gives an empty list and a warning. One bad entry is skipped without
// losing the others.
QStringList load_update_servers(const QString& path)
{
    QStringList servers;
    if (!QFileInfo::exists(path)) return servers;
    QString error;
    const auto json = json_file::read_json(path, &error);
    if (!json || !json->is_object() || !json->contains("update_servers") || !(*json)["update_servers"].is_array()) {
        logger()->warn(QStringLiteral("Liste des serveurs de mise à jour illisible: %1").arg(path).toStdString());
        return servers;
    }
    for (const auto& entry : (*json)["update_servers"]) {
        // An entry that is not a string becomes an empty address, which the check below rejects
        // like any other bad one.
        const QString address = entry.is_string() ? QString::fromStdString(entry.get<std::string>()) : QString();
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) {
            logger()->warn(QStringLiteral("Serveur de mise à jour ignoré (adresse HTTPS attendue): %1")
                               .arg(address)
                               .toStdString());
            continue;
        }
        servers << address;
    }
    return servers;
}

QByteArray install_script(ScriptKind kind)
{
    if (kind == ScriptKind::Shell) return QByteArray(kShellScript);
    QByteArray text(kBatchScript);
    // The batch text is stored with bare line feeds and gets Windows line ends here. The shell
    // script must keep its own, since a carriage return after "#!/bin/bash" would become part of
    // the interpreter's name.
    text.replace("\n", "\r\n");
    return text;
}

// Returns the digest as 64 lower-case hex digits, or nullopt with the reason in `error` when that
// pointer is given. The file is read in blocks of 64 KiB, so memory use does not grow with the
// archive. An empty file is valid and gives the hash of no data.
std::optional<QString> sha256_file(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        if (error) *error = QStringLiteral("SHA-256 unavailable");
        return std::nullopt;
    }
    QByteArray block(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // A read failure must be told apart from the end of the file (0); otherwise the hash of a
        // truncated read would be returned as that of the file.
        if (n < 0) {
            if (error) *error = file.errorString();
            return std::nullopt;
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), block.constData(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

}  // namespace smart_updater

// ---------------------------------------------------------------------------

UpdateDownloader::UpdateDownloader(const QString& url, const QString& save_path, QObject* parent)
    : QThread(parent), url_(url), save_path_(save_path)
{
}

UpdateDownloader::~UpdateDownloader()
{
    // Owners delete a downloader only once its run has ended; this is the last guard.
    cancel();
    // A QThread must not be destroyed while it runs. The flag set by cancel() is only looked at in
    // the download's callback and after the download returns, so this call can block until then.
    wait();
}

// Only sets the flag and returns at once; run() notices it at its next progress callback.
void UpdateDownloader::cancel() { cancelled_ = true; }

// Runs on the worker thread. Ends with finished and the saved path, with error and a text, or,
// after a cancellation, with neither of the two, so whoever cancels must not wait for one of them.
void UpdateDownloader::run()
{
    http_client::Client client;
    http_client::Request request;
    request.url = url_;
    request.connect_timeout_ms = 300 * 1000;
    request.read_timeout_ms = 300 * 1000;
    request.redirects = http_client::Redirects::SameOrigin;
    // The qint64 factor comes first so that the product, 8 GiB, is computed in 64 bits; it would
    // overflow an int.
    request.max_body_bytes = qint64(8) * 1024 * 1024 * 1024;

    // The archive reaches save_path only once complete: a cancelled or broken
    // download leaves the previous file as it was.
    const auto response = client.download(request, save_path_, [this](qint64 received, qint64 total) {
        // Returning false stops the transfer. The flag is read again after the signal because a
        // directly connected slot may have called cancel().
        if (cancelled_) return false;
        // A negative total means that the size is not known; it is passed on as 0, so receivers
        // must not divide by it unchecked.
        if (received > 0) emit progress(received, total < 0 ? 0 : total);
        return !cancelled_.load();
    });
    // Tested before the error cases so that a cancellation is not reported as a failure. A
    // cancel() that comes after the last callback also ends here, although the archive may already
    // be at save_path_.
    if (response.error == http_client::ErrorKind::Cancelled || cancelled_) return;
    if (!response.ok()) {
        emit error(response.error_text.isEmpty() ? http_client::error_kind_name(response.error) : response.error_text);
        return;
    }
    // ok() does not cover the HTTP status, so an error page delivered without a transport problem
    // is caught here.
    if (response.status < 200 || response.status >= 300) {
        emit error(QStringLiteral("HTTP %1 for url: %2").arg(response.status).arg(url_));
        return;
    }
    emit finished(save_path_);
}

// ---------------------------------------------------------------------------

SmartUpdater::Locations SmartUpdater::default_locations()
{
    Locations l;
    // applicationDirPath() needs an application object; without one the current folder stands in.
    l.app_dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    // An installed update leaves its "version.json" beside the program; until
    // then the version shipped inside it holds.
    const QString installed = QDir(l.app_dir).filePath("version.json");
    l.version_file = QFileInfo::exists(installed) ? installed : QDir(paths::PROJECT_ROOT()).filePath("version.json");
    l.settings_file = smart_updater::settings_file();
    // What the updater writes stays in the per-user folder: the program's own
    // folder may be read-only once installed.
    l.update_dir = QDir(paths::USER_DATA_DIR()).filePath(".updates");
    return l;
}

SmartUpdater::SmartUpdater() : SmartUpdater(default_locations()) {}

// Throws if the version file exists but cannot be read, or if the update folder cannot be created.
// A missing version file, or one without a "version" string, leaves the version at "1.0.0".
SmartUpdater::SmartUpdater(const Locations& locations)
{
    current_version = "1.0.0";
    if (QFileInfo::exists(locations.version_file)) {
        QString error;
        const auto json = json_file::read_json(locations.version_file, &error);
        if (!json)
            throw std::runtime_error(
                QStringLiteral("version.json illisible (%1): %2").arg(locations.version_file, error).toStdString());
        if (json->is_object() && json->contains("version") && (*json)["version"].is_string())
            current_version = QString::fromStdString((*json)["version"].get<std::string>());
    }
    app_dir = QDir::cleanPath(QDir(locations.app_dir).absolutePath());
    // app_dir must be set first, since an empty update_dir falls back to ".updates" inside it.
    // That name is also the one which the scripts and rollback_to_backup leave alone.
    update_dir = QDir::cleanPath(locations.update_dir.isEmpty() ? QDir(app_dir).filePath(".updates")
                                                                  : QDir(locations.update_dir).absolutePath());
    // mkdir creates the last level only, so the parent folder must already exist.
    if (!QFileInfo(update_dir).isDir() && !QDir().mkdir(update_dir))
        throw std::runtime_error(
            QStringLiteral("Impossible de créer le dossier de mise à jour: %1").arg(update_dir).toStdString());
    update_servers = smart_updater::load_update_servers(locations.settings_file);

    // Starting the script and ending the program are held as replaceable functions; install_update
    // also copes with either being empty. The script is started detached because it has to go on
    // after this process ends.
    start_script = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments, QDir::currentPath());
    };
    exit_program = [] {
        // std::_Exit skips destructors, exit handlers and stream flushing, so console output and
        // the registered loggers are flushed by hand first.
        std::cout.flush();
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
        std::_Exit(0);
    };
}

// "update.zip" and "extracted" are also written out in both install scripts; renaming one here
// means renaming it there.
QString SmartUpdater::archive_path() const { return QDir(update_dir).filePath("update.zip"); }
QString SmartUpdater::extracted_dir() const { return QDir(update_dir).filePath("extracted"); }

// The file name follows the same platform switch as the script kind in install_update, and the two
// must stay in step.
QString SmartUpdater::script_path() const
{
#ifdef Q_OS_WIN
    return QDir(update_dir).filePath("update.bat");
#else
    return QDir(update_dir).filePath("update.sh");
#endif
}

// Servers are tried in order, and the first usable answer decides, even if it says that there is
// no update. A failed request, a status other than 200 or an invalid answer moves on to the next
// one. nullopt therefore means that no server gave a usable answer, unlike a map with
// "update_available" false.
std::optional<QVariantMap> SmartUpdater::check_for_updates(int timeout_seconds)
{
    http_client::Client client;
    for (const QString& base : update_servers) {
        try {
            QUrl url(base + "/latest");
            QUrlQuery query;
            query.addQueryItem("current_version", current_version);
            url.setQuery(query);

            http_client::Request request;
            request.url = url.toString(QUrl::FullyEncoded);
            request.connect_timeout_ms = timeout_seconds * 1000;
            request.read_timeout_ms = timeout_seconds * 1000;
            request.redirects = http_client::Redirects::SameOrigin;
            request.max_body_bytes = 1024 * 1024;
            const auto response = client.send(request);
            if (!response.ok()) throw std::runtime_error(response.error_text.toStdString());
            if (response.status != 200) continue;

            // Malformed JSON throws here and, like the other exceptions in this block, is reported
            // by the catch below before the next server is tried.
            const auto release = json_file::Json::parse(response.body.constData(),
                                                        response.body.constData() + response.body.size());
            if (!release.is_object()) throw std::runtime_error("la réponse n'est pas un objet JSON");
            if (!release.contains("version") || release["version"].is_null())
                throw std::runtime_error("champ 'version' manquant");

            // Treats a null field like an absent one: an error if needed, an empty string if not.
            // A field of another type throws in both cases, so even a bad optional field discards
            // this server's answer.
            auto text = [&](const char* key, bool needed) -> QString {
                if (!release.contains(key) || release[key].is_null()) {
                    if (needed) throw std::runtime_error(std::string("champ '") + key + "' manquant");
                    return QString();
                }
                if (!release[key].is_string()) throw std::runtime_error(std::string("champ '") + key + "' invalide");
                return QString::fromStdString(release[key].get<std::string>());
            };

            // A version that is not a string becomes empty, does not parse and so ends as "no
            // update".
            const QString version = release["version"].is_string()
                                        ? QString::fromStdString(release["version"].get<std::string>())
                                        : QString();
            if (!smart_updater::is_newer_version(version, current_version))
                return QVariantMap{{"update_available", false}};

            const QString download_url = text("download_url", true);
            const QString checksum = text("checksum_sha256", true);
            // text() accepts an empty string as present, so the two values without which an update
            // cannot be fetched or checked are tested again here.
            if (download_url.isEmpty()) throw std::runtime_error("champ 'download_url' manquant");
            if (checksum.isEmpty()) throw std::runtime_error("champ 'checksum_sha256' manquant");

            double size_mb = 0;
            if (release.contains("size_mb") && !release["size_mb"].is_null()) {
                if (!release["size_mb"].is_number()) throw std::runtime_error("champ 'size_mb' invalide");
                size_mb = release["size_mb"].get<double>();
            }
            bool critical = false;
            if (release.contains("critical") && !release["critical"].is_null()) {
                if (!release["critical"].is_boolean()) throw std::runtime_error("champ 'critical' invalide");
                critical = release["critical"].get<bool>();
            }

            QVariantMap info;
            info["update_available"] = true;
            info["version"] = version;
            info["build"] = text("build", false);
            info["download_url"] = download_url;
            info["checksum"] = checksum;
            info["size_mb"] = size_mb;
            info["changelog_cn"] = text("changelog_cn", false);
            info["changelog_en"] = text("changelog_en", false);
            info["critical"] = critical;
            info["release_date"] = text("release_date", false);
            return info;
        } catch (const std::exception& e) {
            smart_updater::say(QStringLiteral("⚠️ Erreur vérification serveur %1: %2").arg(base, QString::fromUtf8(e.what())));
        }
    }
    return std::nullopt;
}

// The thread is returned without a parent and not yet started: the caller connects its signals,
// calls start() and deletes it once it has ended.
UpdateDownloader* SmartUpdater::download_update(const QString& url) const
{
    return new UpdateDownloader(url, archive_path());
}

// The expected value must be lower-case hex without spaces, as sha256_file writes it, because the
// comparison is exact. A file that cannot be read counts as a mismatch.
bool SmartUpdater::verify_checksum(const QString& file_path, const QString& expected_checksum) const
{
    QString error;
    const auto actual = smart_updater::sha256_file(file_path, &error);
    if (!actual) {
        smart_updater::logger()->warn(
            QStringLiteral("Somme de contrôle impossible (%1): %2").arg(file_path, error).toStdString());
        return false;
    }
    const QByteArray a = actual->toLatin1();
    const QByteArray b = expected_checksum.toUtf8();
    // CRYPTO_memcmp reads the same number of bytes from both buffers, so unequal lengths must be
    // turned away first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// Writes entries below `target` and throws at the first failure, leaving what is already written
// for the caller to remove, as install_update does.
void SmartUpdater::extract_archive(const QString& zip_path, const QString& target)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(zip_path).constData(), ZIP_RDONLY, &code);
    if (!archive)
        throw std::runtime_error(
            QStringLiteral("Archive illisible: %1").arg(smart_updater::zip_error_text(code)).toStdString());
    // The archive is only read, so it is closed by discarding, on each way out. Each entry_guard
    // is declared later and in an inner scope, so entries are closed before their archive.
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, &zip_discard);

    const QDir root(target);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw_name) throw std::runtime_error("Archive illisible: entrée sans nom");
        const QString name = QString::fromUtf8(raw_name);
        const QStringList parts = smart_updater::safe_parts(name);
        if (parts.isEmpty()) continue;
        const QString path = root.filePath(parts.join('/'));
        // Taken from the original name, since splitting it into parts has lost the trailing
        // separator that marks a folder.
        const bool is_dir = name.endsWith('/') || name.endsWith('\\');

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        int mode = is_dir ? 0755 : 0644;
        // Archives made on Unix keep the file mode in the upper 16 bits. A stored 04777 becomes
        // 0755 and 0444 becomes 0644: or-ing 0600 keeps the file readable and writable for its
        // owner. Without such attributes the default 0644 holds.
        if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
            mode = static_cast<int>((attributes >> 16) & 0755) | 0600;  // no set-id, no group/other write

        if (is_dir) {
            if (!QDir().mkpath(path))
                throw std::runtime_error(QStringLiteral("Dossier impossible à créer: %1").arg(path).toStdString());
            continue;
        }
        // An archive need not list its folders, or may list them after their files, so the parent
        // is created for each file.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw std::runtime_error(QStringLiteral("Dossier impossible à créer: %1").arg(path).toStdString());

        zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!entry)
            throw std::runtime_error(QStringLiteral("Entrée illisible %1: %2")
                                         .arg(name, QString::fromUtf8(zip_strerror(archive)))
                                         .toStdString());
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry_guard(entry, &zip_fclose);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(
                QStringLiteral("Fichier impossible à écrire %1: %2").arg(path, out.errorString()).toStdString());
        QByteArray buffer(65536, Qt::Uninitialized);
        for (;;) {
            const zip_int64_t n = zip_fread(entry, buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
            if (n < 0)
                throw std::runtime_error(QStringLiteral("Entrée illisible %1: %2")
                                             .arg(name, QString::fromUtf8(zip_file_strerror(entry)))
                                             .toStdString());
            if (n == 0) break;
            if (out.write(buffer.constData(), n) != n)
                throw std::runtime_error(
                    QStringLiteral("Fichier impossible à écrire %1: %2").arg(path, out.errorString()).toStdString());
        }
        // Closed first so that buffered data is written out before the mode is set.
        out.close();
        QFile::setPermissions(path, smart_updater::permissions_of(mode));
    }
}

// On success the default exit_program ends the process, so nothing after this call runs. Each
// failure before that throws and removes the unpacked files, which leaves the program folder
// untouched, since only the script writes there.
void SmartUpdater::install_update(const QString& zip_path)
{
    const QString extracted = extracted_dir();
    // Leftovers of an interrupted run must go, or the script would install them together with the
    // new version.
    if (QFileInfo::exists(extracted) && !smart_updater::remove_path(extracted))
        throw std::runtime_error(
            QStringLiteral("Impossible de vider le dossier %1").arg(extracted).toStdString());
    if (!QDir().mkpath(extracted))
        throw std::runtime_error(QStringLiteral("Impossible de créer le dossier %1").arg(extracted).toStdString());

    try {
        extract_archive(zip_path, extracted);
    } catch (...) {
        QDir(extracted).removeRecursively();
        throw;
    }

#ifdef Q_OS_WIN
    const auto kind = smart_updater::ScriptKind::Batch;
#else
    const auto kind = smart_updater::ScriptKind::Shell;
#endif
    const QString script = script_path();
    QString error;
    // Mode 0755 is needed because the shell script is started directly as a program.
    if (!json_file::write_file_atomic(script, smart_updater::install_script(kind), 0755, &error)) {
        QDir(extracted).removeRecursively();
        throw std::runtime_error(
            QStringLiteral("Script de mise à jour impossible à écrire: %1").arg(error).toStdString());
    }

    smart_updater::say(QStringLiteral("🔄 Lancement du script de mise à jour..."));
    // Without an application object the program path is empty and the process number 0; the shell
    // script then neither waits nor restarts anything.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    const QString pid = QString::number(QCoreApplication::instance() ? QCoreApplication::applicationPid() : 0);
    QStringList arguments{QDir::toNativeSeparators(app_dir), QDir::toNativeSeparators(update_dir),
                          QDir::toNativeSeparators(program), pid};
    QString launcher = script;
    if (kind == smart_updater::ScriptKind::Batch) {
        launcher = QStringLiteral("cmd.exe");
        // Prepending the script and then "/c" gives "/c", script, program folder, update folder
        // and so on, so the script still sees the program folder as its first argument.
        arguments.prepend(QDir::toNativeSeparators(script));
        arguments.prepend(QStringLiteral("/c"));
    }
    if (!start_script || !start_script(launcher, arguments)) {
        QFile::remove(script);
        QDir(extracted).removeRecursively();
        throw std::runtime_error("Le script de mise à jour n'a pas pu être lancé");
    }
    // Must come after the start of the script, which waits for this process to end before it
    // replaces files.
    if (exit_program) exit_program();
}

// Works by renaming in two passes: current items go aside, then backup items take their places. A
// failed rename calls undo and throws. A successful rollback uses up the backup, so a second call
// in a row throws for lack of one.
void SmartUpdater::rollback_to_backup()
{
    const QDir app(app_dir);
    const QString backup = app.filePath("backup");
    if (!QFileInfo(backup).isDir()) throw std::runtime_error("Aucune sauvegarde trouvée");

    smart_updater::say(QStringLiteral("🔄 Restauration de l'ancienne version..."));
    // The current files are first moved aside (renames in the same file
    // system), so that any failure can put everything back as it was.
    const QString aside = QDir(update_dir).filePath("rollback_previous");
    if (QFileInfo::exists(aside) && !smart_updater::remove_path(aside))
        throw std::runtime_error(QStringLiteral("Impossible de vider le dossier %1").arg(aside).toStdString());
    if (!QDir().mkpath(aside))
        throw std::runtime_error(QStringLiteral("Impossible de créer le dossier %1").arg(aside).toStdString());

    QStringList moved_aside, restored;
    // The order matters: restored items return to the backup first, which frees their names in the
    // program folder for the items moved aside. Both lists hold completed renames only, so undo
    // does not touch items that were never moved.
    auto undo = [&] {
        for (const QString& name : restored) QDir().rename(app.filePath(name), QDir(backup).filePath(name));
        for (const QString& name : moved_aside) QDir().rename(QDir(aside).filePath(name), app.filePath(name));
        QDir(aside).removeRecursively();
    };

    for (const QString& name : smart_updater::items_of(app_dir)) {
        // The backup is still needed as the source of the second pass, and ".updates" may be the
        // update folder that holds the items moved aside.
        if (name == "backup" || name == ".updates") continue;
        if (!QDir().rename(app.filePath(name), QDir(aside).filePath(name))) {
            undo();
            throw std::runtime_error(QStringLiteral("Restauration impossible: %1 ne peut pas être déplacé")
                                         .arg(name)
                                         .toStdString());
        }
        moved_aside << name;
    }
    for (const QString& name : smart_updater::items_of(backup)) {
        if (name == "backup" || name == ".updates") continue;
        // QDir::rename does not overwrite an existing target, which is why the first pass had to
        // clear these names.
        if (!QDir().rename(QDir(backup).filePath(name), app.filePath(name))) {
            undo();
            throw std::runtime_error(QStringLiteral("Restauration impossible: %1 ne peut pas être remis en place")
                                         .arg(name)
                                         .toStdString());
        }
        restored << name;
    }
    // The replaced version is deleted only here, once each backup item is in place; until then
    // undo needs it.
    QDir(aside).removeRecursively();
    QDir(backup).removeRecursively();
    smart_updater::say(QStringLiteral("✅ Restauration terminée"));
}
