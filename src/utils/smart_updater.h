#pragma once
// In-place updates: asks the update servers for a newer version, downloads
// its ZIP archive, checks it against the announced SHA-256 and installs it
// through a generated script that runs after the program has ended.
//
// The install script's text is fixed; the folders it works on are handed to
// it as arguments, so no path (nor anything the server sent) is ever parsed
// as a command.

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>

namespace smart_updater {

// Each piece of a dotted version as a whole decimal number (digits only);
// nothing when a piece is empty or holds anything else ("0-beta").
std::optional<QStringList> parse_version(const QString& text);

// True when `latest` is newer than `current`: compared piece by piece from
// the left, a shorter sequence equal to the start of the longer one being
// the older ("1.0" < "1.0.0"). A text that cannot be read is never newer.
bool is_newer_version(const QString& latest, const QString& current);

// The settings file that lists the update servers' base addresses under
// "update_servers": the per-user "update_config.json" when there is one,
// else the list shipped inside the program.
QString settings_file();
// The HTTPS base addresses of that file, in order; entries that are not
// HTTPS addresses are left out with a warning. Empty when the file is
// missing or unreadable.
QStringList load_update_servers(const QString& path);

enum class ScriptKind { Batch, Shell };

// The install script for that kind. Its arguments: 1 the program folder,
// 2 the update folder, 3 the program to start again, 4 the process id to
// wait for (0: none).
QByteArray install_script(ScriptKind kind);

// Lowercase hexadecimal SHA-256 of a file, read in 64 KiB blocks; nothing
// when it cannot be read.
std::optional<QString> sha256_file(const QString& path, QString* error = nullptr);

}  // namespace smart_updater

// Downloads one archive in its own thread.
class UpdateDownloader : public QThread {
    Q_OBJECT
public:
    UpdateDownloader(const QString& url, const QString& save_path, QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // Only sets the flag; the run stops before its next chunk, without any signal.
    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }

    QString url() const { return url_; }
    QString save_path() const { return save_path_; }

signals:
    // Bytes written so far and the announced total (0 when not announced).
    void progress(qint64 written, qint64 total);
    // The archive is complete at that path. (QThread::finished is the thread's end.)
    void finished(const QString& path);
    void error(const QString& message);

protected:
    void run() override;

private:
    QString url_;
    QString save_path_;
    std::atomic<bool> cancelled_{false};
};

class SmartUpdater {
public:
    // Where an updater works; the defaults are the running program's folder,
    // the shipped "version.json", the shipped server list and ".updates" in
    // the per-user folder (empty: ".updates" in app_dir).
    struct Locations {
        QString app_dir;
        QString version_file;
        QString settings_file;
        QString update_dir;
    };
    static Locations default_locations();

    // Throws std::runtime_error when "version.json" is not valid JSON or the
    // update folder cannot be made.
    SmartUpdater();
    explicit SmartUpdater(const Locations& locations);

    QString current_version;
    QString app_dir;
    QString update_dir;
    QStringList update_servers;

    // What install_update runs; tests replace them. `start_script` starts the
    // script detached with that argument vector and says whether it started;
    // `exit_program` ends the process (by default at once, status 0).
    std::function<bool(const QString& program, const QStringList& arguments)> start_script;
    std::function<void()> exit_program;

    // The update offer ("update_available" true with the release's details),
    // {"update_available": false} when the installed version is the newest,
    // or nothing when no server gave a usable answer. Never throws.
    std::optional<QVariantMap> check_for_updates(int timeout_seconds = 5);

    // A new, not started downloader of that address into ".updates/update.zip";
    // the caller owns it.
    UpdateDownloader* download_update(const QString& url) const;

    // The file's SHA-256 compared with the expected lowercase text, in
    // constant time; false when the file cannot be read.
    bool verify_checksum(const QString& file_path, const QString& expected_checksum) const;

    // Unpacks the verified archive, writes and starts the install script and
    // ends the program. On a failure before the script started it throws
    // std::runtime_error with the reason, and the program folder is untouched.
    void install_update(const QString& zip_path);

    // Puts the "backup" folder back in place of the program's files. Throws
    // std::runtime_error("Aucune sauvegarde trouvée") without a backup; any
    // other failure puts the files back as they were and throws.
    void rollback_to_backup();

    // Paths used by install_update.
    QString archive_path() const;
    QString extracted_dir() const;
    QString script_path() const;

    // Unpacks every entry of a ZIP archive inside `target` (names are kept
    // inside it; Unix permission bits are kept, without set-id bits).
    static void extract_archive(const QString& zip_path, const QString& target);
};
