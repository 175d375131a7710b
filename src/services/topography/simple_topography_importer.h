#pragma once
// One-call topography import: recognises which topographer wrote a file or
// folder, runs that device's reader, draws the eye's thumbnail and writes the
// importer's wearer-named pivot file. A failed import returns nothing and
// hands the caller why (a typed reason the caller turns into text in the
// interface language); its progress lines are printed as ever.

#include "services/topography/importer_support.h"
#include "topographes/reader_refusal.h"
#include "utils/json_file.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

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

class SimpleTopographyImporter {
public:
    using Why = std::optional<reader_refusal::Reason>;
    using Test = std::function<bool(const QString&)>;
    // (path, eye, patient name, where a refusal's reason goes)
    using Step = std::function<std::optional<ProcessedTopography>(const QString&, const QString&, const QString&, Why*)>;

    struct Row {
        QString type;
        Test test;
        Step step;
    };

    SimpleTopographyImporter();

    // Nothing when the import fails, with the reason left in why.
    std::optional<TopographyImportResult> import_topography(const QString& file_path,
                                                            const QString& eye = QStringLiteral("OD"),
                                                            const QString& patient_name = QStringLiteral("Unknown"),
                                                            Why* why = nullptr) const;

    // The type whose test first accepts the path; nothing when none does,
    // with the reason left in why (a test's own refusal when one refused
    // the file as too large for its reader).
    std::optional<QString> _detect_topograph_type(const QString& path, Why* why = nullptr) const;

    // The detection table, in the order the rows are tried.
    const std::vector<Row>& rows() const { return rows_; }

    static bool _detect_tms4(const QString& path);
    static bool _detect_medmont(const QString& path);
    static bool _detect_pentacam(const QString& path);
    static bool _detect_phoenix(const QString& path);
    static bool _is_phoenix_csv(const QString& path);
    static bool _detect_keratron(const QString& path);
    static bool _detect_tms_binary(const QString& path);
    static bool _detect_medmont_mxf(const QString& path);
    // Throws reader_refusal::Refused for a document past the reader's bounds.
    static bool _detect_myah(const QString& path);

    static std::optional<ProcessedTopography> _process_tms4(const QString& path, const QString& eye,
                                                           const QString& patient_name, Why* why = nullptr);
    static std::optional<ProcessedTopography> _process_medmont(const QString& path, const QString& eye,
                                                           const QString& patient_name, Why* why = nullptr);
    static std::optional<ProcessedTopography> _process_pentacam(const QString& path, const QString& eye,
                                                           const QString& patient_name, Why* why = nullptr);
    static std::optional<ProcessedTopography> _process_phoenix(const QString& path, const QString& eye,
                                                           const QString& patient_name, Why* why = nullptr);
    static std::optional<ProcessedTopography> _process_keratron(const QString& path, const QString& eye,
                                                           const QString& patient_name, Why* why = nullptr);
    static std::optional<ProcessedTopography> _process_myah(const QString& path, const QString& eye,
                                                           const QString& patient_name, Why* why = nullptr);

    static std::optional<QString> _generate_topograph_specific_image(const QString& topograph_type,
                                                                     const ProcessedTopography& processed,
                                                                     const QString& eye);

private:
    std::vector<Row> rows_;
};

// The process-wide importer, made on first use.
const SimpleTopographyImporter& simple_importer();

// The shared importer's import_topography.
std::optional<TopographyImportResult> import_topography_simple(
    const QString& file_path, const QString& eye = QStringLiteral("OD"),
    const QString& patient_name = QStringLiteral("Unknown"), SimpleTopographyImporter::Why* why = nullptr);

}  // namespace simple_topography_importer
