#pragma once
// Every topographer the program imports from, in one table: the importer's
// detection order, the reader that reads an export, the thumbnail the
// importer draws when the reader's own will not serve, the preview menu's
// entry, what the auto-import scan lists, the standard pivots the reader
// writes and whether the differential analysis takes the device. The
// importer, the scan, the menu, the wearer browser's pivot search and the
// differential manager read it; a new device is its reader plus one entry.
//
// Spellings that are stored (history rows, pivot names, LAN rows) stay as
// each place has always written them: `id` is the importer's type, `name`
// the one the scan and the menu show.

#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "topographes/standard_pivot.h"
#include "utils/json_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace topographer_registry {

using Why = std::optional<reader_refusal::Reason>;
// The points of a reader's entry (reader_result::ReaderEyeResult::data).
using Points = std::array<std::vector<double>, 3>;

// Which eye of the reader's result an import takes.
enum class EyeChoice {
    Asked,         // only the eye asked for
    AskedOrOther,  // the eye asked for, else "OD", else "OS"
};

struct ImportRecipe {
    // The reader's entry: (path, patient name, order, eye asked for, why)
    // -> its result by eye, pictures drawn; nothing when it refused.
    std::function<std::optional<reader_result::ReaderUIResult>(const QString&, const QString&, const QString&,
                                                               const QString&, Why*)>
        read;
    EyeChoice eye_choice = EyeChoice::AskedOrOther;
    // The eye taken becomes the import's eye (else the eye asked for stays).
    bool reports_eye = false;
    // The reader's picture is named after the eye it drew it for: it does
    // not serve an import filed under the other eye.
    bool picture_names_eye = false;
    // Said when the result lacks the eye wanted ("%1": that eye), followed by
    // the eyes it holds; empty: nothing is said.
    QString missing_eye_line;
    // The line above is also said when the reader gave nothing (with "[]").
    bool missing_eye_line_on_nothing = false;
    // Said before the message of an error the reader let through.
    QString failure_line;
};

// One group of files the auto-import scan forms from a file.
struct ScanGroup {
    QString key;  // the files of one examination share it
    QString patient;
    QString eye;
    QStringList files;  // the scanned file first; the others join unless listed already
    bool dated_by_file = true;  // else `date` below, not the file's time
    std::optional<QDateTime> date;
};

struct ScanRecipe {
    QStringList extensions;  // as written: letter case counts
    // The groups a file opens or joins; none: the file is not listed.
    std::function<std::vector<ScanGroup>(const QFileInfo&)> groups;
    // Upper-case extensions a group must hold to be listed.
    QStringList complete;
    // Said for a group left out, followed by the missing extensions; empty:
    // left out silently.
    QString incomplete_line;
    // The importer is handed the group's folder, not its first file.
    bool imports_folder = false;
};

struct MenuEntry {
    QString label;  // the preview menu's import entry; empty: not offered there
    QStringList filters;  // the file dialog's patterns
};

struct DifferentialSupport {
    QStringList extensions;  // lower case, with the dot
    QString module, function;  // descriptive: where the reader and its window entry live
    // (file, output pivot path, patient name, eye) -> the pivot written, or nothing.
    std::function<std::optional<json_file::Json>(const QString&, const QString&, const QString&, const QString&)>
        pivot;
};

struct Topographer {
    QString id;    // the importer's type ("TMS4")
    QString name;  // shown by the scan and the menu's file dialog ("TMS-4")
    std::function<bool(const QString&)> detect;  // may throw a Refused past the reader's bounds
    ImportRecipe import;
    // The importer's own drawing of the eye's points; null: the plain map.
    std::function<std::optional<QString>(const Points&, const QString& eye)> thumbnail;
    MenuEntry menu;
    ScanRecipe scan;
    const standard_pivot::PivotDevice* pivot = nullptr;  // the standard pivots its reader writes, if any
    std::optional<DifferentialSupport> differential;
};

// The devices in the order the importer tries their detection.
const std::vector<Topographer>& topographers();

// The device of an importer type, or of a shown name; nothing when none.
const Topographer* find(const QString& id);
const Topographer* find_by_name(const QString& name);

}  // namespace topographer_registry
