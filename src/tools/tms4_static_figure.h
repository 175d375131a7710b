#pragma once
// The older TMS-4 module's static figure: per eye the smoothed power map
// with its colour bar, the central keratometry box and the radial profile
// of the ROC matrix; right eye in the left column, left eye in the right.

#include "topographes/tms4.h"

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <array>
#include <optional>

namespace tms4 {

class Tms4StaticFigure : public QWidget {
public:
    explicit Tms4StaticFigure(tms4_pivot::ViewerRun run, QWidget* parent = nullptr);

    // What the column shows (0 is OD, 1 is OS); empty for an eye without data.
    QString map_title_text(int column) const { return panels_[column].title; }
    QStringList keratometry_text(int column) const { return panels_[column].keratometry; }
    QStringList eccentricity_text(int column) const { return panels_[column].eccentricity; }
    bool has_map(int column) const { return panels_[column].map.has_value(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Panel {
        const tms4_pivot::ViewerEye* eye = nullptr;
        QString title;
        std::optional<tms4_pivot::PowerMap> map;
        double view_x0 = 0, view_y0 = 0, view_span = 1;  // square view of the data, mm
        QStringList keratometry, eccentricity;
        CurvatureProfile profile;
        QImage image;
        QRectF column_rect, map_rect, text_rect, profile_rect;  // on the canvas
    };

    void layout_panels();
    void render_map(Panel& p);
    void paint_map(QPainter& painter, const Panel& p) const;
    void paint_keratometry(QPainter& painter, const Panel& p) const;
    void paint_profile(QPainter& painter, const Panel& p) const;

    tms4_pivot::ViewerRun run_;
    std::pair<double, double> limits_;
    std::array<Panel, 2> panels_;
};

// Shows the figure and returns when its window is closed.
void plot_comprehensive_analysis(const tms4_pivot::ViewerRun& run);

}  // namespace tms4
