// Timing of a TMS-4 import: index, matrices, pivots and thumbnails of a
// two-eye export (256 meridians x 34 rings per eye).
#include "reader_fixtures.h"
#include "topographes/tms4_pivot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <iostream>

namespace {

void BM_Tms4TwoEyeImport(benchmark::State& state)
{
    QTemporaryDir export_dir, work_dir;
    reader_fixtures::write_tms4_export(export_dir.path());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work_dir.path());
    const QString xref = export_dir.filePath("XREF.dat");
    std::cout.setstate(std::ios::failbit);  // the reader's progress lines
    for (auto _ : state) {
        const auto result = tms4_pivot::process_tms4_for_ui(xref, "Bench Patient", "NoOrder");
        state.PauseTiming();
        if (!result || result->size() != 2) state.SkipWithError("import failed");
        else
            for (const auto& [eye, e] : *result) QFile::remove(e.image_path);
        QDir(work_dir.filePath("data/pivots")).removeRecursively();
        state.ResumeTiming();
    }
    std::cout.clear();
    QDir::setCurrent(previous);
}

}  // namespace

BENCHMARK(BM_Tms4TwoEyeImport)->Unit(benchmark::kMillisecond);

namespace {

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

void BM_Tms4ReadMatrices(benchmark::State& state)
{
    EyePoints e;
    for (auto _ : state) {
        const auto rad = tms4_pivot::read_tms4_matrix(e.dir.filePath("RAD_1_EXAM0001.dat"));
        const auto roc = tms4_pivot::read_tms4_matrix(e.dir.filePath("ROC_1_EXAM0001.dat"));
        benchmark::DoNotOptimize(tms4_pivot::tms4_points_from_matrices(rad, roc));
    }
}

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

void BM_Tms4PivotWrite(benchmark::State& state)
{
    EyePoints e;
    for (auto _ : state)
        benchmark::DoNotOptimize(tms4_pivot::export_to_pivot_json("OD", e.points.angles, e.points.rays, e.points.vals,
                                                                  {}, e.dir.filePath("pivot.json")));
}

}  // namespace

BENCHMARK(BM_Tms4ReadMatrices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tms4Thumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tms4PivotWrite)->Unit(benchmark::kMillisecond);
