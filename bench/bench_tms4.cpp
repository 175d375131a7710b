// Timing of a TMS-4 import: index, matrices, pivots and thumbnails of a
// two-eye export (256 meridians x 34 rings per eye), in this process and as
// a whole process beside a bare start of the same program.
#include "bench_clock.h"
#include "reader_fixtures.h"
#include "topographes/tms4_pivot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <iostream>

namespace {

// Imports both eyes of a written export in this process. The reader puts its pivots under
// data/pivots of the current folder, so the run moves to a temporary one and moves back at the
// end.
void BM_Tms4TwoEyeImport(benchmark::State& state)
{
    QTemporaryDir export_dir, work_dir;
    reader_fixtures::write_tms4_export(export_dir.path());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work_dir.path());
    const QString xref = export_dir.filePath("XREF.dat");
    // With failbit set, each insertion into std::cout does nothing, so console output does not
    // count in the timing; clear() after the loop brings the stream back for the benchmark's own
    // lines.
    std::cout.setstate(std::ios::failbit);  // the reader's progress lines
    for (auto _ : state) {
        const auto result = tms4_pivot::process_tms4_for_ui(xref, "Bench Patient", "NoOrder");
        // The check and the removal of the written files stay outside the measured time, and each
        // iteration starts without the pivots of the one before.
        state.PauseTiming();
        if (!result || result->size() != 2) state.SkipWithError("import failed");
        else
            for (const auto& [eye, e] : *result) QFile::remove(e.image_path);
        QDir(work_dir.filePath("data/pivots")).removeRecursively();
        state.ResumeTiming();
    }
    std::cout.clear();
    // The current folder belongs to the whole process: it goes back before work_dir is deleted, so
    // that later benchmarks do not run in a folder that is gone.
    QDir::setCurrent(previous);
}

// The import as a process of its own (bench_import_child.cpp), and a bare
// start of the same program (counter bare_start_ms) for comparison.
void import_process(benchmark::State& state, const char* kind)
{
    QTemporaryDir export_dir, work_dir, home;
    reader_fixtures::write_tms4_export(export_dir.path());
    const std::string program = bench_clock::beside_self("vyrn_bench_import");
    const std::vector<std::string> args{kind, export_dir.path().toStdString(), work_dir.path().toStdString()};
    // HOME points at a temporary folder, which keeps the child off the user's own settings and
    // database; the offscreen platform lets Qt start without a display.
    const std::vector<std::string> env{"HOME=" + home.path().toStdString(), "QT_QPA_PLATFORM=offscreen"};
    // A practitioner's database and folders exist before an import.
    if (!bench_clock::run(program, args, env).ok) state.SkipWithError("import failed");
    double cpu = 0, bare = 0;
    for (auto _ : state) {
        const auto run = bench_clock::run(program, args, env);
        if (!run.ok) state.SkipWithError("import failed");
        // The manual time is given in seconds, so a run of 250 ms is entered as 0.25.
        state.SetIterationTime(run.wall_ms / 1e3);
        cpu += run.cpu_ms;
        // Only the time handed to SetIterationTime counts, so the bare start may run inside the
        // loop without lengthening the result.
        bare += bench_clock::run(program, {"bare"}, env).wall_ms;
    }
    // kAvgIterations divides the sums by the number of iterations. TableReporter looks for the
    // name cpu_ms and takes it in place of the processor time measured in this process, which
    // leaves the child out.
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["bare_start_ms"] = benchmark::Counter(bare, benchmark::Counter::kAvgIterations);
}

// The function names of these two are keys in the recipe table of bench_table.cpp: after a
// renaming there, or here alone, the row would read "not run".
void BM_Tms4ImportProcess(benchmark::State& state) { import_process(state, "reader"); }
void BM_Tms4ImporterProcess(benchmark::State& state) { import_process(state, "importer"); }

}  // namespace

BENCHMARK(BM_Tms4TwoEyeImport)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Tms4ImportProcess)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Tms4ImporterProcess)->Unit(benchmark::kMillisecond)->UseManualTime();

namespace {

// One eye's matrices and the points made from them, prepared before a timing loop starts. The
// folder lives as long as the struct, so the loops can read the same files again or write beside
// them.
struct EyePoints {
    QTemporaryDir dir;
    tms4_pivot::Tms4PointSet points;
    EyePoints()
    {
        reader_fixtures::write_tms4_export(dir.path());
        const auto rad = tms4_pivot::read_tms4_matrix(dir.filePath("RAD_1_EXAM0001.dat"));
        const auto roc = tms4_pivot::read_tms4_matrix(dir.filePath("ROC_1_EXAM0001.dat"));
        points = tms4_pivot::tms4_points_from_matrices(rad, roc);
    }
};

// Reads both matrices from disk in each iteration and joins them to points; DoNotOptimize keeps
// the compiler from dropping the unused result.
void BM_Tms4ReadMatrices(benchmark::State& state)
{
    EyePoints e;
    for (auto _ : state) {
        const auto rad = tms4_pivot::read_tms4_matrix(e.dir.filePath("RAD_1_EXAM0001.dat"));
        const auto roc = tms4_pivot::read_tms4_matrix(e.dir.filePath("ROC_1_EXAM0001.dat"));
        benchmark::DoNotOptimize(tms4_pivot::tms4_points_from_matrices(rad, roc));
    }
}

// Times the drawing and writing of the right eye's picture from points already in memory; deleting
// the picture is left out of the time.
void BM_Tms4Thumbnail(benchmark::State& state)
{
    EyePoints e;
    for (auto _ : state) {
        const auto path = tms4_pivot::generate_topography_thumbnail("OD", e.points.angles, e.points.rays, e.points.vals);
        state.PauseTiming();
        if (path) QFile::remove(*path);
        state.ResumeTiming();
    }
}

// Each iteration writes to the same pivot.json, so no files pile up and the timing needs no pause
// for removing them.
void BM_Tms4PivotWrite(benchmark::State& state)
{
    EyePoints e;
    for (auto _ : state)
        benchmark::DoNotOptimize(tms4_pivot::export_to_pivot_json("OD", e.points.angles, e.points.rays, e.points.vals,
                                                                  {}, e.dir.filePath("pivot.json")));
}

}  // namespace

BENCHMARK(BM_Tms4ReadMatrices)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Tms4Thumbnail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Tms4PivotWrite)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
