#pragma once
// One examination as a topographer reader found it, and the one step that
// publishes it.
//
// A reader's read takes a path and returns a Reading: per eye the points,
// the keratometry record, the patient name and the pivot document to keep,
// and the lines the reader had to say. It writes, draws and prints nothing,
// so a read can be checked without a folder and a failed one carries its
// reason. publish() is where the side effects live: it prints those lines,
// draws each eye's thumbnail into a temporary file and names and writes the
// pivot files, giving the reader's entry result.

#include "topographes/reader_result.h"
#include "topographes/standard_pivot.h"
#include "utils/progress_lines.h"

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace examination {

enum class Device { TMS4, Medmont, Pentacam, Phoenix, Keratron, MYAH };

// One eye of an examination.
struct Examination {
    Device device = Device::TMS4;
    QString eye;  // "OD" or "OS"
    // x, y (mm) and power (D); from the TMS-4 reader angle (rad), ray (mm)
    // and power (D). The points the thumbnail draws.
    std::array<std::vector<double>, 3> data;
    // The KeratometryRecord the reader's entry hands on; publishing adds
    // "Pivot" for the Keratron and MYAH readers.
    json_file::Json infos = json_file::Json::object();
    // The name the pivot files are named after.
    QString patient_name;
    // Phoenix: the patient name the entry reports beside the record.
    std::optional<QString> reported_name;
    // The pivot document: a standard pivot, or (MYAH) the reader's own.
    std::optional<standard_pivot::StandardPivot> pivot;
    json_file::Json own_pivot;
    // MYAH: the export file's stem, which names its pivot file.
    QString file_stem;
    // TMS-4: the ROC matrix cut to the shape it shares with the RAD matrix.
    std::optional<std::vector<std::vector<double>>> roc_matrix;
};

// What a read gives: the eyes it could read, in the reader's order, and
// everything it said on the way (the reason when no eye could be read).
struct Reading {
    std::vector<Examination> exams;
    progress_lines::Diagnostics diagnostics;

    bool empty() const { return exams.empty(); }
    const Examination* find(const QString& eye) const;
};

// The pivot document's text (indent 2, non-ASCII kept).
std::string pivot_text(const Examination& exam);

// Writes the examination's pivot document to path (folders made, replaced
// atomically). False, with the reason, when it cannot be written.
bool write_pivot(const Examination& exam, const QString& path, QString* error = nullptr);

// Prints the reading's lines; then, per examination, draws its thumbnail
// (a new temporary PNG, removed by whoever shows it) and writes its pivot
// files under the device's names: the dated file under "data/pivots" and,
// for TMS-4, Medmont and Phoenix, the working-folder copy. An examination
// whose thumbnail cannot be drawn is left out with its files. Nothing when
// no examination remains.
std::optional<reader_result::ReaderUIResult> publish(const Reading& reading, const QString& order_id = QString());

}  // namespace examination
