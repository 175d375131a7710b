/*
 * Turns scattered corneal points from a JSON file into a green-on-black PNG of the tear layer
 * under a lens. generate_fluo_from_pivot drives the path: the points become a square height grid,
 * fluo_gap_from_cornea turns that grid into a gap in µm, and each pixel then takes the colour of
 * its nearest node. NaN marks a node without a value from the grid through to the drawing, where
 * it stays black. The lens sagitta functions form a separate path that the picture does not use.
 * Failures leave as exceptions, and no mutable state is kept between calls.
 */
#include "utils/fluo_from_pivot.h"

#include "utils/fluo_generator_cadrelle.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
#include "utils/png_writer.h"
#include "utils/temporary_files.h"

#include <QDir>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fluo_from_pivot {
namespace {

const logger_config::ModuleLogger logger("utils.fluo_from_pivot");

// A member of another type, such as a number written as a string, counts as absent and is not
// converted.
std::optional<double> number_member(const json_file::Json& point, const char* key)
{
    const auto it = point.find(key);
    if (it == point.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Linear interpolation in an ascending table, the end values held outside.
double interp_clamped(const std::vector<double>& xs, const std::vector<double>& ys, double x)
{
    if (x <= xs.front()) return ys.front();
    if (x >= xs.back()) return ys.back();
    // The two returns above leave x strictly inside the table, so upper_bound finds an entry
    // beyond the first and hi - 1 is a valid index.
    const size_t hi = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
    const size_t lo = hi - 1;
    if (xs[hi] == xs[lo]) return ys[hi];
    return ys[lo] + (x - xs[lo]) / (xs[hi] - xs[lo]) * (ys[hi] - ys[lo]);
}

}  // namespace

// Dividing by R plus the root, not by p, keeps p = 0 (a parabola) finite. For R = 8, p = 1 and r =
// 3 the root is 55, giving 9 / (8 + 7.416) = 0.584 mm.
double _h_sag_conic(double r, double R, double p)
{
    if (R <= 0) return 0.0;
    const double root = R * R - p * r * r;
    if (root < 0) return 0.0;
    return r * r / (R + std::sqrt(root));
}

// A NaN radius stays NaN in the result, unless R <= 0, where the whole grid is 0.
numeric::Grid _h_sag_conic_vec(const numeric::Grid& r, double R, double p)
{
    numeric::Grid out(r.rows, r.cols, 0.0);
    if (R <= 0) return out;
    for (size_t i = 0; i < r.size(); ++i) {
        const double v = r.values[i];
        const double root = R * R - p * v * v;
        out.values[i] = v * v / (R + (root < 0 ? 0.0 : std::sqrt(root)));
    }
    return out;
}

CorneaGrid extract_cornea_elevation_grid(const QString& pivot_path, int grid_size, double half_extent_mm)
{
    QString error;
    const auto doc = json_file::read_json(pivot_path, &error);
    if (!doc) throw std::runtime_error(("Pivot illisible : " + pivot_path + " (" + error + ")").toStdString());
    const auto points_it = doc->is_object() ? doc->find("points") : doc->end();
    if (points_it == doc->end() || !points_it->is_array() || points_it->empty())
        throw std::runtime_error(("Pivot vide : " + pivot_path).toStdString());

    struct Point {
        double x, y, v;
    };
    std::vector<Point> all;
    std::vector<double> sample;
    int index = 0;
    for (const auto& p : *points_it) {
        // The index counts every entry, also those skipped below, so the sample covers the first
        // 200 entries of the file and not the first 200 usable points.
        const int i = index++;
        if (!p.is_object()) continue;
        auto value = number_member(p, "elevation");
        // "z" is read when "elevation" is absent; an "elevation" that is present but not a number
        // drops the point.
        if (!p.contains("elevation")) value = number_member(p, "z");
        if (!value) continue;
        double x, y;
        const auto px = number_member(p, "x"), py = number_member(p, "y");
        if (px && py) {
            x = *px;
            y = *py;
        } else {
            // Without both x and y the position comes from polar members, theta in radians; a
            // missing one counts as 0.
            const double radius = number_member(p, "radius").value_or(0.0);
            const double theta = number_member(p, "theta").value_or(0.0);
            x = radius * std::cos(theta);
            y = radius * std::sin(theta);
        }
        if (i < 200) sample.push_back(*value);
        all.push_back({x, y, *value});
    }
    if (sample.empty()) throw std::runtime_error("Aucune valeur z/elevation dans le pivot");
    double mean_abs = 0;
    for (double v : sample) mean_abs += std::abs(v);
    mean_abs /= static_cast<double>(sample.size());
    // The file does not say which quantity it holds, so the size of the values decides:
    // keratometry near 43 D averages far above 10, while corneal heights in mm stay well below it.
    const bool curvature = mean_abs > 10.0;

    std::vector<Point> kept;
    for (const Point& p : all) {
        // Curvatures keep both limits, 20 and 80 D; heights exclude -1 mm itself but include 5 mm.
        const bool ok = curvature ? (p.v >= 20.0 && p.v <= 80.0) : (p.v > -1.0 && std::abs(p.v) <= 5.0);
        if (ok) kept.push_back(p);
    }
    if (kept.size() < 100)
        throw std::runtime_error(("Pas assez de points valides : " + QString::number(kept.size())).toStdString());

    std::vector<double> x, y, z;
    // Points up to 10 % beyond the drawn radius are kept, 6.6 mm for 6 mm, so that nodes near the
    // rim have neighbours on both sides. Curvatures become heights in this loop: 45 D at r = 3 mm
    // gives 9 * 45 / 675 = 0.6 mm.
    const double reach = 1.1 * half_extent_mm;
    for (const Point& p : kept) {
        const double r2 = p.x * p.x + p.y * p.y;
        if (std::sqrt(r2) > reach) continue;
        x.push_back(p.x);
        y.push_back(p.y);
        // Paraxial sagitta r^2 / 2R of a sphere of radius 337.5 / K.
        z.push_back(curvature ? r2 * p.v / 675.0 : p.v);
    }

    const std::vector<double> axis = numeric::linspace(-half_extent_mm, half_extent_mm, grid_size);
    // Cubic interpolation is tried first and linear is the fallback when it yields no grid. If
    // neither does, the nearest fill below starts from a fresh grid.
    auto gridded = numeric::interpolate_on_grid(x, y, z, axis, axis, numeric::Interpolation::Cubic);
    if (!gridded) gridded = numeric::interpolate_on_grid(x, y, z, axis, axis, numeric::Interpolation::Linear);
    numeric::Grid height = gridded ? *gridded : numeric::Grid(grid_size, grid_size);
    numeric::fill_nearest(height, axis, axis, x, y, z, half_extent_mm);

    // height is moved from here on, so later steps must go through out.height.
    CorneaGrid out{numeric::Grid(grid_size, grid_size), numeric::Grid(grid_size, grid_size), std::move(height)};
    for (int row = 0; row < grid_size; ++row)
        for (int col = 0; col < grid_size; ++col) {
            out.x.at(row, col) = axis[col];
            out.y.at(row, col) = axis[row];
            // The corners of the square lie beyond the measured disc: at 6 mm half extent a corner
            // is 8.49 mm from the centre and becomes NaN.
            if (std::hypot(axis[col], axis[row]) > half_extent_mm) out.height.at(row, col) = numeric::nan_value();
        }
    logger()->info(QString("Pivot lu (%1): moyenne |valeur| %2, grille %3x%3, %4 points source, étendue ±%5 mm")
                       .arg(curvature ? "courbure D" : "élévation mm")
                       .arg(mean_abs, 0, 'f', 3)
                       .arg(grid_size)
                       .arg(x.size())
                       .arg(half_extent_mm)
                       .toStdString());
    return out;
}

// Builds the back surface zone by zone. Zones must run from the centre outwards, each starting
// where the one before ends, because each is shifted to meet its predecessor at that diameter.
numeric::Grid compute_lens_sag_2d(const numeric::Grid& x, const numeric::Grid& y, const PivotLensParams& lens,
                                  double /*angle_offset_rad*/)
{
    numeric::Grid r(x.rows, x.cols, 0.0);
    for (size_t i = 0; i < r.size(); ++i) r.values[i] = std::hypot(x.values[i], y.values[i]);
    if (lens.zones.empty()) return numeric::Grid(x.rows, x.cols, 0.0);
    auto p_of = [](const PivotLensZone& z) { return 1.0 - z.eccentricity * z.eccentricity; };
    const PivotLensZone& first = lens.zones.front();
    // The first zone's curve fills the whole grid, so nodes that no zone covers, such as those
    // beyond the last one, keep its continuation.
    numeric::Grid sag = _h_sag_conic_vec(r, first.radius, p_of(first));
    double prev_offset = 0.0;
    for (size_t k = 0; k < lens.zones.size(); ++k) {
        const PivotLensZone& zone = lens.zones[k];
        const double r_start = zone.diameter_start / 2.0, r_end = zone.diameter_end / 2.0;
        double offset = 0.0;
        // The shift makes both curves equal at r_start, including the shift the previous zone
        // already had. Going from R = 7.5 to R = 6.7 at r = 2.5 mm, both spherical, gives 0.429 -
        // 0.484 = -0.055 mm.
        if (k > 0) {
            const PivotLensZone& prev = lens.zones[k - 1];
            offset = _h_sag_conic(r_start, prev.radius, p_of(prev)) + prev_offset -
                     _h_sag_conic(r_start, zone.radius, p_of(zone));
        }
        for (size_t i = 0; i < r.size(); ++i) {
            const double v = r.values[i];
            // Both limits are inclusive, so a node on a shared border is written twice; the shift
            // gives it the same height either way.
            if (v >= r_start && v <= r_end) sag.values[i] = _h_sag_conic(v, zone.radius, p_of(zone)) + offset;
        }
        // Carried to the next zone; without it the shifts would not add up and the surface would
        // step from the third zone on.
        prev_offset = offset;
    }
    return sag;
}

// Lays five touching zones from the optical zone to the lens edge, each radius derived from r0; at
// 45 D r0 is 7.5 mm.
PivotLensParams _build_lens_params_from_vyr(double s_d, double zo_mm, double diameter_mm, std::optional<double>)
{
    if (s_d == 0.0) throw std::domain_error("division by zero");
    const double r0 = REFRACTIVE_INDEX / s_d;
    const double w1 = 0.7, w4 = 0.4;
    // The two middle zones share what the fixed widths leave of the half diameter. For an 11 mm
    // lens with a 5 mm optical zone this is (3 - 0.7 - 0.4) / 2 = 0.95 mm, so the zones end at 5,
    // 6.4, 8.3, 10.2 and 11 mm.
    const double w2 = ((diameter_mm - zo_mm) / 2.0 - w1 - 0.4) / 2.0, w3 = w2;
    const double d0 = zo_mm, d1 = d0 + 2 * w1, d2 = d1 + 2 * w2, d3 = d2 + 2 * w3, d4 = d3 + 2 * w4;
    PivotLensParams p;
    p.diameter_total = diameter_mm;
    p.zones = {
        {"ZO", r0, 0.0, d0, 0.0, TLT_TARGETS.r0},       {"R1", r0 - 0.8, d0, d1, 0.0, TLT_TARGETS.r1},
        {"R2", r0 + 0.5, d1, d2, 0.0, TLT_TARGETS.r2},  {"R3", r0 + 0.2, d2, d3, 0.0, TLT_TARGETS.r3},
        {"R4", r0 + 3.0, d3, d4, 0.0, TLT_TARGETS.r4},
    };
    return p;
}

numeric::Grid fluo_gap_from_cornea(const CorneaGrid& cornea, double zo_mm, double diameter_mm, double half_extent_mm,
                                   double tlt_centre_um, double smooth_sigma)
{
    const numeric::Grid& h = cornea.height;
    // Depths are taken downwards from the highest node. If every node is NaN, apex stays at minus
    // infinity, but the loops below skip those nodes.
    double apex = -INFINITY;
    for (double v : h.values)
        if (!std::isnan(v)) apex = std::max(apex, v);

    const double L = diameter_mm / 2.0, zr = zo_mm / 2.0, w1 = 0.7, w4 = 0.4;
    const double w2 = std::max(0.1, (L - zr - w1 - w4) / 2.0), w3 = w2;
    // Radii at which the target thicknesses are reached, linear between them. For 5 and 11 mm they
    // are 0, 2.5, 3.2, 4.15, 5.1 and 5.5 mm, so r = 5.3 lies halfway from 0 to 90 µm and gets 45.
    const std::vector<double> control = {0.0, zr, zr + w1, zr + w1 + w2, zr + w1 + w2 + w3, L};
    const std::vector<double> targets = {tlt_centre_um,  TLT_TARGETS.r0, TLT_TARGETS.r1,
                                         TLT_TARGETS.r2, TLT_TARGETS.r3, TLT_TARGETS.r4};

    std::vector<double> r(h.size()), depth(h.size());
    for (size_t i = 0; i < h.size(); ++i) {
        r[i] = std::hypot(cornea.x.values[i], cornea.y.values[i]);
        depth[i] = apex - h.values[i];
    }

    // Mean depth in 60 rings out to the lens edge (or the grid's extent).
    const double r_max = std::min(L, half_extent_mm);
    const std::vector<double> rho = numeric::linspace(0.0, r_max, 60);
    // 60 ring centres span 59 steps; out to 5.5 mm a ring is 0.093 mm wide.
    const double bin = r_max / 59.0;
    std::vector<double> ring_sum(60, 0.0), ring_mean(60, 0.0);
    std::vector<int> ring_count(60, 0);
    for (size_t i = 0; i < h.size(); ++i) {
        if (std::isnan(depth[i]) || !(bin > 0)) continue;
        // Only the rings next to the point's radius can hold it.
        for (int k = std::max(0, static_cast<int>(std::floor(r[i] / bin - 0.5)) - 1);
             k <= std::min(59, static_cast<int>(std::ceil(r[i] / bin + 0.5)) + 1); ++k) {
            // A ring reaches half a step to either side of its centre and is half-open, so
            // neighbours do not both count a point on their border. At r = 1.0 mm rings 9 to 13
            // are tried and ring 11, centred at 1.025, takes it.
            if (rho[k] - bin / 2 <= r[i] && r[i] < rho[k] + bin / 2) {
                ring_sum[k] += depth[i];
                ring_count[k] += 1;
            }
        }
    }
    // An empty ring gets depth 0, which avoids dividing by zero.
    for (int k = 0; k < 60; ++k) ring_mean[k] = ring_count[k] ? ring_sum[k] / ring_count[k] : 0.0;

    numeric::Grid gap(h.rows, h.cols);
    for (size_t i = 0; i < h.size(); ++i) {
        // Skipped nodes keep the value the grid was created with.
        if (std::isnan(h.values[i]) || r[i] > L) continue;
        const double target = interp_clamped(control, targets, r[i]);
        // mm to µm. A node 0.010 mm less deep than its ring's mean adds 10 µm, so a target of 8
        // becomes 18; one 0.010 mm deeper would give -2 and is clamped to 0. A cornea with
        // rotational symmetry adds almost nothing.
        const double asymmetry = (interp_clamped(rho, ring_mean, r[i]) - depth[i]) * 1000.0;
        gap.values[i] = std::clamp(target + asymmetry, 0.0, 200.0);
    }
    // Smoothing follows the clamp, so single noisy nodes have already been limited to 0..200
    // before they spread to their neighbours. A sigma of 0 or less leaves the gap as computed.
    if (smooth_sigma > 0) gap = numeric::gaussian_filter(gap, smooth_sigma, numeric::EmptyCells::ZeroThenRestore);
    return gap;
}

QString generate_fluo_from_pivot(const QString& pivot_path, double /*s_d*/, double zo_mm, double diameter_mm,
                                 std::optional<double> /*t_d*/, const QString& output_path, int grid_size,
                                 double half_extent_mm, double tlt_centre_um, double smooth_sigma, const QString& title)
{
    const CorneaGrid cornea = extract_cornea_elevation_grid(pivot_path, grid_size, half_extent_mm);
    const numeric::Grid gap =
        fluo_gap_from_cornea(cornea, zo_mm, diameter_mm, half_extent_mm, tlt_centre_um, smooth_sigma);

    // An 8-inch figure at 120 dpi: the square axes of the default margins,
    // the title 12 points above them, cut to both plus 0.1 inch.
    const double dpi = 120.0;
    // 739.2 pixels, a fraction that the pixel loops below must allow for.
    const double side = 0.77 * 8.0 * dpi;
    const double pad = 0.1 * dpi;
    QFont font;
    // A size in pixels keeps the title independent of the screen's resolution: 11 points at 120
    // dpi round to 18 pixels.
    font.setPixelSize(qRound(11.0 * dpi / 72.0));
    const QFontMetricsF metrics(font);
    const double title_h = metrics.height();
    const double title_gap = 12.0 * dpi / 72.0;
    const double title_w = metrics.horizontalAdvance(title);
    // A title wider than the axes widens the picture, and the axes stay centred in it instead of
    // the text being cut.
    const double width = std::max(side, title_w) + 2 * pad;
    const QRectF axes((width - side) / 2.0, pad + title_h + title_gap, side, side);
    QImage image(QSize(qRound(width), qRound(axes.bottom() + pad)), QImage::Format_RGB32);
    image.fill(Qt::black);

    // One cell per grid node, coloured over 0..140 µm; nodes without a
    // value are not drawn.
    const fluo_generator_cadrelle::FluoColormap& cmap = fluo_generator_cadrelle::FluoColormap::medical_fluorescein();
    // grid_size nodes span one step fewer: 400 nodes over 12 mm lie 0.0301 mm apart.
    const double cell = 2.0 * half_extent_mm / (grid_size - 1);
    for (int py = static_cast<int>(axes.top()); py < static_cast<int>(std::ceil(axes.bottom())); ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        // Pixel rows run downwards while y and the grid rows grow upwards, hence the subtraction;
        // 0.5 takes the pixel's centre.
        const double y = half_extent_mm - (py + 0.5 - axes.top()) / side * 2.0 * half_extent_mm;
        // Rounding picks the nearest node: y = 3 mm gives 9 / 0.0301 = 299.25, so row 299. The
        // loops also visit pixels partly covered by the axes, whose centres may lie just outside,
        // and the clamp keeps those in the grid.
        const int row = std::clamp(static_cast<int>(std::lround((y + half_extent_mm) / cell)), 0, grid_size - 1);
        for (int px = static_cast<int>(axes.left()); px < static_cast<int>(std::ceil(axes.right())); ++px) {
            const double x = -half_extent_mm + (px + 0.5 - axes.left()) / side * 2.0 * half_extent_mm;
            const int col = std::clamp(static_cast<int>(std::lround((x + half_extent_mm) / cell)), 0, grid_size - 1);
            const double v = gap.at(row, col);
            // 70 µm maps to 0.5. Gaps can reach 200 µm, and those from 140 up share the map's last
            // colour.
            if (!std::isnan(v)) line[px] = cmap.colour(v / 140.0);
        }
    }

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The clip cuts a circle larger than the axes. It must be undone before the title is drawn,
    // since the title lies above the axes and would vanish.
    painter.save();
    painter.setClipRect(axes);
    QColor white(Qt::white);
    white.setAlphaF(0.6);
    painter.setPen(QPen(white, 1.5 * dpi / 72.0));
    // The data width of 2 * half_extent_mm fills the side, so an 11 mm lens in a 12 mm window has
    // a radius of 338.8 pixels.
    const double radius_px = diameter_mm / 2.0 / (2.0 * half_extent_mm) * side;
    painter.drawEllipse(axes.center(), radius_px, radius_px);
    painter.restore();
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, pad, image.width(), title_h), Qt::AlignHCenter | Qt::AlignTop, title);
    // Painting ends before the image is changed further and encoded.
    painter.end();
    const int dots_per_metre = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dots_per_metre);
    image.setDotsPerMeterY(dots_per_metre);

    QString path = output_path;
    if (path.isEmpty()) {
        QString error;
        // Called with empty content to obtain a path; the finished picture is written there below.
        const auto reserved = temporary_files::write_new({}, QString(), QStringLiteral(".png"), &error);
        if (!reserved) throw std::runtime_error(("Fichier temporaire impossible : " + error).toStdString());
        path = *reserved;
    }
    QString error;
    const QByteArray png = png_writer::encode_rgb(image);
    // An empty PNG counts as a failure and skips the write, so an existing file at path is left
    // alone and the message then carries no further detail.
    if (png.isEmpty() || !json_file::write_file_atomic(path, png, 0644, &error))
        throw std::runtime_error(("Impossible d'écrire " + path + " : " + error).toStdString());

    // A gap without any value is logged as NaN instead of failing after the file has been written.
    const auto [lo, hi] = numeric::value_range(gap.values).value_or(std::make_pair(NAN, NAN));
    logger()->info(QString("Fluo pivot écrite: %1 (gap %2 à %3 µm)")
                       .arg(path)
                       .arg(lo, 0, 'f', 1)
                       .arg(hi, 0, 'f', 1)
                       .toStdString());
    return path;
}

}  // namespace fluo_from_pivot
