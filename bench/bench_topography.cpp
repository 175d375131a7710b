// Timing of the thumbnail renderer on the three recipes, and of the
// scattered-data interpolation it is built on.
#include "thumbnail_recipes.h"
#include "topographes/improved_topography_generator.h"
#include "utils/numeric/numeric.h"

#include <QFile>
#include <benchmark/benchmark.h>

#include <iostream>

namespace {

using thumbnail_recipes::Points;

// The whole thumbnail as the importer makes it: drawing, PNG, file.
void thumbnail(benchmark::State& state, const Points& p)
{
    // Built once before the loop, so the generator's construction is not part of the measured
    // time.
    improved_topography_generator::ImprovedTopographyGenerator generator;
    std::cout.setstate(std::ios::failbit);  // the renderer's progress lines
    for (auto _ : state) {
        const auto path = generator.generate_from_coordinates(p.x, p.y, p.z);
        // Checking and deleting the picture are not part of a thumbnail's cost, so the clock
        // stands still meanwhile.
        state.PauseTiming();
        if (!path) state.SkipWithError("no thumbnail");
        else QFile::remove(*path);
        state.ResumeTiming();
    }
    std::cout.clear();
}

// The points are made while the argument is evaluated, before the timing loop begins. The names of
// these three functions are keys in the recipe table of bench_table.cpp and must change together
// with it.
void BM_ThumbnailPolar(benchmark::State& state) { thumbnail(state, thumbnail_recipes::polar_tms_layout()); }
void BM_ThumbnailCartesian(benchmark::State& state) { thumbnail(state, thumbnail_recipes::cartesian_grid()); }
void BM_ThumbnailScattered(benchmark::State& state) { thumbnail(state, thumbnail_recipes::scattered_disc()); }

void BM_CloughTocher10kOnto250(benchmark::State& state)
{
    const Points p = thumbnail_recipes::scattered_disc();
    // The same 250 positions serve as both axes, which makes a grid of 62,500 nodes over the
    // square around the 6 mm disc.
    const auto xs = numeric::linspace(-6, 6, 250);
    for (auto _ : state) {
        auto grid = numeric::interpolate_on_grid(p.x, p.y, p.z, xs, xs, numeric::Interpolation::Cubic);
        benchmark::DoNotOptimize(grid->values.data());
    }
}

// Triangulates the same scattered points as the interpolation above, without any grid, so the two
// times can be set side by side.
void BM_Delaunay10k(benchmark::State& state)
{
    const Points p = thumbnail_recipes::scattered_disc();
    for (auto _ : state) {
        auto tri = numeric::delaunay(p.x, p.y);
        benchmark::DoNotOptimize(tri->triangles.data());
    }
}

}  // namespace

// Processor time is taken over all threads of the process, while wall time decides how many
// iterations are run.
BENCHMARK(BM_ThumbnailPolar)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ThumbnailCartesian)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ThumbnailScattered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CloughTocher10kOnto250)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Delaunay10k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
