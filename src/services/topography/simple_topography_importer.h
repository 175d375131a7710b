#pragma once
// One-call topography import: recognises which topographer wrote a file or
// folder, runs that device's reader, draws the eye's thumbnail and writes the
// importer's wearer-named pivot file. A failed import returns nothing and
// hands the caller why (a typed reason the caller turns into text in the
// interface language); its progress lines are printed as ever.

#include "services/topography/importer_support.h"
#include "topographes/reader_refusal.h"
#include "topographes/topographer_registry.h"
#include "utils/json_file.h"

#include <QString>

#include <optional>

namespace simple_topography_importer {

using importer_support::ProcessedTopography;

// What a successful import gives, in this key order when written as JSON.
struct TopographyImportResult {
    bool success = true;
    QString eye;
    QString patient_name;
    QString topograph_type;
    json_file::Json keratometry = json_file::Json::object();
    std::optional<QString> image_path;
    std::optional<QString> pivot_path;
    size_t point_count = 0;
    // The text of the pivot written at pivot_path (empty without one); not
    // part of the JSON form.
    std::string pivot_text;

    json_file::Json to_json() const;
};

// Tries the devices of the topographer registry in their order, runs the
// reader of the first whose detection accepts the path and takes the eye its
// rules give; the devices' own facts live in the registry alone.
class SimpleTopographyImporter {
public:
    using Why = std::optional<reader_refusal::Reason>;

    // Nothing when the import fails, with the reason left in why.
    std::optional<TopographyImportResult> import_topography(const QString& file_path,
                                                            const QString& eye = QStringLiteral("OD"),
                                                            const QString& patient_name = QStringLiteral("Unknown"),
                                                            Why* why = nullptr) const;

    // The type whose test first accepts the path; nothing when none does,
    // with the reason left in why (a test's own refusal when one refused
    // the file as too large for its reader).
    std::optional<QString> _detect_topograph_type(const QString& path, Why* why = nullptr) const;

    // A device's processing step: its reader's result, the eye the device's
    // rules take from it, with its points, keratometry, the patient the file
    // names and the reader's picture when it serves the import's eye.
    static std::optional<ProcessedTopography> process(const topographer_registry::Topographer& device,
                                                      const QString& path, const QString& eye,
                                                      const QString& patient_name, Why* why = nullptr);

    // The device's thumbnail of the points for the eye (the plain map for a
    // device without one, and when its drawing fails).
    static std::optional<QString> _generate_topograph_specific_image(const QString& topograph_type,
                                                                     const ProcessedTopography& processed,
                                                                     const QString& eye);
};

// The process-wide importer, made on first use.
const SimpleTopographyImporter& simple_importer();

// The shared importer's import_topography.
std::optional<TopographyImportResult> import_topography_simple(
    const QString& file_path, const QString& eye = QStringLiteral("OD"),
    const QString& patient_name = QStringLiteral("Unknown"), SimpleTopographyImporter::Why* why = nullptr);

}  // namespace simple_topography_importer
