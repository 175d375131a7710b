/*
 * Builds both meridians of the lens from a handful of numbers and logs the result. Widths,
 * diameters and tear-layer targets are computed once and copied into both meridians, which differ
 * only in their radii, all of these being multiples of the meridian's zone-0 radius. A lens record
 * goes through parameters_from_calculation first, whose fields mirror the arguments of
 * generate_lens_geometry. Nothing is kept between calls.
 */
#include "utils/vyr_night_geometry.h"

#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vyr_night_geometry {
namespace {

const logger_config::ModuleLogger logger("utils.vyr_night_geometry");

QString joined(const std::vector<double>& values, int decimals)
{
    QStringList parts;
    for (double v : values) parts << QString::number(v, 'f', decimals);
    return "[" + parts.join(", ") + "]";
}

json_file::Json list(const std::vector<double>& values)
{
    json_file::Json out = json_file::Json::array();
    for (double v : values) out.push_back(v);
    return out;
}

}  // namespace

json_file::Json MeridianGeometry::to_json() const
{
    json_file::Json j = json_file::Json::object();
    j["r"] = list(r);
    j["diam"] = list(diam);
    j["excr"] = list(excr);
    j["w"] = list(w);
    j["tltr"] = list(tltr);
    j["cr"] = cr;
    j["pe"] = pe;
    return j;
}

json_file::Json LensGeometry::to_json() const
{
    json_file::Json j = json_file::Json::object();
    j["model"] = model.toStdString();
    j["nbRadius"] = nbRadius;
    j["TotalDiameter"] = TotalDiameter;
    j["tltCentre"] = tltCentre;
    j["excRef"] = excRef;
    j["reverse"] = reverse;
    j["flatMeridian"] = flatMeridian.to_json();
    j["steepMeridian"] = steepMeridian.to_json();
    return j;
}

std::vector<double> VYRNightGeometry::calculate_tlt_radii(double r0, double /*diameter*/)
{
    // Zones 4 to 7 share one radius. With r0 = 9.29 the list starts 7.469, 8.891, 8.603 and then
    // repeats 11.427.
    const double edge = 1.23 * r0;
    return {0.804 * r0, 0.957 * r0, 0.926 * r0, edge, edge, edge, edge};
}

LensGeometry VYRNightGeometry::generate_lens_geometry(double s_value, double m_value, double diameter,
                                                      std::optional<double> t_value, std::optional<double> p_value)
{
    const double d = diameter;
    const double a = std::abs(m_value);
    // A missing T and a T of 0 both give 0 here, which makes the two meridians identical.
    const double t0 = (t_value && *t_value != 0.0) ? *t_value : 0.0;

    const double k = s_value;
    const double k_steep = k - t0;
    const double zo = 5.0;
    const double r0_flat = 0.22 * (-m_value) + 0.19 + k;
    // T acts twice, through k_steep and through the 0.22 factor, so the steep radius is 1.22 * T
    // below the flat one. For k 8.44, M -3 and T 0.31: flat 0.66 + 0.19 + 8.44 = 9.29, steep
    // 8.912.
    const double r0_steep = 0.22 * (-m_value - t0) + 0.19 + k_steep;

    const double tlt_centre = 8.0;
    // Grows with the size of M whatever its sign: M -3 gives 65, and the upper limit of 70 holds
    // from 3.5 on.
    const double tlt_reverse = std::clamp(35.0 + 10.0 * a, 30.0, 70.0);
    // M -3 with D 11 gives 80 + 15 + 10 = 105, inside the limits.
    const double tlt_edge = std::clamp(80.0 + 5.0 * a + 10.0 * (d - 10.0), 70.0, 120.0);

    const double w1 = 0.7;
    const double w5 = 0.4;
    // Half of what lies outside the optical zone, less the fixed reverse and edge widths. It is
    // shared among zones 2 to 4 so that the zones add up to D.
    const double remaining = (d - zo) / 2.0 - w1 - w5;
    double w2 = 0.6;
    double w4 = 0.6;
    double w3 = remaining - w2 - w4;
    // D 11 leaves 1.9, so zone 3 gets 0.7. D 10 leaves 1.4, which would give zone 3 only 0.2, so
    // the three zones take 0.467 each; their sum is unchanged.
    if (w3 < 0.3) w2 = w3 = w4 = remaining / 3.0;
    const std::vector<double> widths = {-1.0, w1, w2, w3, w4, w5, 0.0, 0.0};

    std::vector<double> diams(NB_ZONES);
    diams[0] = zo;
    // Each width counts on both sides of the centre. For D 11 the diameters run 5.0, 6.4, 7.6,
    // 9.0, 10.2, 11.0.
    for (int i = 1; i <= 5; ++i) diams[i] = diams[i - 1] + 2.0 * widths[i];
    diams[6] = diams[7] = diams[5];

    const std::vector<double> tltr = {-1.0, tlt_reverse, 0.0, 15.0, 0.0, tlt_edge, tlt_edge, tlt_edge};

    // The zone-0 radius goes in front of the seven computed ones, giving r the same eight entries
    // as the other lists.
    auto meridian = [&](double r0) {
        MeridianGeometry m;
        m.r.push_back(r0);
        for (double r : calculate_tlt_radii(r0, d)) m.r.push_back(r);
        m.diam = diams;
        m.excr.assign(NB_ZONES, 0.0);
        m.w = widths;
        m.tltr = tltr;
        m.cr = r0;
        m.pe = 1.0;
        return m;
    };

    LensGeometry g;
    g.nbRadius = NB_ZONES;
    g.TotalDiameter = diams[5];
    g.tltCentre = tlt_centre;
    g.excRef = 0.5;
    g.reverse = 0;
    g.flatMeridian = meridian(r0_flat);
    g.steepMeridian = meridian(r0_steep);

    auto log = logger();
    log->info(QString("Géométrie VYR Night: k=%1 M=%2 D=%3 T=%4 P=%5")
                  .arg(s_value)
                  .arg(m_value)
                  .arg(d)
                  .arg(t_value ? QString::number(*t_value) : QStringLiteral("None"))
                  .arg(p_value ? QString::number(*p_value) : QStringLiteral("None"))
                  .toStdString());
    // The targets 0, 15 and 0 are written out again here, so a change to them in tltr has to be
    // repeated in this message.
    log->info(QString("TLT cibles (µm): reverse=%1 transition1=%2 reservoir=%3 transition2=%4 bord=%5")
                  .arg(tlt_reverse, 0, 'f', 1)
                  .arg(0.0, 0, 'f', 1)
                  .arg(15.0, 0, 'f', 1)
                  .arg(0.0, 0, 'f', 1)
                  .arg(tlt_edge, 0, 'f', 1)
                  .toStdString());
    log->info(QString("ZO=%1 mm, r0=%2 mm, TLT centre=%3 µm").arg(zo).arg(r0_flat, 0, 'f', 3).arg(tlt_centre).toStdString());
    log->info(("Largeurs: " + joined({w1, w2, w3, w4, w5}, 3)).toStdString());
    // The end of the range is exclusive: entries 1 to 5 of the flat meridian.
    log->info(("Rayons r1-r5: " + joined({g.flatMeridian.r.begin() + 1, g.flatMeridian.r.begin() + 6}, 3)).toStdString());
    return g;
}

LensGeometry VYRNightGeometry::create_example_vyr_night()
{
    return generate_lens_geometry(8.44, -3.0, 11.0, 0.31);
}

double record_number(const QVariantMap& record, const QString& key)
{
    const QVariant value = record.value(key);
    bool ok = false;
    // Only these four numeric types are taken as they are. A boolean, a null or a missing key
    // reaches the exception below.
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Int ||
        value.userType() == QMetaType::LongLong || value.userType() == QMetaType::Float) {
        const double number = value.toDouble(&ok);
        if (ok) return number;
    } else if (value.userType() == QMetaType::QString) {
        if (const auto number = number_format::parse_decimal(value.toString())) return *number;
    }
    throw std::invalid_argument(
        QString("could not convert %1 to a number: '%2'").arg(key, value.toString()).toStdString());
}

GeometryParameters parameters_from_calculation(const QVariantMap& results)
{
    GeometryParameters p;
    // The test for presence is what keeps the default, because record_number throws on a missing
    // key. A key that is present but null therefore throws too.
    if (results.contains("S")) p.s_value = record_number(results, "S");
    if (results.contains("M")) p.m_value = record_number(results, "M");
    if (results.contains("Diameter")) p.diameter = record_number(results, "Diameter");
    if (results.contains("T")) p.t_value = record_number(results, "T");
    if (results.contains("P")) p.p_value = record_number(results, "P");
    return p;
}

}  // namespace vyr_night_geometry
