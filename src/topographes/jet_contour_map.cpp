#include "topographes/jet_contour_map.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

namespace jet_contour_map {

namespace {

struct Knot {
    double t, v;
};

double piecewise(const std::vector<Knot>& knots, double t)
{
    if (t <= knots.front().t) return knots.front().v;
    for (size_t i = 1; i < knots.size(); ++i) {
        if (t <= knots[i].t) {
            const Knot& a = knots[i - 1];
            const Knot& b = knots[i];
            return a.v + (b.v - a.v) * (t - a.t) / (b.t - a.t);
        }
    }
    return knots.back().v;
}

int channel(double v) { return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255); }

}  // namespace

QRgb jet(double t)
{
    static const std::vector<Knot> red = {{0, 0}, {0.35, 0}, {0.66, 1}, {0.89, 1}, {1, 0.5}};
    static const std::vector<Knot> green = {{0, 0}, {0.125, 0}, {0.375, 1}, {0.64, 1}, {0.91, 0}, {1, 0}};
    static const std::vector<Knot> blue = {{0, 0.5}, {0.11, 1}, {0.34, 1}, {0.65, 0}, {1, 0}};
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, 0.0, 1.0);
    return qRgb(channel(piecewise(red, t)), channel(piecewise(green, t)), channel(piecewise(blue, t)));
}

std::vector<double> auto_levels(double lo, double hi, int n)
{
    if (!std::isfinite(lo) || !std::isfinite(hi) || n < 1) return {};
    if (hi < lo) std::swap(lo, hi);
    if (hi - lo <= 1e-12 * std::max(1.0, std::abs(lo))) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double raw = (hi - lo) / n;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * magnitude;
    for (double s : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (s * magnitude >= raw * (1 - 1e-9)) {
            step = s * magnitude;
            break;
        }
    }
    const double first = std::floor(lo / step + 1e-9);
    const double last = std::ceil(hi / step - 1e-9);
    std::vector<double> levels;
    for (double k = first; k <= last + 0.5; k += 1.0) levels.push_back(k * step);
    if (levels.size() < 2) levels.push_back(levels.back() + step);
    return levels;
}

std::optional<std::pair<double, double>> value_range(const numeric::Grid& grid)
{
    double lo = INFINITY, hi = -INFINITY;
    for (double v : grid.values) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (!(lo <= hi)) return std::nullopt;
    return std::make_pair(lo, hi);
}

View equal_view(const View& window, QSize size)
{
    View v = window;
    const double w = std::max(window.x_max - window.x_min, 1e-12);
    const double h = std::max(window.y_max - window.y_min, 1e-12);
    const double aspect = static_cast<double>(size.width()) / std::max(1, size.height());
    if (w / h < aspect) {
        const double grow = (h * aspect - w) / 2;
        v.x_min -= grow;
        v.x_max += grow;
    } else {
        const double grow = (w / aspect - h) / 2;
        v.y_min -= grow;
        v.y_max += grow;
    }
    return v;
}

QImage render(const numeric::Grid& grid, const std::vector<double>& xs, const std::vector<double>& ys,
              const std::vector<double>& levels, const ContourStyle& style, QSize size, const View& view)
{
    const int width = std::max(1, size.width());
    const int height = std::max(1, size.height());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (grid.cols < 2 || grid.rows < 2 || static_cast<int>(xs.size()) != grid.cols
        || static_cast<int>(ys.size()) != grid.rows || levels.size() < 2)
        return image;
    const double dx = (xs.back() - xs.front()) / (grid.cols - 1);
    const double dy = (ys.back() - ys.front()) / (grid.rows - 1);
    if (!(dx > 0) || !(dy > 0)) return image;

    const int band_count = static_cast<int>(levels.size()) - 1;
    std::vector<QRgb> colours(band_count);
    const double span = style.colour_max - style.colour_min;
    for (int b = 0; b < band_count; ++b) {
        const double mid = 0.5 * (levels[b] + levels[b + 1]);
        colours[b] = jet(span > 0 ? (mid - style.colour_min) / span : 0.5);
    }

    std::vector<int> bands(static_cast<size_t>(width) * height, -1);
    const double px = (view.x_max - view.x_min) / width;
    const double py = (view.y_max - view.y_min) / height;
    for (int r = 0; r < height; ++r) {
        const double y = view.y_max - (r + 0.5) * py;
        const double fy = (y - ys.front()) / dy;
        if (!(fy >= 0 && fy <= grid.rows - 1)) continue;
        const int j = std::min(static_cast<int>(fy), grid.rows - 2);
        const double ty = fy - j;
        for (int c = 0; c < width; ++c) {
            const double x = view.x_min + (c + 0.5) * px;
            const double fx = (x - xs.front()) / dx;
            if (!(fx >= 0 && fx <= grid.cols - 1)) continue;
            const int i = std::min(static_cast<int>(fx), grid.cols - 2);
            const double tx = fx - i;
            const double v00 = grid.at(j, i), v01 = grid.at(j, i + 1);
            const double v10 = grid.at(j + 1, i), v11 = grid.at(j + 1, i + 1);
            if (std::isnan(v00) || std::isnan(v01) || std::isnan(v10) || std::isnan(v11)) continue;
            const double v = (1 - ty) * ((1 - tx) * v00 + tx * v01) + ty * ((1 - tx) * v10 + tx * v11);
            if (!(v >= levels.front() && v <= levels.back())) continue;
            int b = static_cast<int>(std::upper_bound(levels.begin(), levels.end(), v) - levels.begin()) - 1;
            b = std::clamp(b, 0, band_count - 1);
            bands[static_cast<size_t>(r) * width + c] = b;
            image.setPixel(c, r, colours[b]);
        }
    }

    if (style.line_width_px > 0 && style.line_opacity > 0) {
        const double alpha = std::clamp(style.line_opacity * std::min(1.0, style.line_width_px), 0.0, 1.0);
        auto darken = [&](int c, int r) {
            const QRgb p = image.pixel(c, r);
            image.setPixel(c, r,
                           qRgb(static_cast<int>(qRed(p) * (1 - alpha)), static_cast<int>(qGreen(p) * (1 - alpha)),
                                static_cast<int>(qBlue(p) * (1 - alpha))));
        };
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const int b = bands[static_cast<size_t>(r) * width + c];
                if (b < 0) continue;
                const int right = c + 1 < width ? bands[static_cast<size_t>(r) * width + c + 1] : -1;
                const int below = r + 1 < height ? bands[static_cast<size_t>(r + 1) * width + c] : -1;
                if ((right >= 0 && right != b) || (below >= 0 && below != b)) darken(c, r);
            }
        }
    }
    return image;
}

std::optional<QString> save_new_png(const QImage& image, const QString& name_suffix, QString* error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        if (error) *error = QStringLiteral("PNG encoding failed");
        return std::nullopt;
    }
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("topo_XXXXXX") + name_suffix));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    const QString path = file.fileName();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error) *error = file.errorString();
        file.close();
        QFile::remove(path);
        return std::nullopt;
    }
    file.close();
    return path;
}

}  // namespace jet_contour_map
