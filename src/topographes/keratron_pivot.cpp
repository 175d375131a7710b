/*
 * Reads an examination stored as four files with a common base name, and turns it into a pivot and
 * a thumbnail. The three ring files are decoded into parallel lists of polar points, while the PUP
 * file gives the eye and the keratometry. The points are then converted to x, y and power, which
 * feed both the pivot and the picture. For the user interface, reading comes first and publishing
 * second, and the pivot is written only once the image exists. Read errors are thrown as
 * KeratronError, while the thumbnail code prints its reason and returns nothing.
 */
#include "topographes/keratron_pivot.h"

#include "topographes/improved_topography_generator.h"
#include "topographes/jet_colormap.h"
#include "topographes/map_drawing.h"
#include "topographes/reader_io.h"
#include "topographes/reader_publish.h"
#include "topographes/standard_pivot.h"
#include "topographes/thumbnail_file.h"
#include "utils/json_file.h"
#include "utils/numeric/filters.h"
#include "utils/numeric/scattered.h"
#include "utils/numeric/stats.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

// The standard pivots this reader writes.
namespace standard_pivot {
const PivotDevice PivotDevice::Keratron{"Keratron", "Keratron_Pivot", GridKind::Polar, 0, 256, 0, 0, 95,
                                         "pivot_keratron_", "", false, nullptr};
}  // namespace standard_pivot

namespace keratron_pivot {

namespace {

using progress_lines::say;
using reader_refusal::Code;

// Being noreturn, it lets callers use it as a guard with no return statement after it.
template <typename... Values>
[[noreturn]] void fail(Code code, const Values&... values)
{
    throw KeratronError(reader_refusal::reason(code, values...));
}

// Assembles the four bytes as little-endian, whatever the host's byte order. The copy through
// memcpy allows odd offsets such as 1061. There is no bounds check, so callers must compare the
// array's size first.
double float32_at(const QByteArray& bytes, qint64 offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
                               | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<double>(value);
}

// Reads at most max_bytes from the start of a file.
QByteArray read_head(const QString& path, qint64 max_bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(Code::FileUnreadable, path, file.errorString());
    // A file shorter than max_bytes simply yields fewer bytes; callers check the size they got.
    return file.read(max_bytes);
}

// The whole part of the ring count stored in a ring file's header, checked
// to be usable; the file must hold at least the header.
int header_rings(const QByteArray& head, const QString& path)
{
    // The count occupies bytes 2 to 5, hence the minimum of 6.
    if (head.size() < 6) fail(Code::KeratronHeaderShort, path);
    const double n = float32_at(head, 2);
    // The range is tested on the double, before the cast, because converting NaN or a value too
    // large for int is undefined. The bound is kMaxRings + 1 since the fraction is cut off
    // afterwards: kMaxRings + 0.5 still counts as kMaxRings.
    if (!std::isfinite(n) || n < 0 || n >= kMaxRings + 1) fail(Code::KeratronRingCount, n, path, kMaxRings);
    return static_cast<int>(n);
}

// The ring values of a ring file, nb_rings x 256.
std::vector<double> read_rings(const QString& path, const QString& ext, int nb_rings)
{
    // A 6-byte header, then 256 four-byte floats per ring: 20 rings need 6 + 20480 = 20486 bytes.
    // The LL suffix keeps the product in 64 bits.
    const qint64 needed = 6 + 1024LL * nb_rings;
    const QByteArray bytes = read_head(path, needed);
    const int own = header_rings(bytes, path);
    // A differing count in this file's own header is only reported; the caller's count rules, and
    // the size test below decides whether the file can satisfy it.
    if (own != nb_rings)
        say(QStringLiteral("⚠️ Incohérence dans %1 : %2 anneaux au lieu de %3").arg(ext).arg(own).arg(nb_rings));
    if (bytes.size() < needed) fail(Code::KeratronRingFileShort, ext, bytes.size(), nb_rings, needed, path);
    std::vector<double> values(static_cast<size_t>(nb_rings) * kMeridians);
    // Values lie ring after ring, so meridian m of a ring is found at ring * kMeridians + m, the
    // index read_keratron_files relies on.
    for (size_t i = 0; i < values.size(); ++i) values[i] = float32_at(bytes, 6 + 4 * static_cast<qint64>(i));
    return values;
}

struct ExamFiles {
    QString xlb, zlb, tlb, pup;
};

// Accepts either a folder or one file of the examination, derives the base name from it and looks
// for the four files beside it. It throws unless all four are found.
ExamFiles find_files(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) fail(Code::KeratronPathNotFound, path);
    // This order is also the order of the fields in ExamFiles, which are filled by index at the
    // end.
    static const QStringList kinds = {".XLB", ".ZLB", ".TLB", ".PUP"};
    QDir folder;
    QString base;
    const auto suffix_of = [](const QString& name) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? QString() : name.mid(dot).toUpper();
    };
    const auto base_of = [](const QString& name) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? name : name.left(dot);
    };
    if (info.isDir()) {
        folder = QDir(info.absoluteFilePath());
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        // Names are sorted, so in a folder holding several examinations the first matching name
        // decides which one is read.
        for (const QString& name : names) {
            if (kinds.contains(suffix_of(name))) {
                base = base_of(name);
                break;
            }
        }
        if (base.isNull()) fail(Code::KeratronNoFiles, folder.path());
    } else {
        folder = info.absoluteDir();
        // The given file's own extension is not checked here; only its base name matters.
        base = base_of(info.fileName());
    }
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QStringList found, missing;
    for (const QString& kind : kinds) {
        QString hit;
        // Upper and lower case extensions are tried directly; the scan of the listing afterwards
        // finds mixed case such as ".Xlb".
        for (const QString& candidate : {base + kind, base + kind.toLower()}) {
            if (QFileInfo(folder.filePath(candidate)).isFile()) {
                hit = folder.filePath(candidate);
                break;
            }
        }
        if (hit.isEmpty()) {
            for (const QString& name : names) {
                if (base_of(name) == base && suffix_of(name) == kind) {
                    hit = folder.filePath(name);
                    break;
                }
            }
        }
        // The search goes on after a miss so that the error can name each missing file at once.
        if (hit.isEmpty()) missing << base + kind;
        found << hit;
    }
    if (!missing.isEmpty()) {
        QStringList present;
        for (const QString& name : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
            if (!name.startsWith(QLatin1Char('.'))) present << name;
        fail(Code::KeratronFilesMissing, missing.join(", "), folder.path(), present.join(", "));
    }
    return {found[0], found[1], found[2], found[3]};
}

}  // namespace

// Zero power maps to 0 instead of a division by zero; 45 D gives 7.5 mm.
double diopt_to_mm(double k) { return k == 0 ? 0.0 : 337.5 / k; }

// Decodes the four files into one record. The XLB header alone sets the ring count for all three
// ring files, and the header and PUP checks run before the ring data is loaded.
KeratronRecord read_keratron_files(const QString& path)
{
    const ExamFiles files = find_files(path);
    KeratronRecord record;
    record.nb_rings = header_rings(read_head(files.xlb, 6), files.xlb);

    const QByteArray pup = read_head(files.pup, kPupMinSize);
    // The fixed offsets below reach up to byte 1076, so kPupMinSize must be at least 1077.
    if (pup.size() < kPupMinSize) fail(Code::KeratronPupShort, pup.size(), kPupMinSize, files.pup);
    const char eye_byte = pup.at(1048);
    // Only 'L' means the left eye; any other byte is taken as the right one.
    record.eye = eye_byte == 'L' ? QStringLiteral("OS") : QStringLiteral("OD");
    KeratronKeratometry& k = record.keratometry;
    k.k_flat_d = float32_at(pup, 1061);
    k.axis_flat = float32_at(pup, 1065);
    k.k_steep_d = float32_at(pup, 1069);
    k.axis_steep = float32_at(pup, 1073);
    // A damaged keratometry would reach the pivot as invalid JSON numbers.
    for (double v : {k.k_flat_d, k.axis_flat, k.k_steep_d, k.axis_steep})
        if (!std::isfinite(v)) fail(Code::KeratronKeratometryUnreadable, files.pup);
    if (std::abs(k.axis_flat) > 1e6 || std::abs(k.axis_steep) > 1e6) fail(Code::KeratronAxesInvalid, files.pup);
    k.k_flat_mm = diopt_to_mm(k.k_flat_d);
    k.k_steep_mm = diopt_to_mm(k.k_steep_d);

    const int n = record.nb_rings;
    const std::vector<double> rays = read_rings(files.xlb, QStringLiteral("XLB"), n);
    const std::vector<double> elevations = read_rings(files.zlb, QStringLiteral("ZLB"), n);
    const std::vector<double> curvatures = read_rings(files.tlb, QStringLiteral("TLB"), n);

    // Elevations count from the lowest one measured; an unreadable (NaN)
    // value must not wipe out the whole examination.
    double base = INFINITY;
    // Skipping NaN here keeps the minimum usable: elevations of -0.2 and 0.1 become 0 and 0.3. If
    // no value is readable, base stays infinite, the differences below become NaN and the record
    // ends up without points.
    for (double e : elevations)
        if (!std::isnan(e)) base = std::min(base, e);

    for (int ring = 0; ring < n; ++ring) {
        for (int m = 0; m < kMeridians; ++m) {
            const size_t i = static_cast<size_t>(ring) * kMeridians + m;
            const double r = rays[i];
            const double e = elevations[i] - base;
            const double c = curvatures[i];
            // Written as a negation so that NaN in any of the three is rejected too. The whole
            // point is dropped, which keeps the four lists parallel.
            if (!(r >= 0 && e >= 0 && c >= 0)) continue;
            // Meridians are spread evenly over a full turn from angle 0: with 256 of them, number
            // 64 lies at a quarter turn.
            record.angles.push_back(2 * M_PI * m / kMeridians);
            record.rays.push_back(r);
            record.elevations.push_back(e);
            record.curvatures.push_back(c);
        }
    }
    return record;
}

// Converts the polar points to x, y and power, limited to the shortest of the three lists. A ray
// of 3 at a quarter turn lands at about (0, 3). Elevations are not used.
std::array<std::vector<double>, 3> keratron_to_cartesian(const KeratronRecord& record)
{
    std::array<std::vector<double>, 3> out;
    const size_t n = std::min({record.angles.size(), record.rays.size(), record.curvatures.size()});
    for (size_t i = 0; i < n; ++i) {
        const double z = record.curvatures[i];
        // Zero power is kept in the record but dropped here, as are NaN and anything from 100 up,
        // so this may return fewer points than the record holds.
        if (!(z > 0 && z < 100)) continue;
        out[0].push_back(record.rays[i] * std::cos(record.angles[i]));
        out[1].push_back(record.rays[i] * std::sin(record.angles[i]));
        out[2].push_back(z);
    }
    return out;
}

namespace {

// The examination's pivot, from its points with 0 < power < 100.
standard_pivot::StandardPivot build_pivot(const KeratronRecord& record, const std::array<std::vector<double>, 3>& xyz,
                                          const QString& patient_name, const QString& eye)
{
    using namespace standard_pivot;
    const KeratronKeratometry& k = record.keratometry;
    PivotKeratometry kera;
    // The pivot takes the radii in mm, whereas the infos filled in read_keratron use the dioptre
    // values.
    kera.k_flat = k.k_flat_mm;
    kera.k_steep = k.k_steep_mm;
    kera.axe_flat = k.axis_flat;
    kera.axe_steep = k.axis_steep;
    kera.exc_f = k.exc_flat;
    kera.exc_s = k.exc_steep;
    return make_pivot(PivotDevice::Keratron, patient_name, eye, kera,
                      polar_points(xyz[0], xyz[1], xyz[2], ThetaRange::Signed), QString(), record.nb_rings);
}

// Writes the eye's pivot as pivot_keratron_{name}_{eye}_{stamp}.json in folder
// and returns its path.
QString write_pivot_in(const reader_publish::EyeExam& exam, const QString& folder)
{
    // A relative folder is resolved against the current working directory; an absolute one is used
    // as it is.
    const QString dir = QDir::current().absoluteFilePath(folder);
    if (!QDir().mkpath(dir)) fail(Code::FolderNotCreated, dir);
    const QString name =
        standard_pivot::pivot_file_name(standard_pivot::PivotDevice::Keratron, exam.patient_name, exam.eye);
    const QString path = json_file::free_path(QDir(dir).filePath(name));
    reader_publish::write_pivot(exam, path);
    return path;
}

// Handed to both the reading and the publishing step, so the two share one message prefix.
const QString kFailure = QStringLiteral("❌ Erreur traitement Keratron: ");

}  // namespace

QString export_keratron_to_pivot(const KeratronRecord& record, const QString& patient_name, const QString& eye,
                                 const QString& folder)
{
    reader_publish::EyeExam exam;
    exam.eye = eye;
    exam.patient_name = patient_name;
    exam.pivot = build_pivot(record, keratron_to_cartesian(record), patient_name, eye);
    try {
        return write_pivot_in(exam, folder);
    } catch (const KeratronError&) {
        // A KeratronError passes unchanged, while other refusals raised during writing are
        // rewrapped with their reason, so callers can catch a single type for both.
        throw;
    } catch (const reader_refusal::Refused& e) {
        throw KeratronError(e.reason());
    }
}

// Interpolates the points on a regular grid, smooths it, cuts it to the measured disc, then draws
// jet bands with contour lines and saves the picture. Each refusal is printed and gives an empty
// result.
std::optional<QString> generate_topography_thumbnail(const QString& eye, const std::vector<double>& x,
                                                     const std::vector<double>& y, const std::vector<double>& z,
                                                     QSize size, int dpi)
{
    // Lists of unequal length are cut to the shortest, so each index has an x, a y and a z.
    const size_t n = std::min({x.size(), y.size(), z.size()});
    if (n < 10) {
        say(QStringLiteral("⚠️ Pas assez de points pour générer l'image"));
        return std::nullopt;
    }
    const auto failed = [](const QString& why) {
        say(QStringLiteral("❌ Erreur génération miniature Keratron: ") + why);
        return std::nullopt;
    };
    if (size.width() < 1 || size.height() < 1 || size.width() > 4000 || size.height() > 4000 || dpi < 1)
        return failed(QStringLiteral("taille d'image invalide"));
    const std::vector<double> px(x.begin(), x.begin() + n), py(y.begin(), y.begin() + n), pz(z.begin(), z.begin() + n);
    // These are iterators into px and py, which must therefore stay unchanged while the limits are
    // in use.
    const auto [x_lo, x_hi] = std::minmax_element(px.begin(), px.end());
    const auto [y_lo, y_hi] = std::minmax_element(py.begin(), py.end());
    double reach = 0;
    for (size_t i = 0; i < n; ++i) reach = std::max(reach, std::hypot(px[i], py[i]));
    // One infinite or NaN term makes the whole sum non-finite, so a single test covers all five.
    if (!std::isfinite(*x_lo + *x_hi + *y_lo + *y_hi + reach)) return failed(QStringLiteral("coordonnées non finies"));

    const int nodes = 150;
    const std::vector<double> xs = numeric::linspace(*x_lo, *x_hi, nodes);
    const std::vector<double> ys = numeric::linspace(*y_lo, *y_hi, nodes);
    QString error;
    auto grid = numeric::interpolate_on_grid(px, py, pz, xs, ys, numeric::Interpolation::Cubic, &error);
    if (!grid) return failed(error);
    numeric::Grid smooth = numeric::gaussian_filter(*grid, 1.0, numeric::EmptyCells::Spread);
    // The disc is cut after smoothing and before the value range is taken, so the colour levels
    // are based on what remains inside the farthest point's radius.
    numeric::empty_outside_disc(smooth, xs, ys, reach);
    namespace drawing = improved_topography_generator::drawing;
    const auto range = numeric::value_range(smooth.values);
    if (!range) return failed(QStringLiteral("aucune valeur sur la grille"));
    const auto [lo, hi] = *range;
    drawing::Bands bands;
    bands.levels = drawing::nice_levels(lo, hi, 20);
    const double c0 = bands.levels.front(), c1 = bands.levels.back();
    for (size_t i = 0; i + 1 < bands.levels.size(); ++i) {
        const double mid = (bands.levels[i] + bands.levels[i + 1]) / 2;
        // One colour per gap between levels, taken at its middle: levels 40, 42, 44 give jet(0.25)
        // and jet(0.75). Equal outer levels use 0.5 to avoid dividing by zero.
        bands.colours.push_back(jet_colormap::jet(c1 > c0 ? (mid - c0) / (c1 - c0) : 0.5));
    }

    // Equal scales: a square view around the data window, then the picture
    // cropped tightly to that window.
    const double w = *x_hi - *x_lo, h = *y_hi - *y_lo;
    const double span = std::max(w, h);
    if (!(span > 0)) return failed(QStringLiteral("étendue nulle"));
    // The smaller side is used so that the square fits within the requested size.
    const int side = std::min(size.width(), size.height());
    const drawing::View view{(*x_lo + *x_hi) / 2 - span / 2, (*y_lo + *y_hi) / 2 - span / 2, span};
    QImage square = drawing::fill_picture(QSize(side, side), dpi, view, smooth, xs, ys, bands);
    drawing::draw_contours(square, dpi, view, smooth, xs, ys, bands.levels, 0.3, 0.3);
    // Converts the data window to pixels. With w = 8, h = 6 and side = 200 the crop is 200 by 150,
    // starting at (0, 25). The lower limit of 1 keeps a very flat window from giving an empty
    // picture.
    const int cw = std::clamp(static_cast<int>(std::lround(w / span * side)), 1, side);
    const int ch = std::clamp(static_cast<int>(std::lround(h / span * side)), 1, side);
    const QImage image = square.copy((side - cw) / 2, (side - ch) / 2, cw, ch);
    const QString suffix = QStringLiteral("_keratron_") + standard_pivot::clean_name(eye) + QStringLiteral(".png");
    auto path = thumbnail_file::save_new_png(image, suffix, &error);
    if (!path) return failed(error);
    return path;
}

// Reads without drawing or writing anything: it produces one eye with its pivot and points for the
// publishing step.
reader_publish::Reading read_keratron(const QString& folder_path, const QString& patient_name)
{
    return reader_publish::read_quietly(
        [&](reader_publish::Reading& reading) {
            const KeratronRecord record = read_keratron_files(folder_path);
            auto xyz = keratron_to_cartesian(record);
            // Too few points is recorded as a refusal and adds no eye; it uses the same limit of
            // 10 as the thumbnail.
            if (xyz[2].size() < 10) {
                reading.refuse(QStringLiteral("⚠️ "), reader_refusal::reason(Code::TooFewPoints));
                return;
            }
            reader_publish::EyeExam exam;
            exam.eye = record.eye;
            exam.patient_name = patient_name.isEmpty() ? QStringLiteral("Unknown Patient") : patient_name;
            exam.pivot = build_pivot(record, xyz, exam.patient_name, exam.eye);
            const KeratronKeratometry& k = record.keratometry;
            exam.entry.infos =
                keratometry::ui_record(k.k_flat_d, k.k_steep_d, k.axis_flat, k.axis_steep, k.exc_flat, k.exc_steep);
            exam.entry.infos["Topographe"] = "Keratron";
            // The points are moved out here, so the pivot has to be built from them beforehand.
            exam.entry.data = std::move(xyz);
            reading.eyes.push_back(std::move(exam));
        },
        kFailure);
}

std::optional<reader_result::ReaderUIResult> process_keratron_for_ui(const QString& folder_path,
                                                                     const QString& patient_name,
                                                                     const QString& /*order_id*/,
                                                                     std::optional<reader_refusal::Reason>* why)
{
    return reader_publish::publish(read_keratron(folder_path, patient_name), kFailure,
                                   [](reader_publish::EyeExam& exam) -> std::optional<QString> {
        const auto image = reader_publish::thumbnail(exam, [](const reader_publish::EyeExam& e) {
            const auto& [x, y, z] = e.entry.data;
            return generate_topography_thumbnail(e.eye, x, y, z);
        });
        // Leaving before the pivot is written means that a failed drawing leaves no pivot file
        // behind.
        if (!image) return std::nullopt;
        exam.entry.infos["Pivot"] = write_pivot_in(exam, QStringLiteral("data/pivots")).toStdString();
        return image;
    }, why);
}

// Decides from names alone, without looking into the files. A folder must have an entry for each
// of the four extensions; a file must carry one of them and have its siblings beside it.
bool detect_keratron(const QString& path)
{
    static const QStringList kExtensions = {QStringLiteral(".XLB"), QStringLiteral(".ZLB"), QStringLiteral(".TLB"),
                                            QStringLiteral(".PUP")};
    if (QFileInfo(path).isDir()) {
        const QStringList entries = reader_io::folder_entries(path);
        for (const QString& ext : kExtensions)
            if (!reader_io::any_entry_ends_with(entries, ext)) return false;
        return true;
    }
    bool matches = false;
    for (const QString& ext : kExtensions) matches = matches || path.endsWith(ext, Qt::CaseInsensitive);
    if (!matches) return false;
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Cutting at the last dot keeps earlier ones in the stem: "a.b.XLB" gives "a.b".
    const int dot = name.lastIndexOf('.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QDir dir = info.absoluteDir();
    for (const QString& ext : kExtensions)
        if (!QFileInfo::exists(dir.filePath(stem + ext))) return false;
    return true;
}

// Reads just the eye byte, by the same rule as read_keratron_files, but never throws its own
// error: a file that can't be read is reported and counted as "OD".
QString eye_from_pup(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(1048)) {
        say(QStringLiteral("⚠️ Erreur lecture œil Keratron: ") + path);
        return "OD";
    }
    const QByteArray byte = file.read(1);
    // Seeking past the end of a file can succeed, so a short file shows up only here, when no byte
    // comes back.
    if (byte.size() != 1) {
        say(QStringLiteral("⚠️ Erreur lecture œil Keratron: fichier trop court ") + path);
        return "OD";
    }
    return byte[0] == 'L' ? "OS" : "OD";
}

}  // namespace keratron_pivot
