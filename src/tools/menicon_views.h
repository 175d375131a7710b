#pragma once
// Diagnostic views of a Menicon two-eye export: side by side, right eye
// then left eye, the tangential radius either as raw sample points or as
// the smoothed map of the import.

#include "topographes/topographie.h"

#include <QWidget>
#include <optional>

namespace topographie {

// Valid samples of an eye (tangential radius above 0 and finite, finite
// position); nothing when the angle, radius or tangential grid is missing.
struct MeniconSamples {
    std::vector<double> x, y, t;
};
std::optional<MeniconSamples> eye_samples(const MeniconExam& exam);

// Smallest and largest valid tangential radius of both eyes; 6 and 12 mm
// when there is none.
std::pair<double, double> shared_tangential_range(const std::map<QString, MeniconExam>& exams);

class MeniconDoubleView : public QWidget {
public:
    enum class Mode { Points, Smooth };
    MeniconDoubleView(const std::map<QString, MeniconExam>& exams, Mode mode, QWidget* parent = nullptr);
    // One exam filling the window, coloured over its own range.
    MeniconDoubleView(const MeniconExam& exam, Mode mode, QWidget* parent = nullptr);

    // Some panel has samples to draw.
    bool has_data() const;

    // Title of the "Right" or "Left" panel; nothing when the eye's panel is hidden.
    std::optional<QString> panel_title(const QString& eye) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Panel {
        QString eye;
        QString title;
        std::optional<MeniconSamples> samples;
        std::optional<QImage> smooth;  // rendered lazily per size
        double lo = 0, hi = 1;         // colour bar range
        double x0 = 0, y0 = 0, span = 1;  // view, mm
    };
    void paint_panel(QPainter& painter, Panel& p, const QRectF& area);
    Panel build_panel(const QString& eye, const MeniconExam& exam,
                      std::optional<std::pair<double, double>> smooth_range) const;

    Mode mode_;
    bool single_ = false;
    std::pair<double, double> shared_;
    std::vector<Panel> panels_;
};

// Shows the view and returns when its window is closed.
void plot_double_topography_points(const std::map<QString, MeniconExam>& exams);
void plot_double_topography_smooth(const std::map<QString, MeniconExam>& exams);

// One exam's tangential radius, as raw points or as the smoothed map.
// Without samples they print why and show nothing.
void plot_topography_points(const MeniconExam& exam);
void plot_topography_smooth(const MeniconExam& exam);

}  // namespace topographie
