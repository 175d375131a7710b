/*
 * Prints diagnostics on Menicon exams to the progress lines. One function takes exams already
 * parsed and fits a line through the samples near each principal meridian; the other opens an
 * export itself, lists its upper elements and collects one exam with its patient details, using
 * the same read_exam_data as the import. The two share no state and need no order between them.
 * The parser turns exceptions into a printed line and an empty result, so callers test the result
 * rather than catch.
 */
#include "topographes/topographie_diagnostics.h"

#include "topographes/reader_io.h"
#include "topographes/xml_tree.h"
#include "utils/numeric/grid.h"
#include "utils/progress_lines.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <iostream>

namespace topographie {

namespace {

using progress_lines::say;

// The pointer leads into the exam's own map: it holds as long as that entry does, and is null when
// the grid is absent.
const MeniconGrid* grid_of(const MeniconExam& exam, const char* name)
{
    const auto it = exam.grids.find(QString::fromLatin1(name));
    return it == exam.grids.end() ? nullptr : &it->second;
}

}  // namespace

// Expects the keys "Right" and "Left" as parse_both_eyes writes them; an eye that is absent is
// passed over silently. The heading printed is fixed text, whereas the samples used depend on
// radius_limit and angle_tolerance, the latter in degrees.
void compute_eccentricity_at_6mm(const std::map<QString, MeniconExam>& exams, double radius_limit,
                                 double angle_tolerance)
{
    say(QStringLiteral("--- Calcul de l'excentricité (e/Q) à 6mm sur les méridiens principaux ---"));
    for (const QString& eye : {QStringLiteral("Right"), QStringLiteral("Left")}) {
        const auto it = exams.find(eye);
        if (it == exams.end()) continue;
        const MeniconExam& exam = it->second;
        if (!exam.flat_k || !exam.flat_angle) {
            say(QStringLiteral("Pas de Kflat/Ksteep pour %1, impossible de calculer e.").arg(eye));
            continue;
        }
        const MeniconGrid* angle = grid_of(exam, "PolarAngle");
        const MeniconGrid* radius = grid_of(exam, "PolarRadius");
        const MeniconGrid* tangential = grid_of(exam, "TangentialCurvatures");
        if (!angle || !radius || !tangential) {
            say(QStringLiteral("%1 : Données insuffisantes.").arg(eye));
            continue;
        }
        // Unequal grids are cut to the shortest here, where import_from_file would throw.
        const size_t n = std::min({angle->values.size(), radius->values.size(), tangential->values.size()});
        const double flat_axis = *exam.flat_angle;
        // The second meridian is derived from the flat axis, not read from steep_angle, and is
        // folded below 180: a flat axis of 30 gives 120, and one of 170 gives 80.
        const std::pair<QString, double> meridians[] = {
            {QStringLiteral("Kflat"), flat_axis}, {QStringLiteral("Ksteep"), std::fmod(flat_axis + 90, 180.0)}};
        for (const auto& [name, meridian] : meridians) {
            std::vector<double> d2, t2;
            for (size_t i = 0; i < n; ++i) {
                const double deg = angle->values[i] * 180.0 / M_PI;
                // Angular distance from 0 to 180 degrees, across the wrap at 360. For a sample at
                // 355 and a meridian at 5, 530 folds to 170, and 170 - 180 gives a distance of 10.
                // The inner fmod keeps the sign of its input, so 360 is added before folding
                // again.
                const double diff = std::abs(std::fmod(std::fmod(deg - meridian + 180.0, 360.0) + 360.0, 360.0) - 180.0);
                const double r = radius->values[i], t = tangential->values[i];
                // The tests are written as negations so that a NaN angle or radius is dropped too.
                if (!(diff <= angle_tolerance) || !(r >= 0 && r <= radius_limit) || !std::isfinite(t) || !(t > 0))
                    continue;
                // The line is fitted on squares: squared radius value against squared distance
                // from the centre.
                d2.push_back(r * r);
                t2.push_back(t * t);
            }
            double mx = 0, my = 0;
            for (size_t i = 0; i < d2.size(); ++i) mx += d2[i], my += t2[i];
            if (!d2.empty()) mx /= d2.size(), my /= d2.size();
            // Least-squares slope from sums centred on the means. The pairs (1, 50) and (3, 52)
            // alone would have means 2 and 51, both sums 2, and so a slope of 1.
            double sxx = 0, sxy = 0;
            for (size_t i = 0; i < d2.size(); ++i) sxx += (d2[i] - mx) * (d2[i] - mx), sxy += (d2[i] - mx) * (t2[i] - my);
            // Samples all at one distance leave the slope undefined.
            if (d2.size() < 8 || !(sxx > 0)) {
                say(QStringLiteral("%1 %2 : pas assez de points pour calculer e.").arg(eye, name));
                // Gives up this meridian only; the other one and the other eye still run.
                continue;
            }
            const double b = sxy / sxx;
            const double e = b < 1 ? std::sqrt(1 - b) : 0.0;
            say(QStringLiteral("%1 - %2 (%3°) : Q = %4, e = %5")
                    .arg(eye, name, QString::number(meridian, 'f', 1), QString::number(-e * e, 'f', 3),
                         QString::number(e, 'f', 3)));
        }
    }
    say(QStringLiteral("--- Fin du calcul excentricité ---"));
}

namespace {

// Depth-first in document order: a child is tested before its own descendants, and those before
// the next sibling. The element passed in is not tested itself. The pointer leads into the tree,
// so the root must outlive it.
const xml_tree::Element* first_descendant(const xml_tree::Element& e, const QString& tag)
{
    for (const auto& child : e.children) {
        if (child.tag == tag) return &child;
        if (const auto* found = first_descendant(child, tag)) return found;
    }
    return nullptr;
}

// Accepts a null parent, so an absent PupilCenter simply leaves both coordinates unset. Blank text
// counts as missing too, but any other text that is not a number throws.
std::optional<double> number_in(const xml_tree::Element* parent, const QString& tag)
{
    if (!parent) return std::nullopt;
    const auto text = parent->find_text(tag);
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    const auto v = reader_io::parse_number(*text);
    if (!v) throw reader_io::ValueError(reader_refusal::reason(reader_refusal::Code::NotANumber, *text));
    return v;
}

// 50 radii up to 4 mm by 100 angles over the full turn, axial value a
// paraboloid, so the views have something to draw.
void put_synthetic_surface(MeniconExam& exam)
{
    MeniconGrid angle, radius, axial;
    const auto radii = numeric::linspace(0.0, 4.0, 50);
    const auto angles = numeric::linspace(0.0, 2 * M_PI, 100);
    // Radii form the outer loop, so one row holds one radius, in step with the shape of 50 rows by
    // 100 columns set below.
    for (double r : radii)
        for (double a : angles) {
            const double x = r * std::cos(a), y = r * std::sin(a);
            radius.values.push_back(r);
            angle.values.push_back(a);
            // Falls from 42 at the centre to 34 at 4 mm, as 42 - 0.5 * 16.
            axial.values.push_back(42 - 0.5 * (x * x + y * y));
        }
    angle.shape = radius.shape = axial.shape = std::make_pair(50, 100);
    // Replaces these three grids only; a TangentialCurvatures grid read from the file stays.
    exam.grids[QStringLiteral("PolarAngle")] = std::move(angle);
    exam.grids[QStringLiteral("PolarRadius")] = std::move(radius);
    exam.grids[QStringLiteral("AxialCurvatures")] = std::move(axial);
}

}  // namespace

// Reads a single exam, the first one, unlike parse_both_eyes. The root listing is printed before
// anything is judged, so it also appears for files whose structure is then rejected.
std::optional<CornealTopography> parse_corneal_topography(const QString& path)
{
    try {
        if (!QFileInfo(path).isFile())
            throw reader_io::FileNotFoundError(reader_refusal::reason(reader_refusal::Code::FileNotFound, path));
        const xml_tree::Element root = xml_tree::parse(reader_io::read_file_bytes(path, 32 * 1024 * 1024));
        say(QStringLiteral("Élément racine: ") + root.tag);
        for (const auto& child : root.children) {
            say(QStringLiteral("  - ") + child.tag);
            for (const auto& grandchild : child.children) say(QStringLiteral("    - ") + grandchild.tag);
        }

        const xml_tree::Element* first_exam = root.find(QStringLiteral("MeniconPatient"));
        const xml_tree::Element* data = nullptr;
        // Under the expected root, Data must be a direct child of the first exam, with no wider
        // search if it is absent there. Any other layout takes the first Data found at any depth.
        if (root.tag == QLatin1String("MeniconExportation") && first_exam)
            data = first_exam->find(QStringLiteral("Data"));
        else
            data = first_descendant(root, QStringLiteral("Data"));
        if (!data) {
            say(QStringLiteral("Structure de données non reconnue. Impossible de trouver le nœud 'Data'."));
            return std::nullopt;
        }

        CornealTopography out;
        // Kept as tag and text pairs in file order, whatever the tags are.
        if (const auto* patient = root.find(QStringLiteral("Patient")))
            for (const auto& child : patient->children) out.patient.emplace_back(child.tag, child.text.trimmed());
        if (first_exam) {
            if (const auto eye = first_exam->find_text(QStringLiteral("Eye")); eye && !eye->trimmed().isEmpty())
                out.eye = eye->trimmed();
            if (const auto date = first_exam->find_text(QStringLiteral("Date")); date && !date->trimmed().isEmpty())
                out.date = date->trimmed();
        }
        out.topography = read_exam_data(*data);
        out.axial_length = number_in(data, QStringLiteral("AxialLength"));
        const auto* pupil = data->find(QStringLiteral("PupilCenter"));
        out.pupil_x = number_in(pupil, QStringLiteral("X"));
        out.pupil_y = number_in(pupil, QStringLiteral("Y"));
        if (const auto* height = data->find(QStringLiteral("CornealHeight"))) {
            // Kept as text, neither converted nor compared with the number of height values.
            out.height_cols = height->find_text(QStringLiteral("Cols"));
            out.height_rows = height->find_text(QStringLiteral("Rows"));
            if (const auto values = height->find_text(QStringLiteral("Values")))
                for (const QString& token : values->split(QRegularExpression(QStringLiteral("\\s+")),
                                                          Qt::SkipEmptyParts)) {
                    const auto v = reader_io::parse_number(token);
                    // One bad token discards the whole exam, since the catch below returns
                    // nothing.
                    if (!v) throw reader_io::ValueError(reader_refusal::reason(reader_refusal::Code::NotANumber, token));
                    out.height_values.push_back(*v);
                }
        }
        for (const auto& [name, grid] : out.topography.grids)
            say(QStringLiteral("%1: %2 valeurs").arg(name).arg(grid.values.size()));

        const MeniconGrid* angle = grid_of(out.topography, "PolarAngle");
        const MeniconGrid* radius = grid_of(out.topography, "PolarRadius");
        const MeniconGrid* axial = grid_of(out.topography, "AxialCurvatures");
        // Checks presence and equal counts only, so the index pairing of the three grids holds
        // afterwards.
        if (!angle || !radius || !axial || angle->values.size() != radius->values.size() ||
            angle->values.size() != axial->values.size()) {
            say(QStringLiteral("Les données de visualisation sont incomplètes ou incohérentes."));
            say(QStringLiteral("Création de données synthétiques pour les tests..."));
            put_synthetic_surface(out.topography);
            // Tells callers that the three grids are made up, while the keratometry, pupil and
            // heights still come from the file.
            out.synthetic = true;
        }
        return out;
    } catch (const std::exception& e) {
        say(QStringLiteral("Erreur lors du parsing du fichier XML: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

}  // namespace topographie
