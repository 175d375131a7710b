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

    Mode mode_;
    std::pair<double, double> shared_;
    std::vector<Panel> panels_;
};

// Shows the view and returns when its window is closed.
void plot_double_topography_points(const std::map<QString, MeniconExam>& exams);
void plot_double_topography_smooth(const std::map<QString, MeniconExam>& exams);

}  // namespace topographie
