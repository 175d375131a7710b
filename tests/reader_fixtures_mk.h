#pragma once
// Small Keratron and Medmont exports built in code, carrying the values the
// tests check (ring counts, keratometry, eyes, grid shapes).

#include "test_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

namespace fixtures_mk {

// Thumbnails go to the system's temporary folder and are kept: point it
// into this test process's private folder.
inline QString private_temp_dir()
{
    const QString dir = test_support::test_workdir() + "/tmp";
    QDir().mkpath(dir);
    qputenv("TMPDIR", QFile::encodeName(dir));
    return dir;
}

inline QString make_dir(const QString& name)
{
    const QString dir = test_support::test_workdir() + "/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

inline void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write fixture %s", qPrintable(path));
    f.write(bytes);
}

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// ---- Keratron

inline void put_f32(QByteArray& bytes, int offset, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
}

inline void put_i16(QByteArray& bytes, int offset, std::int16_t value)
{
    bytes[offset] = static_cast<char>(value & 0xff);
    bytes[offset + 1] = static_cast<char>((value >> 8) & 0xff);
}

using RingValue = std::function<float(int ring, int meridian)>;

struct KeratronExam {
    int rings = 8;
    float xlb_header = 8, zlb_header = 8, tlb_header = 8;
    // Ring r (0-based) lies at 0.5 mm + 0.5 mm per ring; power 43 + 1.5 cos 2 theta.
    RingValue ray = [](int ring, int) { return 0.5f + 0.5f * ring; };
    RingValue elevation = [](int ring, int) {
        const float r = 0.5f + 0.5f * ring;
        return 0.1f + r * r / 15.6f;
    };
    RingValue curvature = [](int, int m) { return static_cast<float>(43.0 + 1.5 * std::cos(2 * 2 * M_PI * m / 256)); };
    char eye = 'R';
    float k_flat = 43.25f, axis_flat = 179.6f, k_steep = 44.5f, axis_steep = 89.6f;
    int pup_size = 1200;
};

inline QByteArray keratron_ring_file(float header, int rings, const RingValue& value)
{
    QByteArray bytes(6 + 1024 * rings, '\0');
    put_i16(bytes, 0, 3);
    put_f32(bytes, 2, header);
    for (int r = 0; r < rings; ++r)
        for (int m = 0; m < 256; ++m) put_f32(bytes, 6 + 1024 * r + 4 * m, value(r, m));
    return bytes;
}

inline QByteArray keratron_pup_file(const KeratronExam& exam)
{
    QByteArray bytes(exam.pup_size, ' ');
    if (exam.pup_size > 1048) bytes[1048] = exam.eye;
    if (exam.pup_size >= 1077) {
        put_f32(bytes, 1061, exam.k_flat);
        put_f32(bytes, 1065, exam.axis_flat);
        put_f32(bytes, 1069, exam.k_steep);
        put_f32(bytes, 1073, exam.axis_steep);
    }
    return bytes;
}

// Writes base.XLB, .ZLB, .TLB and .PUP (extensions in the given case) into
// dir; returns the paths in that order.
inline std::vector<QString> write_keratron(const QString& dir, const QString& base, const KeratronExam& exam,
                                           bool upper_case = true)
{
    const auto ext = [&](const char* e) { return upper_case ? QString(e) : QString(e).toLower(); };
    const std::vector<QString> paths = {dir + "/" + base + ext(".XLB"), dir + "/" + base + ext(".ZLB"),
                                        dir + "/" + base + ext(".TLB"), dir + "/" + base + ext(".PUP")};
    write_bytes(paths[0], keratron_ring_file(exam.xlb_header, exam.rings, exam.ray));
    write_bytes(paths[1], keratron_ring_file(exam.zlb_header, exam.rings, exam.elevation));
    write_bytes(paths[2], keratron_ring_file(exam.tlb_header, exam.rings, exam.curvature));
    write_bytes(paths[3], keratron_pup_file(exam));
    return paths;
}

// ---- Medmont text grids

// One meridian per line; positions k at distance d_k. Each meridian is a
// sphere of its own radius, so its points have the power 337.5 / radius.
struct MedmontExam {
    int meridians = 36;
    std::vector<double> distances = [] {
        std::vector<double> d;
        for (int k = 1; k <= 24; ++k) d.push_back(0.25 * k);
        return d;
    }();
    // Toric cornea: flat (7.8 mm) along meridian angle 0, steep (7.5 mm) at 90.
    std::function<double(double theta)> sphere_radius = [](double theta) {
        const double c = std::cos(theta), s = std::sin(theta);
        return 1.0 / (c * c / 7.8 + s * s / 7.5);
    };
    // Tangential radius from the meridian's sphere radius: the sphere's
    // radius centrally, flatter from 3 mm on (eccentricity 0.5).
    std::function<double(double sphere, double theta, double d)> tangential = [](double sphere, double, double d) {
        return d < 3.0 ? sphere : sphere / std::sqrt(1 - 0.5 * 0.5);
    };
    QString header = "Medmont export";
};

inline double sphere_height(double radius, double d) { return radius - std::sqrt(radius * radius - d * d); }

enum class MedmontGrid { Dst, Hgt, Tgl };

inline QByteArray medmont_grid(const MedmontExam& exam, MedmontGrid kind)
{
    QByteArray text = exam.header.toUtf8() + "\r\n";
    for (int i = 0; i < exam.meridians; ++i) {
        const double theta = 2 * M_PI * i / exam.meridians;
        QStringList fields;
        for (double d : exam.distances) {
            double v = d;
            if (kind == MedmontGrid::Hgt) v = sphere_height(exam.sphere_radius(theta), d);
            if (kind == MedmontGrid::Tgl) v = exam.tangential(exam.sphere_radius(theta), theta, d);
            fields << QString::number(v, 'g', 17);
        }
        text += fields.join("\t").toUtf8() + "\r\n";
    }
    return text;
}

// Writes base.dst, base.hgt and (when with_tgl) base.tgl; returns the .dst path.
inline QString write_medmont(const QString& dir, const QString& base, const MedmontExam& exam, bool with_tgl = true)
{
    write_bytes(dir + "/" + base + ".dst", medmont_grid(exam, MedmontGrid::Dst));
    write_bytes(dir + "/" + base + ".hgt", medmont_grid(exam, MedmontGrid::Hgt));
    if (with_tgl) write_bytes(dir + "/" + base + ".tgl", medmont_grid(exam, MedmontGrid::Tgl));
    return dir + "/" + base + ".dst";
}

// Captures standard output while alive.
class StdoutCapture {
public:
    StdoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace fixtures_mk
