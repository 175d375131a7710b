#pragma once
// Builders of small Pentacam (".CUR" + ".ELE") and Phoenix/Sirius (".csv")
// exports for the reader tests, carrying chosen corneas, plus a mutator that
// damages fixture bytes deterministically.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace pp_fixtures {

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write fixture");
    f.write(bytes);
}

// Sends the thumbnails of this test process to a folder of its own.
inline void use_private_temp(const QString& dir)
{
    QDir().mkpath(dir);
    ::setenv("TMPDIR", QFile::encodeName(dir).constData(), 1);
}

inline double deg(double d) { return d * M_PI / 180.0; }

// Power (D) of a toric cornea: mean k, half the cylinder as amplitude, steep
// meridian at steep_deg; flattening toward the periphery gives eccentricity.
inline std::function<double(double, double)> toric(double k, double amplitude, double steep_deg,
                                                   double flattening = 0.0)
{
    return [=](double theta, double r) {
        return (k + amplitude * std::cos(2 * (theta - deg(steep_deg)))) * (1.0 - flattening * r * r);
    };
}

// ---- Pentacam

struct PentacamExam {
    int size = 141;  // matrix side (rows and columns)
    // Power in D at (theta, r); cells beyond max_radius carry -1.
    std::function<double(double, double)> power = toric(43.0, 0.0, 0.0);
    double max_radius = 6.5;
    // Front elevation in micrometres at (x, y).
    std::function<double(double, double)> elevation_um = [](double x, double y) { return 1000.0 + 10 * x + y; };
    QString eye = QStringLiteral("Right");
    QString first_name = QStringLiteral("Ann");
    QString last_name = QStringLiteral("Smith");
    QString date = QStringLiteral("14-03-2024");
    std::set<int> missing_rows;  // rows left out of both files
    QString matrixsize_y;        // written as is when not empty
};

inline double cell_x(int col, int size) { return (col - size / 2.0) / 10.0; }

// The section text of a matrix, one "Matrix_<row>" entry per row.
inline QByteArray matrix_entries(const PentacamExam& s, const std::function<QString(double, double)>& cell)
{
    QByteArray out;
    for (int r = 0; r < s.size; ++r) {
        if (s.missing_rows.count(r)) continue;
        QStringList values;
        for (int c = 0; c < s.size; ++c) values << cell(cell_x(c, s.size), cell_x(r, s.size));
        out += QStringLiteral("Matrix_%1 = %2\n").arg(r).arg(values.join(QLatin1Char(' '))).toUtf8();
    }
    return out;
}

// The device's binary trailer (23 bytes) that follows the section text.
inline QByteArray trailer() { return QByteArray("\x01\x02\x03TRAILER\x00\x00\xff\xfe\x10\x20\x30\x40\x50\x60\x70\x80", 23); }

inline QByteArray pentacam_cur(const PentacamExam& s)
{
    QByteArray out = "# front curvature\n[Curvature Matrix Sagittal FRONT]\n";
    out += matrix_entries(s, [&](double x, double y) {
        const double r = std::hypot(x, y);
        if (r > s.max_radius) return QStringLiteral("-1");
        return QString::number(337.5 / s.power(std::atan2(y, x), r), 'f', 6);
    });
    return out + trailer();
}

inline QByteArray pentacam_ele(const PentacamExam& s)
{
    QByteArray out;
    out += "[PATIENT]\n";
    out += QStringLiteral("FirstName=%1\nLastName=%2\nEye=%3\n").arg(s.first_name, s.last_name, s.eye).toUtf8();
    out += QStringLiteral("[EXAMINATION]\nDate=%1\r\n").arg(s.date).toUtf8();
    out += "[Elevation Matrix FRONT]\n";
    out += QStringLiteral("Matrixsize X = %1\n").arg(s.size).toUtf8();
    out += QStringLiteral("Matrixsize Y = %1\n")
               .arg(s.matrixsize_y.isEmpty() ? QString::number(s.size) : s.matrixsize_y)
               .toUtf8();
    out += matrix_entries(s, [&](double x, double y) {
        if (std::hypot(x, y) > s.max_radius) return QStringLiteral("-1");
        return QString::number(s.elevation_um(x, y), 'f', 3);
    });
    return out + trailer();
}

// Writes EXAM.CUR and EXAM.ELE into dir; returns dir.
inline QString write_pentacam_exam(const QString& dir, const PentacamExam& s,
                                   const QString& base = QStringLiteral("EXAM"))
{
    write_file(QDir(dir).filePath(base + ".CUR"), pentacam_cur(s));
    write_file(QDir(dir).filePath(base + ".ELE"), pentacam_ele(s));
    return dir;
}

// ---- Phoenix / Sirius

struct PhoenixExam {
    QString variant = QStringLiteral("standard");  // "sirius", "extended"
    std::vector<double> radii = {0.5, 1.0, 1.4, 1.5, 1.6, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0};
    int meridians = 256;
    // Power in D at the meridian's angle in the file (2 pi i / M) and ring radius.
    std::function<double(double, double)> power = toric(43.0, 1.0, 30.0);
    QString first_name, last_name, exam_eye;
    QString k1_mm, k2_mm, k1_axis, k2_axis;  // header values as written ("7,85")
    QByteArray trailing;                      // lines appended after the table
};

inline QString decimal(double v, int decimals = 6) { return QString::number(v, 'f', decimals).replace('.', ','); }

inline QByteArray phoenix_csv(const PhoenixExam& s)
{
    QByteArray out = "CSO Export;1\n";
    if (!s.first_name.isEmpty()) out += ("Patient_First_Name;" + s.first_name + "\n").toUtf8();
    if (!s.last_name.isEmpty()) out += ("Patient_Last_Name;" + s.last_name + "\n").toUtf8();
    if (s.variant == QLatin1String("sirius") && s.first_name.isEmpty() && s.last_name.isEmpty())
        out += "Patient_Last_Name;\n";
    if (!s.exam_eye.isEmpty()) out += ("Exam_Eye;" + s.exam_eye + "\n").toUtf8();
    if (!s.k1_mm.isEmpty()) out += ("Sim_K1_mm;" + s.k1_mm + "\n").toUtf8();
    if (!s.k2_mm.isEmpty()) out += ("Sim_K2_mm;" + s.k2_mm + "\n").toUtf8();
    if (!s.k1_axis.isEmpty()) out += ("Sim_K1_Axis;" + s.k1_axis + "\n").toUtf8();
    if (!s.k2_axis.isEmpty()) out += ("Sim_K2_Axis;" + s.k2_axis + "\n").toUtf8();
    if (s.variant == QLatin1String("extended")) out += "CornealThickness [um];present\n";
    out += "Radii [mm]\n";
    QStringList radii;
    for (double r : s.radii) radii << decimal(r, 2);
    out += radii.join(';').toUtf8() + "\n";

    auto value = [&](int m, size_t ring) {
        const double theta = 2 * M_PI * m / s.meridians;
        return decimal(337.5 / s.power(theta, s.radii[ring]));
    };
    if (s.variant == QLatin1String("sirius")) {
        out += "Sagittal [mm]\n";
        for (size_t ring = 0; ring < s.radii.size(); ++ring) {
            QStringList row;
            for (int m = 0; m < s.meridians; ++m) row << value(m, ring);
            out += row.join(';').toUtf8() + "\n";
        }
        out += "[End Sagittal]\n";
    } else {
        if (s.variant == QLatin1String("standard")) out += "Gaussian [mm]\n";
        QStringList head;
        for (double r : s.radii) head << decimal(r, 2);
        out += "Angle;" + head.join(';').toUtf8() + "\n";
        for (int m = 0; m < s.meridians; ++m) {
            QStringList row;
            for (size_t ring = 0; ring < s.radii.size(); ++ring) row << value(m, ring);
            out += row.join(';').toUtf8() + "\n";
        }
    }
    return out + s.trailing;
}

// ---- damage

// Deterministic damaged copies of a fixture: cut short, bits flipped, or
// resized (chunks removed, duplicated or random bytes inserted).
inline QByteArray mutate(const QByteArray& original, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b = original;
    auto pick = [&](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n)); };
    switch (seed % 3) {
    case 0:
        b.truncate(pick(b.size() + 1));
        break;
    case 1: {
        const int flips = 1 + pick(16);
        for (int i = 0; i < flips && !b.isEmpty(); ++i) b[pick(b.size())] = static_cast<char>(b[pick(b.size())] ^ (1 << pick(8)));
        break;
    }
    default: {
        const int at = pick(b.size() + 1);
        const int len = 1 + pick(std::max(1, b.size() / 4));
        switch (pick(3)) {
        case 0:
            b.remove(at, len);
            break;
        case 1:
            b.insert(at, b.mid(pick(b.size()), len));
            break;
        default: {
            QByteArray junk(len, '\0');
            for (char& c : junk) c = static_cast<char>(rng());
            b.insert(at, junk);
        }
        }
    }
    }
    return b;
}

}  // namespace pp_fixtures
