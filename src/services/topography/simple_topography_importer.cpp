/*
 * Imports a topography file in one pass: find the device, run its reader, choose the eye, settle
 * the picture, write the pivot. import_topography drives the steps; detection yields a device id,
 * process turns the reader's result into a record, and the drawing step runs only if that record
 * carries no picture decision. Detection, reading or eye choice can end the import with a reason
 * in why, whereas a missing picture or pivot leaves it successful. The importer holds no state, so
 * one const instance serves all callers.
 */
#include "services/topography/simple_topography_importer.h"

#include "utils/json_file.h"
#include "utils/progress_lines.h"

#include <exception>

namespace simple_topography_importer {

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::reason;
using topographer_registry::EyeChoice;
using topographer_registry::Topographer;
using Why = SimpleTopographyImporter::Why;

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Gives for example ['OD', 'OS'], and [] for an empty result, the same text process passes when
// the reader returned nothing.
QString eye_list(const reader_result::ReaderUIResult& result)
{
    QStringList eyes;
    for (const auto& [eye, _] : result) eyes << QStringLiteral("'%1'").arg(eye);
    return QStringLiteral("[") + eyes.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// The eye the device's rules take from the reader's result.
std::optional<QString> pick_eye(const reader_result::ReaderUIResult& result, const QString& eye, EyeChoice choice)
{
    // Under Asked another eye is never substituted. Otherwise the requested eye comes first, then
    // OD, then OS: asking for OS from a result that holds only OD yields OD.
    if (choice == EyeChoice::Asked) {
        if (result.count(eye)) return eye;
        return std::nullopt;
    }
    for (const QString& candidate : {eye, QStringLiteral("OD"), QStringLiteral("OS")})
        if (result.count(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

json_file::Json TopographyImportResult::to_json() const
{
    json_file::Json j = json_file::Json::object();
    j["success"] = success;
    j["eye"] = eye.toStdString();
    j["patient_name"] = patient_name.toStdString();
    j["topograph_type"] = topograph_type.toStdString();
    j["keratometry"] = keratometry;
    // An absent path is written as null, so the key is present either way.
    j["image_path"] = image_path ? json_file::Json(image_path->toStdString()) : json_file::Json();
    j["pivot_path"] = pivot_path ? json_file::Json(pivot_path->toStdString()) : json_file::Json();
    j["point_count"] = point_count;
    return j;
}

std::optional<QString> SimpleTopographyImporter::_detect_topograph_type(const QString& path, Why* why) const
{
    Why refused;  // the first test that refused the file, and why
    for (const Topographer& device : topographer_registry::topographers()) {
        // The try sits inside the loop so that a test that throws counts as a no and the next
        // device still gets its turn. An exception therefore matters only if no later device
        // accepts the path.
        try {
            if (device.detect(path)) return device.id;
        } catch (const std::exception& e) {
            say(QStringLiteral("   ⚠️ Erreur test %1: ").arg(device.id) + what_of(e));
            if (!refused) refused = reader_refusal::reason_of(e);
        }
    }
    say(QStringLiteral("❌ Aucun type de topographe détecté pour: ") + path);
    // The code is UnknownFormat in both cases; when a test threw, the first such reason is wrapped
    // inside it, later ones are only printed.
    reader_refusal::tell(why, refused ? reader_refusal::wrapping(*refused, Code::UnknownFormat, path)
                                      : reason(Code::UnknownFormat, path));
    return std::nullopt;
}

std::optional<ProcessedTopography> SimpleTopographyImporter::process(const Topographer& device, const QString& path,
                                                                     const QString& eye, const QString& patient_name,
                                                                     Why* why)
{
    const topographer_registry::ImportRecipe& recipe = device.import;
    try {
        const auto ui = recipe.read(path, patient_name, QStringLiteral("NoOrder"), eye, why);
        // Declared after ui and before the first return, so it is destroyed ahead of ui on each
        // way out. kept is set only where the record goes on using the reader's picture.
        reader_result::UnshownThumbnails thumbnails{ui, {}};
        auto say_missing_eye = [&](const QString& eyes) {
            // The recipe's line may hold %1 for the requested eye; the list of eyes found is
            // appended either way. An empty line prints nothing.
            const QString& line = recipe.missing_eye_line;
            if (!line.isEmpty()) say((line.contains(QLatin1String("%1")) ? line.arg(eye) : line) + eyes);
        };
        // No reason is set here because the reader was handed why itself; if it left none,
        // import_topography supplies ReaderGaveNothing.
        if (!ui) {
            if (recipe.missing_eye_line_on_nothing) say_missing_eye(QStringLiteral("[]"));
            return std::nullopt;
        }
        const auto taken = pick_eye(*ui, eye, recipe.eye_choice);
        if (!taken) {
            say_missing_eye(eye_list(*ui));
            reader_refusal::tell(why, reason(Code::EyeNotFound, eye, device.id, eye_list(*ui)));
            return std::nullopt;
        }
        const reader_result::ReaderEyeResult& entry = ui->at(*taken);
        ProcessedTopography p = importer_support::processed_of(entry);
        if (recipe.reports_eye) p.detected_eye = *taken;
        // Compares the eye the import will use with the eye taken. Asked for OS, given OD, by a
        // recipe that does not report the eye: the import stays OS, so a picture labelled OD is
        // dropped and left unset, to be drawn for OS.
        if (recipe.picture_names_eye && p.detected_eye.value_or(eye) != *taken)
            p.thumbnail.reset();  // drawn again for the import's eye
        else
            thumbnails.kept = entry.image_path;
        return p;
    } catch (const std::exception& e) {
        say(recipe.failure_line + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

std::optional<QString> SimpleTopographyImporter::_generate_topograph_specific_image(const QString& topograph_type,
                                                                                    const ProcessedTopography& p,
                                                                                    const QString& eye)
{
    try {
        const Topographer* device = topographer_registry::find(topograph_type);
        // The device's function gets the raw columns, polar ones unconverted and without a flag
        // saying which they are. Its answer is final even when it is nothing; only an exception
        // leads to the plain map below.
        if (device && device->thumbnail) {
            topographer_registry::Points points;
            if (p.polar) points = {p.angles, p.rays, p.vals};
            else points = {p.x, p.y, p.z};
            return device->thumbnail(points, eye);
        }
        const auto xyz = importer_support::extract_xyz(p);
        return importer_support::generate_simple_image(xyz.x, xyz.y, xyz.z, eye);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération image spécialisée: ") + what_of(e));
    }
    try {
        const auto xyz = importer_support::extract_xyz(p);
        return importer_support::generate_simple_image(xyz.x, xyz.y, xyz.z, eye);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur fallback image: ") + what_of(e));
        return std::nullopt;
    }
}

std::optional<TopographyImportResult> SimpleTopographyImporter::import_topography(const QString& file_path,
                                                                                  const QString& eye,
                                                                                  const QString& patient_name,
                                                                                  Why* why) const
{
    try {
        say(QStringLiteral("🔄 Import topographie: ") + file_path);
        const auto type = _detect_topograph_type(file_path, why);
        if (!type) {
            say(QStringLiteral("❌ Type de topographe non détecté"));
            return std::nullopt;
        }
        // Kept apart from why so that a reader that fails without a reason can be told from one
        // that gave its own.
        Why refused;
        // find must know each id that detection can return, as its result is dereferenced at once.
        const auto processed = process(*topographer_registry::find(*type), file_path, eye, patient_name, &refused);
        if (!processed) {
            say(QStringLiteral("❌ Échec du traitement ") + *type);
            reader_refusal::tell(why, refused.value_or(reason(Code::ReaderGaveNothing, *type)));
            return std::nullopt;
        }
        // What the file states wins over what the caller passed; the caller's name and eye are
        // used only where the record has none. Both final values go into the picture, the pivot
        // and the result.
        const QString final_name = processed->patient_name.value_or(patient_name);
        const QString final_eye = processed->detected_eye.value_or(eye);
        if (final_eye != eye) {
            say(QStringLiteral("⚠️ Œil détecté dans le fichier (%1) différent de l'œil demandé (%2)").arg(final_eye, eye));
            say(QStringLiteral("   → Utilisation de l'œil du fichier: ") + final_eye);
        }

        TopographyImportResult result;
        result.eye = final_eye;
        result.patient_name = final_name;
        result.topograph_type = *type;
        result.keratometry = processed->keratometry;
        // Three cases: a path is shown as it is, an empty path leaves image_path unset without a
        // second attempt, and an unset one has the picture drawn now.
        if (processed->thumbnail) {
            if (!processed->thumbnail->isEmpty()) result.image_path = processed->thumbnail;
        } else {
            result.image_path = _generate_topograph_specific_image(*type, *processed, final_eye);
        }
        // A pivot that cannot be written does not fail the import: pivot_path stays unset and
        // pivot_text empty.
        result.pivot_path =
            importer_support::generate_pivot_json(*processed, final_eye, final_name, *type, &result.pivot_text);
        result.point_count = processed->point_count();
        return result;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur import: ") + what_of(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
        return std::nullopt;
    }
}

const SimpleTopographyImporter& simple_importer()
{
    // A local static is built once even when several threads make the first call together.
    static const SimpleTopographyImporter importer;
    return importer;
}

std::optional<TopographyImportResult> import_topography_simple(const QString& file_path, const QString& eye,
                                                               const QString& patient_name,
                                                               SimpleTopographyImporter::Why* why)
{
    return simple_importer().import_topography(file_path, eye, patient_name, why);
}

}  // namespace simple_topography_importer
