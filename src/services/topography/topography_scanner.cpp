/*
 * Walks a folder tree, hands each file whose extension a registered device claims to that device's
 * grouping function, and merges the results into one entry per device and group key. A last pass
 * drops the groups that lack a file type their device requires. The scan itself is a static
 * function that runs on the calling thread; the thread class wraps it, turns its progress callback
 * into a signal, and stores the list before announcing it. The remaining static methods pass their
 * argument on to the device readers.
 */
#include "services/topography/topography_scanner.h"

#include "topographes/keratron_pivot.h"
#include "topographes/pentacam_pivot.h"
#include "topographes/tms4_import.h"
#include "topographes/topographer_registry.h"
#include "utils/progress_lines.h"

#include <QDirIterator>
#include <QFileInfo>

#include <map>
#include <vector>

namespace {

using progress_lines::say;
using topographer_registry::Topographer;

// The device whose scan takes files of this extension (as written).
const Topographer* device_of(const QString& extension)
{
    // Registry order decides when two devices list the same extension: the first match wins. The
    // pointer refers to the registry's own entry, and the scan keeps it until its final pass.
    for (const Topographer& t : topographer_registry::topographers())
        if (t.scan.extensions.contains(extension)) return &t;
    return nullptr;
}

// Collects the groups while files are visited. Entry i of devices belongs to entry i of groups, so
// both must be appended together and neither may be reordered alone. The index stores positions
// rather than pointers because appending to the list can move its elements.
struct Builder {
    QList<ScannedTopography> groups;
    std::vector<const Topographer*> devices;  // each group's
    std::map<QString, int> index;

    // Returns the existing group for this device and key, or opens one. Patient, eye and folder
    // come from the find that opens the group; later finds with the same identity leave them
    // alone. The reference is good only until the next call, which may grow the list.
    ScannedTopography& group(const Topographer& device, const topographer_registry::ScanGroup& found,
                             const QFileInfo& first)
    {
        // The device name is part of the identity, so equal keys from two devices stay in separate
        // groups.
        const QString identity = device.name + "|" + found.key;
        auto it = index.find(identity);
        if (it == index.end()) {
            ScannedTopography g;
            g.type = device.name;
            g.patient = found.patient;
            g.eye = found.eye;
            g.folder = first.absolutePath();
            g.date = first.lastModified();
            groups.append(g);
            devices.push_back(&device);
            it = index.emplace(identity, groups.size() - 1).first;
        }
        return groups[it->second];
    }
};

}  // namespace

TopographyScannerThread::TopographyScannerThread(const QString& folder, QObject* parent)
    : QThread(parent), target_folder(folder)
{
    // Queued signals copy their arguments across threads, which requires these types to be known
    // to Qt's meta-object system.
    qRegisterMetaType<ScannedTopography>("ScannedTopography");
    qRegisterMetaType<QList<ScannedTopography>>("QList<ScannedTopography>");
}

void TopographyScannerThread::run()
{
    QList<ScannedTopography> result;
    try {
        result = scan(target_folder, [this](int current, int total) { emit progress(current, total); });
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur scan topographies: ") + QString::fromUtf8(e.what()));
        result.clear();
    }
    // Stored before the signal goes out, so a receiver finds the member already filled. After an
    // exception both carry an empty list.
    topographies = result;
    emit finished(result);
}

QList<ScannedTopography> TopographyScannerThread::scan(const QString& folder,
                                                       const std::function<void(int, int)>& progress)
{
    QStringList files;
    // Hidden and system files are included. All paths are gathered before any is read, so that the
    // progress total is known from the first call.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();

    Builder b;
    for (int i = 0; i < files.size(); ++i) {
        if (progress) progress(i + 1, files.size());
        const QFileInfo info(files[i]);
        const Topographer* device = device_of(scan_names::extension_of(info.fileName()));
        if (!device) continue;
        for (const topographer_registry::ScanGroup& found : device->scan.groups(info)) {
            ScannedTopography& g = b.group(*device, found, info);
            // A new group starts with its first file's modification time; a date supplied by the
            // device replaces it.
            if (!found.dated_by_file) g.date = found.date;
            for (int f = 0; f < found.files.size(); ++f)
                if (f == 0 || !g.files.contains(found.files[f])) g.files << found.files[f];
        }
    }

    QList<ScannedTopography> kept;
    for (int i = 0; i < b.groups.size(); ++i) {
        const ScannedTopography& g = b.groups[i];
        // A recipe with nothing in its complete list keeps every group. The extensions at hand are
        // upper-cased before comparison, so the recipe's names must be upper case to match. If it
        // asks for A and B and only A is there, B is reported, provided the recipe has a line for
        // it, and the group is dropped.
        const topographer_registry::ScanRecipe& recipe = b.devices[static_cast<size_t>(i)]->scan;
        QStringList have;
        for (const QString& f : g.files) have << scan_names::extension_of(QFileInfo(f).fileName()).toUpper();
        QStringList missing;
        for (const QString& n : recipe.complete)
            if (!have.contains(n)) missing << n;
        if (!missing.isEmpty()) {
            if (!recipe.incomplete_line.isEmpty()) say(recipe.incomplete_line + missing.join(", "));
            continue;
        }
        kept << g;
    }
    return kept;
}

PatientEye TopographyScannerThread::_analyze_tms4_xref(const QString& xref_path)
{
    return tms4_import::analyze_xref(xref_path);
}

PatientEye TopographyScannerThread::_fallback_patient_info(const QString& xref_path)
{
    return tms4_import::patient_from_xref_name(xref_path);
}

QString TopographyScannerThread::_extract_patient_name(const QString& filename)
{
    return scan_names::patient_from_file_name(filename);
}

QString TopographyScannerThread::_detect_eye(const QString& filename) { return scan_names::eye_from_file_name(filename); }

QString TopographyScannerThread::_extract_common_prefix(const QString& folder_path)
{
    return scan_names::common_prefix(folder_path);
}

QString TopographyScannerThread::_detect_eye_from_folder(const QString& folder_path)
{
    return scan_names::eye_from_folder(folder_path);
}

QString TopographyScannerThread::_detect_eye_from_keratron_pup(const QString& path)
{
    return keratron_pivot::eye_from_pup(path);
}

QString TopographyScannerThread::_detect_eye_from_pentacam_file(const QString& path)
{
    return pentacam_pivot::eye_from_file(path);
}

bool TopographyScannerThread::_is_myah_xml(const QString& path) { return myah_pivot::is_listed_export(path); }

MyahXmlInfo TopographyScannerThread::_detect_patient_from_myah_xml(const QString& path)
{
    return myah_pivot::summary_of(path);
}
