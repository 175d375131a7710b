// Hostile files that stay inside the readers' own bounds, taken down the
// whole import road (detection, reader, thumbnail, pivot files). Budgets:
// a file at a reader's size limit imports or is refused in under 1 s and
// 300 MB peak; a file of one huge line is refused in under 0.5 s and 100 MB.
//
// Each import runs in a child process of its own, so that its peak memory
// (the child's maximum resident set) is its own and not the high-water mark
// of every case before it. The figures are the child's import time and peak;
// the summary at the end sets each case's worst against its budget and shows
// its best beside it (on a machine that other work loads, the best run is
// the one closest to what the import costs).
#include "reader_fixtures.h"
#include "reader_fixtures_pp.h"
#include "services/topography/simple_topography_importer.h"
#include "topographes/medmont_mxf.h"
#include "topographes/tms_binary.h"
#include "topographes/keratron_pivot.h"
#include "topographes/medmont_pivot.h"
#include "topographes/myah_pivot.h"
#include "topographes/pentacam_pivot.h"
#include "topographes/phoenix_pivot.h"
#include "topographes/tms4_pivot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Budget { AtLimit, LongLine };

struct Case {
    std::string name;
    Budget budget;
    QString path;          // what the import is given
    bool expect_import;    // false: the file must be refused
};

struct Outcome {
    double seconds = 0;      // the import's wall time
    double best_seconds = 0; // the fastest run's, in the summary
    double cpu_seconds = 0;  // the child's processor time, user and system
    double peak_mb = 0;
    bool imported = false;
};

std::map<std::string, Outcome> g_worst;
QString g_root;

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// One line of `bytes` bytes made of `unit` repeated, after `head`.
QByteArray one_line(const QByteArray& head, const QByteArray& unit, qint64 bytes)
{
    QByteArray out = head;
    out.reserve(static_cast<int>(bytes));
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

QString dir_of(const std::string& name) { return g_root + "/" + QString::fromStdString(name); }

// ---- TMS-4

QString tms4_export(const std::string& name, int meridians, int rings)
{
    const QString dir = dir_of(name);
    QDir().mkpath(dir);
    reader_fixtures::write_tms4_export(dir, meridians, rings);
    return dir;
}

// ---- Phoenix

QString phoenix_file(const std::string& name, int meridians, int rings, double from_mm, double to_mm)
{
    pp_fixtures::PhoenixExam exam;
    exam.meridians = meridians;
    exam.radii.clear();
    for (int j = 0; j < rings; ++j) exam.radii.push_back(from_mm + (to_mm - from_mm) * j / std::max(1, rings - 1));
    const QString path = dir_of(name) + "/exam_Phoenix_OD.csv";
    write_file(path, pp_fixtures::phoenix_csv(exam));
    return path;
}

// ---- Pentacam

QString pentacam_folder(const std::string& name, int side)
{
    pp_fixtures::PentacamExam exam;
    exam.size = side;
    exam.max_radius = side / 20.0;
    const QString dir = dir_of(name);
    QDir().mkpath(dir);
    pp_fixtures::write_pentacam_exam(dir, exam);
    return dir;
}

// ---- Medmont text grids: a toric sphere, meridians x rings values per file

QString medmont_exam(const std::string& name, int meridians, int rings)
{
    const QString base = dir_of(name) + "/Bench_OD";
    QByteArray dst, hgt, tgl;
    for (int i = 0; i < meridians; ++i) {
        const double theta = 2 * M_PI * i / meridians;
        const double radius = 1.0 / (std::cos(theta) * std::cos(theta) / 7.8 + std::sin(theta) * std::sin(theta) / 7.5);
        for (int k = 1; k <= rings; ++k) {
            const double d = 6.0 * k / rings;
            const QByteArray sep = k == rings ? "\n" : "\t";
            dst += QByteArray::number(d, 'g', 8) + sep;
            hgt += QByteArray::number(radius - std::sqrt(radius * radius - d * d), 'g', 8) + sep;
            tgl += QByteArray::number(radius + 0.05 * d, 'g', 8) + sep;
        }
    }
    write_file(base + ".dst", dst);
    write_file(base + ".hgt", hgt);
    write_file(base + ".tgl", tgl);
    return base + ".dst";
}

// ---- MYAH: one right-eye exam with rows x cols elevation and tangential grids

// A Topcon export, or the same exam in a Menicon one.
QByteArray myah_document(const QByteArray& elevation, const QByteArray& tangential, int rows, int cols,
                         bool menicon = false)
{
    const QByteArray root = menicon ? "MeniconExportation" : "TopconCAExportFile";
    const QByteArray exam = menicon ? "MeniconPatient" : "TopconCAPatientTest";
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
                   "><Patient><LastName>BENCH</LastName><FirstName>Ann</FirstName></Patient><" + exam +
                   "><Eye>Right</Eye><Date>14/03/2024 09:26:53</Date><Data>"
                   "<FlatK>7.80</FlatK><SteepK>7.50</SteepK><FlatAngle>12</FlatAngle><SteepAngle>102</SteepAngle>";
    const QByteArray size = "<Cols>" + QByteArray::number(cols) + "</Cols><Rows>" + QByteArray::number(rows) + "</Rows>";
    x += "<CornealHeight>" + size + "<Data>" + elevation + "</Data></CornealHeight>";
    x += "<TangentialCurvature>" + size + "<Data>" + tangential + "</Data></TangentialCurvature>";
    return x + "</Data></" + exam + "></" + root + ">\n";
}

QString myah_file(const std::string& name, int rows, int cols, bool menicon = false)
{
    QByteArray elevation, tangential;
    for (int m = 0; m < rows; ++m) {
        for (int c = 0; c < cols; ++c) {
            const QByteArray sep = c + 1 == cols ? "\n" : "\t";
            const double r = 3.0 * c / (cols - 1);
            elevation += QByteArray::number(0.01 * r * r, 'g', 8) + sep;
            tangential += QByteArray::number(7.5 + 0.2 * std::cos(4 * M_PI * m / rows) - 0.05 * r, 'g', 8) + sep;
        }
    }
    const QString path = dir_of(name) + "/exam.xml";
    write_file(path, myah_document(elevation, tangential, rows, cols, menicon));
    return path;
}

// ---- MXF: three side x rows grids

QString mxf_file(const std::string& name, int side, int rows = 0)
{
    if (rows == 0) rows = side;
    reader_fixtures::MxfSpec spec;
    spec.grids.clear();
    for (const char* grid : {"CornealHeight", "TangentialCurvature", "AxialCurvature"}) {
        reader_fixtures::MxfGridSpec g{grid, QString::number(side), QString::number(rows), "-1"};
        QString data;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < side; ++c) {
                const double x = 12.0 * c / (side - 1) - 6, y = 12.0 * r / (rows - 1) - 6;
                const double v = QLatin1String(grid) == QLatin1String("CornealHeight") ? 0.01 * (x * x + y * y)
                                                                                        : 7.8 + 0.02 * (x * x + y * y);
                data += QString::number(v, 'g', 6) + (c + 1 == side ? "\n" : " ");
            }
        }
        g.data = data;
        spec.grids.push_back(g);
    }
    const QString path = dir_of(name) + "/exam.mxf";
    write_file(path, reader_fixtures::mxf_text(spec));
    return path;
}

// ---- Keratron: rings spread over 0.1 to 6 mm of a toric cornea

void put_f32(QByteArray& bytes, int offset, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
}

QString keratron_exam(const std::string& name, int rings)
{
    const QString base = dir_of(name) + "/EXAM";
    auto ring_file = [rings](const std::function<float(float r, int m)>& value) {
        QByteArray bytes(6 + 1024 * rings, '\0');
        bytes[0] = 3;
        put_f32(bytes, 2, static_cast<float>(rings));
        for (int ring = 0; ring < rings; ++ring) {
            const float r = 0.1f + 5.9f * ring / std::max(1, rings - 1);
            for (int m = 0; m < 256; ++m) put_f32(bytes, 6 + 1024 * ring + 4 * m, value(r, m));
        }
        return bytes;
    };
    write_file(base + ".XLB", ring_file([](float r, int) { return r; }));
    write_file(base + ".ZLB", ring_file([](float r, int) { return r * r / 15.6f; }));
    write_file(base + ".TLB", ring_file([](float r, int m) {
        return static_cast<float>(43.0 + 1.5 * std::cos(4 * M_PI * m / 256) - 0.2 * r);
    }));
    QByteArray pup(1200, ' ');
    pup[1048] = 'R';
    put_f32(pup, 1061, 43.25f);
    put_f32(pup, 1065, 179.6f);
    put_f32(pup, 1069, 44.5f);
    put_f32(pup, 1073, 89.6f);
    write_file(base + ".PUP", pup);
    return dir_of(name);
}

// ---- TMS binary: an astigmatic exam padded to `bytes`

QString tms_binary_file(const std::string& name, qint64 bytes)
{
    QByteArray exam = reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power);
    exam.append(QByteArray(static_cast<int>(bytes - exam.size()), '\0'));
    const QString path = dir_of(name) + "/exam.tms";
    write_file(path, exam);
    return path;
}

std::vector<Case> make_cases()
{
    using B = Budget;
    std::vector<Case> cases;
    const qint64 mb = 1024 * 1024;

    // TMS-4: a two-eye export at the cell bound (one eye imported), one past
    // it, and a ROC matrix and an index of one line at their byte bounds.
    cases.push_back({"TMS4 256x128 (cell limit)", B::AtLimit,
                     tms4_export("tms4_limit", 256, static_cast<int>(tms4_pivot::kMaxMatrixCells / 256)), true});
    cases.push_back({"TMS4 1025x32 (past the row limit)", B::AtLimit, tms4_export("tms4_rows", 1025, 32), false});
    {
        const QString dir = tms4_export("tms4_line", 16, 8);
        write_file(dir + "/ROC_1_EXAM0001.dat", one_line("", "44.25 ", tms4_pivot::kMaxMatrixBytes));
        cases.push_back({"TMS4 ROC of one 4 MB line", B::LongLine, dir, false});
    }
    {
        const QString dir = tms4_export("tms4_xref", 16, 8);
        write_file(dir + "/XREF.dat", one_line("Es,Em,", "OD,", tms4_pivot::kMaxXrefBytes));
        cases.push_back({"TMS4 XREF of one 16 MB line", B::LongLine, dir, false});
    }

    // Phoenix: the table at its bounds, every ring inside the fit zone, one
    // meridian past the bound, and a file of one line.
    const int phoenix_rings = phoenix_pivot::kMaxRings;
    const int phoenix_meridians = phoenix_pivot::kMaxCells / phoenix_rings;
    cases.push_back({"Phoenix 256x128, all rings 1.3-1.7 mm", B::AtLimit,
                     phoenix_file("phoenix_zone", phoenix_meridians, phoenix_rings, 1.3, 1.7), true});
    cases.push_back({"Phoenix 1024x32 (meridian and cell limits)", B::AtLimit,
                     phoenix_file("phoenix_limit", phoenix_pivot::kMaxMeridians,
                                  phoenix_pivot::kMaxCells / phoenix_pivot::kMaxMeridians, 0.2, 6.0),
                     true});
    cases.push_back({"Phoenix 257x128 (past the cell limit)", B::AtLimit,
                     phoenix_file("phoenix_over", phoenix_meridians + 1, phoenix_rings, 0.2, 6.0), false});
    {
        const QString path = dir_of("phoenix_line") + "/exam_Phoenix_OD.csv";
        write_file(path, one_line("Radii [mm];Gaussian [mm];", "7,8;", phoenix_pivot::kMaxFileBytes));
        cases.push_back({"Phoenix of one 32 MB line", B::LongLine, path, false});
    }

    // Pentacam: matrices at the side bound, one past it, a curvature file of one line.
    cases.push_back({"Pentacam 300x300 (side limit)", B::AtLimit,
                     pentacam_folder("pentacam_limit", pentacam_pivot::kMaxMatrixSide), true});
    cases.push_back({"Pentacam 301x301 (past the limit)", B::AtLimit,
                     pentacam_folder("pentacam_over", pentacam_pivot::kMaxMatrixSide + 1), false});
    {
        const QString dir = pentacam_folder("pentacam_line", 41);
        write_file(dir + "/EXAM.CUR", one_line("[Curvature Matrix Sagittal FRONT] Matrix_0 = ", "7.8 ",
                                          pentacam_pivot::kMaxFileBytes - 23) +
                                     QByteArray(23, '\0'));
        cases.push_back({"Pentacam CUR of one 32 MB line", B::LongLine, dir, false});
    }

    // Medmont: grids at the value bound, past it, and a file of one line.
    const int rings = 100;
    const int meridians = static_cast<int>(medmont_pivot::kMaxGridValues) / rings;
    cases.push_back({"Medmont 500x100 (value limit)", B::AtLimit, medmont_exam("medmont_limit", meridians, rings), true});
    cases.push_back({"Medmont 501x100 (past the limit)", B::AtLimit,
                     medmont_exam("medmont_over", meridians + 1, rings), false});
    {
        const QString dst = medmont_exam("medmont_line", 36, 24);
        write_file(dst, one_line("", "1.25\t", medmont_pivot::kMaxGridFileBytes));
        cases.push_back({"Medmont DST of one 8 MB line", B::LongLine, dst, false});
    }

    // MYAH: grids at the cell bound and a grid of one 32 MB line.
    {
        const int cols = static_cast<int>(myah_pivot::kMaxGridCells / 256);
        const int side = myah_pivot::kMaxGridSide;
        const auto size = [](int r, int c) { return std::to_string(r) + "x" + std::to_string(c); };
        cases.push_back({"MYAH " + size(256, cols) + " (cell limit)", B::AtLimit, myah_file("myah_limit", 256, cols), true});
        const int side_cols = static_cast<int>(myah_pivot::kMaxGridCells / side);
        cases.push_back({"Menicon " + size(side, side_cols) + " (side and cell limits)", B::AtLimit,
                         myah_file("menicon_limit", side, side_cols, true), true});
        cases.push_back({"MYAH " + size(257, cols) + " (past the cell limit)", B::AtLimit,
                         myah_file("myah_over", 257, cols), false});
    }
    {
        const QString path = dir_of("myah_line") + "/exam.xml";
        write_file(path, myah_document(one_line("", "7.5\t", 32 * mb - 2048), "7.5", 16, 8));
        cases.push_back({"MYAH grid of one 32 MB line", B::LongLine, path, false});
    }

    // Medmont MXF: three grids at the cell bound and a grid of one 32 MB line.
    cases.push_back({"MXF 3 grids 256x256 (cell limit)", B::AtLimit, mxf_file("mxf_limit", 256), true});
    {
        reader_fixtures::MxfSpec spec;
        reader_fixtures::MxfGridSpec grid{"TangentialCurvature", "50", "50", "-1"};
        grid.data = QString::fromLatin1(one_line("", "7.8 ", medmont_mxf::kMaxFileBytes - 4096));
        spec.grids = {grid};
        const QString path = dir_of("mxf_line") + "/exam.mxf";
        write_file(path, reader_fixtures::mxf_text(spec));
        cases.push_back({"MXF grid of one 32 MB line", B::LongLine, path, false});
    }
    cases.push_back({"MXF 3 grids 256x257 (past the cell limit)", B::AtLimit, mxf_file("mxf_over", 256, 257), false});

    // Keratron: the ring bound and one past it (a device writes about 30).
    const int rings_bound = keratron_pivot::kMaxRings;
    cases.push_back({"Keratron " + std::to_string(rings_bound) + " rings (ring limit)", B::AtLimit,
                     keratron_exam("keratron_limit", rings_bound), true});
    cases.push_back({"Keratron " + std::to_string(rings_bound + 1) + " rings (past the limit)", B::AtLimit,
                     keratron_exam("keratron_over", rings_bound + 1), false});

    // TMS binary: a file at the byte bound (the exam, then padding) and one past it.
    cases.push_back({"TMS binary of 4 MB (byte limit)", B::AtLimit,
                     tms_binary_file("tms_limit", tms_binary::kMaxFileBytes), true});
    cases.push_back({"TMS binary of 4 MB + 1 byte (past the limit)", B::AtLimit,
                     tms_binary_file("tms_over", tms_binary::kMaxFileBytes + 1), false});
    return cases;
}

// Runs the import in a child process; its time, its peak and whether it
// gave a result.
Outcome import_in_child(const Case& c)
{
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        close(pipe_fd[0]);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);  // the readers' progress lines
        dup2(null_fd, STDERR_FILENO);
        const QString work = g_root + "/work_" + QString::number(getpid());
        QDir().mkpath(work);
        QDir::setCurrent(work);
        const auto start = std::chrono::steady_clock::now();
        const auto result = simple_topography_importer::import_topography_simple(c.path, "OD", "Bench");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Outcome out;
        out.seconds = seconds;
        out.imported = result.has_value();
        (void)!::write(pipe_fd[1], &out, sizeof out);
        QDir(work).removeRecursively();
        _exit(0);
    }
    close(pipe_fd[1]);
    Outcome out;
    const bool got = ::read(pipe_fd[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(pipe_fd[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!got || !WIFEXITED(status)) throw std::runtime_error("the import crashed");
    out.peak_mb = usage.ru_maxrss / 1024.0;
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    out.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    return out;
}

void run_case(benchmark::State& state, const Case& c)
{
    Outcome worst;
    worst.best_seconds = INFINITY;
    for (auto _ : state) {
        Outcome o;
        try {
            o = import_in_child(c);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(o.seconds);
        worst.seconds = std::max(worst.seconds, o.seconds);
        worst.best_seconds = std::min(worst.best_seconds, o.seconds);
        worst.cpu_seconds = std::max(worst.cpu_seconds, o.cpu_seconds);
        worst.peak_mb = std::max(worst.peak_mb, o.peak_mb);
        worst.imported = o.imported;
    }
    state.counters["cpu_s"] = worst.cpu_seconds;
    state.counters["peak_MB"] = worst.peak_mb;
    state.counters["imported"] = worst.imported ? 1 : 0;
    // Each repetition runs this anew: the summary keeps the extremes of all.
    const auto [seen, first] = g_worst.emplace(c.name, worst);
    if (!first) {
        Outcome& all = seen->second;
        all.seconds = std::max(all.seconds, worst.seconds);
        all.best_seconds = std::min(all.best_seconds, worst.best_seconds);
        all.cpu_seconds = std::max(all.cpu_seconds, worst.cpu_seconds);
        all.peak_mb = std::max(all.peak_mb, worst.peak_mb);
        all.imported = worst.imported;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    g_root = root.path();
    // The children's wearer database and logs stay in the scratch folder.
    qputenv("HOME", (g_root + "/home").toUtf8());
    QDir().mkpath(g_root + "/home");
    std::vector<Case> cases;
    try {
        cases = make_cases();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot write the bench files: %s\n", e.what());
        return 1;
    }
    for (const Case& c : cases)
        benchmark::RegisterBenchmark(("Limits/" + c.name).c_str(), [c](benchmark::State& s) { run_case(s, c); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Wall time is judged; on a busy machine the processor time shows what
    // the import itself cost.
    std::printf("\n%-46s %8s %9s %8s %9s %12s  %s\n", "worst of the runs (best beside it)", "best (s)", "worst (s)",
                "cpu (s)", "peak (MB)", "budget", "outcome");
    bool all_within = true;
    for (const Case& c : cases) {
        const auto found = g_worst.find(c.name);
        if (found == g_worst.end()) continue;
        const Outcome& o = found->second;
        const double max_s = c.budget == Budget::AtLimit ? 1.0 : 0.5;
        const double max_mb = c.budget == Budget::AtLimit ? 300 : 100;
        const bool within = o.seconds < max_s && o.peak_mb < max_mb && o.imported == c.expect_import;
        all_within = all_within && within;
        std::printf("%-46s %8.3f %9.3f %8.3f %9.1f %5.1fs/%3.0fMB  %s%s\n", c.name.c_str(), o.best_seconds, o.seconds,
                    o.cpu_seconds, o.peak_mb, max_s, max_mb,
                    o.imported ? "imported" : "refused", within ? "" : "  <-- OVER BUDGET OR WRONG OUTCOME");
    }
    std::printf("%s\n", all_within ? "every case within its budget" : "SOME CASES EXCEED THEIR BUDGET");
    return 0;
}
