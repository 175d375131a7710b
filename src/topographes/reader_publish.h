#pragma once
// Publishing what a topographer reader read. A reader's read returns its
// examination and the lines it had to say, and writes, draws and prints
// nothing; this step prints those lines, draws the thumbnail into a
// temporary file and writes the pivot files, so the importer's and the
// differential analysis' entries are this step around a read.

#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "topographes/standard_pivot.h"
#include "utils/progress_lines.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace reader_publish {

// One eye as read: the importer's entry (its picture is drawn on
// publishing), its pivot, and the lines said each time that pivot is
// written (a fallback its building had to take).
struct EyeExam {
    QString eye;
    QString patient_name;  // names the pivot files
    reader_result::ReaderEyeResult entry;
    std::optional<standard_pivot::StandardPivot> pivot;
    std::optional<std::string> device_pivot;  // the text of a pivot in the device's own layout (MYAH)
    progress_lines::Diagnostics pivot_notes;
    progress_lines::Diagnostics picture_notes;  // said once its thumbnail is drawn
    QString source;  // the file read, when its name names what is published
};

// What a reader read, what the reading said, and why no eye was read.
struct Reading {
    std::vector<EyeExam> eyes;
    progress_lines::Diagnostics diagnostics;
    std::optional<reader_refusal::Reason> refusal;
    // Why eyes the examination names were not read, when its eyes are read
    // each on its own (publish_each).
    std::map<QString, reader_refusal::Reason> eyes_left_out;

    bool ok() const { return !eyes.empty(); }
    // Ends a read without an eye: says mark + the reason's text (the line
    // the console has always shown) and keeps the reason.
    void refuse(const QString& mark, reader_refusal::Reason reason);
};

// Runs read with every line it says kept instead of printed; an exception
// ends the read with the line failure_prefix + its message and with its
// reason.
Reading read_quietly(const std::function<void(Reading&)>& read, const QString& failure_prefix);

// Says the eye's pivot notes, then writes its pivot to path (atomically,
// folders made). Throws reader_refusal::Refused when it cannot.
void write_pivot(const EyeExam& eye, const QString& path);
// The same pivot under a further name (a second name for the file just
// written where the file system can link, else a copy): its text, tens of
// thousands of points, is made once.
void write_pivot(const EyeExam& eye, const QString& path, const QString& also);

// The eye's thumbnail from draw; nothing, with "⚠️ Impossible de générer la
// miniature" said, when draw gives none.
std::optional<QString> thumbnail(const EyeExam& eye,
                                 const std::function<std::optional<QString>(const EyeExam&)>& draw);

// The importer's result of a reading: says its lines, then has publish_eye
// draw and write each eye (it returns the eye's picture, or nothing when the
// picture could not be drawn). Nothing when no eye was read or one gave up,
// with the reason left in why; an exception is said as failure_prefix + its
// message.
std::optional<reader_result::ReaderUIResult> publish(
    Reading reading, const QString& failure_prefix,
    const std::function<std::optional<QString>(EyeExam&)>& publish_eye,
    std::optional<reader_refusal::Reason>* why = nullptr);

// How publish_each publishes each eye of a reading.
struct EyeSteps {
    // The eye's picture, or nothing. Every eye is drawn at once, each on a
    // thread of its own; the lines each says are said afterwards, in the
    // eyes' order.
    std::function<std::optional<QString>(const EyeExam&)> draw;
    // Writes the files of an eye that has its picture, in the eyes' order;
    // a file that cannot be written is said, the eye is kept.
    std::function<void(const EyeExam&)> write;
};

// The importer's result of a reading whose eyes stand each on their own (an
// export of both eyes): says its lines, draws every eye (see EyeSteps),
// leaves out an eye without a picture, then writes the others. Nothing when
// no eye is left; left_out, when given, learns why each eye the examination
// names is missing (the reading's eyes_left_out, and the eyes left without
// a picture).
std::optional<reader_result::ReaderUIResult> publish_each(Reading reading, const EyeSteps& steps,
                                                          std::map<QString, reader_refusal::Reason>* left_out = nullptr);

// The differential analysis' pivot: says the reading's lines, then writes
// the first eye's pivot to output_path. Nothing when none was read or on
// failure (said as failure_prefix + its message).
std::optional<standard_pivot::StandardPivot> publish_pivot(const Reading& reading, const QString& output_path,
                                                           const QString& failure_prefix);

}  // namespace reader_publish
