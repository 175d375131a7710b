#pragma once
// Simulated fluorescein pattern of a computed night lens: the lens record
// becomes its zone geometry, the zones' tear-layer targets a radial
// thickness profile, and the profile a rotationally symmetric picture,
// dark where the tear layer is thin and bright green where it is thick.
//
// With the zone geometry the picture depends on |M|, the lens diameter and
// the optical zone only.

#include "core/calculation_engine.h"
#include "utils/png_writer.h"
#include "utils/vyr_night_geometry.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace fluo_generator_cadrelle {

using vyr_night_geometry::LensGeometry;

struct FluoZone {
    QString name;
    double radius = 0.0;          // mm
    double diameter_start = 0.0;  // mm; 0 for the first zone
    double diameter_end = 0.0;    // mm
    double eccentricity = 0.0;
    double tlt_offset = 0.0;      // tear-layer target, mm
};

struct FluoLensParams {
    double diameter_total = 0.0;
    std::vector<FluoZone> zones;
};

struct CorneaParams {
    double Cr = 0.0;  // apical radius, mm
    double Ce = 0.0;  // eccentricity
};

// "Zone optique", "Reverse 1", ... by index; "Zone <i>" beyond the eighth.
QString zone_name(int index);

// The colour map "medical_fluorescein": 512 colours interpolated linearly
// between fourteen stops from black to #eeffee.
class FluoColormap {
public:
    static constexpr int N = 512;
    static const FluoColormap& medical_fluorescein();
    // Colour of a value normalised to 0..1 (clipped).
    QRgb colour(double value) const;
    const std::array<QRgb, N>& colours() const { return colours_; }

private:
    FluoColormap();
    std::array<QRgb, N> colours_{};
};

class CadrelleFluoGenerator {
public:
    static constexpr double GLOW_INTENSITY = 0.15;
    static constexpr double EDGE_SHARPNESS = 0.95;
    // Filled bands of the picture between 0 and 1.
    static constexpr int CONTOUR_LEVELS = 300;

    explicit CadrelleFluoGenerator(int resolution = 800);

    int resolution;
    std::vector<double> distances;   // mm from the lens centre, ascending, distinct
    std::vector<double> clearances;  // µm at each distance
    std::optional<LensGeometry> lens_geometry;

    // s_value and cornea_radius in dioptres; diameter and zo_value in mm.
    std::pair<FluoLensParams, CorneaParams> generate_from_pmst(double p_value, double m_value, double s_value,
                                                               std::optional<double> t_value, double diameter,
                                                               double zo_value,
                                                               std::optional<double> cornea_radius = std::nullopt,
                                                               double cornea_ecc = 0.5);

    // num_points samples per zone; the result is also kept in the generator.
    std::pair<std::vector<double>, std::vector<double>> calculate_clearance_profile(
        const FluoLensParams& lens_params, const CorneaParams& cornea_params, int num_points = 50);

    // Writes the picture (12 inches at dpi, fitted) as PNG; the folder is
    // made when missing and the file replaced atomically. Throws
    // std::invalid_argument without a profile and std::runtime_error when
    // the file cannot be written. Title, annotations, zones and colour bar
    // are not drawn.
    QString generate_fluo_image(const QString& output_path = QStringLiteral("fluo_fluo.png"),
                                const QString& title = QStringLiteral("Fluorescein Pattern"),
                                bool show_annotations = true, bool show_zones = false, bool show_colorbar = false,
                                int dpi = 300) const;

    // The picture of generate_fluo_image, not saved; drawn into rows when
    // given and its colours fit a palette (it then lives as long as they do
    // and is packed by rows->encode).
    QImage render_fluo_image(int dpi = 300, png_writer::PaletteRows* rows = nullptr) const;
    // The same drawing on an 8-inch figure (100 dpi) with the default
    // margins, not fitted and not saved.
    QImage generate_fluo_figure(const QString& title = QStringLiteral("Fluorescein Pattern"),
                                bool show_annotations = false, bool show_zones = false,
                                bool show_colorbar = false) const;

    // Writes the profile and its statistics as JSON. Throws
    // std::invalid_argument without a profile, std::runtime_error when the
    // file cannot be written.
    QString export_data(const QString& output_path = QStringLiteral("clearance_data.json")) const;

    // The final value (0..1) at each of the resolution radii from 0 to the
    // largest profile distance; the picture's rows are all this one.
    std::vector<double> radial_values() const;

    static LensGeometry _adjust_optical_zone(const LensGeometry& geometry, double new_zo);
    static FluoLensParams _convert_geometry_to_params(const LensGeometry& geometry);
    static vyr_night_geometry::MeridianGeometry _calculate_reverse_radii(const LensGeometry& geometry);
    static double _h_sag(double r, double p, double y);
    static FluoLensParams _generate_simplified_params(double s_value, double m_value, double diameter,
                                                      double zo_value);
    // Contrast mapping of a thickness normalised by 140 µm (0..1).
    static double _apply_medical_mapping(double normalised);

private:
    void require_profile(const char* message) const;
    QImage render(QSize size, const QRectF& axes, png_writer::PaletteRows* rows = nullptr) const;
};

// The picture shrunk smoothly to fit box (aspect kept), as it is shown under
// the topography: each pixel the mean colour of the area it covers. An
// indexed picture (as these are drawn) is averaged run by run of equal
// indices, without expanding it to full colour first, and only its upper
// half when it is its own mirror image top to bottom (as these are); any
// other picture, or one that would grow, goes through QImage::scaled.
QImage fit_picture(const QImage& picture, QSize box);

// Paths of the right- and left-eye pictures.
using FluoPaths = std::pair<std::optional<QString>, std::optional<QString>>;

// Called with each eye's finished picture (true for the right eye), on a
// drawing thread (while the picture is packed, unless its file is queued).
using PictureSink = std::function<void(bool right_eye, const QImage& picture)>;

// When the files of generate_fluo_from_calculation_results are written.
enum class PictureFiles {
    // Packed and written before it returns; a file that cannot be written
    // throws.
    BeforeReturn,
    // Packed and written on a worker once the pictures are drawn (and given
    // to the sink): it returns with their paths before the files exist.
    // Each file appears whole or not at all; the files of successive calls
    // are written in call order, and the process waits for them before it
    // ends. A file that cannot be written is logged (" Erreur génération
    // fluo: ..."), the left one then not written either.
    Queued,
};

// Draws "fluo_fluo_od.png" / "fluo_fluo_os.png" in output_dir for each
// record given (an empty record counts), reading the eye's K flat and
// flat eccentricity from its inputs (nothing: no window). Both pictures are
// rendered at once; a failure of either eye (a value that is not a number,
// an empty Zo, unreadable inputs, a folder that cannot be made, a file that
// cannot be written before return) throws, and nothing is written for the
// left eye when the right one failed.
FluoPaths generate_fluo_from_calculation_results(
    const std::optional<QVariantMap>& results_od, const std::optional<QVariantMap>& results_os,
    const std::optional<calculation_engine::EyeInputs>& inputs_od,
    const std::optional<calculation_engine::EyeInputs>& inputs_os, const QString& output_dir,
    const PictureSink& on_picture = {}, PictureFiles files = PictureFiles::BeforeReturn);

// Blocks until the files of every queued call so far are written (or failed).
void wait_for_queued_pictures();

}  // namespace fluo_generator_cadrelle
