#pragma once
// The figure of the TMS-4 viewing tool: per eye a power map that reads out
// the power under the pointer, the radial profile and the table of values;
// right eye in the left column, left eye in the right column.

#include "topographes/tms4_viewer_analysis.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <array>
#include <optional>

namespace tms4_pivot {

class Tms4AnalysisWindow : public QWidget {
public:
    explicit Tms4AnalysisWindow(ViewerRun run, QWidget* parent = nullptr);

    // Title currently shown above the eye's map, and its click read-out
    // (empty while hidden). column 0 is OD, 1 is OS.
    QString map_title_text(int column) const { return panels_[column].title; }
    QString readout_text(int column) const { return panels_[column].readout; }
    // Map area of the column in widget coordinates (empty without a map).
    QRectF map_rect(int column) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Panel {
        const ViewerEye* eye = nullptr;
        json_file::Json record = json_file::Json::object();
        std::optional<PowerMap> map;
        RadialProfile profile;
        std::vector<std::pair<QString, QString>> table;
        QString title;
        bool title_hover = false;
        QString readout;
        std::optional<QPointF> marker;  // mm
        QImage image;                   // map raster at the map rect's size
        QRectF column_rect, map_rect, profile_rect, table_rect;
    };

    void layout_panels();
    void render_map(Panel& p);
    // The column whose map holds the position, with the position in mm.
    std::optional<std::pair<int, QPointF>> hit(const QPointF& pos) const;
    void paint_map(QPainter& painter, const Panel& p) const;
    void paint_profile(QPainter& painter, const Panel& p) const;
    void paint_table(QPainter& painter, const Panel& p) const;

    ViewerRun run_;
    std::pair<double, double> limits_;
    std::array<Panel, 2> panels_;
};

// Shows the figure and returns when its window is closed.
void plot_comprehensive_analysis(const ViewerRun& run);

}  // namespace tms4_pivot
