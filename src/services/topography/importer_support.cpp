#include "services/topography/importer_support.h"

#include "topographes/improved_topography_generator.h"
#include "topographes/jet_colormap.h"
#include "topographes/standard_pivot.h"
#include "utils/json_file.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/scattered.h"
#include "utils/pivot_manager.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace importer_support {

using json_file::Json;

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::Reason;
using reader_refusal::refuse;

QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

Json number_or_null(const std::optional<double>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

QString full_name(const QString& first, const QString& last)
{
    return (first + QLatin1Char(' ') + last).trimmed();
}

}  // namespace

Xyz extract_xyz(const ProcessedTopography& p)
{
    if (!p.polar) return {p.x, p.y, p.z};
    Xyz out;
    const size_t n = std::min({p.angles.size(), p.rays.size(), p.vals.size()});
    out.x.reserve(n);
    out.y.reserve(n);
    out.z.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.x.push_back(p.rays[i] * std::cos(p.angles[i]));
        out.y.push_back(p.rays[i] * std::sin(p.angles[i]));
        out.z.push_back(p.vals[i]);
    }
    return out;
}

void tms_points(const tms_binary::TmsMatrix& diopters, ProcessedTopography& out)
{
    out.polar = true;
    out.angles.clear();
    out.rays.clear();
    out.vals.clear();
    const size_t meridians = diopters.size();
    const int rings = tms_binary::kRings;
    for (int ring = 0; ring < rings; ++ring) {
        const double radius = rings > 1 ? kTmsOuterRadius * ring / (rings - 1) : 0.0;
        for (size_t m = 0; m < meridians; ++m) {
            const double d = diopters[m][static_cast<size_t>(ring)];
            if (!(d > kMinPower && d < kMaxPower)) continue;
            out.angles.push_back(2.0 * M_PI * static_cast<double>(m) / static_cast<double>(meridians));
            out.rays.push_back(radius);
            out.vals.push_back(d);
        }
    }
}

void mxf_points(const medmont_mxf::MxfGrid& grid, ProcessedTopography& out)
{
    out.polar = false;
    out.x.clear();
    out.y.clear();
    out.z.clear();
    if (grid.cols < 2 || grid.rows < 2) refuse(Code::MxfGridTooSmall, grid.rows, grid.cols);
    if (grid.data.size() < static_cast<size_t>(grid.rows)) refuse(Code::MxfGridIncomplete, grid.data.size(), grid.rows);
    const double dx = (grid.x_range.second - grid.x_range.first) / static_cast<double>(grid.cols - 1);
    const double dy = (grid.y_range.second - grid.y_range.first) / static_cast<double>(grid.rows - 1);
    for (long r = 0; r < grid.rows; ++r) {
        const auto& row = grid.data[static_cast<size_t>(r)];
        if (row.size() < static_cast<size_t>(grid.cols)) refuse(Code::MxfRowIncomplete, r, row.size(), grid.cols);
        for (long c = 0; c < grid.cols; ++c) {
            const double v = row[static_cast<size_t>(c)];
            if (grid.missing_value && v == *grid.missing_value) continue;
            if (!(v > 0)) continue;
            const double power = v > 3 ? 337.5 / v : v;
            if (!(power > kMinPower && power < kMaxPower)) continue;
            out.x.push_back(grid.x_range.first + static_cast<double>(c) * dx);
            out.y.push_back(grid.y_range.first + static_cast<double>(r) * dy);
            out.z.push_back(power);
        }
    }
}

Json camel_keratometry(const tms_binary::TmsParseResult& parsed)
{
    Json k = Json::object();
    k["KFlat"] = number_or_null(parsed.keratometry.k_flat);
    k["KSteep"] = number_or_null(parsed.keratometry.k_steep);
    k["AxisFlat"] = number_or_null(parsed.keratometry.axe_flat);
    k["AxisSteep"] = number_or_null(parsed.keratometry.axe_steep);
    k["ExcFlat"] = number_or_null(parsed.eccentricities.exc_flat);
    k["ExcSteep"] = number_or_null(parsed.eccentricities.exc_steep);
    return k;
}

Json camel_keratometry(const medmont_mxf::MxfParseResult& parsed)
{
    const medmont_mxf::MxfKeratometry none;
    const auto& k_in = parsed.keratometry ? *parsed.keratometry : none;
    Json k = Json::object();
    k["KFlat"] = number_or_null(k_in.k_flat);
    k["KSteep"] = number_or_null(k_in.k_steep);
    k["AxisFlat"] = number_or_null(k_in.axe_flat);
    k["AxisSteep"] = number_or_null(k_in.axe_steep);
    k["ExcFlat"] = number_or_null(parsed.eccentricities.exc_flat);
    k["ExcSteep"] = number_or_null(parsed.eccentricities.exc_steep);
    return k;
}

QString first_file_with_extension(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    if (!info.isDir()) return path;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        if (name.endsWith(extension, Qt::CaseInsensitive)) return dir.filePath(name);
    return path;
}

std::optional<ProcessedTopography> process_tms_binary(const QString& file_path, const QString& eye,
                                                      const QString& patient_name, std::optional<Reason>* why)
{
    try {
        const QString path = first_file_with_extension(file_path, QStringLiteral(".tms"));
        const tms_binary::TmsParseResult parsed = tms_binary::parse_tms_file(path);
        ProcessedTopography out;
        out.detected_eye = parsed.patient.eye.isEmpty() ? eye : parsed.patient.eye;
        const QString name = full_name(parsed.patient.first_name, parsed.patient.last_name);
        out.patient_name = name.isEmpty() ? patient_name : name;
        tms_points(parsed.matrices.diopters, out);
        out.keratometry = camel_keratometry(parsed);
        return out;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur TMS Binary: ") + error_text(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
    }
    return std::nullopt;
}

std::optional<ProcessedTopography> process_medmont_mxf(const QString& file_path, const QString& eye,
                                                       const QString& patient_name, std::optional<Reason>* why)
{
    try {
        const QString path = first_file_with_extension(file_path, QStringLiteral(".mxf"));
        const medmont_mxf::MxfParseResult parsed = medmont_mxf::parse_mxf_file(path);
        ProcessedTopography out;
        out.detected_eye = parsed.test_info && !parsed.test_info->eye.isEmpty() ? parsed.test_info->eye : eye;
        const QString name =
            parsed.patient ? full_name(parsed.patient->first_name, parsed.patient->last_name) : QString();
        out.patient_name = name.isEmpty() ? patient_name : name;

        auto grid = parsed.grids.find(QStringLiteral("AxialCurvature"));
        if (grid == parsed.grids.end()) grid = parsed.grids.find(QStringLiteral("TangentialCurvature"));
        if (grid == parsed.grids.end()) {
            const Reason none = reader_refusal::reason(Code::MxfNoCurvatureGrid);
            say(QStringLiteral("❌ ") + none.text());
            reader_refusal::tell(why, none);
            return std::nullopt;
        }
        mxf_points(grid->second, out);
        out.keratometry = camel_keratometry(parsed);
        return out;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur Medmont MXF: ") + error_text(e));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
    }
    return std::nullopt;
}

namespace {

constexpr int kImagePixels = 200;  // 2 x 2 inches at 100 dpi
constexpr int kGridNodes = 100;
constexpr int kLevels = 20;

QImage draw_simple_map(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z)
{
    if (x.empty() || x.size() != y.size() || x.size() != z.size())
        throw std::runtime_error("coordonnées vides ou de longueurs différentes");
    const auto [xmin_it, xmax_it] = std::minmax_element(x.begin(), x.end());
    const auto [ymin_it, ymax_it] = std::minmax_element(y.begin(), y.end());
    const double xmin = *xmin_it, xmax = *xmax_it, ymin = *ymin_it, ymax = *ymax_it;
    if (!(xmax > xmin) || !(ymax > ymin)) throw std::runtime_error("points alignés : aucune surface à tracer");

    const std::vector<double> xs = numeric::linspace(xmin, xmax, kGridNodes);
    const std::vector<double> ys = numeric::linspace(ymin, ymax, kGridNodes);
    QString why;
    auto grid = numeric::interpolate_on_grid(x, y, z, xs, ys, numeric::Interpolation::Cubic, &why);
    if (!grid) throw std::runtime_error(why.toStdString());
    numeric::Grid smooth = numeric::gaussian_filter(*grid, 1.0);

    double rmax = 0;
    for (size_t i = 0; i < x.size(); ++i) rmax = std::max(rmax, std::hypot(x[i], y[i]));
    double lo = INFINITY, hi = -INFINITY;
    for (int r = 0; r < kGridNodes; ++r)
        for (int c = 0; c < kGridNodes; ++c) {
            double& v = smooth.at(r, c);
            if (std::hypot(xs[c], ys[r]) > rmax) v = numeric::nan_value();
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    if (!std::isfinite(lo)) throw std::runtime_error("aucune valeur interpolée à tracer");

    // Equal scales on both axes: the shorter side's view grows about its centre.
    const double span = std::max(xmax - xmin, ymax - ymin);
    const double vx0 = (xmin + xmax - span) / 2.0;
    const double vy1 = (ymin + ymax + span) / 2.0;
    const double dx = (xmax - xmin) / (kGridNodes - 1);
    const double dy = (ymax - ymin) / (kGridNodes - 1);

    QImage image(kImagePixels, kImagePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(qRound(100 / 0.0254));
    image.setDotsPerMeterY(qRound(100 / 0.0254));
    for (int py = 0; py < kImagePixels; ++py) {
        const double gy = (vy1 - (py + 0.5) / kImagePixels * span - ymin) / dy;
        if (gy < 0 || gy > kGridNodes - 1) continue;
        const int r0 = std::min(static_cast<int>(gy), kGridNodes - 2);
        const double fy = gy - r0;
        for (int px = 0; px < kImagePixels; ++px) {
            const double gx = (vx0 + (px + 0.5) / kImagePixels * span - xmin) / dx;
            if (gx < 0 || gx > kGridNodes - 1) continue;
            const int c0 = std::min(static_cast<int>(gx), kGridNodes - 2);
            const double fx = gx - c0;
            const double a = smooth.at(r0, c0), b = smooth.at(r0, c0 + 1);
            const double c = smooth.at(r0 + 1, c0), d = smooth.at(r0 + 1, c0 + 1);
            if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) continue;
            const double v = (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
            const double t = hi > lo ? (v - lo) / (hi - lo) : 0.5;
            const int level = std::clamp(static_cast<int>(t * kLevels), 0, kLevels - 1);
            image.setPixel(px, py, jet_colormap::jet((level + 0.5) / kLevels));
        }
    }
    return image;
}

}  // namespace

std::optional<QString> generate_simple_image(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& z, const QString& /*eye*/)
{
    try {
        const QImage image = draw_simple_map(x, y, z);
        QString why;
        auto path = improved_topography_generator::save_temporary_png(image, &why);
        if (!path) throw std::runtime_error(why.toStdString());
        return path;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération image: ") + error_text(e));
    }
    return std::nullopt;
}

std::string simple_importer_pivot(const ProcessedTopography& data, const QString& eye, const QString& patient_name,
                                  qint64 wearer_id, const QString& topograph_type, const QString& created_at)
{
    Json header = Json::object();
    header["patient"]["name"] = patient_name.toStdString();
    header["patient"]["eye"] = eye.toStdString();
    header["patient"]["wearer_id"] = wearer_id;
    header["keratometry"] = data.keratometry;
    header["topograph"]["name"] = topograph_type.toStdString();
    header["topograph"]["type"] = "SimpleImporter";
    header["created_at"] = created_at.toStdString();

    // Laid out as json_file::dump lays out the whole document with an indent
    // of 2, the points written straight out: a tree of tens of thousands of
    // small objects would cost more than the text itself.
    const Xyz xyz = extract_xyz(data);
    const size_t n = std::min({xyz.x.size(), xyz.y.size(), xyz.z.size()});
    std::string out;
    out.reserve(96 * n + 1024);
    out += "{\n  \"header\": ";
    json_file::append_dump(out, header, 2, false, 1);
    out += ",\n  \"points\": ";
    if (n == 0) {
        out += "[]";
    } else {
        out += '[';
        for (size_t i = 0; i < n; ++i) {
            out += i == 0 ? "\n    {\n      \"x\": " : ",\n    {\n      \"x\": ";
            json_file::append_number(out, xyz.x[i]);
            out += ",\n      \"y\": ";
            json_file::append_number(out, xyz.y[i]);
            out += ",\n      \"z\": ";
            json_file::append_number(out, xyz.z[i]);
            out += "\n    }";
        }
        out += "\n  ]";
    }
    out += "\n}";
    return out;
}

std::optional<QString> generate_pivot_json(const ProcessedTopography& data, const QString& eye,
                                           const QString& patient_name, const QString& topograph_type,
                                           json_file::Json* document)
{
    try {
        qint64 wearer_id = 0;
        const auto id = pivot_manager::get_or_create_wearer_id(patient_name);
        if (id && *id != 0) wearer_id = *id;
        else say(QStringLiteral("⚠️ Impossible d'obtenir wearer_id, utilisation format legacy"));

        const QString path = standard_pivot::free_pivot_path(QDir(pivot_manager::get_pivots_folder())
                                 .filePath(pivot_manager::generate_pivot_filename(wearer_id, patient_name, eye,
                                                                                  topograph_type)));
        const QString filename = QFileInfo(path).fileName();
        const std::string pivot =
            simple_importer_pivot(data, eye, patient_name, wearer_id, topograph_type, standard_pivot::iso_now());
        QString why;
        if (!json_file::write_durable(path, QByteArray::fromStdString(pivot), 0644, {}, &why))
            throw std::runtime_error(why.toStdString());
        say(QStringLiteral("💾 Pivot sauvegardé: ") + filename);
        if (document) *document = Json::parse(pivot);
        return path;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération pivot: ") + error_text(e));
    }
    return std::nullopt;
}

}  // namespace importer_support
