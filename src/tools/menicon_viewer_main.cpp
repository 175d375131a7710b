// Diagnostic views of a Menicon two-eye export: the raw sample points, the
// smoothed maps and the eccentricity report. The file is the only argument,
// "MYAH.xml" in the working folder by default.

#include "tools/menicon_views.h"
#include "topographes/topographie_diagnostics.h"
#include "utils/progress_lines.h"

#include <QApplication>
#include <QFileInfo>
#include <iostream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString path = args.size() > 1 ? args[1] : QStringLiteral("MYAH.xml");
    using progress_lines::say;
    say(QStringLiteral("Traitement du fichier: ") + path);
    if (!QFileInfo(path).isFile()) {
        say(QStringLiteral("Erreur: Le fichier %1 n'existe pas.").arg(path));
        return 1;
    }
    std::map<QString, topographie::MeniconExam> exams;
    try {
        exams = topographie::parse_both_eyes(path);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ ") + QString::fromUtf8(e.what()));
        return 1;
    }
    if (exams.empty()) {
        say(QStringLiteral("Aucune donnée topographique n'a pu être extraite du fichier XML."));
        return 1;
    }
    topographie::plot_double_topography_points(exams);
    topographie::plot_double_topography_smooth(exams);
    topographie::compute_eccentricity_at_6mm(exams);
    return 0;
}
