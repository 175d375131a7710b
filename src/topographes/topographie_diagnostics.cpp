#include "topographes/topographie_diagnostics.h"

#include <QStringList>
#include <cmath>
#include <iostream>

namespace topographie {

namespace {

void say(const QString& text) { std::cout << text.toStdString() << std::endl; }

const MeniconGrid* grid_of(const MeniconExam& exam, const char* name)
{
    const auto it = exam.grids.find(QString::fromLatin1(name));
    return it == exam.grids.end() ? nullptr : &it->second;
}

}  // namespace

void compute_eccentricity_at_6mm(const std::map<QString, MeniconExam>& exams, double radius_limit,
                                 double angle_tolerance)
{
    say(QStringLiteral("--- Calcul de l'excentricité (e/Q) à 6mm sur les méridiens principaux ---"));
    for (const QString eye : {QStringLiteral("Right"), QStringLiteral("Left")}) {
        const auto it = exams.find(eye);
        if (it == exams.end()) continue;
        const MeniconExam& exam = it->second;
        if (!exam.flat_k || !exam.flat_angle) {
            say(QStringLiteral("Pas de Kflat/Ksteep pour %1, impossible de calculer e.").arg(eye));
            continue;
        }
        const MeniconGrid* angle = grid_of(exam, "PolarAngle");
        const MeniconGrid* radius = grid_of(exam, "PolarRadius");
        const MeniconGrid* tangential = grid_of(exam, "TangentialCurvatures");
        if (!angle || !radius || !tangential) {
            say(QStringLiteral("%1 : Données insuffisantes.").arg(eye));
            continue;
        }
        const size_t n = std::min({angle->values.size(), radius->values.size(), tangential->values.size()});
        const double flat_axis = *exam.flat_angle;
        const std::pair<QString, double> meridians[] = {
            {QStringLiteral("Kflat"), flat_axis}, {QStringLiteral("Ksteep"), std::fmod(flat_axis + 90, 180.0)}};
        for (const auto& [name, meridian] : meridians) {
            std::vector<double> d2, t2;
            for (size_t i = 0; i < n; ++i) {
                const double deg = angle->values[i] * 180.0 / M_PI;
                const double diff = std::abs(std::fmod(std::fmod(deg - meridian + 180.0, 360.0) + 360.0, 360.0) - 180.0);
                const double r = radius->values[i], t = tangential->values[i];
                if (!(diff <= angle_tolerance) || !(r >= 0 && r <= radius_limit) || !std::isfinite(t) || !(t > 0))
                    continue;
                d2.push_back(r * r);
                t2.push_back(t * t);
            }
            double mx = 0, my = 0;
            for (size_t i = 0; i < d2.size(); ++i) mx += d2[i], my += t2[i];
            if (!d2.empty()) mx /= d2.size(), my /= d2.size();
            double sxx = 0, sxy = 0;
            for (size_t i = 0; i < d2.size(); ++i) sxx += (d2[i] - mx) * (d2[i] - mx), sxy += (d2[i] - mx) * (t2[i] - my);
            // Samples all at one distance leave the slope undefined.
            if (d2.size() < 8 || !(sxx > 0)) {
                say(QStringLiteral("%1 %2 : pas assez de points pour calculer e.").arg(eye, name));
                continue;
            }
            const double b = sxy / sxx;
            const double e = b < 1 ? std::sqrt(1 - b) : 0.0;
            say(QStringLiteral("%1 - %2 (%3°) : Q = %4, e = %5")
                    .arg(eye, name, QString::number(meridian, 'f', 1), QString::number(-e * e, 'f', 3),
                         QString::number(e, 'f', 3)));
        }
    }
    say(QStringLiteral("--- Fin du calcul excentricité ---"));
}

}  // namespace topographie
