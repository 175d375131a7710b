/*
 * Turns changes in one folder's listing into calls on a handler. The directory signal and a
 * one-second timer both lead to rescan(), which compares the current names with the remembered
 * ones and passes the new ones to on_created(); that sorts the path by its name, prints a line,
 * runs the matching import and then the callback. The remembered set is filled in start() and
 * emptied in stop(), so files already there when watching begins are not reported. Only names are
 * compared: later changes to a file's content go unnoticed.
 */
#include "utils/folder_watcher.h"

#include "topographes/topographie.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <exception>
#include <iostream>

namespace folder_watcher {

namespace {

using progress_lines::say;

void run(const PathCallback& import, const QString& path)
{
    // Calling an empty std::function throws std::bad_function_call, which on_created() would catch
    // and so skip the callback; unset imports are passed over instead.
    if (import) import(path);
}

}  // namespace

DispatchImports default_imports()
{
    DispatchImports imports;
    imports.xml = [](const QString& path) { topographie::import_from_file(path); };
    return imports;
}

FileKind kind_of(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName().toLower();
    // The last dot decides, so "scan.xml.txt" gives ".txt"; a name without a dot gives an empty
    // extension and ends as Unknown.
    const QString ext = name.contains(QLatin1Char('.')) ? name.mid(name.lastIndexOf(QLatin1Char('.'))) : QString();
    if (ext == QLatin1String(".xml")) return FileKind::Xml;
    // The match is anywhere in the file name but not in its folder: "Grade.DAT" becomes
    // "grade.dat", holds "rad" and is Tms4.
    if (ext == QLatin1String(".dat"))
        return name.contains(QLatin1String("rad")) || name.contains(QLatin1String("roc")) ? FileKind::Tms4
                                                                                          : FileKind::OtherDat;
    if (ext == QLatin1String(".txt")) return FileKind::Keratograph;
    if (ext == QLatin1String(".dst") || ext == QLatin1String(".hgt") || ext == QLatin1String(".tgl"))
        return FileKind::Medmont;
    return FileKind::Unknown;
}

QString dispatch_line(FileKind kind)
{
    switch (kind) {
    case FileKind::Xml:
        return QStringLiteral("→ Déclenche import Myah/topographie");
    case FileKind::Tms4:
        return QStringLiteral("→ Déclenche import TMS4/tms4");
    case FileKind::Keratograph:
        return QStringLiteral("→ Déclenche import Keratograph/keratograph");
    case FileKind::Medmont:
        return QStringLiteral("→ Déclenche import Medmont/medmont");
    case FileKind::OtherDat:
        return QString();
    case FileKind::Unknown:
        break;
    }
    return QStringLiteral("→ Fichier non reconnu, ignoré.");
}

DispatchHandler::DispatchHandler(PathCallback cb, DispatchImports imp)
    : callback(std::move(cb)), imports(std::move(imp))
{
}

void DispatchHandler::on_created(const FileEvent& event)
{
    if (event.is_directory) return;
    const QString& path = event.src_path;
    say(QStringLiteral("File created: ") + path);
    try {
        const FileKind kind = kind_of(path);
        const QString line = dispatch_line(kind);
        if (!line.isEmpty()) say(line);
        switch (kind) {
        case FileKind::Xml:
            run(imports.xml, path);
            break;
        case FileKind::Keratograph:
            run(imports.keratograph, path);
            break;
        case FileKind::Medmont:
            run(imports.medmont, path);
            break;
        // Tms4, OtherDat and Unknown run nothing here; their path still goes to the callback
        // below.
        default:
            break;
        }
        if (callback) callback(path);
    } catch (const std::exception& e) {
        say(QStringLiteral("Erreur lors de l'import automatique: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        say(QStringLiteral("Erreur lors de l'import automatique: erreur inconnue"));
    }
}

WatchdogManager::WatchdogManager(QString folder, PathCallback cb, std::shared_ptr<DispatchHandler> h,
                                 QObject* parent)
    : QObject(parent), path(std::move(folder)), tms4_callback(std::move(cb)), handler(std::move(h))
{
    // Reads the member because cb has been moved from by now. A handler passed in keeps its own
    // callback; tms4_callback is not added to it.
    if (!handler) handler = std::make_shared<DispatchHandler>(tms4_callback);
}

WatchdogManager::~WatchdogManager() = default;

QSet<QString> WatchdogManager::listing() const
{
    const QDir dir(path);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return QSet<QString>(names.begin(), names.end());
}

void WatchdogManager::start()
{
    if (running_) return;
    observer_ = std::make_unique<QFileSystemWatcher>();
    // A failure does not end the start: the timer still polls, and rescan() tries addPath() again
    // once the folder exists.
    if (!observer_->addPath(path))
        say(QStringLiteral("Watchdog thread error: dossier non surveillable: ") + path);
    connect(observer_.get(), &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });
    poll_ = std::make_unique<QTimer>();
    poll_->setInterval(1000);
    connect(poll_.get(), &QTimer::timeout, this, [this] { rescan(); });
    known_ = listing();
    poll_->start();
    running_ = true;
    say(QStringLiteral("Started watchdog observer on: ") + path);
}

void WatchdogManager::stop()
{
    running_ = false;
    if (observer_) {
        observer_.reset();
        poll_.reset();
        known_.clear();
    }
    say(QStringLiteral("Stopped watchdog observer on: ") + path);
}

void WatchdogManager::rescan()
{
    if (!running_) return;
    // A folder removed and made again drops out of the platform's watch list.
    if (observer_ && observer_->directories().isEmpty() && QFileInfo(path).isDir()) observer_->addPath(path);

    const QSet<QString> now = listing();
    QStringList added;
    for (const QString& name : now)
        if (!known_.contains(name)) added << name;
    // Stored before the handlers run, so that a rescan entered from inside one, through a nested
    // event loop, does not report the same names again. Names that are gone drop out too: a file
    // deleted and made again counts as new if a rescan fell in between.
    known_ = now;
    added.sort();
    const QDir dir(path);
    for (const QString& name : added) {
        const QString full = dir.filePath(name);
        const bool is_dir = QFileInfo(full).isDir();
        if (handler) handler->on_created({full, is_dir});
        if (!running_) return;  // the handler may have stopped us
        if (!is_dir) emit file_created(full);
    }
}

}  // namespace folder_watcher
