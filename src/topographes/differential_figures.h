#pragma once
// The drawn side of the differential analysis: the PNG figures of an
// import, the figure font able to show Chinese, and the French PDF/text
// report. install_differential_figures() registers both with the core.

#include "topographes/differential_topography_core.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <vector>

namespace differential_topography_core {

// Registers the figure drawer and the report writer with the core and
// chooses the figure font; start-up calls it once, later calls do nothing.
void install_differential_figures();

// ---- figure font

// The first preferred CJK family that is installed, else the first whose
// lower-case name holds a CJK-ish keyword, else "Arial Unicode MS".
QString choose_figure_font(const QStringList& installed_families);
// Chooses among the installed fonts and keeps the choice for every figure
// drawn afterwards; returns the family ("Arial Unicode MS" on any error).
QString setup_figure_font();
// The family figures use (the chosen one, with its fallbacks substituted).
QString figure_font_family();

// ---- figures

class PaintedDifferentialVisualizer : public DifferentialVisualizer {
public:
    explicit PaintedDifferentialVisualizer(const QString& output_dir);

    QString _generate_differential_map(const Json& differential_data, const QString& patient_name,
                                       const QString& eye, const QString& timestamp) override;
    QString _generate_comparison_view(const Json& baseline_data, const Json& followup_data,
                                      const QString& patient_name, const QString& eye,
                                      const QString& timestamp) override;
    QString _generate_elevation_differential(const Json& differential_data, const QString& patient_name,
                                             const QString& eye, const QString& timestamp) override;
    QString _generate_statistics_plot(const Json& differential_data, const QString& patient_name,
                                      const QString& eye, const QString& timestamp) override;
    QString _generate_followup_only_visualization(const Json& followup_data, const Json& differential_data,
                                                  const QString& patient_name, const QString& eye,
                                                  const QString& timestamp) override;
    QString _generate_keratometry_comparison(const Json& differential_data, const QString& patient_name,
                                             const QString& eye, const QString& timestamp) override;
    QString generate_single_topography_image(const Json& pivot_data, const QString& patient_name,
                                             const QString& eye, const QString& timestamp,
                                             const QString& suffix = QString()) override;
    QString generate_baseline_image(const Json& pivot_data, const QString& patient_name, const QString& eye,
                                    const QString& timestamp) override;

private:
    QString file_path(const QString& name) const;
};

// ---- what the figures show of the changes, beside their pixels

// The statistics sheet's histogram of some changes: its 30 bars, the x
// axis's limits and tick texts. Values that differ by less than the sheet's
// three decimals are one value: one bar.
struct HistogramReadout {
    std::vector<double> edges;
    std::vector<int> counts;
    double xlo = 0, xhi = 0;
    QStringList ticks;
};
HistogramReadout histogram_readout(const std::vector<double>& values);

// The tick texts of a change map's colour bar, for drawn changes spanning
// [lo, hi] whose largest magnitude is `magnitude`.
QStringList change_bar_ticks(double lo, double hi, double magnitude);

// The follow-up map's information box text.
QString followup_info_text(const Json& differential_data);
// The keratometry-change bar label: "k_steep_change" -> "K Steep".
QString change_label(const std::string& key);

// ---- report

// PDF report of a standard analysis; falls back to the text report.
// Returns the path written, or the empty text.
QString generate_differential_report(const Json& differential_data, const Json& baseline, const Json& followup,
                                     const QString& output_path);
// The plain-text report (".pdf" ending becomes ".txt"); empty text on failure.
QString _generate_text_report(const Json& differential_data, const Json& baseline, const Json& followup,
                              const QString& output_path);
// The interpretation paragraph and the recommendation lines of the report.
QString report_interpretation(const Json& statistics);
QStringList report_recommendations(const Json& statistics);

}  // namespace differential_topography_core
