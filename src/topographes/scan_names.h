#pragma once
// What the auto-import scan reads of export file and folder names: a patient
// and an eye, for the devices whose files say no more than their names.

#include <QString>

namespace scan_names {

// The patient of a name that names nobody.
QString unknown_patient();

struct PatientEye {
    QString patient;
    QString eye;
};

// A file name less its last extension, and that extension with its dot (a
// leading dot alone starts a name, not an extension).
QString stem_of(const QString& name);
QString extension_of(const QString& name);

// A patient's name from its two parts: joined by a blank, then trimmed;
// the scan's spelling trims each part first.
QString joined_name(const QString& first, const QString& last);
QString listed_name(const QString& first, const QString& last);

// The first two words of the name less its extension ("_" and "-" read as
// blanks), "OD"/"OS" skipped, stopping at a number of six digits or more;
// unknown_patient() when no word is left.
QString patient_from_file_name(const QString& file_name);

// "OS" when the upper-cased name holds OS, LEFT or GAUCHE anywhere, else
// "OD" (also when it holds OD, RIGHT or DROIT, or nothing).
QString eye_from_file_name(const QString& file_name);

// The first two words of the folder's first entry, its eye tags and date
// stamp removed; unknown_patient() for an empty folder.
QString common_prefix(const QString& folder);

// The eye the folder's first entry naming one gives; "OD" when none does.
QString eye_from_folder(const QString& folder);

}  // namespace scan_names
