#pragma once
// Names of the importer's pivot files and the wearer they belong to.
//
// A pivot file is named "{wearer_id}_{CleanName}_{Eye}_{Timestamp}_{Type}.json"
// so that the wearer's row id ties it to the `wearers` table and other parts
// find an eye's files by "_OD_"/"_OS_" and the time stamp. Nothing here
// raises: failures give nothing, an empty list or 0, with the reason printed.

#include "utils/json_file.h"
#include "utils/sqlite_db.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pivot_manager {

// The patient-name field of a pivot file name: the shared clean name reduced
// to the ASCII letters and digits; "Unknown" when nothing is left.
QString pivot_name_part(const QString& patient_name);

// "{wearer_id}_{CleanName}_{Eye}_{%Y%m%d_%H%M%S}_{Type}.json" (no folder).
// Eye and type go through the shared clean name too, so no part can carry
// a path separator.
QString generate_pivot_filename(qint64 wearer_id, const QString& patient_name, const QString& eye,
                                const QString& topograph_type,
                                const QDateTime& when = QDateTime::currentDateTime());

// Id of the `wearers` row whose reference is exactly the name (case and
// blanks count); the row is inserted when missing. Nothing on any error.
std::optional<qint64> get_or_create_wearer_id(const QString& patient_name);

// "data/pivots" below the working folder (absolute), made when missing.
QString get_pivots_folder();

// Parsed pivot file; nothing when it is missing or unreadable.
std::optional<json_file::Json> load_pivot_data(const QString& pivot_path);

struct PivotFileInfo {
    QString file_path;
    QString filename;
    QString patient_name;  // first "_" part of the name
    QString eye;           // second part
    QString timestamp;     // third part
    qint64 file_size = 0;
    QString modified_date;  // "%Y-%m-%d %H:%M:%S"
};

// Every ".json" file of the pivot folder, newest modification first.
std::vector<PivotFileInfo> list_all_pivots();

// A wearer's pivot files: the `images` rows of kind "pivot_topography" of
// the wearer's history entries or whose path contains the name, and the
// pivot folder's files named after the wearer's id. Only existing files.
struct PatientPivot {
    QString pivot_path;
    QString eye;           // from the "_OD_"/"_OS_" of the name, else empty
    QString source_file;   // not stored by any writer: always empty
    QString patient_name;
    QString filename;
    QString timestamp;     // the name's "%Y%m%d_%H%M%S", else its last "_" part
    qint64 file_size = 0;
    QString modified_date;
};

inline const char kPivotImageType[] = "pivot_topography";

std::vector<PatientPivot> get_patient_pivots(const QString& patient_name);

// Copies each of the wearer's pivot files into the folder as
// "{CleanName}_{eye}_{timestamp}.json"; the copies' paths.
QStringList export_pivot_for_patient(const QString& patient_name, const QString& destination_folder);

// Deletes the pivot folder's ".json" files older than the given number of
// days that no "pivot_topography" row names; how many were deleted.
int clean_old_pivots(int days_old = 30);

// ---- which pivot files belong to a wearer

// The wearer a search is made for: the exact reference and, when known, its
// `wearers` row id.
struct WearerRef {
    QString name;
    std::optional<qint64> id;
};

// Id of the `wearers` row whose reference is exactly the name; nothing when
// there is none or on any error. Never inserts a row.
std::optional<qint64> find_wearer_id(const QString& reference);

// Absolute pivot paths stored on the wearer's history entries: those of its
// id when known, else those saved under its exact reference. Empty on any error.
QSet<QString> stored_pivot_paths(const WearerRef& wearer);

// Whether a pivot file's name ties it to the wearer. In this module's form
// ("{id}_{CleanName}_...") a known id decides; without one the clean name
// must equal the wearer's, and "Unknown" (all that is left of a Chinese
// name) never matches. Any other name must hold the wearer's cleaned name
// as whole "_"-separated parts ("AB" is not found in "ABC_..."), case
// included, since references differing in case are different wearers.
bool file_name_names_wearer(const QString& file_name, const WearerRef& wearer);

using sqlite_db::like_contains_pattern;

}  // namespace pivot_manager
