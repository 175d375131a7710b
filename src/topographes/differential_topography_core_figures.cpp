// The PNG figures of the differential analysis, painted off screen on a
// fixed canvas in inches at 150 dpi and cropped to what was drawn.

#include "topographes/differential_figures.h"

#include "topographes/figure_canvas.h"
#include "topographes/jet_colormap.h"
#include "utils/numeric/stats.h"
#include "utils/progress_lines.h"
#include "utils/translations.h"

#include <QDir>
#include <QFontDatabase>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>

namespace differential_topography_core {

namespace {

using namespace figure_canvas;

// The colours these figures give what they show, by the names a plotting
// library knows them under.
namespace ink {
constexpr QRgb kSkyBlue = qRgb(135, 206, 235);     // curvature changes; the baseline's keratometry
constexpr QRgb kLightGreen = qRgb(144, 238, 144);  // elevation changes
constexpr QRgb kLightCoral = qRgb(240, 128, 128);  // the follow-up's keratometry
constexpr QRgb kRed = qRgb(255, 0, 0);             // a histogram's mean; a parameter that fell
constexpr QRgb kGreen = qRgb(0, 255, 0);           // a parameter that rose
constexpr QRgb kGrey = qRgb(160, 160, 164);        // a parameter that stayed
// The alpha byte, 77 of 255 or about 0.3 here, survives only through QColor::fromRgba. The
// QColor(QRgb) constructor makes the colour opaque, which is why the half-transparent entries are
// read with fromRgba and the solid ones are not.
constexpr QRgb kZeroLine = qRgba(0, 0, 0, 77);
constexpr QRgb kBoxEdge = qRgb(204, 204, 204);      // a legend's frame
constexpr QRgb kBoxFill = qRgba(255, 255, 255, 204);  // a legend or note on the plot
constexpr QRgb kDateBoxFill = qRgba(211, 211, 211, 204);
}  // namespace ink

using progress_lines::say;

// Order is preference. choose_figure_font returns the first of these names that is installed, and
// setup_figure_font hands the remaining names to Qt as substitutes in the same order.
const QStringList& preferred_fonts()
{
    static const QStringList list = {
        "Hiragino Sans",       "PingFang SC",      "Hiragino Sans GB", "STHeiti",
        "STKaiti",             "SimHei",           "Microsoft YaHei",  "WenQuanYi Micro Hei",
        "Arial Unicode MS",    "Noto Sans CJK SC", "Source Han Sans SC"};
    return list;
}

// ---- values of the analysis records

double number(const Json& map, const char* key, double fallback = 0)
{
    // A missing key, a null and a number stored as a string all give the fallback, so callers
    // cannot tell an absent value from a real 0. Where that difference matters they test the
    // member first, as k_text does.
    if (!map.is_object()) return fallback;
    const auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<double>() : fallback;
}

// Used as the guard before header["..."] on a const object, where a missing key cannot be added
// and must not be asked for.
bool has_non_empty(const Json& map, const char* key)
{
    if (!map.is_object()) return false;
    const auto it = map.find(key);
    return it != map.end() && !it->is_null() && !it->empty();
}

// Returns a copy, so the result outlives the record it came from and can be passed on as a
// temporary. A missing key gives a null Json; callers follow up with is_array or is_object instead
// of catching an error. Copying a large points array has a cost, so fetch it once per figure.
Json member(const Json& map, const char* key)
{
    if (!map.is_object()) return Json();
    const auto it = map.find(key);
    return it == map.end() ? Json() : *it;
}

// x, y and one value of the differential points.
Samples differential_samples(const Json& differential_data, const char* value_key)
{
    Samples s;
    const Json points = member(differential_data, "points");
    if (!points.is_array()) return s;
    // Each point adds exactly one entry to x, y and z, keeping the three vectors aligned by index.
    // A field that is absent or not a number enters as 0.
    for (const Json& p : points) {
        s.x.push_back(number(p, "x"));
        s.y.push_back(number(p, "y"));
        s.z.push_back(number(p, value_key));
    }
    return s;
}

// Curvature of a pivot's points, positions from x/y or from radius/theta.
Samples curvature_samples(const Json& pivot)
{
    Samples s;
    const Json points = member(pivot, "points");
    if (!points.is_array()) return s;
    for (const Json& p : points) {
        if (!p.is_object()) continue;
        // Each coordinate is chosen on its own: x is taken as stored when the key exists,
        // otherwise computed from the polar pair. Theta is in radians, so radius 3 and theta
        // 1.5708 give x near 0 and y near 3.
        const double r = number(p, "radius"), t = number(p, "theta");
        s.x.push_back(p.contains("x") ? number(p, "x") : r * std::cos(t));
        s.y.push_back(p.contains("y") ? number(p, "y") : r * std::sin(t));
        s.z.push_back(number(p, "curvature"));
    }
    return s;
}


// QString::number ignores the system locale, so the figures show a decimal point in each interface
// language.
QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// A figure's words in the saved interface language; the French setting
// keeps them as written.
QString figure_text(const char* source)
{
    // The French wording itself is what goes to get_translated_text, so rewording a literal at a
    // call site also changes what is looked up. The language is loaded on each call, so a changed
    // setting reaches the next text painted.
    const QString text = QString::fromUtf8(source);
    return translations::load_language() == QLatin1String("fr") ? text : get_translated_text(text);
}

// Only the plus needs adding, since a negative number brings its own sign. Zero counts as
// positive: signed_fixed(0, 2) gives "+0.00".
QString signed_fixed(double v, int decimals) { return (v >= 0 ? QStringLiteral("+") : QString()) + fixed(v, decimals); }

// A change map's value range and symmetric colour range. Changes within
// rounding of zero (the readers' elevations, 0.01 x radius, never differ)
// are drawn as no change over a scale of +-kSmallestChange, not stretched
// over the whole colour scale; changes that differ by less than the figures
// show (a uniform change with rounding noise) are drawn as the one value
// they are, over the whole symmetric scale.
constexpr double kSmallestChange = 1e-3;
// The figures' statistics show three decimals.
constexpr double kShownPrecision = 1e-3;

// lo and hi bound the values the bands cover, while magnitude sets the two ends of the colour
// range, so that zero stays at its middle. When flat is false, value is 0 and is not used.
struct ChangeScale {
    double lo, hi, magnitude;
    bool flat;     // every change reads as one value
    double value;  // that value
};

// Three cases, with lo, hi and magnitude in that order. -0.0004, 0.0003, 0.0004 is no change: a
// scale of +-0.001 and value 0. 0.2499, 0.2503, 0.2503 is uniform: a scale of +-0.2503 and value
// 0.2501. -0.5, 1.2, 1.2 keeps its own range, with colours from -1.2 to 1.2.
ChangeScale change_scale(double lo, double hi, double magnitude)
{
    // This test has to come first. An all-zero map would also pass the next one, which would then
    // return a scale of zero width.
    if (magnitude < kSmallestChange) return {-kSmallestChange, kSmallestChange, kSmallestChange, true, 0.0};
    if (hi - lo < kShownPrecision) return {-magnitude, magnitude, magnitude, true, (lo + hi) / 2};
    return {lo, hi, magnitude, false, 0.0};
}

// Shared by the painted maps and change_bar_ticks, so the ticks reported for a colour bar come
// from the same bands as the bar itself.
drawing::Bands change_bands(const ChangeScale& scale)
{
    return make_bands(scale.lo, scale.hi, 20, rdbu_r, -scale.magnitude, scale.magnitude, true);
}

// The scale of a gridded change map; a flat one is drawn as its single value.
ChangeScale fit_change_scale(GriddedMap& m, double magnitude)
{
    // m.lo and m.hi must already be set, because they decide whether the map is flat. A map that
    // is not flat is left untouched.
    const ChangeScale scale = change_scale(m.lo, m.hi, magnitude);
    if (scale.flat) {
        // NaN cells hold no value and stay NaN; overwriting them would paint the single colour
        // beyond the measured area.
        for (double& v : m.grid.values)
            if (!std::isnan(v)) v = scale.value;
        m.lo = m.hi = scale.value;
    }
    return scale;
}

// A diverging curvature or elevation map of the differential points.
QString paint_differential_map(const QString& path, const Json& differential_data, const char* value_key,
                               const QString& bar_label, const QString& title, bool extras)
{
    // Common path of the curvature and elevation change maps: read the samples, grid them, fit the
    // scale, then paint from the map outwards to the frame, bar and title. Without points no file
    // is written and the empty string tells the caller so.
    const Samples s = differential_samples(differential_data, value_key);
    if (s.x.empty()) return QString();
    GriddedMap m = grid_samples(s, 200, true);
    // The range comes from the gridded map but the magnitude from the raw samples, so the colour
    // range reaches the largest measured change even where gridding smooths it. This may rewrite
    // m, so it must run before the bands are made and the map is painted.
    const ChangeScale scale = fit_change_scale(m, largest_magnitude(s.z));
    const drawing::Bands bands = change_bands(scale);
    Canvas c(10, 10);
    // The plot spans 10% to 78% of the canvas width; the remaining 22% on the right is room for
    // the colour bar and its label.
    const PlotAxes ax = reach_axes(QRectF(c.w() * 0.1, c.h() * 0.12, c.w() * 0.68, c.h() * 0.76), m.reach);
    paint_map(c, ax, m, bands);
    // A flat map has m.lo equal to m.hi, so there are no levels to trace. The lines and their
    // labels get the same nice_levels arguments, which keeps each label on a line that was drawn.
    if (extras && !scale.flat) {
        paint_contour_lines(c, ax, m, drawing::nice_levels(m.lo, m.hi, 10), 0.5, 0.3);
        paint_contour_labels(c, ax, m, drawing::nice_levels(m.lo, m.hi, 10));
    }
    if (extras) {
        paint_circles(c, ax, 5, m.reach, 0.5, 1);
        paint_cross(c, ax);
    }
    paint_frame(c, ax, QStringLiteral("mm"), QStringLiteral("mm"));
    paint_colour_bar(c, ax, bands, bar_label, true);
    // Anchored at its bottom edge, so a two-line title grows upwards, away from the plot.
    c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(20)), title, 12, Qt::AlignHCenter | Qt::AlignBottom);
    return c.save(path);
}

// One curvature panel inside another figure.
void plot_single_topography(Canvas& c, const QRectF& panel, const Json& pivot, const QString& title, ColourScale scale)
{
    // The title is drawn before the data is looked at, so an empty panel still says which
    // examination it stands for.
    c.text(QPointF(panel.center().x(), panel.top()), title, 12, Qt::AlignHCenter | Qt::AlignTop);
    // The margins taken off here hold the axis labels on the left and below and the title above.
    // The no-data note uses the same inner area, so both outcomes fill the same place.
    const QRectF inner = panel.adjusted(Canvas::px(40), Canvas::px(26), 0, -Canvas::px(36));
    const Samples s = curvature_samples(pivot);
    if (s.x.empty()) {
        paint_no_data(c, inner, figure_text("Pas de données"));
        return;
    }
    const GriddedMap m = grid_samples(s, 150, true);
    // The colours are stretched over this panel's own range. In the side-by-side view the same
    // colour can therefore mean different curvatures in the two panels; the difference panel is
    // the one to read changes from.
    const drawing::Bands bands = make_bands(m.lo, m.hi, 20, scale, m.lo, m.hi, false);
    const PlotAxes ax = axes_for(inner, s);
    paint_map(c, ax, m, bands);
    paint_circles(c, ax, 4, m.reach, 0.3, 0.5);
    paint_frame(c, ax, QStringLiteral("mm"), QStringLiteral("mm"));
}

// The mean is passed in rather than computed from values, so the dashed line matches the figure in
// the legend. The bins, axis limits and one-value handling all come from histogram_readout.
void paint_histogram(Canvas& c, const QRectF& panel, const std::vector<double>& values, double mean, QRgb colour,
                     const QString& legend, const QString& xlabel, const QString& title)
{
    const HistogramReadout h = histogram_readout(values);
    if (h.counts.empty()) return;
    const int top = *std::max_element(h.counts.begin(), h.counts.end());
    // Counts is not empty here and some bar holds at least one value, so the axis has height. The
    // extra 5% keeps the tallest bar off the frame: 40 values in a bar give an upper limit of 42.
    const PlotAxes ax{panel, h.xlo, h.xhi, 0, top * 1.05 + 1e-9};
    paint_frame(c, ax, xlabel, figure_text("Fréquence"), true);
    QColor fill(colour);
    fill.setAlphaF(0.7);
    c.p().setPen(QPen(Qt::black, Canvas::px(0.8)));
    c.p().setBrush(fill);
    // Edges holds one entry more than counts, so edges[i + 1] is valid for the last bar too.
    for (size_t i = 0; i < h.counts.size(); ++i)
        c.p().drawRect(QRectF(ax.at(h.edges[i], h.counts[i]), ax.at(h.edges[i + 1], 0)));
    QPen dashed(QColor(ink::kRed), Canvas::px(2));
    dashed.setStyle(Qt::DashLine);
    c.p().setPen(dashed);
    c.p().drawLine(ax.at(mean, 0), ax.at(mean, ax.yhi));
    // The font has to be set before the legend is measured, since its width decides the size of
    // the box.
    c.p().setFont(Canvas::font(10));
    const double tw = c.p().fontMetrics().horizontalAdvance(legend);
    // The box starts tw + 44 units left of the axes' right edge and is tw + 38 wide, so it ends 6
    // units inside the frame. Within it the line sample runs from 4 to 24 and the text starts at
    // 28, leaving 10 units after the text.
    const QRectF box(ax.rect.right() - tw - Canvas::px(44), ax.rect.top() + Canvas::px(6), tw + Canvas::px(38),
                     Canvas::px(18));
    c.p().setPen(QPen(QColor(ink::kBoxEdge), Canvas::px(0.8)));
    c.p().setBrush(QColor::fromRgba(ink::kBoxFill));
    c.p().drawRoundedRect(box, 4, 4);
    // The box outline replaced the pen, so the dashed one is set again for the legend's line
    // sample.
    c.p().setPen(dashed);
    c.p().drawLine(QPointF(box.left() + Canvas::px(4), box.center().y()),
                   QPointF(box.left() + Canvas::px(24), box.center().y()));
    c.text(QPointF(box.left() + Canvas::px(28), box.center().y()), legend, 10, Qt::AlignLeft | Qt::AlignVCenter);
    c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(6)), title, 12, Qt::AlignHCenter | Qt::AlignBottom);
}

void paint_stats_block(Canvas& c, const QRectF& panel, const QString& heading, const Json& stats, const char* prefix,
                       const QString& unit)
{
    // Positions are fractions of the panel measured from its bottom left corner, with y pointing
    // up: at(0.1, 0.9) is near the top. Painter coordinates run downwards, hence the subtraction
    // from bottom().
    auto at = [&](double fx, double fy) { return QPointF(panel.left() + fx * panel.width(), panel.bottom() - fy * panel.height()); };
    c.text(at(0.1, 0.9), heading, 14, Qt::AlignLeft | Qt::AlignVCenter, true);
    const char* labels[] = {"Moyenne", "Écart-type", "Maximum", "Minimum", "Amplitude"};
    const char* suffixes[] = {"_mean", "_std", "_max", "_min", "_range"};
    const double ys[] = {0.70, 0.58, 0.46, 0.34, 0.22};
    // The three arrays run in parallel, so a new statistic needs an entry in each and a higher
    // loop bound. The prefix completes the key: "curvature_change" and "_std" read
    // "curvature_change_std". A statistic that is absent prints as 0.000.
    for (int i = 0; i < 5; ++i) {
        const std::string key = std::string(prefix) + suffixes[i];
        c.text(at(0.1, ys[i]), figure_text(labels[i]) + QStringLiteral(": ") + fixed(number(stats, key.c_str()), 3) + unit, 12,
               Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// Follow-up entries as (x, y, curvature); unusable entries are skipped.
Samples topography_samples(const Json& entries)
{
    Samples s;
    if (!entries.is_array()) return s;
    // Three entry shapes are accepted, tried in this order: an object with both x and y, an object
    // with both radius and theta, and an array whose first three elements are numbers. Unlike
    // curvature_samples, a lone x or y does not count as a position. An object without a curvature
    // is kept with the value 0.
    for (const Json& e : entries) {
        if (e.is_object() && e.contains("x") && e.contains("y")) {
            s.x.push_back(number(e, "x"));
            s.y.push_back(number(e, "y"));
            s.z.push_back(number(e, "curvature"));
        } else if (e.is_object() && e.contains("radius") && e.contains("theta")) {
            const double r = number(e, "radius"), t = number(e, "theta");
            s.x.push_back(r * std::cos(t));
            s.y.push_back(r * std::sin(t));
            s.z.push_back(number(e, "curvature"));
        } else if (e.is_array() && e.size() >= 3 && e[0].is_number() && e[1].is_number() && e[2].is_number()) {
            s.x.push_back(e[0].get<double>());
            s.y.push_back(e[1].get<double>());
            s.z.push_back(e[2].get<double>());
        }
    }
    return s;
}

// The corner is the box's top left when from_top is true and its bottom left otherwise, so the box
// grows away from the edge it is pinned to as lines are added.
void paint_info_box(Canvas& c, const QPointF& corner, const QString& text, bool from_top, const QColor& fill)
{
    // Set first because the metrics below are taken from the painter's current font and the text
    // is drawn with it at the end.
    c.p().setFont(Canvas::font(10));
    const QStringList lines = text.split('\n');
    const QFontMetricsF fm(c.p().font());
    double w = 0;
    for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l));
    const double pad = Canvas::px(5);
    // The width follows the longest line and the height the number of lines, each with padding on
    // both sides; the drawing rectangle takes the same padding off again.
    const QSizeF size(w + 2 * pad, fm.lineSpacing() * lines.size() + 2 * pad);
    const QRectF box = from_top ? QRectF(corner, size) : QRectF(corner - QPointF(0, size.height()), size);
    c.p().setPen(QPen(Qt::black, Canvas::px(0.8)));
    c.p().setBrush(fill);
    c.p().drawRoundedRect(box, pad, pad);
    c.p().setPen(Qt::black);
    c.p().drawText(box.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignTop, text);
}

// Shows N/A rather than the 0 that number() would give, because a curvature of 0.00 would read as
// a measurement.
QString k_text(const Json& block)
{
    const Json k = member(block, "k_steep");
    return k.is_number() ? fixed(k.get<double>(), 2) : QStringLiteral("N/A");
}

}  // namespace

// ---- what the figures show

HistogramReadout histogram_readout(const std::vector<double>& values)
{
    // Computes what a histogram shows without painting it: counts, bin edges, padded axis limits
    // and tick texts. With no values it returns a readout whose counts are empty, which
    // paint_histogram takes as nothing to draw.
    constexpr int bins = 30;
    HistogramReadout h;
    if (values.empty()) return h;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    double a = *lo, b = *hi;
    // Values that read the same at the sheet's precision are one value: one
    // bar centred on it, on an axis about a unit wide whose ticks differ.
    const bool one_value = !(b - a >= kShownPrecision);
    // Moves the range so that the middle of bin 15 falls on the value. For values all at 0.25, a
    // is -0.2667 and b is 0.7333, each bin is 1/30 wide, and bin 15 runs from 0.2333 to 0.2667.
    // The 0.5 / bins term is that half-bin shift; without it the value would sit on the edge
    // between two bins.
    if (one_value) {
        a = (a + b) / 2 - 0.5 - 0.5 / bins;
        b = a + 1;
    }
    // One more edge than there are bins, the last edge being b.
    h.edges = numeric::linspace(a, b, bins + 1);
    h.counts.assign(bins, 0);
    for (double v : values) {
        // Scales the value's place in the range to a bin number: with a = -1 and b = 2, the value
        // 0.5 gives 1.5 / 3 * 30 = 15. One-value data goes straight to the middle bin, so rounding
        // noise cannot split it between neighbours.
        const int i = one_value ? bins / 2 : static_cast<int>((v - a) / (b - a) * bins);
        // The largest value computes to bin 30, one past the end; clamping puts it in bin 29,
        // which makes the last bin closed on both sides.
        h.counts[std::clamp(i, 0, bins - 1)]++;
    }
    // 5% on each side: a range from -1 to 2 becomes an axis from -1.15 to 2.15. The ticks are
    // taken from the padded limits, which paint_histogram uses for its axis as well.
    const double pad = (b - a) * 0.05;
    h.xlo = a - pad;
    h.xhi = b + pad;
    for (const Tick& t : axis_ticks(h.xlo, h.xhi, 6)) h.ticks << t.text;
    return h;
}

// Takes the same steps as a painted change map, from change_scale through change_bands to the
// bar's ticks, so the texts can be had without a canvas. A range of 0 to 0 with magnitude 0 still
// gives ticks, on the +-0.001 scale.
QStringList change_bar_ticks(double lo, double hi, double magnitude)
{
    QStringList out;
    for (const Tick& t : colour_bar_ticks(change_bands(change_scale(lo, hi, magnitude)))) out << t.text;
    return out;
}

// ---- font

QString choose_figure_font(const QStringList& installed_families)
{
    // The preferred order decides, not the order in which the system lists its families. The name
    // must match exactly, including case.
    for (const QString& name : preferred_fonts())
        if (installed_families.contains(name)) return name;
    static const char* keywords[] = {"cjk", "chinese", "han", "ping", "hiragino", "st"};
    // Second choice: the first installed family whose lowercased name contains a keyword, so
    // "Source Han Serif SC" matches through "han". Here the system's own order decides between
    // several matches.
    for (const QString& family : installed_families) {
        const QString lower = family.toLower();
        for (const char* k : keywords)
            if (lower.contains(QLatin1String(k))) return family;
    }
    // Returned even though it is not installed: had it been, the first loop would have found it.
    // setup_figure_font relies on that to decide whether to print its warning.
    return QStringLiteral("Arial Unicode MS");
}

// Picks the family, registers its substitutes with Qt and stores it in figure_canvas, where
// figure_font_family reads it back. Qt's font database needs a running QGuiApplication, so this
// must not be called before one exists.
QString setup_figure_font()
{
    try {
        const QStringList families = QFontDatabase().families();
        say(QStringLiteral("🔤 Polices disponibles : %1").arg(families.size()));
        const QString chosen = choose_figure_font(families);
        if (chosen == QStringLiteral("Arial Unicode MS") && !families.contains(chosen))
            say(QStringLiteral("⚠️ Aucune police chinoise trouvée, utilisation de Arial Unicode MS"));
        // The preferred list backs the chosen family up glyph by glyph.
        QStringList fallbacks = preferred_fonts();
        // The chosen family is taken out so that it is not listed as its own substitute.
        fallbacks.removeAll(chosen);
        QFont::insertSubstitutions(chosen, fallbacks);
        figure_canvas::set_font_family(chosen);
        return chosen;
    } catch (const std::exception&) {
        return QStringLiteral("Arial Unicode MS");
    }
}

QString figure_font_family() { return figure_canvas::font_family(); }

// ---- labels

QString followup_info_text(const Json& differential_data)
{
    // The text of the box on the follow-up figure, one item per line. A topography_data member
    // that is not an array counts as 0 points.
    const Json header = member(differential_data, "header");
    const Json entries = member(differential_data, "topography_data");
    QString text = figure_text("Points analysés") + QStringLiteral(": %1\n").arg(entries.is_array() ? entries.size() : 0);
    // The two K lines appear together or not at all; a baseline alone would leave nothing to
    // compare it with. A block that exists but lacks a numeric k_steep shows N/A.
    if (has_non_empty(header, "baseline_keratometry") && has_non_empty(header, "followup_keratometry")) {
        text += figure_text("Baseline K") + QStringLiteral(": ") + k_text(header["baseline_keratometry"]) + QStringLiteral("D\n");
        text += figure_text("Followup K") + QStringLiteral(": ") + k_text(header["followup_keratometry"]) + QStringLiteral("D\n");
    }
    // Independent of the two lines above. A k_steep_change of 0.5 ends its line with "+0.50D"; if
    // the block lacks that key, the line ends with "+0.00D".
    if (has_non_empty(header, "keratometry_changes"))
        text += figure_text("Δ K steep") + QStringLiteral(": ") + signed_fixed(number(header["keratometry_changes"], "k_steep_change"), 2) +
                QStringLiteral("D");
    return text;
}

// Turns a record key into an axis label: "k_steep_change" loses its suffix, splits into "k" and
// "steep", and becomes "K Steep". Doubled underscores leave no empty words.
QString change_label(const std::string& key)
{
    QString base = QString::fromStdString(key);
    base.replace(QStringLiteral("_change"), QString());
    QStringList words = base.split('_', Qt::SkipEmptyParts);
    for (QString& w : words) w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(' ');
}

// ---- visualizer

PaintedDifferentialVisualizer::PaintedDifferentialVisualizer(const QString& output_dir)
    : DifferentialVisualizer(output_dir)
{
}

QString PaintedDifferentialVisualizer::file_path(const QString& name) const
{
    return QDir(output_dir()).filePath(name);
}

namespace {
// The shared part of the file names. Only the patient and eye pass through safe_file_part; the
// timestamp is used as given and must already suit a file name. An empty ts leaves a trailing
// underscore, which the follow-up and keratometry figures use to append their own kind and the
// timestamp.
QString stem(const QString& patient, const QString& eye, const QString& ts)
{
    return safe_file_part(patient) + "_" + safe_file_part(eye) + "_" + ts;
}
}  // namespace

// Takes the mean and deviation in the title from the statistics member, not from the points, so a
// record without statistics shows 0.000 ± 0.000 above a map that is still painted.
QString PaintedDifferentialVisualizer::_generate_differential_map(const Json& differential_data,
                                                                  const QString& patient_name, const QString& eye,
                                                                  const QString& timestamp)
{
    const Json stats = member(differential_data, "statistics");
    const QString title = get_translated_text("differential_topography") + " - " + patient_name + " (" + eye +
                          ")\nΔ " + get_translated_text("curvature") + ": " +
                          fixed(number(stats, "curvature_change_mean"), 3) + " ± " +
                          fixed(number(stats, "curvature_change_std"), 3) + " D";
    return paint_differential_map(file_path("differential_" + stem(patient_name, eye, timestamp) + ".png"),
                                  differential_data, "curvature_change", get_translated_text("curvature_change"),
                                  title, true);
}

// Uses the same painter as the curvature change map with the extras off: no contour lines, labels,
// circles or cross. The title carries no statistics.
QString PaintedDifferentialVisualizer::_generate_elevation_differential(const Json& differential_data,
                                                                        const QString& patient_name,
                                                                        const QString& eye, const QString& timestamp)
{
    return paint_differential_map(file_path("elevation_diff_" + stem(patient_name, eye, timestamp) + ".png"),
                                  differential_data, "elevation_change",
                                  figure_text("Changement d'élévation (mm)"),
                                  figure_text("Différentielle d'Élévation") + QStringLiteral(" - ") + patient_name + " (" + eye + ")",
                                  false);
}

// Paints the two examinations side by side and their difference in the third panel. The first two
// go through plot_single_topography; the third is gridded here, because a subtraction needs both
// examinations on the same cells.
QString PaintedDifferentialVisualizer::_generate_comparison_view(const Json& baseline_data, const Json& followup_data,
                                                                 const QString& patient_name, const QString& eye,
                                                                 const QString& timestamp)
{
    Canvas c(18, 6);
    const double top = Canvas::px(50), bottom = c.h() - Canvas::px(20);
    const double pw = c.w() / 3;
    // Each panel starts 30 units into its third of the canvas and is 110 narrower than it, which
    // leaves 80 units on its right; the third panel's colour bar needs that room.
    auto panel = [&](int i) { return QRectF(i * pw + Canvas::px(30), top, pw - Canvas::px(110), bottom - top); };
    plot_single_topography(c, panel(0), baseline_data, get_translated_text("baseline_topography"), jet_colormap::jet);
    plot_single_topography(c, panel(1), followup_data, get_translated_text("followup_topography"), jet_colormap::jet);

    const PointArrays base = DifferentialCalculator::_points_to_array(member(baseline_data, "points"));
    const PointArrays follow = DifferentialCalculator::_points_to_array(member(followup_data, "points"));
    // If either examination has no usable points, the third panel stays empty and the figure is
    // saved with the other two.
    if (base.size() > 0 && follow.size() > 0) {
        // One grid built from both point sets, so cell (i, j) means the same place in b and f and
        // the values can be subtracted directly.
        const CommonGrid grid = DifferentialCalculator::_create_common_grid(base, follow, 100);
        const GridValues b = DifferentialCalculator::_interpolate_to_grid(base, grid);
        const GridValues f = DifferentialCalculator::_interpolate_to_grid(follow, grid);
        GriddedMap m;
        m.xs = grid.xs;
        m.ys = grid.ys;
        m.grid = numeric::Grid(grid.resolution, grid.resolution);
        // Follow-up minus baseline: 44.0 D after 43.5 D gives +0.5, a steeper cornea. Cells
        // outside the mask are not written and keep what the Grid constructor put there. NaN in
        // either examination carries through to the difference.
        for (int i = 0; i < grid.resolution; ++i)
            for (int j = 0; j < grid.resolution; ++j)
                if (grid.in_mask(i, j)) m.grid.at(i, j) = f.curvature.at(i, j) - b.curvature.at(i, j);
        // An empty result means that no cell holds a value, so there is no range to colour and the
        // panel is skipped. m.lo and m.hi must be filled in before fit_change_scale reads them.
        if (const auto range = numeric::value_range(m.grid.values)) {
            m.lo = range->first;
            m.hi = range->second;
            // The magnitude here comes from the difference grid, since no measured point carries a
            // change. A flat difference is rewritten in m, so this has to precede paint_map.
            const drawing::Bands bands = change_bands(fit_change_scale(m, largest_magnitude(m.grid.values)));
            const QRectF p = panel(2);
            c.text(QPointF(p.center().x(), p.top()), get_translated_text("difference"), 12,
                   Qt::AlignHCenter | Qt::AlignTop);
            const PlotAxes ax = square_axes(p.adjusted(Canvas::px(40), Canvas::px(26), 0, -Canvas::px(36)),
                                            grid.xs.front(), grid.xs.back(), grid.ys.front(), grid.ys.back());
            paint_map(c, ax, m, bands);
            paint_frame(c, ax, QString(), QString());
            paint_colour_bar(c, ax, bands, figure_text("Δ Courbure (D)"), true, 1.0);
        }
    }
    c.text(QPointF(c.w() / 2, c.h() * 0.02), get_translated_text("comparative_analysis") + " - " + patient_name + " (" +
                                                 eye + ")",
           14, Qt::AlignHCenter | Qt::AlignTop);
    return c.save(file_path("comparison_" + stem(patient_name, eye, timestamp) + ".png"));
}

// Histograms of the two changes on the top row and their figures in text below. Statistics are
// required, and without them no file is written; points are optional, and without them the top row
// stays blank.
QString PaintedDifferentialVisualizer::_generate_statistics_plot(const Json& differential_data,
                                                                 const QString& patient_name, const QString& eye,
                                                                 const QString& timestamp)
{
    const Json stats = member(differential_data, "statistics");
    if (!stats.is_object() || stats.empty()) return QString();
    Canvas c(12, 10);
    const double top = Canvas::px(60);
    const double cw = c.w() / 2, ch = (c.h() - top) / 2;
    // Histogram area inside a quarter of the sheet: 70 units on the left for the count axis, 30 on
    // the right, 30 above for the title and 60 below for the axis label.
    auto cell = [&](int row, int col) {
        return QRectF(col * cw + Canvas::px(70), top + row * ch + Canvas::px(30), cw - Canvas::px(100),
                      ch - Canvas::px(90));
    };
    const Json points = member(differential_data, "points");
    if (points.is_array() && !points.empty()) {
        std::vector<double> curv, elev;
        for (const Json& p : points) {
            // Both vectors get one entry per point, with 0 for a missing change, so the two
            // histograms count the same number of points.
            curv.push_back(number(p, "curvature_change"));
            elev.push_back(number(p, "elevation_change"));
        }
        // Read from the same record as the text blocks below, so the dashed mean lines and the
        // printed means agree.
        const double cm = number(stats, "curvature_change_mean"), em = number(stats, "elevation_change_mean");
        paint_histogram(c, cell(0, 0), curv, cm, ink::kSkyBlue, figure_text("Moyenne") + ": " + fixed(cm, 3) + "D",
                        get_translated_text("curvature_change"), get_translated_text("curvature_distribution"));
        paint_histogram(c, cell(0, 1), elev, em, ink::kLightGreen, figure_text("Moyenne") + ": " + fixed(em, 3) + "mm",
                        figure_text("Changement d'élévation (mm)"), get_translated_text("elevation_distribution"));
    }
    paint_stats_block(c, QRectF(0, top + ch, cw, ch), get_translated_text("curvature_stats"), stats, "curvature_change",
                      QStringLiteral(" D"));
    paint_stats_block(c, QRectF(cw, top + ch, cw, ch), get_translated_text("elevation_stats"), stats,
                      "elevation_change", QStringLiteral(" mm"));
    c.text(QPointF(c.w() / 2, c.h() * 0.02),
           get_translated_text("statistical_analysis") + " - " + patient_name + " (" + eye + ")", 16,
           Qt::AlignHCenter | Qt::AlignTop);
    return c.save(file_path("statistics_" + stem(patient_name, eye, timestamp) + ".png"));
}

// The figure for a follow-up shown by itself: it plots the measured curvature in topography_data,
// not a change. Failures are reported through say and end in an empty path, so they do not reach
// the caller.
QString PaintedDifferentialVisualizer::_generate_followup_only_visualization(const Json& /*followup_data*/,
                                                                             const Json& differential_data,
                                                                             const QString& patient_name,
                                                                             const QString& eye,
                                                                             const QString& timestamp)
{
    try {
        const Samples s = topography_samples(member(differential_data, "topography_data"));
        if (s.x.empty()) return QString();
        // Stays empty until a method succeeds, because grid_samples can throw for points that a
        // method cannot handle.
        std::optional<GriddedMap> m;
        const std::pair<numeric::Interpolation, const char*> methods[] = {
            {numeric::Interpolation::Cubic, "cubique"},
            {numeric::Interpolation::Linear, "linéaire"},
            {numeric::Interpolation::Nearest, "plus proche voisin"}};
        // Goes from the smoothest method to the least demanding and stops at the first that works.
        // Each failure prints a message cut to 100 characters and lets the next method try.
        for (const auto& [method, name] : methods) {
            try {
                m = grid_samples(s, 100, false, method);
                break;
            } catch (const std::exception& e) {
                say(QStringLiteral("⚠️ Interpolation %1 impossible : ").arg(QString::fromUtf8(name)) +
                    QString::fromUtf8(e.what()).left(100));
            }
        }
        // Reached with m empty only when all three methods threw; the code below dereferences m
        // without a further test.
        if (!m) throw DifferentialError(QStringLiteral("Aucune interpolation possible"));
        // These are curvatures rather than changes, so the colours span the map's own range
        // instead of a range symmetric about zero.
        const drawing::Bands bands = make_bands(m->lo, m->hi, 20, rdylbu_r, m->lo, m->hi, false);
        Canvas c(10, 8);
        const PlotAxes ax = axes_for(QRectF(c.w() * 0.1, c.h() * 0.14, c.w() * 0.7, c.h() * 0.76), s);
        paint_map(c, ax, *m, bands);
        paint_frame(c, ax, QStringLiteral("X (mm)"), QStringLiteral("Y (mm)"));
        paint_colour_bar(c, ax, bands, figure_text("Courbure (D)"), false, 1.0);
        c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(8)),
               figure_text("Topographie de Suivi") + " - " + patient_name + " (" + eye + ")\n" +
                   figure_text("Analyse post-remodelage"),
               14,
               Qt::AlignHCenter | Qt::AlignBottom, true);
        // The corner lies 2% inside the axes from the left and from the top, since bottom minus
        // 98% of the height is 2% below the top. The box grows downwards from there.
        paint_info_box(c,
                       QPointF(ax.rect.left() + 0.02 * ax.rect.width(), ax.rect.bottom() - 0.98 * ax.rect.height()),
                       followup_info_text(differential_data), true, QColor::fromRgba(ink::kBoxFill));
        return c.save(file_path(stem(patient_name, eye, "") + "followup_analysis_" + timestamp + ".png"));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur visualisation suivi : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

// Bars of the four keratometry values on the left, their changes on the right. Both blocks must be
// present and not empty, otherwise no file is written. Exceptions are reported and turned into an
// empty path.
QString PaintedDifferentialVisualizer::_generate_keratometry_comparison(const Json& differential_data,
                                                                        const QString& patient_name,
                                                                        const QString& eye, const QString& timestamp)
{
    try {
        const Json header = member(differential_data, "header");
        if (!has_non_empty(header, "baseline_keratometry") || !has_non_empty(header, "followup_keratometry"))
            return QString();
        const Json base = header["baseline_keratometry"], follow = header["followup_keratometry"];
        Canvas c(14, 6);
        const double top = Canvas::px(60), bottom = c.h() - Canvas::px(110);
        const QRectF left(Canvas::px(80), top, c.w() / 2 - Canvas::px(120), bottom - top);
        const QRectF right(c.w() / 2 + Canvas::px(80), top, c.w() / 2 - Canvas::px(120), bottom - top);

        // Grouped bars of the two blocks.
        const QStringList cats = {figure_text("K Steep"), figure_text("K Flat"), figure_text("Axe Steep"),
                                  figure_text("Axe Flat")};
        const char* keys[] = {"k_steep", "k_flat", "axe_steep", "axe_flat"};
        // Starting both at 0 keeps the zero line in the range, because the bars are drawn from 0.
        double hi = 0, lo = 0;
        for (const char* k : keys) {
            hi = std::max({hi, number(base, k), number(follow, k)});
            lo = std::min({lo, number(base, k), number(follow, k)});
        }
        // Head room for the value labels. Curvatures near 44 with an axis of 90 degrees give hi =
        // 90 and room = 10, so the scale runs from 0 to 100. The added 1 keeps the axis from
        // collapsing when all values are 0.
        const double room = (hi - lo) * 0.1 + 1;
        // The four groups sit at x = 0 to 3, with 0.6 to spare at each end. The lower limit is
        // exactly 0 unless a value is negative.
        const PlotAxes ax{left, -0.6, 3.6, lo < 0 ? lo - room : 0, hi + room};
        paint_frame(c, ax, figure_text("Paramètres"), figure_text("Valeurs"), true, cats);
        const double width = 0.35;
        QColor sky(ink::kSkyBlue), coral(ink::kLightCoral);
        sky.setAlphaF(0.8);
        coral.setAlphaF(0.8);
        for (int i = 0; i < 4; ++i) {
            const double values[2] = {number(base, keys[i]), number(follow, keys[i])};
            for (int side = 0; side < 2; ++side) {
                // The pair meets at the group's centre: for group 0 the baseline bar covers -0.35
                // to 0 and the follow-up bar 0 to 0.35.
                const double centre = i + (side == 0 ? -width / 2 : width / 2);
                c.p().setPen(Qt::NoPen);
                c.p().setBrush(side == 0 ? sky : coral);
                // A negative value puts the first corner below the second and gives a negative
                // height; normalized() swaps them into a proper rectangle.
                c.p().drawRect(QRectF(ax.at(centre - width / 2, values[side]), ax.at(centre + width / 2, 0)).normalized());
                // The first two keys are curvatures, shown in dioptres with two decimals, and the
                // last two are angles in whole degrees. Reordering keys breaks this split, as well
                // as the match with cats.
                const QString label = i < 2 ? fixed(values[side], 2) + "D" : fixed(values[side], 0) + "°";
                // The gap above the bar is in axis units, hence a different one for dioptres and
                // degrees. Both kinds share the one vertical scale.
                c.text(ax.at(centre, values[side] + (i < 2 ? 0.1 : 2)), label, 8, Qt::AlignHCenter | Qt::AlignBottom);
            }
        }
        c.text(QPointF(left.center().x(), left.top() - Canvas::px(6)), figure_text("Comparaison Kératométrique"), 12,
               Qt::AlignHCenter | Qt::AlignBottom);
        // Legend.
        const QRectF legend(left.left() + Canvas::px(6), left.top() + Canvas::px(6), Canvas::px(80), Canvas::px(36));
        c.p().setPen(QPen(QColor(ink::kBoxEdge), Canvas::px(0.8)));
        c.p().setBrush(QColor::fromRgba(ink::kBoxFill));
        c.p().drawRoundedRect(legend, 4, 4);
        const QString names[2] = {figure_text("Baseline"), figure_text("Follow-up")};
        for (int side = 0; side < 2; ++side) {
            const double y = legend.top() + Canvas::px(10 + 16 * side);
            c.p().setPen(Qt::NoPen);
            c.p().setBrush(side == 0 ? sky : coral);
            c.p().drawRect(QRectF(legend.left() + Canvas::px(4), y - Canvas::px(4), Canvas::px(16), Canvas::px(8)));
            c.text(QPointF(legend.left() + Canvas::px(24), y), names[side], 10, Qt::AlignLeft | Qt::AlignVCenter);
        }

        // Changes.
        c.text(QPointF(right.center().x(), right.top() - Canvas::px(6)), figure_text("Évolution des Paramètres"), 12,
               Qt::AlignHCenter | Qt::AlignBottom);
        const Json changes = member(header, "keratometry_changes");
        // The panel keeps its heading and gets a plain outline with a note, so the right half does
        // not look cut off.
        if (!changes.is_object() || changes.empty()) {
            c.p().setPen(QPen(Qt::black, Canvas::px(0.8)));
            c.p().setBrush(Qt::NoBrush);
            c.p().drawRect(right);
            paint_no_data(c, right, figure_text("Pas de données\nde changement"));
        } else {
            QStringList labels;
            std::vector<double> values;
            // Keeps numeric members whose key contains "_change" and passes over the rest. Label
            // and value are added together, so index i means the same parameter in both lists.
            for (auto it = changes.begin(); it != changes.end(); ++it)
                if (it.key().find("_change") != std::string::npos && it->is_number()) {
                    labels << change_label(it.key());
                    values.push_back(it->get<double>());
                }
            if (!values.empty()) {
                const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
                // Zero is forced into the range so that the bars have their base line on the axis.
                const double vlo = std::min(0.0, *mn), vhi = std::max(0.0, *mx);
                // Changes of -0.5 and 1.0 give a pad of 1.5 * 0.15 + 0.1 = 0.325 and an axis from
                // -0.825 to 1.325. The fixed 0.1 gives the axis some height even when every change
                // is 0.
                const double pad = (vhi - vlo) * 0.15 + 0.1;
                // Bars stand at 0 to size - 1 and reach 0.4 to each side, so these limits leave
                // 0.2 free at both ends: two changes give an axis from -0.6 to 1.6.
                const PlotAxes cx{right, -0.6, values.size() - 0.4, vlo - pad, vhi + pad};
                paint_frame(c, cx, figure_text("Paramètres"), figure_text("Changement (Δ)"), true, labels);
                c.p().setPen(QPen(QColor::fromRgba(ink::kZeroLine), Canvas::px(1)));
                c.p().drawLine(cx.at(cx.xlo, 0), cx.at(cx.xhi, 0));
                for (size_t i = 0; i < values.size(); ++i) {
                    const double v = values[i];
                    QColor colour(v > 0 ? ink::kGreen : v < 0 ? ink::kRed : ink::kGrey);
                    colour.setAlphaF(0.7);
                    c.p().setPen(Qt::NoPen);
                    c.p().setBrush(colour);
                    c.p().drawRect(QRectF(cx.at(i - 0.4, v), cx.at(i + 0.4, 0)).normalized());
                    // The label goes on the far side of the bar from the zero line: above for a
                    // rise or no change, below for a fall.
                    if (v >= 0)
                        c.text(cx.at(i, v + 0.01), signed_fixed(v, 2), 9, Qt::AlignHCenter | Qt::AlignBottom);
                    else
                        c.text(cx.at(i, v - 0.05), signed_fixed(v, 2), 9, Qt::AlignHCenter | Qt::AlignTop);
                }
            }
        }
        c.text(QPointF(c.w() / 2, Canvas::px(6)),
               figure_text("Analyse Différentielle Kératométrique") + " - " + patient_name + " (" + eye + ")", 16,
               Qt::AlignHCenter | Qt::AlignTop, true);
        const Json entries = member(differential_data, "topography_data");
        // Pinned by its bottom left corner near the foot of the canvas, so it grows upwards into
        // the margin kept free below the two plots.
        paint_info_box(c, QPointF(c.w() * 0.02, c.h() * 0.98),
                       figure_text("Date d'analyse") + ": " + timestamp + "\n" + figure_text("Points analysés") + ": " +
                           QString::number(entries.is_array() ? entries.size() : 0),
                       false, QColor::fromRgba(ink::kDateBoxFill));
        return c.save(file_path(stem(patient_name, eye, "") + "keratometry_comparison_" + timestamp + ".png"));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur comparaison kératométrique : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

// A full-size curvature map of one examination, coloured over its own range. Unlike
// generate_baseline_image it has no try block, so an exception while gridding or painting reaches
// the caller.
QString PaintedDifferentialVisualizer::generate_single_topography_image(const Json& pivot_data,
                                                                        const QString& patient_name,
                                                                        const QString& eye, const QString& timestamp,
                                                                        const QString& suffix)
{
    const Samples s = curvature_samples(pivot_data);
    if (s.x.empty()) return QString();
    const GriddedMap m = grid_samples(s, 150, true);
    const drawing::Bands bands = make_bands(m.lo, m.hi, 20, jet_colormap::jet, m.lo, m.hi, false);
    Canvas c(10, 10);
    const PlotAxes ax = reach_axes(QRectF(c.w() * 0.1, c.h() * 0.12, c.w() * 0.68, c.h() * 0.76), m.reach);
    paint_map(c, ax, m, bands);
    paint_contour_lines(c, ax, m, drawing::nice_levels(m.lo, m.hi, 10), 0.5, 0.3);
    paint_circles(c, ax, 5, m.reach, 0.5, 1);
    paint_frame(c, ax, QStringLiteral("mm"), QStringLiteral("mm"));
    paint_colour_bar(c, ax, bands, figure_text("Courbure (D)"), false);
    c.text(QPointF(ax.rect.center().x(), ax.rect.top() - Canvas::px(20)),
           figure_text("Topographie") + " " + suffix + " - " + patient_name + " (" + eye + ")", 12, Qt::AlignHCenter | Qt::AlignBottom);
    // The suffix gets its own underscore only when there is one; an empty suffix would otherwise
    // leave two in a row in the name.
    const QString name = suffix.isEmpty() ? "topography_" + stem(patient_name, eye, timestamp)
                                          : "topography_" + safe_file_part(suffix) + "_" +
                                                stem(patient_name, eye, timestamp);
    return c.save(file_path(name + ".png"));
}

// The bare map, with no frame, title, circles or colour bar, for use as a picture. No points and
// any standard exception both end in an empty path; only the exception prints a message.
QString PaintedDifferentialVisualizer::generate_baseline_image(const Json& pivot_data, const QString& patient_name,
                                                               const QString& eye, const QString& timestamp)
{
    try {
        const Samples s = curvature_samples(pivot_data);
        if (s.x.empty()) return QString();
        const GriddedMap m = grid_samples(s, 100, true);
        const drawing::Bands bands = make_bands(m.lo, m.hi, 20, jet_colormap::jet, m.lo, m.hi, false);
        Canvas c(6, 6);
        // Nearly the whole canvas is used, with 10 units kept free on each side, because no labels
        // need room here.
        const PlotAxes ax = axes_for(QRectF(0, 0, c.w(), c.h()).adjusted(Canvas::px(10), Canvas::px(10),
                                                                        -Canvas::px(10), -Canvas::px(10)),
                                     s);
        paint_map(c, ax, m, bands);
        return c.save(file_path("baseline_" + stem(patient_name, eye, timestamp) + ".png"));
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération image de base : ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

// ---- registration

void install_differential_figures()
{
    // Later calls, from any thread, do nothing once this has completed. If the setup throws,
    // std::call_once leaves the flag unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        // Must run once a QGuiApplication exists, because of the font database, and comes before
        // the factory is registered so that visualizers made through it find the font already
        // chosen.
        setup_figure_font();
        // Each call of the factory makes a new visualizer for the given directory and hands its
        // ownership to the caller.
        set_visualizer_factory([](const QString& images_dir) -> std::unique_ptr<DifferentialVisualizer> {
            return std::make_unique<PaintedDifferentialVisualizer>(images_dir);
        });
        set_report_generator(generate_differential_report);
    });
}

}  // namespace differential_topography_core
