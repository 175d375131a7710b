/*
 * Shows the tangential curvature of one or two eyes as coloured points or as a smoothed map. Polar
 * grids become filtered x, y and value samples, each panel derives a square data window and a
 * colour range from them, and painting maps both to pixels. The smoothed picture is computed
 * during painting and kept in the panel until the plot size changes. The plot functions at the end
 * create the widget and block until its window is closed.
 */
#include "tools/menicon_views.h"

#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "utils/numeric/scattered.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <cmath>
#include <iostream>

namespace topographie {

namespace {

namespace drawing = improved_topography_generator::drawing;

const QString kBarTitle = QStringLiteral("Rayon de courbure tangentielle (mm)");

QFont font_pt(double pt, bool bold = false)
{
    QFont f = QApplication::font();
    f.setPointSizeF(pt);
    f.setBold(bold);
    return f;
}

// Decimals follow the tick spacing: a step of 2 gives none, 0.5 gives one, and 0.05 gives two.
QString tick_text(double v, double step)
{
    return QString::number(v, 'f', step >= 1 ? 0 : step >= 0.1 ? 1 : 2);
}

// Takes over a widget made with new. Closing deletes it, its destruction ends the loop, and the
// pointer is dead when this returns.
void show_and_wait(QWidget* widget)
{
    QPointer<QWidget> window = widget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QEventLoop loop;
    QObject::connect(window.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    loop.exec();
}

}  // namespace

// Returns nothing when one of the three grids is absent, but an empty set when all are present and
// no sample passes the filter; build_panel treats both as no data.
std::optional<MeniconSamples> eye_samples(const MeniconExam& exam)
{
    const auto a = exam.grids.find(QStringLiteral("PolarAngle"));
    const auto r = exam.grids.find(QStringLiteral("PolarRadius"));
    const auto t = exam.grids.find(QStringLiteral("TangentialCurvatures"));
    if (a == exam.grids.end() || r == exam.grids.end() || t == exam.grids.end()) return std::nullopt;
    MeniconSamples s;
    // The grids are read in parallel by index, so the shortest one sets the limit and surplus
    // values are ignored.
    const size_t n = std::min({a->second.values.size(), r->second.values.size(), t->second.values.size()});
    for (size_t i = 0; i < n; ++i) {
        const double rad = r->second.values[i], ang = a->second.values[i], v = t->second.values[i];
        // Angles are taken in radians: radius 3 at a quarter turn lands at about x 0, y 3.
        const double x = rad * std::cos(ang), y = rad * std::sin(ang);
        // Written as a negated comparison so that NaN is rejected along with zero and negative
        // curvature values.
        if (!(v > 0) || !std::isfinite(v) || !std::isfinite(x) || !std::isfinite(y)) continue;
        s.x.push_back(x);
        s.y.push_back(y);
        s.t.push_back(v);
    }
    return s;
}

// One range over all exams gives both eyes the same colour for the same radius in the smoothed
// view. It looks at curvature values alone, so a value whose position is unusable still counts.
std::pair<double, double> shared_tangential_range(const std::map<QString, MeniconExam>& exams)
{
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& [side, exam] : exams) {
        const auto it = exam.grids.find(QStringLiteral("TangentialCurvatures"));
        if (it == exam.grids.end()) continue;
        for (double v : it->second.values)
            if (v > 0 && std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    // The limits are still crossed infinities when no valid value was found; a default of 6 to 12
    // then stands in.
    if (!(lo <= hi)) return {6.0, 12.0};
    return {lo, hi};
}

MeniconDoubleView::Panel MeniconDoubleView::build_panel(const QString& eye, const MeniconExam& exam,
                                                        std::optional<std::pair<double, double>> smooth_range) const
{
    Panel p;
    p.eye = eye;
    p.samples = eye_samples(exam);
    // From here on, having samples means having at least one, which the min and max searches below
    // rely on before they dereference.
    if (p.samples && p.samples->t.empty()) p.samples.reset();
    if (!p.samples) return p;
    const auto [xl, xh] = std::minmax_element(p.samples->x.begin(), p.samples->x.end());
    const auto [yl, yh] = std::minmax_element(p.samples->y.begin(), p.samples->y.end());
    // The window is square, so a millimetre is equally long on both axes, with 5 % added. Samples
    // spanning -4 to 4 in x and -3 to 3 in y give a span of 8.4 starting at -4.2 in both
    // directions. The tiny floor avoids dividing by zero when all samples coincide.
    p.span = std::max({*xh - *xl, *yh - *yl, 1e-6}) * 1.05;
    p.x0 = (*xl + *xh) / 2 - p.span / 2;
    p.y0 = (*yl + *yh) / 2 - p.span / 2;
    // Points are coloured over the panel's own range even when a shared one is passed; only the
    // smoothed mode uses the shared range.
    if (mode_ == Mode::Points || !smooth_range) {
        const auto [tl, th] = std::minmax_element(p.samples->t.begin(), p.samples->t.end());
        p.lo = *tl, p.hi = *th;
    } else {
        p.lo = smooth_range->first, p.hi = smooth_range->second;
    }
    return p;
}

// The mode has to be set before the panels are built, because build_panel reads it. Panels are
// made only for the keys "Right" and "Left".
MeniconDoubleView::MeniconDoubleView(const std::map<QString, MeniconExam>& exams, Mode mode, QWidget* parent)
    : QWidget(parent), mode_(mode), shared_(shared_tangential_range(exams))
{
    setWindowTitle(QStringLiteral("Menicon"));
    for (const QString& eye : {QStringLiteral("Right"), QStringLiteral("Left")}) {
        const auto it = exams.find(eye);
        if (it == exams.end()) continue;  // an absent eye's panel is hidden
        Panel p = build_panel(eye, it->second, shared_);
        // An eye that is present but has no usable samples keeps its panel, which then shows just
        // this title.
        if (!p.samples)
            p.title = eye + QStringLiteral(": pas de données");
        else
            p.title = eye + (mode == Mode::Points ? QStringLiteral(" - Nuage de points tangentielle")
                                                  : QStringLiteral(" - Carte tangentielle lissée"));
        panels_.push_back(std::move(p));
    }
    resize(1400, 700);
}

MeniconDoubleView::MeniconDoubleView(const MeniconExam& exam, Mode mode, QWidget* parent)
    : QWidget(parent), mode_(mode), single_(true)
{
    setWindowTitle(QStringLiteral("Menicon"));
    // A lone exam is coloured over its own range.
    Panel p = build_panel(QString(), exam, std::nullopt);
    p.title = mode == Mode::Points ? QStringLiteral("Carte Tangentielle - nuage de points bruts")
                                   : QStringLiteral("Carte Tangentielle - rendu lissé/interpolé");
    panels_.push_back(std::move(p));
    resize(800, 800);
}

// Lets the single-exam plot functions give up before a window is shown.
bool MeniconDoubleView::has_data() const
{
    for (const Panel& p : panels_)
        if (p.samples) return true;
    return false;
}

// No value means that the eye has no panel at all; a panel without data still returns its title.
std::optional<QString> MeniconDoubleView::panel_title(const QString& eye) const
{
    for (const Panel& p : panels_)
        if (p.eye == eye) return p.title;
    return std::nullopt;
}

void MeniconDoubleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    if (single_) {
        paint_panel(painter, panels_.front(), QRectF(rect()));
        return;
    }
    const double w = width() / 2.0;
    // Two panels always: the right eye left, the left eye right.
    for (Panel& p : panels_) {
        // The slot depends on the eye and not on the panel's position in the list, so a lone left
        // eye stays in the right half: at a width of 1400 it starts at 700.
        const int slot = p.eye == QLatin1String("Right") ? 0 : 1;
        paint_panel(painter, p, QRectF(slot * w, 0, w, height()));
    }
}

void MeniconDoubleView::paint_panel(QPainter& painter, Panel& p, const QRectF& area)
{
    painter.setPen(Qt::black);
    painter.setFont(font_pt(12, true));
    painter.drawText(QRectF(area.left(), area.top() + 8, area.width(), 24), Qt::AlignCenter, p.title);
    if (!p.samples) return;
    // The subtracted margins leave room for the axis labels, the title and the colour bar. A 700
    // by 700 area gives a plot side of min(510, 600) = 510; the floor of 10 keeps the side
    // positive in a tiny window.
    const double side = std::max(10.0, std::min(area.width() - 190, area.height() - 100));
    const QRectF r(area.left() + 60, area.top() + 40, side, side);
    // Data y points up and pixel y points down, so y is measured from the bottom edge.
    auto to_px = [&](double x, double y) {
        return QPointF(r.left() + (x - p.x0) / p.span * r.width(), r.bottom() - (y - p.y0) / p.span * r.height());
    };
    // When all values are equal, a range of 1 avoids a division by zero and puts that value at the
    // low end of the scale.
    const double range = p.hi > p.lo ? p.hi - p.lo : 1.0;
    auto colour = [&](double v, double alpha) {
        QColor c = QColor::fromRgb(jet_colormap::jet((v - p.lo) / range));
        c.setAlphaF(alpha);
        return c;
    };
    const MeniconSamples& s = *p.samples;
    if (mode_ == Mode::Points) {
        painter.setPen(Qt::NoPen);
        for (size_t i = 0; i < s.t.size(); ++i) {
            painter.setBrush(colour(s.t[i], 1.0));
            painter.drawEllipse(to_px(s.x[i], s.y[i]), 2.0, 2.0);
        }
    } else {
        // Interpolation is costly, so its picture is reused while the plot keeps its pixel size.
        // An empty image is stored first, which lets the drawing line after this block dereference
        // the optional even if no surface could be made.
        if (!p.smooth || p.smooth->size() != r.size().toSize()) {
            p.smooth = QImage();
            const auto [xl, xh] = std::minmax_element(s.x.begin(), s.x.end());
            const auto [yl, yh] = std::minmax_element(s.y.begin(), s.y.end());
            // The 300 by 300 nodes cover the samples' bounding box, not the padded window. Columns
            // follow x and rows follow y.
            const auto xs = numeric::linspace(*xl, *xh, 300), ys = numeric::linspace(*yl, *yh, 300);
            auto grid = numeric::interpolate_on_grid(s.x, s.y, s.t, xs, ys, numeric::Interpolation::Cubic);
            if (grid) {
                double reach = 0, lo = INFINITY, hi = -INFINITY;
                // The farthest sample from the origin bounds the map. Nodes beyond it become NaN,
                // so the box's corners stay unpainted: with a reach of 4, node (3, 3) at 4.24 is
                // dropped and (2, 3) at 3.61 stays.
                for (size_t i = 0; i < s.x.size(); ++i) reach = std::max(reach, std::hypot(s.x[i], s.y[i]));
                for (int row = 0; row < grid->rows; ++row)
                    for (int col = 0; col < grid->cols; ++col) {
                        double& v = grid->at(row, col);
                        if (std::hypot(xs[col], ys[row]) > reach) v = numeric::nan_value();
                        if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
                    }
                if (lo <= hi) {
                    drawing::Bands bands;
                    // Band limits come from the surviving grid values, while the band colours use
                    // the panel's range, so the two eyes stay comparable. Each pair of
                    // neighbouring levels makes one band, coloured by its middle value.
                    bands.levels = drawing::nice_levels(lo, hi, 16);
                    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
                        const QColor c = colour((bands.levels[i] + bands.levels[i + 1]) / 2, 1.0);
                        // 80 % opacity over the white page.
                        auto over = [](int ch) { return static_cast<int>(std::lround(0.8 * ch + 0.2 * 255)); };
                        // The mix is worked out here, so the colours are opaque: a channel of 0
                        // becomes 51 and 255 stays 255.
                        bands.colours.push_back(qRgb(over(c.red()), over(c.green()), over(c.blue())));
                    }
                    // The same origin and span as in to_px, which keeps the picture aligned with
                    // the axes.
                    const drawing::View view{p.x0, p.y0, p.span};
                    p.smooth = drawing::fill_picture(r.size().toSize(), 96, view, *grid, xs, ys, bands);
                }
            }
        }
        if (!p.smooth->isNull()) painter.drawImage(r.topLeft(), *p.smooth);
    }
    // Axes in mm.
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    painter.setFont(font_pt(8));
    const auto xt = drawing::nice_levels(p.x0, p.x0 + p.span, 6);
    const double step = xt.size() > 1 ? xt[1] - xt[0] : 1;
    for (double t : xt) {
        // Levels falling outside the window are skipped, since their ticks would land beyond the
        // frame.
        if (t >= p.x0 && t <= p.x0 + p.span) {
            const QPointF b = to_px(t, p.y0);
            painter.drawLine(b, b + QPointF(0, 4));
            painter.drawText(QRectF(b.x() - 20, b.y() + 5, 40, 14), Qt::AlignCenter, tick_text(t, step));
        }
    }
    // The labels reuse the x step for their precision, as both axes have the same span.
    for (double t : drawing::nice_levels(p.y0, p.y0 + p.span, 6)) {
        if (t < p.y0 || t > p.y0 + p.span) continue;
        const QPointF l = to_px(p.x0, t);
        painter.drawLine(l, l - QPointF(4, 0));
        painter.drawText(QRectF(l.x() - 46, l.y() - 7, 40, 14), Qt::AlignRight | Qt::AlignVCenter, tick_text(t, step));
    }
    painter.setFont(font_pt(9));
    painter.drawText(QRectF(r.left(), r.bottom() + 20, r.width(), 16), Qt::AlignCenter, QStringLiteral("mm"));
    // The rotation must be undone before the colour bar is drawn in unrotated coordinates.
    painter.save();
    painter.translate(r.left() - 50, r.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-40, -8, 80, 16), Qt::AlignCenter, QStringLiteral("mm"));
    painter.restore();

    // Colour bar.
    const QRectF bar(r.right() + 14, r.top(), 16, r.height());
    for (int i = 0; i < 64; ++i)
        painter.fillRect(QRectF(bar.left(), bar.bottom() - (i + 1) * bar.height() / 64, bar.width(),
                                bar.height() / 64 + 0.5),
                         QColor::fromRgb(jet_colormap::jet((i + 0.5) / 64)));
    painter.setPen(Qt::black);
    painter.drawRect(bar);
    painter.setFont(font_pt(8));
    // A single-valued range is widened slightly so that the tick search gets a non-empty interval.
    const auto bt = drawing::nice_levels(p.lo, p.hi > p.lo ? p.hi : p.lo + 1e-6, 8);
    const double bstep = bt.size() > 1 ? bt[1] - bt[0] : 1;
    for (double t : bt) {
        // The small tolerance keeps an end tick that rounding has pushed just past the limit.
        if (t < p.lo - 1e-9 || t > p.hi + 1e-9) continue;
        // Divides by the same range as the point and band colours, so a tick sits beside the
        // colour its value gets.
        const double y = bar.bottom() - (t - p.lo) / range * bar.height();
        painter.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 4, y));
        painter.drawText(QRectF(bar.right() + 6, y - 7, 44, 14), Qt::AlignLeft | Qt::AlignVCenter,
                         tick_text(t, bstep));
    }
    painter.save();
    painter.setFont(font_pt(9));
    painter.translate(bar.right() + 62, bar.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-150, -8, 300, 16), Qt::AlignCenter, kBarTitle);
    painter.restore();
}

void plot_double_topography_points(const std::map<QString, MeniconExam>& exams)
{
    show_and_wait(new MeniconDoubleView(exams, MeniconDoubleView::Mode::Points));
}

void plot_double_topography_smooth(const std::map<QString, MeniconExam>& exams)
{
    show_and_wait(new MeniconDoubleView(exams, MeniconDoubleView::Mode::Smooth));
}

void plot_topography_points(const MeniconExam& exam)
{
    auto* view = new MeniconDoubleView(exam, MeniconDoubleView::Mode::Points);
    // The view has not been shown, so delete-on-close is not yet set and it must be deleted by
    // hand.
    if (!view->has_data()) {
        delete view;
        std::cout << "Pas de données tangentielles pour scatter" << std::endl;
        return;
    }
    show_and_wait(view);
}

// Same sequence as for the points; the interpolation itself waits for the first paint.
void plot_topography_smooth(const MeniconExam& exam)
{
    auto* view = new MeniconDoubleView(exam, MeniconDoubleView::Mode::Smooth);
    if (!view->has_data()) {
        delete view;
        std::cout << "Pas de données tangentielles pour interpolation" << std::endl;
        return;
    }
    show_and_wait(view);
}

}  // namespace topographie
