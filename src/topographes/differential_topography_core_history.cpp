// The differential history in topographies.db, the operations a main window
// gains for it, the topographer registry, the import dialog holder and the
// console self-test.

#include "topographes/differential_topography_core.h"

#include "utils/database.h"
#include "utils/progress_lines.h"
#include "utils/sqlite_db.h"

#include <QDir>
#include <cmath>
#include <iostream>

namespace differential_topography_core {

namespace {

using progress_lines::say;

// Each save runs this before its insert, so the first save on a fresh database makes the table and
// later runs change nothing. An existing table is left as it is, so a column added here does not
// reach databases that already have one. SQLite fills created_at itself, in UTC and to the second,
// which is why the insert does not name it.
const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS differential_topographies ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "patient_name TEXT NOT NULL, "
    "eye TEXT NOT NULL, "
    "differential_data TEXT NOT NULL, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "baseline_date TEXT, "
    "followup_date TEXT, "
    "statistics TEXT)";

// An empty path selects the default topographies database. Save and load both go through here, so
// the same argument leads both to the same file.
QString history_db(const QString& db_path)
{
    return db_path.isEmpty() ? database::TOPOGRAPHIES_DB_PATH() : db_path;
}

// Tolerant read: a non-object, a missing key or a value that is not a string gives a null QString
// instead of an exception. The contains test must come before map[key], because indexing a const
// object with an absent key is undefined.
QString text_member(const Json& map, const char* key)
{
    if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return QString();
    return QString::fromStdString(map[key].get<std::string>());
}

QString compact(const Json& value) { return QString::fromStdString(json_file::dump(value, -1, false)); }

}  // namespace

// ---- history table

void save_differential_data(const Json& differential_data, const QString& patient_name, const QString& eye,
                            const QString& db_path)
{
    // Failures end here as a console line and nothing is returned, so a history row that cannot be
    // written does not stop record_analysis from going on to the report.
    try {
        sqlite_db::Connection db = database::connect_plain(history_db(db_path));
        db.exec(QString::fromLatin1(kCreateTable));
        // An analysis without metadata or statistics is still saved: an empty object takes their
        // place and the two date columns receive null strings.
        const Json meta = differential_data.is_object() && differential_data.contains("metadata")
                              ? differential_data["metadata"]
                              : Json::object();
        const Json stats = differential_data.is_object() && differential_data.contains("statistics")
                               ? differential_data["statistics"]
                               : Json::object();
        // The values are bound to the placeholders, so an apostrophe in a name needs no escaping.
        // Nothing makes a row unique: saving the same analysis twice adds two rows.
        db.run(QStringLiteral("INSERT INTO differential_topographies "
                              "(patient_name, eye, differential_data, baseline_date, followup_date, statistics) "
                              "VALUES (?, ?, ?, ?, ?, ?)"),
               {patient_name, eye, compact(differential_data), text_member(meta, "baseline_date"),
                text_member(meta, "followup_date"), compact(stats)});
        db.close();
        say(QStringLiteral("✅ Données différentielles sauvegardées pour ") + patient_name + " (" + eye + ")");
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur sauvegarde base de données : ") + QString::fromUtf8(e.what()));
    }
}

// Returns the newest entry first. An empty vector means either that no row matches or that the
// loading failed; only the console line tells the two apart. Name and eye must equal the stored
// text.
std::vector<Json> load_differential_history(const QString& patient_name, const QString& eye, const QString& db_path)
{
    std::vector<Json> entries;
    try {
        sqlite_db::OpenOptions options;
        options.create = false;  // loading never makes the file
        sqlite_db::Connection db(history_db(db_path), options);
        // id breaks ties within one second of created_at: the later save first
        const auto rows = db.query(QStringLiteral("SELECT id, differential_data, baseline_date, followup_date, "
                                                  "created_at, statistics FROM differential_topographies "
                                                  "WHERE patient_name = ? AND eye = ? "
                                                  "ORDER BY created_at DESC, id DESC"),
                                   {patient_name, eye});
        for (const sqlite_db::Row& row : rows) {
            Json entry = Json::object();
            entry["id"] = row.value(0).toLongLong();
            // With exceptions turned off, bad text gives a discarded value. A throwing parse would
            // jump to the catch below and lose the entries already read.
            const Json data = Json::parse(row.value(1).toString().toStdString(), nullptr, false);
            if (data.is_discarded()) {
                // one damaged row must not hide the others
                say(QStringLiteral("⚠️ Entrée différentielle %1 illisible, ignorée").arg(row.value(0).toLongLong()));
                continue;
            }
            entry["differential_data"] = data;
            entry["baseline_date"] = row.value(2).toString().toStdString();
            entry["followup_date"] = row.value(3).toString().toStdString();
            entry["created_at"] = row.value(4).toString().toStdString();
            const QString stats_text = row.value(5).toString();
            // Statistics are secondary: empty or unreadable text becomes an empty object and the
            // entry is kept, whereas unreadable differential_data drops the whole row.
            Json stats = stats_text.isEmpty() ? Json::object()
                                              : Json::parse(stats_text.toStdString(), nullptr, false);
            entry["statistics"] = stats.is_discarded() ? Json::object() : stats;
            entries.push_back(std::move(entry));
        }
        db.close();
        // The name is appended after arg() has run, so a "%1" inside a name is not taken for a
        // placeholder.
        say(QStringLiteral("✅ Historique chargé : %1 entrées pour ").arg(entries.size()) + patient_name + " (" + eye +
            ")");
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur chargement historique : ") + QString::fromUtf8(e.what()));
        // Entries read before the error are dropped too, so a caller does not take a partial
        // history for a full one.
        return {};
    }
    return entries;
}

// ---- registry

void TopographExtensionManager::register_topograph(const QString& name, const Json& config)
{
    // Only the presence of the keys is checked, not the type of their values. All checks come
    // before the list is touched, so a refused configuration leaves the registry unchanged.
    for (const char* key : {"module", "pivot_function", "extensions"})
        if (!config.is_object() || !config.contains(key))
            throw DifferentialError(QStringLiteral("Configuration incomplète pour ") + name +
                                    QStringLiteral(". Clés requises: ['module', 'pivot_function', 'extensions']"));
    for (auto& entry : topographs_)
        if (entry.first == name) {
            // Replaced in place, so the entry keeps its position: registering A, B, then A again
            // still lists A, B, with the new configuration for A.
            entry.second = config;
            say(QStringLiteral("✅ Topographe ") + name + QStringLiteral(" enregistré"));
            return;
        }
    topographs_.emplace_back(name, config);
    say(QStringLiteral("✅ Topographe ") + name + QStringLiteral(" enregistré"));
}

// Names come out in the order of their first registration.
QStringList TopographExtensionManager::get_supported_topographs() const
{
    QStringList names;
    for (const auto& entry : topographs_) names << entry.first;
    return names;
}

// The configuration is returned as a copy, so editing it does not change the registry. An unknown
// name gives nullopt.
std::optional<Json> TopographExtensionManager::get_config(const QString& name) const
{
    for (const auto& entry : topographs_)
        if (entry.first == name) return entry.second;
    return std::nullopt;
}

// ---- dialog holder

DifferentialTopographyDialog::DifferentialTopographyDialog(QWidget* parent)
    : parent_(parent), manager_(std::make_unique<TopographyDifferentialManagerCorrected>())
{
}

DifferentialTopographyDialog::~DifferentialTopographyDialog() = default;

// ---- self-test

namespace {

// Builds a rotationally symmetric surface of 50 x 36 = 1800 points, in which curvature and
// elevation depend on the radius alone, so the expected differences can be worked out by hand.
Json synthetic_pivot(double c0, double slope, double elevation_slope, const char* exam_date)
{
    Json points = Json::array();
    constexpr int kRadii = 50, kAngles = 36;
    constexpr double kPi = 3.14159265358979323846;
    for (int i = 0; i < kRadii; ++i) {
        // Dividing by the count minus one puts the last ring exactly at 4.0 (4.0 * 49 / 49). At i
        // = 0 all 36 points fall on the origin.
        const double r = 4.0 * i / (kRadii - 1);
        for (int j = 0; j < kAngles; ++j) {
            // The last angle is a full turn, so j = 35 repeats the direction of j = 0 and closes
            // the ring.
            const double t = 2 * kPi * j / (kAngles - 1);
            Json p = Json::object();
            p["x"] = r * std::cos(t);
            p["y"] = r * std::sin(t);
            p["radius"] = r;
            p["theta"] = t;
            p["curvature"] = c0 + slope * r;
            p["elevation"] = elevation_slope * r;
            points.push_back(std::move(p));
        }
    }
    Json pivot = Json::object();
    pivot["points"] = std::move(points);
    pivot["metadata"] = {{"patient", {{"name", "Test_Patient"}}}, {"eye", "OD"}, {"exam_date", exam_date}};
    return pivot;
}

}  // namespace

// Returns 1 when the manager or the calculation throws. Figures and report have their own try
// blocks, so their failure is printed and the result is still 0. Relative paths follow the working
// directory.
int main_example()
{
    say(QStringLiteral("🧪 Test du module de topographie différentielle"));
    try {
        say(QStringLiteral("1. Création du gestionnaire (data/test_differential)"));
        // Construction is itself the step tested: it makes the folder and its three subfolders and
        // throws if one cannot be made.
        TopographyDifferentialManagerCorrected manager(QStringLiteral("data/test_differential"));

        say(QStringLiteral("2. Création des pivots synthétiques"));
        const Json baseline = synthetic_pivot(43.0, 0.1, 0.01, "2024-01-01");
        // Against the baseline, curvature changes by 42.8 - 43.0 = -0.2 at the centre and by 43.28
        // - 43.4 = -0.12 at radius 4, so a point-by-point mean lies between these two.
        const Json followup = synthetic_pivot(42.8, 0.12, 0.012, "2024-02-01");

        say(QStringLiteral("3. Calcul différentiel"));
        const Json differential = DifferentialCalculator().calculate_differential(baseline, followup);
        const Json& stats = differential["statistics"];
        // value() falls back to its default, so a missing mean prints as 0.000 rather than
        // throwing.
        say(QStringLiteral("   Changement moyen de courbure : %1 D")
                .arg(stats.value("curvature_change_mean", 0.0), 0, 'f', 3));
        say(QStringLiteral("   Points analysés : %1").arg(stats.value("total_points", 0)));

        say(QStringLiteral("4. Génération des visualisations (temp_images)"));
        try {
            // An empty factory means that none was registered; the run reports it and goes on.
            if (const VisualizerFactory factory = visualizer_factory()) {
                std::unique_ptr<DifferentialVisualizer> visualizer = factory(QStringLiteral("temp_images"));
                const Json images = visualizer->generate_differential_visualization(
                    baseline, followup, differential, QStringLiteral("Test_Patient"), QStringLiteral("OD"),
                    QStringLiteral("test_20241201"));
                // get<std::string>() would throw on another type;
                // generate_differential_visualization stores only strings, one per figure.
                for (auto it = images.begin(); it != images.end(); ++it)
                    say(QStringLiteral("   %1 : %2").arg(QString::fromStdString(it.key()),
                                                         QString::fromStdString(it.value().get<std::string>())));
            } else {
                say(QStringLiteral("   ⚠️ Figures non disponibles"));
            }
        } catch (const std::exception& e) {
            say(QStringLiteral("❌ Erreur visualisation : ") + QString::fromUtf8(e.what()));
        }

        say(QStringLiteral("5. Génération du rapport (temp_report_test.txt)"));
        try {
            if (const ReportGenerator report = report_generator()) {
                const QString path = report(differential, baseline, followup, QStringLiteral("temp_report_test.txt"));
                say(QStringLiteral("   Rapport : ") + path);
            } else {
                say(QStringLiteral("   ⚠️ Rapport non disponible"));
            }
        } catch (const std::exception& e) {
            say(QStringLiteral("❌ Erreur rapport : ") + QString::fromUtf8(e.what()));
        }
        say(QStringLiteral("✅ Test terminé"));
        return 0;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur test : ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

}  // namespace differential_topography_core
