/*
 * Locates, loads and applies the JSON schemas that pivot documents must satisfy. schemas()
 * resolves each file through schema_path and keeps the parsed result in a cache shared by all
 * callers, while validate works only on its arguments and parses the given schema again on each
 * call. A schema that cannot be used raises an exception; a document that breaks its schema is an
 * ordinary return value.
 */
#include "data_cleaning_module/schemaJson.h"

#include "utils/json_file.h"
#include "utils/paths.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <stdexcept>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace schemaJson {

QString schema_path(const QString& file_name)
{
    // The order sets the priority: a copy below the working folder hides the program's own.
    const QStringList roots{QDir::current().absoluteFilePath(QStringLiteral("models")),
                            QDir(paths::PROJECT_ROOT()).absoluteFilePath(QStringLiteral("models"))};
    for (const QString& root : roots) {
        const QString candidate = QDir(root).filePath(file_name);
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    throw std::runtime_error("Schéma introuvable : " + file_name.toStdString());
}

const std::map<QString, json_file::Json>& schemas()
{
    static std::mutex mutex;
    static std::map<QString, json_file::Json> loaded;
    // Held while the files are read, so a second thread waits for the first load. The returned
    // reference outlives the lock, which relies on the map staying unchanged once filled.
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded.empty()) {
        // Filled locally and moved over only when both files have been read; a throw on the second
        // leaves loaded empty, not half filled.
        std::map<QString, json_file::Json> m;
        const std::pair<const char*, const char*> files[] = {{"polar", "schema_polaire.json"},
                                                             {"cartesian", "schema_cartesien.json"}};
        for (const auto& [kind, file] : files) {
            const QString path = schema_path(QString::fromLatin1(file));
            QString error;
            auto j = json_file::read_json(path, &error);
            if (!j) throw std::runtime_error("Schéma illisible : " + path.toStdString() + " : " + error.toStdString());
            m.emplace(QString::fromLatin1(kind), std::move(*j));
        }
        loaded = std::move(m);
    }
    return loaded;
}

std::optional<QString> validate(const json_file::Json& document, const json_file::Json& schema, QString* details)
{
    // The adapter works on the unordered JSON type; key order plays no part.
    const nlohmann::json plain_schema(schema);
    const nlohmann::json plain_document(document);
    valijson::Schema parsed;
    try {
        valijson::SchemaParser parser;
        valijson::adapters::NlohmannJsonAdapter schema_adapter(plain_schema);
        parser.populateSchema(schema_adapter, parsed);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Schéma invalide : ") + e.what());
    }
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(plain_document);
    // Passing results makes valijson collect the violations instead of stopping at the first.
    if (validator.validate(parsed, target, &results)) return std::nullopt;

    QString first;
    QString all;
    valijson::ValidationResults::Error error;
    // Errors popped as A, B, C give details in that order, one per line, and C as the return
    // value.
    while (results.popError(error)) {
        std::string where;
        for (const auto& part : error.context) where += part;
        const QString line = QString::fromStdString(where + " : " + error.description);
        // valijson reports the outermost failure first; the innermost one
        // names the actual offending value.
        first = line;
        all += line + QLatin1Char('\n');
    }
    // Written only on a violation; a valid document leaves the caller's string untouched.
    if (details) *details = all;
    return first;
}

}  // namespace schemaJson
