#pragma once
// Read-only view of one imported topography for one eye: patient block,
// keratometry with the corneal astigmatism, and the corneal eccentricity in
// the four quadrants (nasal, temporal, superior, inferior), estimated from
// the flat/steep eccentricities and axis and refined by the curvature of the
// pivot's points, drawn on a small disc and listed with colour grading.

#include "utils/json_file.h"

#include <QDialog>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>
#include <vector>

class QGroupBox;
class QLabel;

namespace topography_details {

using Json = json_file::Json;
// "nasal", "temporal", "superior", "inferior" -> value or nothing.
using QuadrantMap = QMap<QString, std::optional<double>>;

// The module's lookup in the shared tables, by the saved language.
QString _tr(const QString& text);

// Grading colour of an eccentricity (the theme's status colours): info below
// 0.3, success up to below 0.5, danger from 0.5, muted text without a value.
QString eccentricity_colour(const std::optional<double>& value);
// Astigmatism colour: danger above 2.0, warning above 1.0, else success.
QString astigmatism_colour(double astigmatism);

// A pivot number as a number: numbers, booleans and number texts; nothing
// otherwise.
std::optional<double> _safe_float(const Json& value);

// The text form a value label shows (numbers in their shortest form, texts
// as written).
QString value_text(const Json& value);

}  // namespace topography_details

class QuadrantWidget : public QWidget {
    Q_OBJECT
public:
    explicit QuadrantWidget(const topography_details::QuadrantMap& eccentricities, const QString& eye,
                            QWidget* parent = nullptr);

    const topography_details::QuadrantMap& eccentricities() const { return eccentricities_; }
    // Where each quadrant's label text starts (its baseline), for a widget of
    // the given size; the nasal side follows the eye.
    QMap<QString, QPoint> label_anchors(const QSize& size) const;
    // "N: 0.50", "S: N/A", ...
    static QString label_text(const QString& quadrant, const std::optional<double>& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    topography_details::QuadrantMap eccentricities_;
    QString eye_;
};

class TopographyDetailsDialog : public QDialog {
    Q_OBJECT
public:
    TopographyDetailsDialog(const json_file::Json& pivot_data, const QString& eye, QWidget* parent = nullptr);
    // The same from a pivot held as a variant map.
    TopographyDetailsDialog(const QVariantMap& pivot_data, const QString& eye, QWidget* parent = nullptr);

    using Json = json_file::Json;
    using QuadrantMap = topography_details::QuadrantMap;

    // Keratometry values by name ("K flat", "K steep", "Axis flat",
    // "Axis steep", "Exc flat", "Exc steep"): the display spelling, then the
    // pivot spelling, then the camel spelling of direct TMS/MXF imports; a
    // missing entry, an empty text or the number 0 falls through. Null when
    // none gives a value.
    Json keratometry_value(const QString& display_key) const;

    QuadrantMap _calculate_quadrant_eccentricities() const;
    // Sector variations (Kc - Kp) / Kc per quadrant; nothing unless at least
    // two sectors have one.
    std::optional<QMap<QString, double>> _calculate_quadrant_variations(const std::vector<QPointF>& xy,
                                                                          const std::vector<double>& z) const;
    QuadrantMap _apply_variations_to_reference(double ecc_flat, double ecc_steep, double flat_axis,
                                               const QMap<QString, double>& variations) const;
    QuadrantMap _estimate_from_axes(double ecc_flat, double ecc_steep, double flat_axis) const;

    // Estimators kept beside the displayed one.
    QuadrantMap _calculate_eccentricity_from_curvature_points() const;
    std::optional<double> _fit_eccentricity_from_curvature(const std::vector<double>& r,
                                                           const std::vector<double>& z) const;
    QuadrantMap _calculate_from_points() const;
    std::optional<double> _estimate_eccentricity_from_elevations(const std::vector<double>& r,
                                                                 const std::vector<double>& z) const;

    // Sector bounds (degrees, inclusive, wrapping through 0 when the first
    // exceeds the second) and the direction of each quadrant for the eye.
    static QMap<QString, QPair<double, double>> quadrant_sectors(const QString& eye);
    static QMap<QString, double> quadrant_directions(const QString& eye);

    const QuadrantMap& quadrant_eccentricities() const { return quadrants_; }

private:
    void init_ui();
    QGroupBox* _create_patient_section();
    QGroupBox* _create_keratometry_section();
    QGroupBox* _create_eccentricity_section();
    QLabel* _create_label(const QString& text);
    QLabel* _create_value(const QString& text);

    void read_points();

    Json pivot_;
    QString eye_;
    Json header_, patient_, topograph_, keratometry_;
    std::vector<QPointF> xy_;
    std::vector<double> z_;
    QuadrantMap quadrants_;
};
