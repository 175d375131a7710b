#include "utils/fluo_generator_cadrelle.h"

#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/grid.h"
#include "utils/parallel_rows.h"
#include "utils/png_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fluo_generator_cadrelle {
namespace {

using vyr_night_geometry::MeridianGeometry;
using vyr_night_geometry::VYRNightGeometry;

const logger_config::ModuleLogger logger("utils.fluo_generator_cadrelle");

// Sub-pixel steps of the radius lookup table.
constexpr int kLutSteps = 8;

// The picture's black face, which is also the colour map's colour for no gap.
namespace ink {
constexpr QRgb kFace = qRgb(0, 0, 0);
}  // namespace ink

// Linear interpolation in an ascending table, extended along the end
// segments outside it.
double interp_extrapolate(const std::vector<double>& xs, const std::vector<double>& ys, double x)
{
    if (xs.size() == 1) return ys.front();
    size_t hi = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
    hi = std::clamp<size_t>(hi, 1, xs.size() - 1);
    const size_t lo = hi - 1;
    const double t = (x - xs[lo]) / (xs[hi] - xs[lo]);
    return ys[lo] + t * (ys[hi] - ys[lo]);
}

QString eye_title(bool right) { return right ? QStringLiteral("Right Eye (OD)") : QStringLiteral("Left Eye (OS)"); }

double value_or(const QVariantMap& record, const QString& key, double absent)
{
    return record.contains(key) ? vyr_night_geometry::record_number(record, key) : absent;
}

// The rows the pictures are drawn into, one set per eye, kept between
// calculations: two 4840-pixel pictures are 47 MB that would otherwise be
// mapped and faulted in afresh at every click. A drawing that finds them
// taken (another one at the same time) uses rows of its own, unless its
// files are queued: those drawings take turns, so their files are written
// in the order they were drawn.
struct PictureRows {
    std::mutex lock;  // held by the drawing into the rows
    png_writer::PaletteRows eyes[2];
    // The packing and writing of the pictures last drawn here, when queued:
    // the rows are theirs until it ends. Set and taken under lock.
    std::future<void> files;

    void wait_for_files()
    {
        if (files.valid()) files.get();
    }
    // The process waits for queued files before it ends.
    ~PictureRows() { wait_for_files(); }
};

PictureRows& picture_rows()
{
    static PictureRows rows;
    return rows;
}

// The picture's PNG: straight from its rows when it was drawn there.
QByteArray pack(const QImage& picture, const png_writer::PaletteRows* rows)
{
    QByteArray png = rows ? rows->encode(picture) : QByteArray();
    return png.isEmpty() ? png_writer::encode_rgb(picture) : png;
}

// Queued files are packed beside the interface that shows their pictures:
// their thread (and the threads it starts) give way to it. Linux keeps a
// nice value per thread.
void give_way_to_the_interface()
{
#ifdef __linux__
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

// One eye's file: its picture, and its PNG once packed.
struct PictureFile {
    QString path;
    QImage picture;
    QByteArray png;  // empty until packed
    const png_writer::PaletteRows* rows;
};

// Packs what is not packed yet (the eyes at once), then writes the files
// right eye first: a failure there throws and leaves the left file as it was.
void write_picture_files(std::vector<PictureFile> files)
{
    std::vector<std::future<void>> packing;
    for (PictureFile& f : files)
        if (f.png.isEmpty()) packing.push_back(std::async(std::launch::async, [&f] { f.png = pack(f.picture, f.rows); }));
    for (auto& p : packing) p.get();
    for (const PictureFile& f : files) {
        QString error;
        if (f.png.isEmpty() || !json_file::write_file_atomic(f.path, f.png, 0644, &error))
            throw std::runtime_error(("Impossible d'écrire " + f.path + " : " + error).toStdString());
    }
}

using EyePaths = std::pair<std::optional<QString>, std::optional<QString>>;

void log_written(const EyePaths& paths)
{
    logger()->info(QString("Images fluo générées: OD=%1 OS=%2")
                       .arg(paths.first.value_or("None"), paths.second.value_or("None"))
                       .toStdString());
}

}  // namespace

QString zone_name(int index)
{
    static const char* const names[] = {"Zone optique", "Reverse 1",    "Alignement 1", "Alignement 2",
                                        "Périphérie",   "Périphérie 2", "Périphérie 3", "Périphérie 4"};
    if (index >= 0 && index < 8) return QString::fromUtf8(names[index]);
    return QStringLiteral("Zone %1").arg(index);
}

// ---- colour map -------------------------------------------------------------

FluoColormap::FluoColormap()
{
    struct Stop {
        double position;
        QRgb colour;
    };
    static const Stop stops[] = {
        {0.0, 0x000000},  {0.03, 0x000000}, {0.07, 0x001100}, {0.12, 0x002200}, {0.18, 0x003300},
        {0.25, 0x005500}, {0.35, 0x007700}, {0.45, 0x00aa00}, {0.55, 0x00dd00}, {0.65, 0x33ff33},
        {0.75, 0x66ff66}, {0.85, 0x99ff99}, {0.92, 0xccffcc}, {1.0, 0xeeffee},
    };
    const int n_stops = static_cast<int>(std::size(stops));
    for (int i = 0; i < N; ++i) {
        const double x = static_cast<double>(i) / (N - 1);
        int hi = 1;
        while (hi < n_stops - 1 && stops[hi].position < x) ++hi;
        const Stop& a = stops[hi - 1];
        const Stop& b = stops[hi];
        const double t = std::clamp((x - a.position) / (b.position - a.position), 0.0, 1.0);
        auto channel = [&](int shift) {
            const double ca = ((a.colour >> shift) & 0xff) / 255.0;
            const double cb = ((b.colour >> shift) & 0xff) / 255.0;
            return static_cast<int>(std::lround((ca + t * (cb - ca)) * 255.0));
        };
        colours_[static_cast<size_t>(i)] = qRgb(channel(16), channel(8), channel(0));
    }
}

const FluoColormap& FluoColormap::medical_fluorescein()
{
    static const FluoColormap map;
    return map;
}

QRgb FluoColormap::colour(double value) const
{
    if (!(value > 0.0)) return colours_[0];
    const int index = std::min(N - 1, static_cast<int>(value * N));
    return colours_[static_cast<size_t>(index)];
}

// ---- generator --------------------------------------------------------------

CadrelleFluoGenerator::CadrelleFluoGenerator(int resolution_) : resolution(resolution_) {}

std::pair<FluoLensParams, CorneaParams> CadrelleFluoGenerator::generate_from_pmst(
    double p_value, double m_value, double s_value, std::optional<double> t_value, double diameter, double zo_value,
    std::optional<double> cornea_radius, double cornea_ecc)
{
    const double s_mm = s_value > 0 ? 337.5 / s_value : s_value;
    CorneaParams cornea;
    cornea.Cr = (cornea_radius && *cornea_radius > 0) ? 337.5 / *cornea_radius : s_mm;
    cornea.Ce = cornea_ecc;

    LensGeometry geometry = VYRNightGeometry::generate_lens_geometry(s_mm, m_value, diameter, t_value, p_value);
    if (zo_value != 5.0) geometry = _adjust_optical_zone(geometry, zo_value);
    lens_geometry = geometry;
    return {_convert_geometry_to_params(geometry), cornea};
}

LensGeometry CadrelleFluoGenerator::_adjust_optical_zone(const LensGeometry& geometry, double new_zo)
{
    LensGeometry g = geometry;
    const double old_zo = g.flatMeridian.diam.empty() ? 0.0 : g.flatMeridian.diam[0];
    for (MeridianGeometry* m : {&g.flatMeridian, &g.steepMeridian}) {
        if (m->diam.empty()) continue;
        m->diam[0] = new_zo;
        for (size_t i = 1; i < m->diam.size() && i < m->w.size(); ++i) m->diam[i] = m->diam[i - 1] + 2.0 * m->w[i];
    }
    if (!g.flatMeridian.diam.empty()) g.TotalDiameter = g.flatMeridian.diam.back();
    logger()->info(QString("Zone optique ajustée: %1 mm -> %2 mm").arg(old_zo).arg(new_zo).toStdString());
    return g;
}

double CadrelleFluoGenerator::_h_sag(double r, double p, double y)
{
    if (r <= 0 || p <= 0 || r * r < p * y * y) return 0.0;
    return (r - std::sqrt(r * r - p * y * y)) / p;
}

MeridianGeometry CadrelleFluoGenerator::_calculate_reverse_radii(const LensGeometry& geometry)
{
    MeridianGeometry m = geometry.flatMeridian;
    const double p_ref = 1.0 - geometry.excRef * geometry.excRef;
    const int n = std::min<int>(geometry.nbRadius, static_cast<int>(m.r.size()));
    if (n == 0) return m;
    auto p_of = [&](int i) { return 1.0 - m.excr[i] * m.excr[i]; };
    std::vector<double> rx(static_cast<size_t>(n)), h(static_cast<size_t>(n));
    rx[0] = m.r[0];
    h[0] = _h_sag(rx[0], p_of(0), m.diam[0] / 2.0);
    for (int i = 1; i < n; ++i) {
        const double w = m.w[i];
        if (w <= 0.001) {
            rx[i] = rx[i - 1];
            h[i] = h[i - 1];
            continue;
        }
        h[i] = _h_sag(rx[0], p_ref, m.diam[i] / 2.0) + geometry.tltCentre * 0.001 - m.tltr[i] * 0.001;
        const double delta = h[i] - h[i - 1];
        const double mag = std::sqrt(delta * delta + w * w);
        bool computed = false;
        if (mag > 0.0001) {
            const double s = std::clamp(delta / mag, -1.0, 1.0);
            const double c = std::cos(M_PI / 2.0 - std::asin(s));
            if (std::abs(c) > 0.0001) {
                const double a = (m.diam[i - 1] + w) * 0.5 / c;
                const double b = mag * 0.5;
                rx[i] = std::sqrt(a * a + b * b);
                computed = true;
            }
        }
        if (!computed) rx[i] = m.r[i] > 0 ? m.r[i] : 1.2 * rx[0];
    }
    for (int i = 0; i < n; ++i) m.r[i] = rx[i];
    return m;
}

FluoLensParams CadrelleFluoGenerator::_convert_geometry_to_params(const LensGeometry& geometry)
{
    const bool explicit_mode = geometry.reverse == 0;
    const MeridianGeometry m = explicit_mode ? _calculate_reverse_radii(geometry) : geometry.flatMeridian;
    FluoLensParams params;
    params.diameter_total = geometry.TotalDiameter;
    for (int i = 0; i < geometry.nbRadius && i < static_cast<int>(m.r.size()); ++i) {
        if (i != 0 && !(m.w[i] > 0.001)) continue;
        FluoZone z;
        z.name = zone_name(i);
        z.radius = m.r[i];
        z.diameter_start = i == 0 ? 0.0 : m.diam[i - 1];
        z.diameter_end = m.diam[i];
        z.eccentricity = m.excr[i];
        if (i == 0) z.tlt_offset = geometry.tltCentre / 1000.0;
        else if (m.tltr[i] < 0) z.tlt_offset = 0.0;
        else z.tlt_offset = explicit_mode ? m.tltr[i] / 1000.0 : (geometry.tltCentre - m.tltr[i]) / 1000.0;
        params.zones.push_back(z);
    }
    return params;
}

FluoLensParams CadrelleFluoGenerator::_generate_simplified_params(double s, double m_value, double d, double zo)
{
    const double r0 = 0.22 * (-m_value) + 0.19 + s;
    const double w1 = 0.7, w4 = 0.4;
    const double w2 = ((d - zo) / 2.0 - w1 - w4) / 2.0;
    const double w3 = w2;
    const double d0 = zo, d1 = d0 + 2 * w1, d2 = d1 + 2 * w2, d3 = d2 + 2 * w3, d4 = std::min(d3 + 2 * w4, d);
    const double starts[] = {0.0, d0, d1, d2, d3};
    const double ends[] = {d0, d1, d2, d3, d4};
    const double radii[] = {r0, r0 - 2.0, s + 10, s + 5, s + 15};
    const double offsets[] = {0.008, 0.0, 0.015, 0.0, 0.09};
    FluoLensParams params;
    params.diameter_total = d;
    for (int i = 0; i < 5; ++i) params.zones.push_back({zone_name(i), radii[i], starts[i], ends[i], 0.0, offsets[i]});
    return params;
}

std::pair<std::vector<double>, std::vector<double>> CadrelleFluoGenerator::calculate_clearance_profile(
    const FluoLensParams& lens_params, const CorneaParams& cornea, int num_points)
{
    // Samples per distance, merged by exact distance.
    std::map<double, std::pair<double, int>> samples;
    auto add = [&](double distance, double clearance) {
        auto& slot = samples[distance];
        slot.first += clearance;
        slot.second += 1;
    };
    const bool explicit_mode = lens_geometry && lens_geometry->reverse == 0;
    double prev = lens_params.zones.empty() ? 0.0 : lens_params.zones.front().tlt_offset * 1000.0;
    for (const FluoZone& zone : lens_params.zones) {
        const std::vector<double> diameters = numeric::linspace(zone.diameter_start, zone.diameter_end, num_points);
        if (explicit_mode) {
            const double current = zone.tlt_offset * 1000.0;
            for (int j = 0; j < num_points; ++j) {
                const double t = num_points > 1 ? static_cast<double>(j) / (num_points - 1) : 0.0;
                add(diameters[j] / 2.0, prev + t * (current - prev));
            }
            prev = current;
        } else {
            const double p_lens = 1.0 - zone.eccentricity * zone.eccentricity;
            const double p_cornea = 1.0 - cornea.Ce * cornea.Ce;
            for (double diameter : diameters) {
                const double d = diameter / 2.0;
                add(d, 1000.0 * (_h_sag(zone.radius, p_lens, d) + zone.tlt_offset - _h_sag(cornea.Cr, p_cornea, d)));
            }
        }
    }
    distances.clear();
    clearances.clear();
    for (const auto& [distance, sum] : samples) {
        distances.push_back(distance);
        clearances.push_back(sum.first / sum.second);
    }
    if (!clearances.empty()) {
        const auto [lo, hi] = std::minmax_element(clearances.begin(), clearances.end());
        logger()->info(QString("Profil de clearance: %1 points, %2 à %3 µm")
                           .arg(distances.size())
                           .arg(*lo, 0, 'f', 1)
                           .arg(*hi, 0, 'f', 1)
                           .toStdString());
    }
    return {distances, clearances};
}

double CadrelleFluoGenerator::_apply_medical_mapping(double n)
{
    // Thickness thresholds (µm) and the mapped value reached at each; every
    // interval is open below and closed above.
    static const double thresholds[] = {3, 10, 25, 50, 80, 140};
    static const double mapped[] = {0.0, 0.08, 0.25, 0.50, 0.75, 1.0};
    if (!(n > thresholds[0] / 140.0)) return 0.0;
    const double v = std::min(n, 1.0);
    for (int i = 1; i < 6; ++i) {
        const double upper = thresholds[i] / 140.0;
        if (v <= upper || i == 5) {
            const double lower = thresholds[i - 1] / 140.0;
            return mapped[i - 1] + (v - lower) / (upper - lower) * (mapped[i] - mapped[i - 1]);
        }
    }
    return 1.0;
}

void CadrelleFluoGenerator::require_profile(const char* message) const
{
    if (distances.empty() || clearances.empty()) throw std::invalid_argument(message);
}

std::vector<double> CadrelleFluoGenerator::radial_values() const
{
    require_profile("Aucune donnée de clearance. Calculez d'abord le profil.");
    const double r_max = distances.back();
    const std::vector<double> rs = numeric::linspace(0.0, r_max, resolution);
    // The profile depends on r alone, so every angle's row of the polar grid
    // is this one; one row smoothed gives what the whole grid would.
    numeric::Grid mapped(1, resolution);
    for (int j = 0; j < resolution; ++j) {
        const double thickness = std::max(0.0, interp_extrapolate(distances, clearances, rs[j]));
        mapped.values[static_cast<size_t>(j)] = _apply_medical_mapping(std::clamp(thickness / 140.0, 0.0, 1.0));
    }
    const double sigma = 1.5 * (1.0 - EDGE_SHARPNESS);
    if (!(sigma > 0)) return mapped.values;
    const numeric::Grid glow = numeric::gaussian_filter(mapped, sigma);
    std::vector<double> out(static_cast<size_t>(resolution));
    for (size_t j = 0; j < out.size(); ++j)
        out[j] = (1.0 - GLOW_INTENSITY) * mapped.values[j] + GLOW_INTENSITY * glow.values[j];
    return out;
}

namespace {

// Index i of a row (or column) of n pixels against the centre: the earlier
// index at the same distance, or -1 (also when the centre is not on a pixel
// centre or corner).
struct Mirror {
    Mirror(double centre, int size) : twice(2 * centre == std::floor(2 * centre) ? static_cast<int>(2 * centre) : -1), n(size) {}
    int operator()(int i) const
    {
        const int m = twice - 1 - i;
        return twice >= 0 && m >= 0 && m < i && m < n ? m : -1;
    }
    int twice, n;
};

// The table entry of a squared distance (pixels²), as the picture looks it up.
size_t lut_entry(double d2) { return static_cast<size_t>(std::sqrt(d2) * kLutSteps); }

// The smallest squared distance whose table entry is at least k (the entry
// grows with the distance, so this is exact, rounding included).
double first_d2_of_entry(size_t k)
{
    double d2 = std::pow(static_cast<double>(k) / kLutSteps, 2);
    while (d2 > 0 && lut_entry(std::nextafter(d2, 0.0)) >= k) d2 = std::nextafter(d2, 0.0);
    while (lut_entry(d2) < k) d2 = std::nextafter(d2, INFINITY);
    return d2;
}

// A colour table by squared distance as its runs: colour[i] from starts[i]
// (starts[0] = 0) up to the next start, the last one (outside) from limit2
// on. A row is then coloured by comparing each pixel's squared distance
// with the next start instead of taking a square root.
template <typename Colour>
struct DistanceRuns {
    std::vector<double> starts;
    std::vector<Colour> colours;

    DistanceRuns(const std::vector<Colour>& table, double limit2, Colour outside)
    {
        starts.push_back(0.0);
        colours.push_back(table.front());
        for (size_t k = 1; k < table.size(); ++k) {
            if (table[k] == table[k - 1]) continue;
            const double start = first_d2_of_entry(k);
            if (start >= limit2) break;
            if (start == starts.back()) colours.back() = table[k];
            else {
                starts.push_back(start);
                colours.push_back(table[k]);
            }
        }
        if (limit2 == starts.back()) colours.back() = outside;
        else {
            starts.push_back(limit2);
            colours.push_back(outside);
        }
    }

    // Pixels first..last (inclusive, either order) of a row whose squared
    // distances grow from first to last.
    void fill(Colour* line, const double* dx2, double dy2, int first, int last) const
    {
        const int step = last >= first ? 1 : -1;
        const double* const start = starts.data();
        const Colour* const colour = colours.data();
        const size_t n = starts.size();
        size_t run = static_cast<size_t>(std::upper_bound(start, start + n, dx2[first] + dy2) - start) - 1;
        double next = run + 1 < n ? start[run + 1] : INFINITY;
        Colour c = colour[run];
        for (int x = first;; x += step) {
            const double d2 = dx2[x] + dy2;
            if (d2 >= next) {
                do ++run;
                while (run + 1 < n && start[run + 1] <= d2);
                next = run + 1 < n ? start[run + 1] : INFINITY;
                c = colour[run];
            }
            line[x] = c;
            if (x == last) break;
        }
    }
};

}  // namespace

QImage CadrelleFluoGenerator::render(QSize size, const QRectF& axes, png_writer::PaletteRows* rows) const
{
    const std::vector<double> values = radial_values();
    const double r_max = distances.back();
    // Data range -1.1 r_max .. 1.1 r_max over the (square) axes.
    const double scale = std::min(axes.width(), axes.height()) / (2.2 * r_max);  // pixels per mm
    const double cx = axes.center().x(), cy = axes.center().y();
    const double disc_px = r_max * scale;

    // Colour by distance from the centre in 1/kLutSteps pixel: the band of
    // the value interpolated along r, the rim blended into the black face.
    const FluoColormap& cmap = FluoColormap::medical_fluorescein();
    const int levels = CONTOUR_LEVELS;
    const int lut_size = static_cast<int>(std::ceil((disc_px + 1.0) * kLutSteps)) + 1;
    std::vector<QRgb> lut(static_cast<size_t>(lut_size), ink::kFace);
    const double dr = r_max / (resolution - 1);
    for (int k = 0; k < lut_size; ++k) {
        const double rho_px = (k + 0.5) / kLutSteps;
        const double coverage = std::clamp(disc_px + 0.5 - rho_px, 0.0, 1.0);
        if (coverage <= 0) continue;
        const double rho = std::min(rho_px / scale, r_max);
        const double pos = rho / dr;
        const int j = std::min(static_cast<int>(pos), resolution - 2);
        const double v = std::clamp(values[j] + (pos - j) * (values[j + 1] - values[j]), 0.0, 1.0);
        // Band (lo, hi] of the levels, the lowest one closed; its colour is
        // the map at the band's middle.
        const int band = std::clamp(static_cast<int>(std::ceil(v * levels)) - 1, 0, levels - 1);
        QRgb c = cmap.colour((band + 0.5) / levels);
        if (coverage < 1.0)
            c = qRgb(qRound(qRed(c) * coverage), qRound(qGreen(c) * coverage), qRound(qBlue(c) * coverage));
        lut[static_cast<size_t>(k)] = c;
    }

    const double limit2 = std::pow((lut_size - 1.0) / kLutSteps, 2);
    std::vector<double> dx2(static_cast<size_t>(size.width()));
    for (int x = 0; x < size.width(); ++x) dx2[static_cast<size_t>(x)] = std::pow(x + 0.5 - cx, 2);

    // A picture of at most 256 colours (the usual case) is drawn as indexed
    // pixels: a quarter of the memory to fill and to pack.
    QVector<QRgb> palette{ink::kFace};
    std::vector<uchar> lut_index(lut.size(), 0);
    for (size_t k = 0; k < lut.size() && palette.size() <= 256; ++k) {
        int at = palette.indexOf(lut[k]);
        if (at < 0) {
            at = palette.size();
            palette.push_back(lut[k]);
        }
        lut_index[k] = static_cast<uchar>(at);
    }
    const bool indexed = palette.size() <= 256;

    QImage image = indexed && rows ? rows->picture(size)
                                   : QImage(size, indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (indexed) image.setColorTable(palette);
    // Pixel x and pixel 2 cx - 1 - x lie at the same distance from the
    // centre (the same for rows): when the centre falls on a pixel centre or
    // corner, only the first half of each row and of the rows is computed
    // and the rest copied, which gives the very same picture.
    const int w = size.width(), h = size.height();
    const Mirror mirror_x(cx, w), mirror_y(cy, h);
    std::optional<DistanceRuns<uchar>> index_runs;
    std::optional<DistanceRuns<QRgb>> colour_runs;
    if (indexed) index_runs.emplace(lut_index, limit2, uchar(0));
    else colour_runs.emplace(lut, limit2, ink::kFace);
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const size_t row_bytes = static_cast<size_t>(w) * (indexed ? 1 : 4);
    // Squared distances fall towards the centre and grow beyond it: each side
    // of a row is walked outwards from the pixel nearest the centre.
    int nearest = 0;
    for (int x = 1; x < w; ++x)
        if (dx2[static_cast<size_t>(x)] < dx2[static_cast<size_t>(nearest)]) nearest = x;
    auto draw_row = [&](int y, auto* line, const auto& runs) {
        const double dy2 = std::pow(y + 0.5 - cy, 2);
        const int computed_last = mirror_x.twice >= 0 ? std::min(w - 1, (mirror_x.twice - 1) / 2) : nearest;
        runs.fill(line, dx2.data(), dy2, std::min(nearest, computed_last), 0);
        if (computed_last > nearest) runs.fill(line, dx2.data(), dy2, nearest + 1, computed_last);
        // Pixels computed_last + 1 .. twice - 1 mirror those before; any
        // beyond have no mirror in the row.
        const int mirrored_end = mirror_x.twice >= 0 ? std::min(w, mirror_x.twice) : computed_last + 1;
        if (mirrored_end > computed_last + 1)
            std::reverse_copy(line + (mirror_x.twice - mirrored_end), line + (mirror_x.twice - 1 - computed_last),
                              line + computed_last + 1);
        if (mirrored_end < w) runs.fill(line, dx2.data(), dy2, std::max(mirrored_end, nearest + 1), w - 1);
    };
    parallel_rows::run(h, 64, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            if (mirror_y(y) >= 0) continue;
            if (indexed) draw_row(y, bits + y * stride, *index_runs);
            else draw_row(y, reinterpret_cast<QRgb*>(bits + y * stride), *colour_runs);
        }
    });
    parallel_rows::run(h, 64, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            if (const int m = mirror_y(y); m >= 0) std::memcpy(bits + y * stride, bits + m * stride, row_bytes);
    });
    return image;
}

QImage CadrelleFluoGenerator::render_fluo_image(int dpi, png_writer::PaletteRows* rows) const
{
    require_profile("Aucune donnée de clearance. Calculez d'abord le profil.");
    // A 12-inch square figure whose axes fill it within the layout's 0.15-inch
    // margins, cut to the axes plus 0.2 inch all round.
    const double axes_in = 12.0 - 2 * 0.15;
    const double pad_in = 0.2;
    const int side = qRound((axes_in + 2 * pad_in) * dpi);
    const double pad = (side - axes_in * dpi) / 2.0;
    QImage image = render(QSize(side, side), QRectF(pad, pad, axes_in * dpi, axes_in * dpi), rows);
    const int dots_per_metre = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dots_per_metre);
    image.setDotsPerMeterY(dots_per_metre);
    return image;
}

QImage CadrelleFluoGenerator::generate_fluo_figure(const QString&, bool, bool, bool) const
{
    require_profile("Aucune donnée de clearance. Calculez d'abord le profil.");
    // 8 inches at 100 dpi; the axes box of the default margins (0.125 to 0.9
    // wide, 0.11 to 0.88 high) narrowed to a centred square.
    const double fig = 800.0;
    const QRectF box(0.125 * fig, (1.0 - 0.88) * fig, 0.775 * fig, 0.77 * fig);
    const double side = std::min(box.width(), box.height());
    const QRectF axes(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    return render(QSize(800, 800), axes);
}

QString CadrelleFluoGenerator::generate_fluo_image(const QString& output_path, const QString&, bool, bool, bool,
                                                   int dpi) const
{
    require_profile("Aucune donnée de clearance. Calculez d'abord le profil.");
    const QFileInfo info(output_path);
    if (!QDir().mkpath(info.absolutePath()))
        throw std::runtime_error(("Impossible de créer le dossier " + info.absolutePath()).toStdString());
    PictureRows& shared = picture_rows();
    const std::unique_lock<std::mutex> taken(shared.lock, std::try_to_lock);
    if (taken.owns_lock()) shared.wait_for_files();
    png_writer::PaletteRows own;
    png_writer::PaletteRows* rows = taken.owns_lock() ? &shared.eyes[0] : &own;
    const QByteArray png = pack(render_fluo_image(dpi, rows), rows);
    QString error;
    if (png.isEmpty() || !json_file::write_file_atomic(output_path, png, 0644, &error))
        throw std::runtime_error(("Impossible d'écrire " + output_path + " : " + error).toStdString());
    return output_path;
}

QString CadrelleFluoGenerator::export_data(const QString& output_path) const
{
    if (distances.empty() || clearances.empty()) throw std::invalid_argument("Aucune donnée à exporter");
    const double n = static_cast<double>(clearances.size());
    double sum = 0;
    for (double c : clearances) sum += c;
    const double mean = sum / n;
    double var = 0;
    for (double c : clearances) var += (c - mean) * (c - mean);
    const auto [lo, hi] = std::minmax_element(clearances.begin(), clearances.end());

    json_file::Json out = json_file::Json::object();
    out["metadata"] = {{"unit_distance", "mm"},
                       {"unit_clearance", "µm"},
                       {"num_points", distances.size()},
                       {"generator", "Cadrelle Ultra-Realistic"}};
    out["statistics"] = {{"clearance_min", *lo},
                         {"clearance_max", *hi},
                         {"clearance_mean", mean},
                         {"clearance_std", std::sqrt(var / n)},
                         {"distance_max", *std::max_element(distances.begin(), distances.end())}};
    out["data"] = {{"distances", distances}, {"clearances", clearances}};

    const QFileInfo info(output_path);
    QString error;
    json_file::WriteOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    if (!QDir().mkpath(info.absolutePath()) || !json_file::write_json(output_path, out, options, &error))
        throw std::runtime_error(("Impossible d'écrire " + output_path + " : " + error).toStdString());
    return output_path;
}

// ---- the picture as shown ---------------------------------------------------

namespace {

// End of the run of bytes equal to line[x] that starts at x, eight at a time.
int run_end(const uchar* line, int x, int n)
{
    const uchar v = line[x];
    uint64_t pattern;
    std::memset(&pattern, v, sizeof pattern);
    int e = x + 1;
    for (; e + 8 <= n; e += 8) {
        uint64_t word;
        std::memcpy(&word, line + e, sizeof word);
        if (const uint64_t differ = word ^ pattern) return e + (__builtin_ctzll(differ) >> 3);
    }
    while (e < n && line[e] == v) ++e;
    return e;
}

// Whether the n bytes of line read the same backwards, eight at a time.
bool reads_same_backwards(const uchar* line, int n)
{
    int i = 0, j = n;
    for (; j - i >= 16; i += 8, j -= 8) {
        uint64_t front, back;
        std::memcpy(&front, line + i, 8);
        std::memcpy(&back, line + j - 8, 8);
        if (front != __builtin_bswap64(back)) return false;
    }
    for (--j; i < j; ++i, --j)
        if (line[i] != line[j]) return false;
    return true;
}

}  // namespace

QImage fit_picture(const QImage& picture, QSize box)
{
    if (picture.isNull()) return picture;
    const QSize size = picture.size().scaled(box, Qt::KeepAspectRatio);
    if (picture.format() != QImage::Format_Indexed8 || size.isEmpty() || size.width() > picture.width() ||
        size.height() > picture.height())
        return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    const int sw = picture.width(), sh = picture.height(), dw = size.width(), dh = size.height();
    const double sx = static_cast<double>(sw) / dw, sy = static_cast<double>(sh) / dh;
    const QVector<QRgb> palette = picture.colorTable();
    // A picture that is its own mirror image top to bottom (the fluorescein
    // pictures are) shows its lower half as the mirror of its upper half:
    // only that is averaged when it maps onto whole shown rows. The same
    // holds left to right, row by row, for the columns.
    bool mirrored = sh % 2 == 0 && dh % 2 == 0;
    for (int y = 0; mirrored && y < sh / 2; ++y)
        mirrored = std::memcmp(picture.constScanLine(y), picture.constScanLine(sh - 1 - y), static_cast<size_t>(sw)) == 0;
    const int averaged = mirrored ? dh / 2 : dh;
    const int last_row = std::min(sh, static_cast<int>(std::ceil(averaged * sy)));
    bool halves = sw % 2 == 0 && dw % 2 == 0;
    for (int y = 0; halves && y < last_row; ++y) halves = reads_same_backwards(picture.constScanLine(y), sw);
    const int columns = halves ? dw / 2 : dw;
    const int read_width = halves ? sw / 2 : sw;
    // Where each shown column ends in the source (the last one open).
    std::vector<double> column_end(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) column_end[static_cast<size_t>(i)] = (i + 1) * sx;
    column_end.back() = INFINITY;

    std::vector<double> row(static_cast<size_t>(columns) * 3), sum(static_cast<size_t>(columns) * 3);
    QImage fitted(size, QImage::Format_RGB32);
    for (int j = 0; j < averaged; ++j) {
        std::fill(sum.begin(), sum.end(), 0.0);
        const double top = j * sy, bottom = (j + 1) * sy;
        for (int y = static_cast<int>(top); y < sh && y < bottom; ++y) {
            const double weight = std::min(bottom, y + 1.0) - std::max(top, static_cast<double>(y));
            if (weight <= 0) continue;
            // This source row's colour, summed over each shown column's span:
            // run by run of equal indices, the columns walked along.
            std::fill(row.begin(), row.end(), 0.0);
            const uchar* line = picture.constScanLine(y);
            int i = 0;
            for (int x = 0; x < read_width;) {
                const int end = std::min(run_end(line, x, sw), read_width);
                const QRgb c = line[x] < palette.size() ? palette[line[x]] : ink::kFace;
                const double r = qRed(c), g = qGreen(c), b = qBlue(c);
                for (double at = x;;) {
                    const double upto = std::min(static_cast<double>(end), column_end[static_cast<size_t>(i)]);
                    const double span = upto - at;
                    double* out = &row[3 * static_cast<size_t>(i)];
                    out[0] += r * span;
                    out[1] += g * span;
                    out[2] += b * span;
                    if (upto == end) break;
                    at = upto;
                    ++i;
                }
                x = end;
            }
            for (size_t k = 0; k < sum.size(); ++k) sum[k] += weight * row[k];
        }
        auto* out = reinterpret_cast<QRgb*>(fitted.scanLine(j));
        const double area = sx * sy;
        auto level = [area](double total) { return std::clamp(static_cast<int>(total / area + 0.5), 0, 255); };
        for (int i = 0; i < columns; ++i)
            out[i] = qRgb(level(sum[3 * i]), level(sum[3 * i + 1]), level(sum[3 * i + 2]));
        for (int i = columns; i < dw; ++i) out[i] = out[dw - 1 - i];
    }
    for (int j = averaged; j < dh; ++j)
        std::memcpy(fitted.scanLine(j), fitted.constScanLine(dh - 1 - j), static_cast<size_t>(fitted.bytesPerLine()));
    return fitted;
}

// ---- both eyes --------------------------------------------------------------

FluoPaths generate_fluo_from_calculation_results(const std::optional<QVariantMap>& results_od,
                                                 const std::optional<QVariantMap>& results_os,
                                                 const std::optional<calculation_engine::EyeInputs>& inputs_od,
                                                 const std::optional<calculation_engine::EyeInputs>& inputs_os,
                                                 const QString& output_dir, const PictureSink& on_picture,
                                                 PictureFiles files)
{
    if (!results_od && !results_os) {
        logger()->warn("Aucun résultat fourni pour la génération fluo");
        return {};
    }

    struct Job {
        bool right;
        CadrelleFluoGenerator generator;
        QString path;
        QString title;
    };
    std::vector<Job> jobs;
    for (const bool right : {true, false}) {
        const auto& results = right ? results_od : results_os;
        if (!results) continue;
        const QVariantMap& r = *results;
        const auto eye = calculation_engine::extract_parameters(eye_title(right), right ? inputs_od : inputs_os);

        const double p = value_or(r, "P", 0.0);
        const double m = value_or(r, "M", -3.0);
        const double s = value_or(r, "S", 8.0);
        const double diameter = value_or(r, "Diameter", 11.0);
        std::optional<double> t;
        if (!r.value("T").toString().isEmpty()) t = vyr_night_geometry::record_number(r, "T");
        QVariantMap zo_record{{"Zo", r.value("Zo", QStringLiteral("6mm")).toString().remove("mm")}};
        const double zo = vyr_night_geometry::record_number(zo_record, "Zo");

        Job job{right, CadrelleFluoGenerator(800), QDir(output_dir).filePath(right ? "fluo_fluo_od.png" : "fluo_fluo_os.png"),
                QString("Fluorescein %1 - S %2 M %3 D %4").arg(right ? "OD" : "OS").arg(s).arg(m).arg(diameter)};
        const auto [lens, cornea] = job.generator.generate_from_pmst(p, m, s, t, diameter, zo, eye.k_flat, eye.exc_flat);
        job.generator.calculate_clearance_profile(lens, cornea, 40);
        jobs.push_back(std::move(job));
    }

    if (!QDir().mkpath(output_dir))
        throw std::runtime_error(("Impossible de créer le dossier " + output_dir).toStdString());
    const bool queued = files == PictureFiles::Queued;
    PictureRows& shared = picture_rows();
    std::unique_lock<std::mutex> taken(shared.lock, std::defer_lock);
    if (queued) taken.lock();
    else taken.try_lock();
    if (taken.owns_lock()) shared.wait_for_files();
    png_writer::PaletteRows own[2];
    png_writer::PaletteRows* rows = taken.owns_lock() ? shared.eyes : own;

    // Both pictures are drawn at once; each is packed as soon as it is drawn
    // (while the caller uses it), or later when its file is queued.
    struct Drawn {
        QImage picture;
        QByteArray png;
    };
    std::vector<std::future<Drawn>> drawing;
    for (const Job& job : jobs)
        drawing.push_back(
            std::async(std::launch::async, [&job, &on_picture, queued, eye_rows = &rows[job.right ? 0 : 1]] {
                Drawn drawn{job.generator.render_fluo_image(400, eye_rows), {}};
                if (queued) {
                    if (on_picture) on_picture(job.right, drawn.picture);
                    return drawn;
                }
                std::future<void> used;
                if (on_picture) used = std::async(std::launch::async, [&] { on_picture(job.right, drawn.picture); });
                drawn.png = pack(drawn.picture, eye_rows);
                if (used.valid()) used.get();
                return drawn;
            }));
    std::vector<PictureFile> pictures;
    FluoPaths paths;
    for (size_t i = 0; i < jobs.size(); ++i) {
        Drawn drawn = drawing[i].get();
        pictures.push_back({jobs[i].path, std::move(drawn.picture), std::move(drawn.png), &rows[jobs[i].right ? 0 : 1]});
        (jobs[i].right ? paths.first : paths.second) = jobs[i].path;
    }
    if (queued) {
        // The pictures stay in the rows until their files are written; the
        // next drawing waits for that.
        shared.files = std::async(std::launch::async, [pictures = std::move(pictures), paths] {
            give_way_to_the_interface();
            // Nobody waits for an answer: a failure is logged, and nothing
            // escapes to whoever waits for the files.
            auto failed = [](const QString& why) {
                logger()->error(QString::fromUtf8(" Erreur génération fluo: %1").arg(why).toStdString());
            };
            try {
                write_picture_files(pictures);
                log_written(paths);
            } catch (const std::exception& e) {
                failed(QString::fromUtf8(e.what()));
            } catch (...) {
                failed(QStringLiteral("erreur inconnue"));
            }
        });
        return paths;
    }
    write_picture_files(pictures);
    log_written(paths);
    return paths;
}

void wait_for_queued_pictures()
{
    PictureRows& shared = picture_rows();
    const std::lock_guard<std::mutex> taken(shared.lock);
    shared.wait_for_files();
}

}  // namespace fluo_generator_cadrelle
