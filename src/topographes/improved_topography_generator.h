#pragma once
// Colour thumbnails of one eye's corneal power map from scattered points,
// drawn with the fixed dioptre colour scale so that maps of different
// examinations and topographers read alike.

#include <QImage>
#include <QSize>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace improved_topography_generator {

struct Rgb {
    double r, g, b;  // 0..1
};

// The dioptre colour scale "tomey_standard": 25 colours on 26 boundaries.
struct DioptreScale {
    static const std::array<double, 26>& boundaries();
    static const std::array<Rgb, 25>& colours();
    static Rgb under();  // below 9.0 D
    static Rgb over();   // above 101.5 D
    // The band a value is filled with: -1 under, 25 over, else 0..24. A band
    // runs from above its lower boundary up to its upper one included; the
    // lowest band also includes 9.0.
    static int band(double dioptres);
    static QRgb colour(double dioptres);
};

QRgb to_rgb(const Rgb& c);

// The points a map is drawn from, in their order: finite, of 30 to 60 D and
// within 6 mm of the centre (by std::hypot); radius: the largest of those
// distances.
struct KeptPoints {
    std::vector<double> x, y, z;
    double radius = 0;
};
KeptPoints keep_points(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z);

class ImprovedTopographyGenerator {
public:
    explicit ImprovedTopographyGenerator(QSize size = QSize(200, 200), int dpi = 100);

    QSize size;
    int dpi;

    // Draws the map and writes it to a new PNG in the temporary folder;
    // the path, or nothing (with the reason printed) when too few points
    // remain or the drawing fails. method: "adaptive", or "cubic", "linear",
    // "nearest" for the classic drawing. eye, topograph_type and
    // patient_name are drawn nowhere.
    std::optional<QString> generate_from_coordinates(const std::vector<double>& x, const std::vector<double>& y,
                                                     const std::vector<double>& z, const QString& eye = "OD",
                                                     const QString& topograph_type = "Unknown",
                                                     const QString& patient_name = "Unknown",
                                                     const QString& method = "adaptive");

    // Draws the map of a pivot file (points with x, y, curvature, or radius,
    // theta, curvature); moved to output_path when one is given.
    std::optional<QString> generate_from_pivot(const QString& pivot_file, const QString& output_path = QString());

    // The drawing alone (kept points in, picture out); nothing when it fails.
    std::optional<QImage> render(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& z, const QString& method = "adaptive");
};

// The common renderer's entry: points in (mm, mm, D), PNG path out.
std::optional<QString> generate_improved_topography_thumbnail(const QString& eye, const std::vector<double>& x,
                                                              const std::vector<double>& y,
                                                              const std::vector<double>& z,
                                                              QSize size = QSize(200, 200), int dpi = 100,
                                                              const QString& topograph_type = "Unknown",
                                                              const QString& patient_name = "Unknown");

// Writes a picture to a new, uniquely named ".png" file in the system's
// temporary folder that is kept after the process ends; nothing on failure.
std::optional<QString> save_temporary_png(const QImage& image, QString* error = nullptr);

}  // namespace improved_topography_generator
