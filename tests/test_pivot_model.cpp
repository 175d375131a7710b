/*
 * These tests drive a pivot through its whole life: points go in one by one, are refused or
 * normalised, then come out as JSON that is compared with exact text, checked against the schemas
 * or exported through an importer. Most cases build a header, derive a Pivot from it and look at
 * the public state left behind. The export cases go through FixtureImport, whose static pivot has
 * to be filled before the importer is created. Files are written under the shared test work
 * directory, so each test uses its own file names.
 */
#include "data_cleaning_module/schemaJson.h"
#include "models/pivot.h"
#include "pivot_model_fixtures.h"
#include "test_support.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using models::Header;
using models::Pivot;
using models::TypeTopographe;
using Json = json_file::Json;

namespace {

// The defaults give 34 × 256 = 8704 grid positions, the total that the warning test expects.
Header polar_header(int rings = 34, int meridians = 256)
{
    Header h;
    h.ring_number = rings;
    h.meridian_number = meridians;
    h.topograph_type = TypeTopographe::POLAIRE;
    return h;
}

// Turns a refusal into its message so that it can be compared as text. An accepted call yields
// "(accepted)", which matches no expected message, and any other exception type escapes and fails
// the test.
std::string refusal(const std::function<void()>& add)
{
    try {
        add();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(accepted)";
}

// A file that can't be opened reads as empty, so a caller comparing two files must first make sure
// that one of them exists.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses EXPECT because the fatal ASSERT macros only work in functions returning void. After a
// failed read the test goes on with a default Json.
Json read(const QString& path)
{
    auto j = json_file::read_json(path);
    EXPECT_TRUE(j) << path.toStdString();
    return j ? *j : Json();
}

// Importer of a ready-made pivot, as a device importer would build it.
class FixtureImport : public models::BaseImport {
public:
    FixtureImport(const QString& folder, const std::optional<QString>& wanted_eye) : BaseImport(folder, wanted_eye) {}
    // The folder is ignored, which is why the tests can pass a path such as /nowhere.
    models::Pivot load_folder(const QString&) override { return next_pivot; }
    // Static because the tests reach the importer only through create, which takes a folder and an
    // eye and leaves no place for a pivot. The value stays set until another test replaces it.
    static inline models::Pivot next_pivot;
};

}  // namespace

TEST(PivotModel, PolarPointRefusals)
{
    Pivot pv(polar_header());
    Pivot no_counts(Header{});
    // Setting the type by hand gets this pivot past the format check, so that the refusal comes
    // from the unset counts.
    no_counts.type = TypeTopographe::POLAIRE;
    Header cart_header;
    cart_header.topograph_type = TypeTopographe::CARTESIEN;
    Pivot cartesian(cart_header);

    // Each call is wrapped in a function so that it runs inside refusal, where its exception is
    // caught. The literal types matter: 3.0 in place of 3, or 1 in place of 1.0, is the very thing
    // being refused. The upper bound is exclusive, so meridian 256 of 256 is refused even though
    // the message prints (0-256).
    struct Case {
        const char* what;
        std::function<void()> add;
        std::string message;
    } cases[] = {
        {"meridian past the end", [&] { pv._add_polar_point(3, 256, 1.0, 0.1, 43.0); },
         "Le numéro de méridien 256 n'est pas compris dans les bornes (0-256)"},
        {"negative meridian", [&] { pv._add_polar_point(3, -1, 1.0, 0.1, 43.0); },
         "Le numéro de méridien -1 n'est pas compris dans les bornes (0-256)"},
        {"ring past the end", [&] { pv._add_polar_point(34, 0, 1.0, 0.1, 43.0); },
         "Le numéro d'anneaux 34 n'est pas compris dans les bornes (0-34)"},
        {"ring as a real", [&] { pv._add_polar_point(3.0, 5, 1.0, 0.1, 43.0); },
         "3.0 (float) ou 5 (int) n'est pas un integer"},
        {"radius as an integer", [&] { pv._add_polar_point(3, 5, 1, 0.1, 43.0); }, "1 (int) n'est pas un float"},
        {"cartesian pivot", [&] { cartesian._add_polar_point(3, 5, 1.0, 0.1, 43.0); },
         "Le format du point et du pivot ne correspondent pas"},
        {"grid counts unset", [&] { no_counts._add_polar_point(3, 5, 1.0, 0.1, 43.0); },
         "Le nombre de méridien (None) ou le nombre d'anneaux (None) est null"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.add), c.message) << c.what;
    // A refused point must leave nothing behind in the pivot.
    EXPECT_TRUE(pv.points.empty());
}

TEST(PivotModel, CartesianPointRefusals)
{
    Header h;
    h.topograph_type = TypeTopographe::CARTESIEN;
    Pivot pv(h);
    EXPECT_EQ(refusal([&] { pv._add_cartesian_point(1.5, 2, 0.1, 0.2, 0.3, 43.0); }),
              "1.5 (float) ou 2 (int) n'est pas un integer");
    // The message quotes both coordinates of the pair, even though only the second has the wrong
    // type.
    EXPECT_EQ(refusal([&] { pv._add_cartesian_point(1, 2, 0.1, "a", 0.3, 43.0); }),
              "0.1 (float) ou a (str) n'est pas un float");
    Pivot polar(polar_header());
    EXPECT_EQ(refusal([&] { polar._add_cartesian_point(1, 2, 0.1, 0.2, 0.3, 43.0); }),
              "Le format du point et du pivot ne correspondent pas");
    // No range check on a cartesian grid.
    pv._add_cartesian_point(500, -3, 0.1, 0.2, 0.0, nullptr);
    ASSERT_EQ(pv.points.size(), 1u);
    // The first argument is the row and the second the column, while the written form puts col
    // first. The elevation of 0.0 and the null curvature both come out as -1.0, the mark for a
    // missing value.
    EXPECT_EQ(pv.points[0]->to_json().dump(), R"({"col":-3,"row":500,"x":0.1,"y":0.2,"elevation":-1.0,"curvature":-1.0})");
}

TEST(PivotModel, ThetaMissingValuesAndWarnings)
{
    Pivot pv(polar_header());
    // Zero elevation and zero curvature count as missing and are stored as -1.0. Theta is the
    // meridian's share of a full turn: 64 / 256 × 2π = π/2, and meridian 128 gives π.
    pv._add_polar_point(1, 64, 0.5, 0.0, 0.0);
    pv._add_polar_point(2, 0, 1.0, -0.02, 43.0);
    pv._add_polar_point(3, 128, -1.0, 0.1, 43.0);
    pv._add_polar_point(4, 192, -0.5, nullptr, 43.0);
    ASSERT_EQ(pv.points.size(), 4u);
    // The pivot holds its points through a base type, so theta is reachable only after a cast to
    // PolarPoint.
    const auto* p0 = dynamic_cast<const models::PolarPoint*>(pv.points[0].get());
    ASSERT_TRUE(p0);
    EXPECT_DOUBLE_EQ(p0->theta, M_PI / 2);
    EXPECT_EQ(p0->elevation, -1.0);
    EXPECT_EQ(p0->curvature, -1.0);
    EXPECT_DOUBLE_EQ(dynamic_cast<const models::PolarPoint*>(pv.points[2].get())->theta, M_PI);
    // -1.0 marks a missing radius and is not counted; -0.5 is.
    ASSERT_EQ(pv.negative_radius.size(), 1u);
    // The triple holds radius, elevation and curvature. The null elevation has already become -1.0
    // here, and it doesn't appear among the negative elevations below.
    EXPECT_EQ(pv.negative_radius[0], (models::PointTriple{-0.5, -1.0, 43.0}));
    ASSERT_EQ(pv.negative_elevation.size(), 1u);
    EXPECT_EQ(pv.negative_elevation[0], (models::PointTriple{1.0, -0.02, 43.0}));
    // A negative elevation is reported but kept as measured.
    EXPECT_EQ(pv.points[1]->elevation, -0.02);
}

TEST(PivotModel, WarningsCountAgainstTheWholeGrid)
{
    // Only three points are added, yet the warnings must quote 34 × 256 = 8704, so the total comes
    // from the header's counts and not from the stored points.
    Pivot pv(polar_header());
    pv._add_polar_point(1, 0, -0.5, 0.1, 43.0);
    pv._add_polar_point(1, 1, -0.25, 0.1, 43.0);
    pv._add_polar_point(2, 0, 1.0, -0.02, 43.0);
    pv.log_warnings();
    const auto log = logger_config::get_logger(QStringLiteral("extract.pivot"));
    // Buffered records have to reach the file before it is read back.
    log->flush();
    QFile file(logger_config::current_log_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(
        "extract.pivot - WARNING - Points avec un radius négatif dans l'export : 2 trouvés sur 8704 points")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "extract.pivot - WARNING - Points avec un élévation négative dans l'export : 1 trouvés sur 8704 points")));
}

TEST(PivotModel, WrittenFormIndentedAndEscaped)
{
    pivot_fixtures::PolarCornea cornea;
    cornea.rings = 2;
    cornea.meridians = 4;
    const Pivot pv = cornea.pivot();
    const QString path = QDir(test_support::test_workdir()).filePath("written.json");
    pv.dump_to_pivot(path);
    const QByteArray bytes = file_bytes(path);
    EXPECT_TRUE(bytes.startsWith("{\n    \"header\": {\n        \"version\": \"1\",\n        \"patient\": {\n"));
    EXPECT_TRUE(bytes.contains("\"name\": \"Zo\\u00e9 Test\""));
    EXPECT_TRUE(bytes.contains("\"capture_date\": \"2024-03-14\""));
    const Json j = read(path);
    std::vector<std::string> keys;
    for (const auto& item : j["header"].items()) keys.push_back(item.key());
    // This order isn't alphabetical, so the JSON type must keep keys in insertion order through
    // both writing and reading.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "patient", "keratometry", "units", "topograph"}));
    keys.clear();
    for (const auto& item : j["points"][0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"meridian", "ring", "radius", "theta", "elevation", "curvature"}));
    // 2 rings × 4 meridians = 8 points.
    EXPECT_EQ(j["points"].size(), 8u);
    EXPECT_EQ(j["header"]["topograph"]["type"], "polar");
    EXPECT_EQ(j["header"]["keratometry"]["exc_f"], nullptr);
    // The key is absent from a raw pivot; the export at level 100 below is where it shows up.
    EXPECT_FALSE(j["header"].contains("quality_indicators"));
    EXPECT_EQ(j["header"]["units"].dump(),
              R"({"k_unit":"mm","axe_unit":"deg","radius_unit":"mm","angle_unit":"rad","y_unit":"mm","x_unit":"mm","elev_unit":"mm","cur_unit":"D"})");
}

TEST(PivotModel, BothSchemasAcceptTheRawPivot)
{
    pivot_fixtures::PolarCornea cornea;
    cornea.rings = 3;
    cornea.meridians = 8;
    Json polar = cornea.pivot().to_json();
    Header h;
    h.topograph_type = TypeTopographe::CARTESIEN;
    h.row_number = 1;
    h.col_number = 2;
    Pivot cart(h);
    cart._add_cartesian_point(0, 0, -0.1, 0.0, 0.01, 43.0);
    cart._add_cartesian_point(0, 1, 0.1, 0.0, 0.01, 43.0);
    Json cartesian = cart.to_json();
    Header untyped;
    Json no_kind = Pivot(untyped).to_json();
    EXPECT_EQ(no_kind["header"]["topograph"]["type"], nullptr);

    const auto& schemas = schemaJson::schemas();
    // validate gives a value that tests true when the document breaks the schema, so EXPECT_FALSE
    // means accepted. The address of the document picks the schema to use.
    for (Json* doc : {&polar, &cartesian}) {
        const auto& schema = schemas.at(&*doc == &polar ? "polar" : "cartesian");
        EXPECT_FALSE(schemaJson::validate(*doc, schema)) << "as written";
        (*doc)["header"]["quality_indicators"] = Json::object();
        EXPECT_FALSE(schemaJson::validate(*doc, schema)) << "with empty indicators";
    }
    // A pivot with no type and no points still passes as cartesian, with its type written as null.
    EXPECT_FALSE(schemaJson::validate(no_kind, schemas.at("cartesian")));
    EXPECT_TRUE(schemaJson::validate(cartesian, schemas.at("polar"))) << "a cartesian pivot is no polar one";
    // Works on a copy, so that the missing ring is the only difference from a document that has
    // just been accepted.
    Json broken = polar;
    broken["points"][0].erase("ring");
    EXPECT_TRUE(schemaJson::validate(broken, schemas.at("polar")));
}

TEST(PivotModel, ExportWithoutCleaningCopiesTheRawFile)
{
    pivot_fixtures::PolarCornea cornea;
    cornea.rings = 4;
    cornea.meridians = 8;
    struct Case {
        const char* device;
        std::optional<int> level;
    } cases[] = {{"MYAH", 10}, {"TMS4", std::nullopt}};
    // Level 10 for one device and no level for the other must both give an output identical to the
    // raw file.
    for (const auto& c : cases) {
        cornea.device = QString::fromLatin1(c.device);
        FixtureImport::next_pivot = cornea.pivot();
        const auto importer = models::BaseImport::create<FixtureImport>(QStringLiteral("/nowhere"), QStringLiteral("OD"));
        const QString out = QDir(test_support::test_workdir()).filePath(QStringLiteral("out/p.json"));
        // Removes the previous round's output, so that the comparison can't pass on a leftover
        // file.
        QFile::remove(out);
        importer->export_pivot(c.level, out);
        const QString raw = QDir(test_support::test_workdir()).filePath(QStringLiteral("out/p_raw.json"));
        EXPECT_EQ(models::raw_path_for(out), raw);
        ASSERT_TRUE(QFile::exists(raw)) << c.device;
        // Since the raw file is known to exist, a missing output would read as empty and fail
        // here.
        EXPECT_EQ(file_bytes(out), file_bytes(raw)) << c.device;
        EXPECT_EQ(read(out)["header"]["topograph"]["name"], c.device);
    }
}

TEST(PivotModel, ExportAtLevel100KeepsTheMeasuredPoints)
{
    pivot_fixtures::PolarCornea cornea;
    // One bumped position, ring 1 and meridian 3, gives the quality check something to reject,
    // which brings validPercent below 100.
    cornea.bump = [](int r, int m) { return r == 1 && m == 3 ? 0.05 : 0.0; };
    FixtureImport::next_pivot = cornea.pivot();
    const auto importer = models::BaseImport::create<FixtureImport>(QStringLiteral("/nowhere"), std::nullopt);
    const QString out = QDir(test_support::test_workdir()).filePath(QStringLiteral("level100.json"));
    importer->export_pivot(100, out);
    const Json cleaned = read(out);
    const Json raw = read(QDir(test_support::test_workdir()).filePath(QStringLiteral("level100_raw.json")));
    // The points stay as measured at this level; what changes is the header, with its quality
    // indicators and a different exc_f.
    EXPECT_EQ(cleaned["points"], raw["points"]);
    const Json& qi = cleaned["header"]["quality_indicators"];
    EXPECT_TRUE(qi.contains("validPercent"));
    EXPECT_LT(qi["validPercent"].get<double>(), 100.0);
    EXPECT_EQ(qi["correction"], false);
    EXPECT_EQ(qi["level"], 100);
    EXPECT_NE(cleaned["header"]["keratometry"]["exc_f"], raw["header"]["keratometry"]["exc_f"]);
    EXPECT_FALSE(schemaJson::validate(cleaned, schemaJson::schemas().at("polar")));
}

TEST(PivotModel, DescriptionRecordsNeedEveryField)
{
    // Null is accepted for the MIME type and the expected name.
    const Json file = Json::parse(R"({"extension": ".tms", "mime_type": null, "expected_name": null,
                                      "data": ["header", "elevation"]})");
    const auto f = models::TopographFile::from_json(file);
    ASSERT_TRUE(f.data);
    EXPECT_EQ(f.data->size(), 2u);
    EXPECT_EQ(f.to_json()["data"], file["data"]);
    Json info = Json::parse(R"({"display_name": null, "name": "TMS4", "description_fr": null,
                                "expected_files": [], "eye_required": true})");
    info["expected_files"].push_back(file);
    EXPECT_EQ(models::TopographInfo::from_json(info).name, "TMS4");

    for (const char* key : {"name", "display_name", "expected_files", "eye_required"}) {
        // Starts from a fresh copy each time, so that exactly one key is missing per round.
        Json missing = info;
        missing.erase(key);
        EXPECT_THROW(models::TopographInfo::from_json(missing), std::invalid_argument) << key;
    }
    // The display name may be null, as in the record above, but the name may not.
    Json wrong = info;
    wrong["name"] = nullptr;  // not optional
    EXPECT_THROW(models::TopographInfo::from_json(wrong), std::invalid_argument);
    Json bad_kind = file;
    // A data kind outside the known ones is refused rather than skipped.
    bad_kind["data"] = Json::array({"pupil"});
    EXPECT_THROW(models::TopographFile::from_json(bad_kind), std::invalid_argument);
    EXPECT_EQ(models::FullDataTopographFile().size(), 4u);
}
