/*
 * Decodes the bytes of a binary examination into matrices and derives keratometry and
 * eccentricities from them. parse_tms_bytes runs the steps in a fixed order: the dioptre matrix
 * must be read before compute_keratometry fits it, and compute_eccentricities needs that matrix
 * plus the fitted powers and axes. A wrong magic throws, while a short input leaves zero cells,
 * which the 30 to 60 D filters keep out of the fits. Published axes lie 37.5 degrees below the
 * device's meridian angles, modulo 180.
 */
#include "topographes/tms_binary.h"

#include "topographes/eye_from_name.h"
#include "topographes/reader_io.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/numeric/lstsq.h"

#include <QFileInfo>

#include <cmath>

namespace tms_binary {

namespace {

const logger_config::ModuleLogger logger("topograph.tms_binary");

// Python-style modulo: the result has the divisor's sign.
double pymod(double a, double b)
{
    // fmod keeps the sign of a, so a negative angle needs the divisor added: pymod(-10, 180) gets
    // -10 from fmod and returns 170.
    const double r = std::fmod(a, b);
    return (r != 0.0 && ((r < 0) != (b < 0))) ? r + b : r;
}

double round2(double v) { return number_format::round_to_decimals(v, 2); }
double round1(double v) { return number_format::round_to_decimals(v, 1); }

// Cells are little-endian 16-bit values stored ring after ring, while the matrix is indexed by
// meridian first. Section 1 has its first cell at 128 + 17472 + 48 = 17648.
TmsMatrix read_section(const QByteArray& bytes, int section, bool is_signed, double divisor)
{
    TmsMatrix m(kMeridians);
    for (auto& row : m) row.fill(0.0);
    const qint64 size = bytes.size();
    qint64 offset = kHeaderBytes + kSectionBytes * section + kSectionHeaderBytes;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (int ring = 0; ring < kRings; ++ring) {
        for (int mer = 0; mer < kMeridians; ++mer) {
            if (offset + 2 > size) return m;
            const unsigned raw = static_cast<unsigned>(data[offset]) | (static_cast<unsigned>(data[offset + 1]) << 8);
            offset += 2;
            // Sign conversion by hand: raw 0xFFFE is 65534, less 65536 gives -2, or -0.02 with a
            // divisor of 100.
            const double value = is_signed ? static_cast<double>(static_cast<int>(raw) - (raw >= 0x8000 ? 0x10000 : 0))
                                           : static_cast<double>(raw);
            m[mer][ring] = divisor == 1.0 ? value : value / divisor;
        }
    }
    return m;
}

}  // namespace

const std::array<double, kRings>& ring_radii()
{
    static const std::array<double, kRings> table = [] {
        std::array<double, kRings> t{};
        for (int i = 0; i < kRings; ++i) t[i] = 5.0 * i / 33.0;
        return t;
    }();
    return table;
}

TmsPatient read_patient(const QByteArray& bytes)
{
    TmsPatient p;
    const int marker = bytes.indexOf("Patient History");
    if (marker < 0) return p;

    const QByteArray names = bytes.mid(marker, 300);
    std::vector<QByteArray> runs;
    int start = -1;
    for (int i = 0; i <= names.size(); ++i) {
        const bool printable = i < names.size() && static_cast<unsigned char>(names[i]) >= 32 &&
                               static_cast<unsigned char>(names[i]) <= 126;
        if (printable && start < 0) start = i;
        if (!printable && start >= 0) {
            if (i - start >= 2) runs.push_back(names.mid(start, i - start));
            start = -1;
        }
    }
    // Run 0 starts with the marker text itself, since the slice begins there. With fewer than four
    // runs both names stay empty.
    if (runs.size() >= 4) {
        p.last_name = QString::fromLatin1(runs[2]);
        p.first_name = QString::fromLatin1(runs[3]);
    }

    // "OD"/"OS" count only as whole tokens, so a name such as ROSSI or
    // GOODWIN in the zone does not decide the eye.
    const QByteArray zone = bytes.mid(marker, 3000);
    const auto eye = eye_from_name::detect(QString::fromLatin1(zone.constData(), zone.size()), eye_from_name::Codes);
    if (eye) p.eye = *eye;
    return p;
}

// Fits power = ca + cb cos 2θ + cc sin 2θ by weighted least squares, opposite meridians counting
// as one axis; ca plus or minus the amplitude gives the two powers. With ca 43, cb 1 and cc 0,
// steep is 44 D and flat 42 D; device angle 0 becomes steep axis 142.5, and the flat axis is 52.5.
TmsKeratometry compute_keratometry(const TmsMatrix& d)
{
    TmsKeratometry k;
    std::vector<int> axes;
    std::vector<double> means, weights;
    for (int m = 0; m < kMeridians / 2; ++m) {
        double sum = 0;
        int count = 0;
        for (const int mer : {m, m + kMeridians / 2})
            for (int ring = 0; ring <= 6; ++ring) {
                const double v = d[mer][ring];
                if (v > 30.0 && v < 60.0) {
                    sum += v;
                    ++count;
                }
            }
        if (count > 0) {
            axes.push_back(m);
            means.push_back(sum / count);
            weights.push_back(count);
        }
    }
    // A quarter of the 128 axes must have a usable cell. This also guarantees the fallback below a
    // first mean to start from.
    if (axes.size() < 32) return k;

    const int n = static_cast<int>(axes.size());
    Eigen::MatrixXd a(n, 3);
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) {
        const double theta = axes[i] * M_PI / 128.0;
        // Scaling both sides by the square root of the count makes an axis with 14 cells weigh 14
        // times as much as one with a single cell.
        const double w = std::sqrt(weights[i]);
        a(i, 0) = w;
        a(i, 1) = w * std::cos(2 * theta);
        a(i, 2) = w * std::sin(2 * theta);
        b(i) = w * means[i];
    }
    const auto sol = numeric::lstsq(a, b);
    if (sol && sol->allFinite()) {
        const double ca = (*sol)(0), cb = (*sol)(1), cc = (*sol)(2);
        const double amp = std::sqrt(cb * cb + cc * cc);
        const double steep_device = pymod(std::atan2(cc, cb) / 2.0, M_PI) * (180.0 / M_PI);
        const double axis_steep = pymod(steep_device - 37.5, 180.0);
        const double axis_flat = pymod(axis_steep + 90.0, 180.0);
        k.k_steep = round2(ca + amp);
        k.k_flat = round2(ca - amp);
        k.axe_steep = round1(axis_steep);
        k.axe_flat = round1(axis_flat);
        return k;
    }
    // Without a fit: the extreme axis means, each with its own axis.
    int lo = 0, hi = 0;
    for (int i = 1; i < n; ++i) {
        if (means[i] < means[lo]) lo = i;
        if (means[i] > means[hi]) hi = i;
    }
    k.k_flat = round2(means[lo]);
    k.k_steep = round2(means[hi]);
    k.axe_flat = round1(pymod(axes[lo] * 180.0 / 128.0 - 37.5, 180.0));
    k.axe_steep = round1(pymod(axes[hi] * 180.0 / 128.0 - 37.5, 180.0));
    return k;
}

// Fits 1 - (p/k0)² = e² (r/r0)² as a line through the origin. With k0 = 45, r0 is 7.5 mm; a cell
// of 43.2 D at 3.75 mm gives x = 0.25 and y = 0.0784, hence a slope of 0.3136 and an eccentricity
// of 0.56. axis_index must lie in 0 to 127.
std::optional<double> fit_eccentricity(const TmsMatrix& d, int axis_index, double k0)
{
    if (!(k0 > 0)) return std::nullopt;
    const double r0 = 337.5 / k0;
    const auto& radii = ring_radii();
    double sxx = 0, sxy = 0;
    int pairs = 0;
    for (const int mer : {axis_index, axis_index + kMeridians / 2})
        for (int ring = 2; ring < kRings; ++ring) {
            const double p = d[mer][ring];
            const double r = radii[ring];
            // Rings 2 and 3 sit at 0.30 and 0.45 mm, so the radius test makes ring 4 the first one
            // used.
            if (!(p > 30.0 && p < 60.0) || !(r > 0.5)) continue;
            const double x = (r / r0) * (r / r0);
            const double y = 1.0 - (p / k0) * (p / k0);
            sxx += x * x;
            sxy += x * y;
            ++pairs;
        }
    if (pairs < 5) return std::nullopt;
    if (sxx <= 1e-10) {
        logger()->warn(QStringLiteral("Fit conique impossible : dénominateur trop petit (%1)")
                        .arg(number_format::shortest(sxx))
                        .toStdString());
        return std::nullopt;
    }
    const double e2 = sxy / sxx;
    // Power that does not fall towards the edge gives a zero or negative slope, reported as 0. NaN
    // fails this comparison and reaches the finite test.
    if (e2 <= 0) return 0.0;
    if (!std::isfinite(e2)) {
        logger()->warn("e² invalide (NaN/Inf)");
        return std::nullopt;
    }
    return round2(std::min(std::sqrt(e2), 1.5));
}

TmsEccentricities compute_eccentricities(const TmsMatrix& d, const TmsKeratometry& k)
{
    TmsEccentricities e;
    if (!k.k_flat || !k.k_steep || *k.k_flat == 0.0 || *k.k_steep == 0.0 || !k.axe_flat || !k.axe_steep) return e;
    // Undoes the 37.5 degree shift: axis 52.5 is device angle 90, meridian 64. The second wrap is
    // needed because device angle 179.9 rounds to index 128, which is meridian 0 again.
    auto index_of = [](double axis) {
        const double device = pymod(axis + 37.5, 180.0);
        const double m = number_format::round_half_even(device * 128.0 / 180.0);
        return static_cast<int>(pymod(m, 128.0));
    };
    e.exc_flat = fit_eccentricity(d, index_of(*k.axe_flat), *k.k_flat);
    e.exc_steep = fit_eccentricity(d, index_of(*k.axe_steep), *k.k_steep);
    return e;
}

TmsParseResult parse_tms_bytes(const QByteArray& bytes)
{
    if (!bytes.startsWith("EXAM"))
        throw reader_io::ValueError(
            reader_refusal::reason(reader_refusal::Code::TmsBadMagic, reader_io::bytes_repr(bytes.left(4))));
    TmsParseResult r;
    r.matrices.rings = read_section(bytes, 0, false, 1.0);
    r.matrices.diopters = read_section(bytes, 1, true, 100.0);
    r.matrices.radii = read_section(bytes, 2, true, 10000.0);
    r.matrices.powers = read_section(bytes, 3, true, 100.0);
    r.matrices.iroc = read_section(bytes, 4, true, 10000.0);
    r.matrices.heights = read_section(bytes, 5, true, 10000.0);
    r.patient = read_patient(bytes);
    r.keratometry = compute_keratometry(r.matrices.diopters);
    r.eccentricities = compute_eccentricities(r.matrices.diopters, r.keratometry);
    return r;
}

TmsParseResult parse_tms_file(const QString& filepath)
{
    return parse_tms_bytes(reader_io::read_file_bytes(filepath, kMaxFileBytes));
}

}  // namespace tms_binary
