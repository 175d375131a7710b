#pragma once
// The one-page A4 lens parameters report: the wearer's name, a date, one
// table per eye and two logos. Two entry points share one layout: the
// lenses of the main window's fitting and a stored history entry.

#include "utils/record_store.h"
#include "utils/translations.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

class FittingView;

namespace pdf_action {

// The report's two logos, under the program's assets folder.
inline constexpr const char* kCountryLogo = "chine.png";
inline constexpr const char* kProductLogo = "logos cadrelle/Cadrelle calculate.png";

// (table, language): the saved language and its table; an empty table for
// "fr"; an empty table and "en" when loading fails.
std::pair<translations::Table, QString> get_pdf_translations();

// True when the CJK report font is available.
bool register_chinese_fonts();

// The table's text for the key, or the key itself.
QString tr(const QString& key, const translations::Table& translations);

// An eye's record gets a table when both P and S are non-empty.
bool eye_qualifies(const QVariantMap& record);

// Lens type shown in an eye table's title. A record with a "type" key is a
// history record (its type, " T" appended for a toric T unless already
// there); without one it is the main window's ("VYR Night T" / "VYR Night").
QString report_lens_type(const QVariantMap& record);

// A stored eye's lens as a report record with P, M, S, T, Diameter, Zo and
// its type ("VYR Night" when it has none).
QVariantMap record_from_lens(const record_store::LensValues& lens);
// The same from an eye map of the history card's form: each value under
// its lower-case key, else its capitalised one; an empty map gives an
// empty record.
QVariantMap record_from_history(const QVariantMap& eye_map);

// "Cadrelle_" + name + "_" + yyyyMMdd_HHmmss + ".pdf"; path separators in the
// name become "_".
QString default_file_name(const QString& name);

// Writes the report to output_path: records are report records (see above),
// date_text is shown as given (the current "yyyy-MM-dd HH:mm" when empty).
// The file appears only once complete. Throws std::runtime_error on failure.
void write_lens_report(const QString& output_path, const QString& patient_name, const QVariantMap& od,
                       const QVariantMap& os, const QString& date_text = QString());

// Main window's "Export PDF": asks for a file, writes, opens and reports.
void execute_pdf_action(FittingView& view);

// History card's PDF button: the stored lenses of the eyes that reach the
// report (nothing for an eye without values).
void generate_pdf_from_history(const QString& patient_name, const std::optional<record_store::LensValues>& od,
                               const std::optional<record_store::LensValues>& os, const QString& date_str = QString());
// The same from eye maps of the card's form (see record_from_history; an
// empty map for an eye without values).
void generate_pdf_from_history(const QString& patient_name, const QVariantMap& od_data, const QVariantMap& os_data,
                               const QString& date_str = QString());

// Hands a file to the system's default viewer without waiting; false when it
// could not be started. Replaceable for tests (an empty function restores it).
using ViewerOpener = std::function<bool(const QString& path)>;
ViewerOpener set_viewer_opener(ViewerOpener opener);
bool open_in_viewer(const QString& path);

}  // namespace pdf_action
