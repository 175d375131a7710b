#pragma once
// A TMS-4 export folder as the importer and the auto-import scan see it:
// whether a path is one, the importer's entry for one eye of it, and the
// patient, eye and files the scan lists. The export is read by tms4_pivot.

#include "topographes/reader_refusal.h"
#include "topographes/reader_result.h"
#include "topographes/scan_names.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tms4_import {

// Whether the path is an export folder ("XREF.dat" exactly, with HIT_, RAD_
// and ROC_ ".dat" files beside it, all names case-sensitive), or a ".DAT"
// file (any case) of one.
bool detect_tms4(const QString& path);

// The importer's entry for the export of the path (its folder, its
// XREF.dat, or any file beside it): the eye asked for when the index lists
// it, else the first eye it lists, with the export's points (the eye's RAD
// and ROC files read again when they are not the ones the reader took), its
// index record and its thumbnail (an empty path when none could be drawn).
// Nothing when that eye cannot be read (reason printed, and left in why).
std::optional<reader_result::ReaderUIResult> import_tms4(const QString& path, const QString& patient_name,
                                                         const QString& order_id, const QString& eye,
                                                         std::optional<reader_refusal::Reason>* why = nullptr);

// The patient and eye of the index's first row naming an eye ("Patient
// Inconnu" and "OD" when none does); from the file's name when the index
// has no header or cannot be read.
scan_names::PatientEye analyze_xref(const QString& xref_path);
scan_names::PatientEye patient_from_xref_name(const QString& xref_path);

// The files of the eye's examination after its XREF.dat: its HIT_, RAD_ and
// ROC_ files when they exist, then every other ".dat" of the folder (exact
// case), by name. A failure to read the index is said and leaves the folder's
// ".dat" files out.
QStringList exam_files(const QString& folder, const QString& eye);

}  // namespace tms4_import
