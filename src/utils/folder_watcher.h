#pragma once
// Watches one folder (not its sub-folders) and hands every file created in
// it to a dispatch handler that announces, by extension, which topographer's
// import the file triggers, runs that import when one is installed, and then
// tells a caller-supplied callback the file's path.
//
// Notification comes from QFileSystemWatcher; each change, and a poll every
// second that catches notifications the platform drops, compares the
// folder's listing with the previous one. Everything runs on the thread that
// owns the manager (the GUI thread in the application), so callbacks may
// touch widgets.

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QFileSystemWatcher;
class QTimer;

namespace folder_watcher {

using PathCallback = std::function<void(const QString&)>;

struct FileEvent {
    QString src_path;
    bool is_directory = false;
};

// Imports run for new files by kind; an unset entry runs nothing.
struct DispatchImports {
    PathCallback xml;          // Menicon / MYAH XML exports
    PathCallback keratograph;  // ".txt"
    PathCallback medmont;      // ".dst", ".hgt", ".tgl"
};

// The imports the system has: the Menicon/MYAH XML import for ".xml"; none
// for the Keratograph and Medmont kinds.
DispatchImports default_imports();

enum class FileKind { Xml, Tms4, Keratograph, Medmont, OtherDat, Unknown };

// Kind of a new file by its lower-case extension (".dat" is TMS-4 only when
// the lower-case name holds "rad" or "roc").
FileKind kind_of(const QString& path);
// The line printed for a kind; empty for a ".dat" that is not TMS-4.
QString dispatch_line(FileKind kind);

class DispatchHandler {
public:
    explicit DispatchHandler(PathCallback callback = {}, DispatchImports imports = default_imports());
    virtual ~DispatchHandler() = default;

    // Folders are ignored. Prints "File created: ...", dispatches, then calls
    // the callback; an error while importing or in the callback is printed
    // and the callback is not called for that file.
    virtual void on_created(const FileEvent& event);

    PathCallback callback;
    DispatchImports imports;
};

class WatchdogManager : public QObject {
    Q_OBJECT
public:
    // Without a handler, a DispatchHandler with tms4_callback as its callback.
    explicit WatchdogManager(QString path, PathCallback tms4_callback = {},
                             std::shared_ptr<DispatchHandler> handler = {}, QObject* parent = nullptr);
    ~WatchdogManager() override;

    // Begins watching; a second call while watching does nothing.
    void start();
    // Ends watching (only prints when not watching).
    void stop();
    bool is_running() const { return running_; }

    const QString path;
    PathCallback tms4_callback;
    std::shared_ptr<DispatchHandler> handler;

signals:
    // A new file of the folder, after the handler has seen it.
    void file_created(const QString& path);

private:
    void rescan();
    QSet<QString> listing() const;

    std::unique_ptr<QFileSystemWatcher> observer_;
    std::unique_ptr<QTimer> poll_;
    QSet<QString> known_;
    bool running_ = false;
};

}  // namespace folder_watcher
