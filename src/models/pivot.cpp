/*
 * Collects the points of a corneal topography, checks each against the header's grid type, and
 * exports them as JSON. Points arrive as raw JSON values, are validated and normalised by the add
 * methods, and are held in order until to_json writes them out with the header. export_pivot first
 * writes a raw file, then derives the final file from it by cleaning or by plain copy, and last
 * checks the final file against a schema. Bad points and file failures throw, while a schema
 * mismatch is only logged.
 */
#include "models/pivot.h"

#include "data_cleaning_module/nettoyageDonnees.h"
#include "data_cleaning_module/parametres.h"
#include "data_cleaning_module/schemaJson.h"
#include "topographes/standard_pivot.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <stdexcept>

namespace models {

namespace {

using Json = json_file::Json;

const logger_config::ModuleLogger pivot_log("extract.pivot");
// Lines that go to the bare root logger: its warnings reach standard error,
// the rest is dropped.
const logger_config::ModuleLogger root_log("root", logger_config::ModuleLogger::Plain);

// Gives the Python name of a JSON value's type for error messages. Objects are what remains after
// the other tests, hence the final "dict".
std::string type_name(const Json& v)
{
    if (v.is_number_integer()) return "int";
    if (v.is_number_float()) return "float";
    if (v.is_string()) return "str";
    if (v.is_boolean()) return "bool";
    if (v.is_null()) return "None";
    if (v.is_array()) return "list";
    return "dict";
}

// Strings are returned without JSON quotes so that they read naturally inside a message.
std::string shown(const Json& v)
{
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    return json_file::dump(v, -1);
}

// A value of 3.5 reads "3.5 (float)" and a null reads "None (None)".
std::string described(const Json& v) { return shown(v) + " (" + type_name(v) + ")"; }

// A missing or zero elevation/curvature is stored as -1.
double measured(const Json& v)
{
    // Null and zero share the marker -1.0, so they cannot be told apart afterwards. Integers are
    // accepted here, and a 5 becomes 5.0; other negative values pass unchanged.
    if (v.is_null()) return -1.0;
    if (!v.is_number() || v.is_boolean()) throw std::invalid_argument(described(v) + " n'est pas un float");
    const double d = v.get<double>();
    return d == 0.0 ? -1.0 : d;
}

Json optional_number(const std::optional<double>& v)
{
    // JSON has no notation for NaN or infinity, so both are written as null.
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}
Json optional_int(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_text(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }

std::string count_text(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("None"); }

}  // namespace

QString to_string(TypeTopographe type)
{
    return type == TypeTopographe::POLAIRE ? QStringLiteral("polar") : QStringLiteral("cartesian");
}

// A missing value is written as null and its key is kept, so readers find the same set of keys
// whatever the header holds.
Json Header::to_json() const
{
    Json patient = Json::object();
    patient["name"] = optional_text(patient_name);
    // A date that is set but invalid counts as missing.
    patient["capture_date"] =
        capture_date && capture_date->isValid() ? Json(capture_date->toString(Qt::ISODate).toStdString()) : Json(nullptr);
    patient["eye"] = optional_text(eye);

    Json kerato = Json::object();
    kerato["k_flat"] = optional_number(k_flat);
    kerato["k_steep"] = optional_number(k_steep);
    kerato["axe_flat"] = optional_number(axe_flat);
    kerato["axe_steep"] = optional_number(axe_steep);
    kerato["exc_f"] = optional_number(exc_f);
    kerato["exc_s"] = optional_number(exc_s);

    const Json units = standard_pivot::units_json();

    Json topo = Json::object();
    topo["ring_number"] = optional_int(ring_number);
    topo["meridian_number"] = optional_int(meridian_number);
    topo["type"] = topograph_type ? Json(to_string(*topograph_type).toStdString()) : Json(nullptr);
    topo["name"] = optional_text(topographe_name);
    topo["row_number"] = optional_int(row_number);
    topo["col_number"] = optional_int(col_number);

    Json j = Json::object();
    j["version"] = "1";
    j["patient"] = patient;
    j["keratometry"] = kerato;
    j["units"] = units;
    j["topograph"] = topo;
    return j;
}

Pivot::Pivot() : Pivot(Header()) {}

// type is read from the header member, not from the header_ parameter that has been moved from, so
// header must be initialised first. Members are initialised in their declaration order in the
// class. type is a copy: changing header.topograph_type later does not change which points are
// accepted.
Pivot::Pivot(Header header_) : header(std::move(header_)), type(header.topograph_type) {}

// Depends on the working directory at the time of the call, so two calls can give different paths.
QString Pivot::default_path() { return QDir::current().absoluteFilePath(QStringLiteral("pivot.json")); }

// Every check comes before the first push_back, so a point rejected by one of them leaves the
// lists as they were. The caller gets an invalid_argument that quotes the offending values.
void Pivot::_add_polar_point(const Json& ring, const Json& meridian, const Json& radius, const Json& elevation,
                             const Json& curvature)
{
    if (!ring.is_number_integer() || !meridian.is_number_integer())
        throw std::invalid_argument(described(ring) + " ou " + described(meridian) + " n'est pas un integer");
    // Only a JSON real passes: 3.0 is accepted and the integer 3 is refused.
    if (!radius.is_number_float()) throw std::invalid_argument(described(radius) + " n'est pas un float");
    // A pivot whose type is unset differs from both grid types, so it refuses polar and cartesian
    // points alike.
    if (type != TypeTopographe::POLAIRE)
        throw std::invalid_argument("Le format du point et du pivot ne correspondent pas");
    if (!header.meridian_number || !header.ring_number)
        throw std::invalid_argument("Le nombre de méridien (" + count_text(header.meridian_number) +
                                    ") ou le nombre d'anneaux (" + count_text(header.ring_number) + ") est null");
    const double elev = measured(elevation);
    const double curv = measured(curvature);
    const long long m = meridian.get<long long>();
    const long long r = ring.get<long long>();
    const int meridians = *header.meridian_number;
    const int rings = *header.ring_number;
    // Valid numbers run from 0 to one below the count. The test is made on the wide integer, so
    // the later casts to int cannot overflow, and a count of 0 rejects any meridian before the
    // division that gives theta.
    if (m < 0 || m >= meridians)
        throw std::invalid_argument("Le numéro de méridien " + std::to_string(m) +
                                    " n'est pas compris dans les bornes (0-" + std::to_string(meridians) + ")");
    if (r < 0 || r >= rings)
        throw std::invalid_argument("Le numéro d'anneaux " + std::to_string(r) +
                                    " n'est pas compris dans les bornes (0-" + std::to_string(rings) + ")");
    // Meridians are spread evenly over a full turn, in radians: number 64 of 256 gives 2π · 64 /
    // 256 = π/2.
    const double theta = 2.0 * M_PI * static_cast<double>(m) / meridians;
    const double rad = radius.get<double>();
    // A radius of exactly -1.0 gets a debug line and is not counted as negative. Other negative
    // radii are remembered for log_warnings, and the point is stored in either case.
    if (rad == -1.0)
        root_log()->debug("Point avec un radius de -1.0 : anneaux = " + std::to_string(r) +
                          " / meridiens = " + std::to_string(m));
    else if (rad < 0)
        negative_radius.push_back({rad, elev, curv});
    // Since measured turns missing and zero elevations into -1.0, that value is left out here;
    // otherwise each gap in the map would count as a negative elevation.
    if (elev < 0 && elev != -1.0) negative_elevation.push_back({rad, elev, curv});
    points.push_back(std::make_shared<PolarPoint>(elev, curv, static_cast<int>(m), static_cast<int>(r), rad, theta));
}

// Same order as for polar points: types, then grid type, then measurements, and the point is
// appended last. x and y must be JSON reals, and row and column must be integers.
void Pivot::_add_cartesian_point(const Json& row, const Json& col, const Json& x, const Json& y, const Json& elevation,
                                 const Json& curvature)
{
    if (!row.is_number_integer() || !col.is_number_integer())
        throw std::invalid_argument(described(row) + " ou " + described(col) + " n'est pas un integer");
    if (!x.is_number_float() || !y.is_number_float())
        throw std::invalid_argument(described(x) + " ou " + described(y) + " n'est pas un float");
    if (type != TypeTopographe::CARTESIEN)
        throw std::invalid_argument("Le format du point et du pivot ne correspondent pas");
    const double elev = measured(elevation);
    const double curv = measured(curvature);
    points.push_back(std::make_shared<CartesianPoint>(elev, curv, x.get<double>(), y.get<double>(),
                                                      static_cast<int>(row.get<long long>()),
                                                      static_cast<int>(col.get<long long>())));
}

void Pivot::log_warnings() const
{
    // The total is the nominal grid size, not the number of points held: 24 rings by 256 meridians
    // give 6144. A missing count makes it 0. The cast widens the product before it is formed.
    const long long total = static_cast<long long>(header.ring_number.value_or(0)) * header.meridian_number.value_or(0);
    if (!negative_radius.empty())
        pivot_log()->warn("Points avec un radius négatif dans l'export : " + std::to_string(negative_radius.size()) +
                    " trouvés sur " + std::to_string(total) + " points");
    if (!negative_elevation.empty())
        pivot_log()->warn("Points avec un élévation négative dans l'export : " + std::to_string(negative_elevation.size()) +
                    " trouvés sur " + std::to_string(total) + " points");
}

Json Pivot::to_json() const
{
    Json j = Json::object();
    j["header"] = header.to_json();
    Json list = Json::array();
    for (const auto& p : points) list.push_back(p->to_json());
    j["points"] = std::move(list);
    return j;
}

// Warnings are logged before writing, so they appear even when the write fails and throws.
void Pivot::dump_to_pivot(const QString& path) const
{
    log_warnings();
    QString error;
    if (!json_file::write_json(path, to_json(), {4, true}, &error))
        throw std::runtime_error("Écriture impossible de " + path.toStdString() + " : " + error.toStdString());
}

QString raw_path_for(const QString& output_path)
{
    const QFileInfo info(output_path);
    QString name = info.fileName();
    // Cuts five characters, the length of ".json", without looking at them, so the name should end
    // that way: "out/pivot.json" becomes "out/pivot_raw.json". A shorter name is kept whole, as in
    // "abc_raw.json".
    name = (name.size() >= 5 ? name.left(name.size() - 5) : name) + QStringLiteral("_raw.json");
    return QDir(info.path()).filePath(name);
}

namespace {

Json read_or_throw(const QString& path)
{
    QString error;
    auto j = json_file::read_json(path, &error);
    if (!j) throw std::runtime_error("Lecture impossible de " + path.toStdString() + " : " + error.toStdString());
    return *j;
}

void write_or_throw(const QString& path, const Json& j)
{
    QString error;
    if (!json_file::write_json(path, j, {4, true}, &error))
        throw std::runtime_error("Écriture impossible de " + path.toStdString() + " : " + error.toStdString());
}

}  // namespace

void BaseImport::export_pivot(std::optional<int> level, const QString& output_path) const
{
    const QString raw = raw_path_for(output_path);
    // The raw file must exist before either branch below, as both read it from disk. It is left in
    // place afterwards.
    pivot.dump_to_pivot(raw);

    const QString device = pivot.header.topographe_name.value_or(QString());
    // level is tested for presence, not for its value, so a level of 0 still runs the cleaning. An
    // unknown device or an absent level leads to the plain copy.
    if (parametres::find(device) && level) {
        nettoyageDonnees::nettoyage(raw, output_path, *level);
        if (*level >= 100) {
            // The header keeps the recomputed keratometry and indicators;
            // the points stay as measured.
            Json cleaned = read_or_throw(output_path);
            // From level 100 up, the cleaned points are replaced by those of the raw file; at 99
            // the cleaned ones stay.
            cleaned["points"] = read_or_throw(raw)["points"];
            write_or_throw(output_path, cleaned);
        }
    } else {
        pivot_log()->warn("Topograph is not supported by clenaup module");
        QFile in(raw);
        if (!in.open(QIODevice::ReadOnly))
            throw std::runtime_error("Lecture impossible de " + raw.toStdString() + " : " + in.errorString().toStdString());
        QString error;
        // The bytes are copied without parsing, so the output is identical to the raw file.
        if (!json_file::write_file_atomic(output_path, in.readAll(), 0644, &error))
            throw std::runtime_error("Écriture impossible de " + output_path.toStdString() + " : " + error.toStdString());
    }

    const auto text_or_none = [](const std::optional<QString>& v) { return v ? v->toStdString() : std::string("None"); };
    root_log()->info("Extracting data for " + text_or_none(pivot.header.patient_name) + " - " +
                     text_or_none(pivot.header.eye) + " dated " +
                     (pivot.header.capture_date ? pivot.header.capture_date->toString(Qt::ISODate).toStdString()
                                                : std::string("None")));

    // Any type other than polar, an unset one included, is checked against the cartesian schema.
    const QString schema_file = pivot.type == TypeTopographe::POLAIRE ? QStringLiteral("schema_polaire.json")
                                                                      : QStringLiteral("schema_cartesien.json");
    const Json schema = read_or_throw(schemaJson::schema_path(schema_file));
    // Read back from disk, so the check covers what was really written, whichever branch produced
    // it.
    const Json document = read_or_throw(output_path);
    QString details;
    // A violation is logged and the export still returns normally with its file in place. An
    // unreadable schema or output throws instead, after the output has been written.
    if (const auto violation = schemaJson::validate(document, schema, &details)) {
        pivot_log()->error("Le fichier ne correspond pas au schéma attendu : " + violation->toStdString());
        pivot_log()->debug(details.toStdString());
    } else {
        pivot_log()->info("Fichier validé avec le format '" + schema_file.toStdString() + "'");
    }
}

}  // namespace models
