/*
 * Shows one eye's pivot in a modal window: patient data, keratometry and an eccentricity for each
 * of four quadrants. The constructor picks its blocks from the pivot, reads the points, computes
 * the quadrant values and builds the widgets last, each step relying on the ones before. The
 * quadrant values start from the flat and steep eccentricities, spread by angle, and are adjusted
 * by the measured points when there are enough of them. The same results feed a painted disc and a
 * list beside it. Missing or odd values become "N/A" or a default instead of stopping the window.
 */
#include "ui/topography/topography_details_dialog.h"

#include "ui/theme.h"
#include "utils/translations.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numeric>

namespace topography_details {

// The text is both the lookup key and the fallback. Languages other than zh and en, an unknown
// text and any exception give it back unchanged, so rewording a caption here also needs a new key
// in the tables.
QString _tr(const QString& text)
{
    try {
        const QString lang = translations::load_language();
        if (lang == QLatin1String("zh") || lang == QLatin1String("en")) {
            const auto& table = translations::get_translations(lang);
            const auto it = table.constFind(text);
            if (it != table.constEnd()) return it.value();
        }
    } catch (...) {
    }
    return text;
}

// The lower bound belongs to the higher band: 0.29 gets the info colour, 0.3 the success colour
// and 0.5 the danger colour. The legend of the eccentricity section states the same limits, so
// change both together.
QString eccentricity_colour(const std::optional<double>& value)
{
    if (!value) return QString::fromLatin1(theme::kTextMuted);
    if (*value < 0.3) return QString::fromLatin1(theme::kInfo);
    if (*value < 0.5) return QString::fromLatin1(theme::kSuccess);
    return QString::fromLatin1(theme::kDanger);
}

// The limits belong to the lower band: 1.0 is still shown as success and 2.0 as warning, and
// danger starts above 2.0.
QString astigmatism_colour(double astigmatism)
{
    if (astigmatism > 2.0) return QString::fromLatin1(theme::kDanger);
    if (astigmatism > 1.0) return QString::fromLatin1(theme::kWarning);
    return QString::fromLatin1(theme::kSuccess);
}

// Accepts numbers, booleans and numeric text: " 7.8 " gives 7.8, while "7,8", null, arrays and
// objects give nothing. Callers must treat nothing as missing, not as 0.
std::optional<double> _safe_float(const Json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

// Text comes without the quotes that a JSON dump would put around it; null reads "N/A", and
// numbers, arrays and objects are dumped.
QString value_text(const Json& value)
{
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("N/A");
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return QString::fromStdString(json_file::dump(value, -1));
}

}  // namespace topography_details

using namespace topography_details;

namespace {

const QStringList kQuadrants = {"nasal", "temporal", "superior", "inferior"};

// 3 decimals, halves to the even neighbour.
double round3(double v)
{
    // nearbyint follows the current rounding mode, so the mode is set for this one call and then
    // put back for the rest of the program. 0.0625 becomes 62.5, then 62, and gives 0.062, while
    // 0.1875 gives 0.188.
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double out = std::nearbyint(v * 1000.0) / 1000.0;
    std::fesetround(old);
    return out;
}

double angle_deg(double x, double y)
{
    double a = std::atan2(y, x) * 180.0 / M_PI;
    // atan2 gives -180 to 180, and the sector tests need 0 to 360: the point (0, -1) comes out as
    // -90 and becomes 270.
    if (a < 0) a += 360.0;
    return a;
}

// A sector whose start is larger than its end runs through 0: (330, 30) takes 350 and 10 but not
// 180. Both bounds are included.
bool in_sector(double a, const QPair<double, double>& s)
{
    return s.first <= s.second ? (a >= s.first && a <= s.second) : (a >= s.first || a <= s.second);
}

// The list must not be empty, since the sum is divided by its size; callers check the size first.
double mean(const std::vector<double>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Gives a reference into the map, or to a static null when the key is absent or the value is no
// object. The map must outlive the reference, so do not pass a temporary and keep the result.
const Json& member(const Json& map, const char* key)
{
    static const Json null_json;
    if (!map.is_object()) return null_json;
    const auto it = map.find(key);
    return it == map.end() ? null_json : *it;
}

Json object_or_empty(const Json& value)
{
    return value.is_object() ? value : Json::object();
}

// Tells which values count as absent, so that the next spelling of a key is tried: null, empty
// text, false and a numeric 0. The text "0" is not empty and counts as a value.
bool falls_through(const Json& v)
{
    if (v.is_null()) return true;
    if (v.is_string()) return v.get<std::string>().empty();
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- disc

QuadrantWidget::QuadrantWidget(const QuadrantMap& eccentricities, const QString& eye, QWidget* parent)
    : QWidget(parent), eccentricities_(eccentricities), eye_(eye)
{
    // The disc's radius is half the shorter side less 30, so these limits keep it between 70 and
    // 95.
    setMinimumSize(200, 200);
    setMaximumSize(250, 250);
}

// The first letter identifies the quadrant: "nasal" with 0.456 gives "N: 0.46", and without a
// value "N: N/A".
QString QuadrantWidget::label_text(const QString& quadrant, const std::optional<double>& value)
{
    const QString prefix = quadrant.left(1).toUpper() + QStringLiteral(": ");
    return prefix + (value ? QString::number(*value, 'f', 2) : QStringLiteral("N/A"));
}

// Gives the points where drawText starts each text. Nasal is on the right for OD and on the left
// for any other eye, matching the angles of quadrant_sectors. At 200x200 the radius is 70, and
// "superior" starts at (75, 15) and "inferior" at (75, 185).
QMap<QString, QPoint> QuadrantWidget::label_anchors(const QSize& size) const
{
    const int cx = size.width() / 2, cy = size.height() / 2;
    const int r = std::min(size.width(), size.height()) / 2 - 30;
    const QPoint right(cx + r + 5, cy + 5), left(cx - r - 35, cy + 5);
    const bool od = eye_ == QLatin1String("OD");
    return {{"superior", QPoint(cx - 25, cy - r - 15)},
            {"inferior", QPoint(cx - 25, cy + r + 15)},
            {"nasal", od ? right : left},
            {"temporal", od ? left : right}};
}

void QuadrantWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height();
    const int cx = w / 2, cy = h / 2;
    // The same formula as in label_anchors; if the two differ, the texts no longer sit around the
    // circle.
    const int r = std::min(w, h) / 2 - 30;

    p.setPen(QPen(QColor(theme::kBrand), 2));
    p.setBrush(QColor(theme::kBrandFill));
    p.drawEllipse(QPoint(cx, cy), r, r);

    p.setPen(QPen(QColor(theme::kFaint), 1, Qt::DashLine));
    p.drawLine(cx, cy - r, cx, cy + r);
    p.drawLine(cx - r, cy, cx + r, cy);

    p.setPen(QPen(QColor(theme::kBrand), 1));
    p.setBrush(QColor(theme::kBrand));
    p.drawEllipse(cx - 8, cy - 8, 16, 16);

    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    p.setFont(font);
    const auto anchors = label_anchors(size());
    for (const QString& q : {QStringLiteral("nasal"), QStringLiteral("temporal"), QStringLiteral("superior"),
                             QStringLiteral("inferior")}) {
        // A quadrant missing from the map reads as an empty optional, so it is drawn as "N/A" in
        // the muted colour.
        const auto value = eccentricities_.value(q);
        p.setPen(QColor(eccentricity_colour(value)));
        p.drawText(anchors.value(q), label_text(q, value));
    }
}

// ---------------------------------------------------------------- dialog

TopographyDetailsDialog::TopographyDetailsDialog(const Json& pivot_data, const QString& eye, QWidget* parent)
    : QDialog(parent), pivot_(pivot_data.is_object() ? pivot_data : Json::object()), eye_(eye)
{
    header_ = object_or_empty(member(pivot_, "header"));
    // A block inside the header wins over one at the top level, even when the header's is not an
    // object and therefore becomes empty. Pivots of either layout can be read this way.
    auto block = [this](const char* key) {
        if (header_.contains(key)) return object_or_empty(header_[key]);
        return object_or_empty(member(pivot_, key));
    };
    patient_ = block("patient");
    topograph_ = block("topograph");
    keratometry_ = block("keratometry");
    // The order matters: the quadrant values need the points and the keratometry block, and
    // init_ui displays the quadrant values.
    read_points();
    quadrants_ = _calculate_quadrant_eccentricities();
    init_ui();
}

namespace {
Json variant_to_json(const QVariantMap& map)
{
    // Parsing runs without exceptions; a text that cannot be parsed gives a discarded value, which
    // the main constructor replaces with an empty object.
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    return Json::parse(bytes.constData(), nullptr, false);
}
}  // namespace

TopographyDetailsDialog::TopographyDetailsDialog(const QVariantMap& pivot_data, const QString& eye, QWidget* parent)
    : TopographyDetailsDialog(variant_to_json(pivot_data), eye, parent)
{
}

// Fills xy_ and z_ together, one entry in each per point, because later loops use one index for
// both. Entries that are not objects are skipped, and a missing or unreadable coordinate counts as
// 0.
void TopographyDetailsDialog::read_points()
{
    const Json& points = member(pivot_, "points");
    if (!points.is_array()) return;
    for (const Json& pt : points) {
        auto coord = [&pt](const char* key) {
            const auto v = _safe_float(member(pt, key));
            return v ? *v : 0.0;
        };
        if (!pt.is_object()) continue;
        xy_.emplace_back(coord("x"), coord("y"));
        z_.push_back(coord("z"));
    }
}

// Tries the display key and then two other spellings, and returns the first value that counts as
// present. With "K flat" empty and "k_flat" 43.1 the result is 43.1; when none has a value it is
// null.
Json TopographyDetailsDialog::keratometry_value(const QString& display_key) const
{
    static const QMap<QString, QPair<const char*, const char*>> other = {
        {"K flat", {"k_flat", "KFlat"}},         {"K steep", {"k_steep", "KSteep"}},
        {"Axis flat", {"axe_flat", "AxisFlat"}}, {"Axis steep", {"axe_steep", "AxisSteep"}},
        {"Exc flat", {"exc_f", "ExcFlat"}},      {"Exc steep", {"exc_s", "ExcSteep"}},
    };
    const auto keys = other.value(display_key);
    const std::string display = display_key.toStdString();
    for (const char* key : {display.c_str(), keys.first, keys.second}) {
        // A display key outside the table has no other spellings; its pair holds null pointers,
        // which are skipped.
        if (!key) continue;
        const Json& v = member(keratometry_, key);
        if (!falls_through(v)) return v;
    }
    return Json();
}

// The angular range of each quadrant in degrees, mirrored between the eyes: nasal lies around 0
// for OD and around 180 otherwise. The ranges are 60 wide and leave gaps, so a point at 45 belongs
// to no quadrant. The range (330, 30) passes through 0 and relies on in_sector.
QMap<QString, QPair<double, double>> TopographyDetailsDialog::quadrant_sectors(const QString& eye)
{
    const QPair<double, double> front(330, 30), back(150, 210);
    const bool od = eye == QLatin1String("OD");
    return {{"nasal", od ? front : back},
            {"temporal", od ? back : front},
            {"superior", {60, 120}},
            {"inferior", {240, 300}}};
}

// These are the middle angles of the ranges in quadrant_sectors, so the mirroring in both has to
// stay the same.
QMap<QString, double> TopographyDetailsDialog::quadrant_directions(const QString& eye)
{
    const bool od = eye == QLatin1String("OD");
    return {{"nasal", od ? 0.0 : 180.0}, {"temporal", od ? 180.0 : 0.0}, {"superior", 90.0}, {"inferior", 270.0}};
}

TopographyDetailsDialog::QuadrantMap TopographyDetailsDialog::_estimate_from_axes(double ecc_flat, double ecc_steep,
                                                                                double flat_axis) const
{
    QuadrantMap out;
    const auto dirs = quadrant_directions(eye_);
    for (auto it = dirs.cbegin(); it != dirs.cend(); ++it) {
        const double d = (it.value() - flat_axis) * M_PI / 180.0;
        const double c = std::cos(d), s = std::sin(d);
        // The two weights add up to 1, so the result lies between the flat and the steep value.
        // With 0.4, 0.6 and a flat axis of 0, OD gets 0.4 for nasal and 0.6 for superior; with an
        // axis of 45, all four get 0.5.
        out[it.key()] = ecc_flat * c * c + ecc_steep * s * s;
    }
    return out;
}

// Measures, for each quadrant, how far the mean z falls from the centre to the periphery, as a
// share of the centre. Means of 44 and 42 give 2 / 44, about 0.045; a rise gives a negative
// number.
std::optional<QMap<QString, double>> TopographyDetailsDialog::_calculate_quadrant_variations(
    const std::vector<QPointF>& xy, const std::vector<double>& z) const
{
    QMap<QString, double> variations;
    const auto sectors = quadrant_sectors(eye_);
    for (auto it = sectors.cbegin(); it != sectors.cend(); ++it) {
        std::vector<double> centre, periphery;
        int count = 0;
        for (size_t i = 0; i < xy.size() && i < z.size(); ++i) {
            const double r = std::hypot(xy[i].x(), xy[i].y());
            // Written as a negated test so that a NaN is dropped along with zero and negative z.
            // Points close to the middle go too, since their angle says little.
            if (!(z[i] > 0) || r < 0.1 || !in_sector(angle_deg(xy[i].x(), xy[i].y()), it.value())) continue;
            ++count;
            if (r > 0.3 && r < 1.5) centre.push_back(z[i]);
            if (r >= 3.0) periphery.push_back(z[i]);
        }
        // A point between 1.5 and 3.0 counts toward the 10 but enters neither mean, so each mean
        // has its own minimum. A quadrant that falls short is left out of the map.
        if (count < 10 || centre.size() < 3 || periphery.size() < 3) continue;
        const double kc = mean(centre), kp = mean(periphery);
        if (kc > 0) variations[it.key()] = (kc - kp) / kc;
    }
    // One quadrant alone has nothing to be compared with, so fewer than two give no result and the
    // caller uses the plain estimate.
    if (variations.size() < 2) return std::nullopt;
    return variations;
}

// Scales each quadrant's estimate by its variation relative to the mean variation. With 0.04 and
// 0.06 the mean is 0.05 and the factors are 0.8 and 1.2, so an estimate of 0.5 becomes 0.4 or 0.6.
TopographyDetailsDialog::QuadrantMap TopographyDetailsDialog::_apply_variations_to_reference(
    double ecc_flat, double ecc_steep, double flat_axis, const QMap<QString, double>& variations) const
{
    QuadrantMap out = _estimate_from_axes(ecc_flat, ecc_steep, flat_axis);
    double sum = 0;
    for (const double v : variations) sum += v;
    const double v_mean = variations.isEmpty() ? 0.0 : sum / variations.size();
    for (auto it = out.begin(); it != out.end(); ++it) {
        // Can be read without a test, because _estimate_from_axes gives every quadrant a value.
        double value = *it.value();
        // A quadrant without a variation keeps its estimate, and a zero mean would make the
        // division meaningless. The limits keep one noisy quadrant from moving its value by more
        // than 30 percent.
        if (variations.contains(it.key()) && v_mean != 0.0)
            value *= std::clamp(variations.value(it.key()) / v_mean, 0.7, 1.3);
        it.value() = round3(value);
    }
    return out;
}

// Chooses the method by what the pivot holds: no eccentricity at all gives four empty values, and
// enough usable points give the adjusted estimate. Everything else gives the estimate from the
// axes alone, which is not rounded.
TopographyDetailsDialog::QuadrantMap TopographyDetailsDialog::_calculate_quadrant_eccentricities() const
{
    std::optional<double> ef = _safe_float(keratometry_value("Exc flat"));
    std::optional<double> es = _safe_float(keratometry_value("Exc steep"));
    const double axis = _safe_float(keratometry_value("Axis flat")).value_or(0.0);
    if (!ef && !es) {
        QuadrantMap none;
        for (const QString& q : kQuadrants) none[q] = std::nullopt;
        return none;
    }
    // One known eccentricity stands for both axes, which makes the estimate equal in all four
    // quadrants.
    if (!ef) ef = es;
    if (!es) es = ef;
    if (z_.size() > 50) {
        if (const auto variations = _calculate_quadrant_variations(xy_, z_))
            return _apply_variations_to_reference(*ef, *es, axis, *variations);
    }
    return _estimate_from_axes(*ef, *es, axis);
}

// Derives one eccentricity from matching lists of distances and curvature values. With a centre
// mean of 45, r0 is 7.5; a periphery mean of 43.2 at a mean distance of 6 gives a ratio of 0.8,
// then 0.04 / 0.64 = 0.0625 and a result of 0.25.
std::optional<double> TopographyDetailsDialog::_fit_eccentricity_from_curvature(const std::vector<double>& r,
                                                                                const std::vector<double>& z) const
{
    if (r.size() < 10) return std::nullopt;
    std::vector<double> kc_z, kp_z, kp_r;
    auto collect_periphery = [&](auto keep) {
        // Cleared first, because a second collection replaces the first one instead of adding to
        // it.
        kp_z.clear();
        kp_r.clear();
        for (size_t i = 0; i < r.size(); ++i)
            if (keep(r[i])) {
                kp_z.push_back(z[i]);
                kp_r.push_back(r[i]);
            }
    };
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i] > 0.3 && r[i] < 1.5) kc_z.push_back(z[i]);
    collect_periphery([](double ri) { return ri >= 5.0 && ri < 7.0; });
    // When the outer ring holds too few points, the limit follows the farthest one: at 4 it is
    // 3.0, at 4.8 it is 3.36. Below a maximum of 2.0 nothing new is collected, and the size test
    // below returns nothing.
    if (kp_z.size() < 3) {
        const double r_max = *std::max_element(r.begin(), r.end());
        if (r_max >= 3.0) {
            const double limit = std::max(3.0, 0.7 * r_max);
            collect_periphery([limit](double ri) { return ri >= limit; });
        } else if (r_max >= 2.0) {
            collect_periphery([](double ri) { return ri >= 2.0; });
        }
    }
    if (kc_z.size() < 3 || kp_z.size() < 3) return std::nullopt;
    const double kc = mean(kc_z), kp = mean(kp_z);
    if (!(kc > 0)) return std::nullopt;
    const double r0 = 337.5 / kc;
    const double ratio = mean(kp_r) / r0;
    // The absolute value keeps the root defined when the periphery is higher than the centre, so
    // the sign of the change is lost. The result is capped at 0.9.
    const double e2 = std::fabs((kc - kp) / kc) / (ratio * ratio);
    return round3(std::min(std::sqrt(e2), 0.9));
}

// Sorts the points into the quadrants' ranges and fits each quadrant by itself, without using the
// keratometry block. Each quadrant gets an entry, which stays empty when the fit has too few
// points.
TopographyDetailsDialog::QuadrantMap TopographyDetailsDialog::_calculate_eccentricity_from_curvature_points() const
{
    QuadrantMap out;
    const auto sectors = quadrant_sectors(eye_);
    for (auto it = sectors.cbegin(); it != sectors.cend(); ++it) {
        std::vector<double> r, z;
        for (size_t i = 0; i < xy_.size(); ++i) {
            const double ri = std::hypot(xy_[i].x(), xy_[i].y());
            if (!(z_[i] > 0) || ri < 0.1 || !in_sector(angle_deg(xy_[i].x(), xy_[i].y()), it.value())) continue;
            r.push_back(ri);
            z.push_back(z_[i]);
        }
        out[it.key()] = _fit_eccentricity_from_curvature(r, z);
    }
    return out;
}

// Treats each z as a height and compares the radii found near the centre with those farther out.
// Means of 7.8 and 8.0 give a ratio of 0.975 and an eccentricity of about 0.22.
std::optional<double> TopographyDetailsDialog::_estimate_eccentricity_from_elevations(
    const std::vector<double>& r, const std::vector<double>& z) const
{
    if (r.size() < 5) return std::nullopt;
    std::vector<double> centre, periphery;
    for (size_t i = 0; i < r.size(); ++i) {
        // The radius below divides by the height, so heights near zero are left out.
        if (std::fabs(z[i]) < 0.001) continue;
        // The radius of the sphere that touches the origin and passes through the point: at
        // distance 1.2 and height 0.1 it is 1.45 / 0.2 = 7.25. The range tests that follow drop
        // implausible radii.
        const double radius = (r[i] * r[i] + z[i] * z[i]) / (2.0 * std::fabs(z[i]));
        if (r[i] < 2.0 && radius > 5 && radius < 15) centre.push_back(radius);
        if (r[i] > 2.5 && r[i] < 4.0 && radius > 5 && radius < 20) periphery.push_back(radius);
    }
    if (centre.empty() || periphery.empty()) return std::nullopt;
    double ratio = mean(centre) / mean(periphery);
    // Turned over when above 1, so 1 - ratio² cannot become negative. Which of the two zones was
    // flatter no longer shows in the result.
    if (ratio > 1) ratio = 1.0 / ratio;
    const double e2 = 1.0 - ratio * ratio;
    return e2 > 0 ? std::sqrt(e2) : 0.0;
}

// Unlike quadrant_sectors, this cuts the full circle into four quarters without gaps. The lower
// bound belongs to the quarter, so 45 is superior and 135 is nasal or temporal depending on the
// eye.
TopographyDetailsDialog::QuadrantMap TopographyDetailsDialog::_calculate_from_points() const
{
    const bool od = eye_ == QLatin1String("OD");
    auto front = [](double a) { return a < 45 || a >= 315; };
    auto back = [](double a) { return a >= 135 && a < 225; };
    QuadrantMap out;
    for (const QString& q : kQuadrants) {
        std::vector<double> r, z;
        for (size_t i = 0; i < xy_.size(); ++i) {
            const double ri = std::hypot(xy_[i].x(), xy_[i].y());
            if (ri < 0.5) continue;
            const double a = angle_deg(xy_[i].x(), xy_[i].y());
            bool in = false;
            if (q == "nasal") in = od ? front(a) : back(a);
            else if (q == "temporal") in = od ? back(a) : front(a);
            else if (q == "superior") in = a >= 45 && a < 135;
            else in = a >= 225 && a < 315;
            if (!in) continue;
            r.push_back(ri);
            z.push_back(z_[i]);
        }
        out[q] = _estimate_eccentricity_from_elevations(r, z);
    }
    return out;
}

// ---------------------------------------------------------------- widgets

QLabel* TopographyDetailsDialog::_create_label(const QString& text)
{
    // Made without a parent; the layout that receives the label hands it to the section's box,
    // which then deletes it.
    auto* label = new QLabel(text);
    label->setStyleSheet(theme::style("font-weight: 600; color: @text_body; font-size: 13px;"));
    label->setMinimumHeight(32);
    return label;
}

QLabel* TopographyDetailsDialog::_create_value(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(theme::style("color: @text_strong; background-color: @surface_soft; font-size: 13px; "
                                      "padding: 4px 8px; border-radius: 4px;"));
    label->setMinimumSize(90, 32);
    return label;
}

// Builds the sections inside a scroll area and puts the Close button outside it, so the button
// stays visible while the content scrolls. The sections read the stored blocks and quadrants_,
// which must be filled before this runs.
void TopographyDetailsDialog::init_ui()
{
    const QString title = _tr("Topography Details") + QStringLiteral(" - ") + eye_;
    setWindowTitle(title);
    setModal(true);
    setMinimumSize(500, 400);
    resize(650, 750);
    setStyleSheet(theme::style(
        "QDialog { background-color: @surface_soft; }"
        "QGroupBox { font-weight: bold; font-size: 14px; background-color: white; border: 2px solid @hairline; "
        "border-radius: 8px; margin-top: 12px; padding-top: 8px; }"
        "QGroupBox::title { color: @brand; subcontrol-origin: margin; left: 12px; padding: 0 6px; }"
        "QLabel { font-size: 13px; }"));

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(10);
    outer->setContentsMargins(10, 10, 10, 10);

    auto* scroll = new QScrollArea;
    // Lets the content follow the width of the dialog instead of staying at its own preferred
    // size.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(18);
    column->setContentsMargins(15, 15, 15, 15);

    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("title_label"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setMinimumHeight(50);
    heading->setStyleSheet(theme::style("font-size: 20px; font-weight: bold; color: @brand; "
                                        "background-color: @brand_fill; border-radius: 8px; padding: 10px;"));
    column->addWidget(heading);
    column->addWidget(_create_patient_section());
    column->addWidget(_create_keratometry_section());
    column->addWidget(_create_eccentricity_section());
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* close = new QPushButton(_tr("Close"));
    close->setObjectName(QStringLiteral("close_button"));
    close->setMinimumWidth(130);
    close->setStyleSheet(theme::style(
        "QPushButton { background-color: @brand; color: white; font-size: 14px; font-weight: 600; "
        "border: none; border-radius: 6px; padding: 8px 20px; }"
        "QPushButton:hover { background-color: @brand_hover; }"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addStretch();
    outer->addLayout(buttons);
}

namespace {
// Building the grid with the box as parent installs it as the box's layout, so the caller can add
// widgets straight away.
QGridLayout* section_grid(QGroupBox* box)
{
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(14);
    grid->setContentsMargins(18, 25, 18, 18);
    return grid;
}
}  // namespace

QGroupBox* TopographyDetailsDialog::_create_patient_section()
{
    auto* box = new QGroupBox(_tr("Patient Information"));
    box->setObjectName(QStringLiteral("patient_section"));
    auto* grid = section_grid(box);

    const Json& name = member(patient_, "name");
    // Only a null or absent name is replaced by "Unknown"; an empty text is shown as it is.
    const QString name_text = name.is_null() ? _tr("Unknown") : value_text(name);

    QString date = QStringLiteral("N/A");
    const Json& capture = member(patient_, "capture_date");
    const Json& created = member(header_, "created_at");
    // The capture date comes first, and an empty one counts as missing, so the header's creation
    // date takes its place. With neither, "N/A" stays.
    if (!capture.is_null() && !(capture.is_string() && capture.get<std::string>().empty()))
        date = value_text(capture);
    else if (!created.is_null())
        date = value_text(created);
    // Keeps the part before the first "T", which removes the time from an ISO date and time.
    if (date.contains(QLatin1Char('T'))) date = date.section(QLatin1Char('T'), 0, 0);

    const Json& eye = member(patient_, "eye");
    const QString eye_text = eye.is_null() ? eye_ : value_text(eye);
    const Json& topo = member(topograph_, "name");
    const QString topo_text = topo.is_null() ? _tr("Unknown") : value_text(topo);

    const QList<QPair<QString, QString>> rows = {
        {"Name:", name_text}, {"Date:", date}, {"Eye:", eye_text}, {"Topograph:", topo_text}};
    // Runs parallel to the rows above, and the test for index 2 below means the eye's row, so a
    // new or moved row needs all three changed together.
    const QStringList names = {"value_name", "value_date", "value_eye", "value_topograph"};
    for (int i = 0; i < rows.size(); ++i) {
        grid->addWidget(_create_label(_tr(rows[i].first)), i, 0);
        QLabel* value = _create_value(rows[i].second);
        value->setObjectName(names[i]);
        if (i == 2)
            value->setStyleSheet(value->styleSheet() + theme::style(" font-weight: bold; color: @brand;"));
        grid->addWidget(value, i, 1);
    }
    return box;
}

QGroupBox* TopographyDetailsDialog::_create_keratometry_section()
{
    auto* box = new QGroupBox(_tr("Keratometry"));
    box->setObjectName(QStringLiteral("keratometry_section"));
    auto* grid = section_grid(box);

    auto shown = [this](const char* key, const QString& suffix) {
        return value_text(keratometry_value(QString::fromLatin1(key))) + suffix;
    };
    // Puts the caption in one column and the value in the next, so two pairs share a row, at
    // columns 0 and 2. The value label is returned for callers that restyle it.
    auto place = [&](int row, int col, const QString& caption, const QString& text, const QString& object_name) {
        grid->addWidget(_create_label(_tr(caption)), row, col);
        QLabel* value = _create_value(text);
        value->setObjectName(object_name);
        grid->addWidget(value, row, col + 1);
        return value;
    };
    const QString deg = QStringLiteral("°");
    place(0, 0, "K Flat:", shown("K flat", " D"), "value_k_flat");
    place(0, 2, "Axis Flat:", shown("Axis flat", deg), "value_axis_flat");
    place(1, 0, "K Steep:", shown("K steep", " D"), "value_k_steep");
    place(1, 2, "Axis Steep:", shown("Axis steep", deg), "value_axis_steep");

    const auto k1 = _safe_float(keratometry_value("K flat"));
    const auto k2 = _safe_float(keratometry_value("K steep"));
    // The row appears when both readings are numeric. 43.25 and 44.50 show "1.25 D" in the warning
    // colour, and the absolute difference makes their order irrelevant.
    if (k1 && k2) {
        const double astig = std::fabs(*k2 - *k1);
        QLabel* value = place(2, 0, "Astigmatism:", QString::number(astig, 'f', 2) + " D", "value_astigmatism");
        value->setStyleSheet(value->styleSheet() +
                             QStringLiteral(" font-weight: bold; color: %1;").arg(astigmatism_colour(astig)));
    }
    place(2, 2, "Ecc Flat:", shown("Exc flat", QString()), "value_ecc_flat");
    place(3, 2, "Ecc Steep:", shown("Exc steep", QString()), "value_ecc_steep");
    return box;
}

// Shows quadrants_ twice, on the disc with two decimals and in the list with three, both coloured
// by eccentricity_colour.
QGroupBox* TopographyDetailsDialog::_create_eccentricity_section()
{
    auto* box = new QGroupBox(_tr("Eccentricity by Quadrant"));
    box->setObjectName(QStringLiteral("eccentricity_section"));
    auto* row = new QHBoxLayout(box);
    row->setSpacing(25);
    row->setContentsMargins(18, 25, 18, 18);

    auto* disc = new QuadrantWidget(quadrants_, eye_);
    disc->setObjectName(QStringLiteral("quadrant_widget"));
    row->addWidget(disc);

    auto* list = new QVBoxLayout;
    list->setSpacing(12);
    const QList<QPair<QString, QString>> order = {
        {"superior", "Superior"}, {"inferior", "Inferior"}, {"nasal", "Nasal"}, {"temporal", "Temporal"}};
    for (const auto& q : order) {
        auto* line = new QHBoxLayout;
        // The letter in brackets comes from the untranslated name, so it matches the letter on the
        // disc in every language.
        auto* caption = new QLabel(_tr(q.second) + QStringLiteral(" (%1):").arg(q.second.left(1)));
        caption->setStyleSheet(theme::style("font-weight: 600; color: @text_body; font-size: 13px;"));
        caption->setMinimumWidth(110);
        caption->setFixedHeight(32);
        const auto value = quadrants_.value(q.first);
        auto* shown = new QLabel(value ? QString::number(*value, 'f', 3) : QStringLiteral("N/A"));
        shown->setObjectName(QStringLiteral("quadrant_") + q.first);
        shown->setAlignment(Qt::AlignCenter);
        shown->setMinimumSize(80, 32);
        // The %1 is left for arg(), which fills in the colour after theme::style has replaced the
        // @ names.
        shown->setStyleSheet(theme::style("font-weight: bold; font-size: 14px; color: %1; "
                                          "background-color: @surface_soft; border-radius: 4px; padding: 4px;")
                                 .arg(eccentricity_colour(value)));
        line->addWidget(caption);
        line->addWidget(shown);
        list->addLayout(line);
    }
    auto* legend = new QLabel(_tr("Low") + QStringLiteral(" < 0.3 | ") + _tr("Normal") + QStringLiteral(" 0.3-0.5 | ") +
                              _tr("High") + QStringLiteral(" > 0.5"));
    legend->setObjectName(QStringLiteral("legend_label"));
    legend->setStyleSheet(theme::style("font-size: 11px; font-style: italic; color: @text_muted; margin-top: 12px;"));
    list->addWidget(legend);
    row->addLayout(list);
    return box;
}
