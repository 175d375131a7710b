// Timing of the thumbnail renderer and of the scattered-data interpolation.
#include "topographes/improved_topography_generator.h"
#include "utils/numeric/numeric.h"

#include <QBuffer>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

namespace {

struct Points {
    std::vector<double> x, y, z;
};

double astigmatic_power(double x, double y)
{
    const double r = std::hypot(x, y), a = std::atan2(y, x);
    return 44 + 2 * std::cos(2 * a) * (1 - 0.1 * r / 5.5) + 0.3 * r;
}

// 34 rings of 256 meridians out to 5 mm; ring 0 puts 256 points at the centre.
Points polar_set()
{
    Points p;
    for (int ring = 0; ring < 34; ++ring)
        for (int m = 0; m < 256; ++m) {
            const double r = 5.0 * ring / 33, a = 2 * M_PI * m / 256;
            p.x.push_back(r * std::cos(a));
            p.y.push_back(r * std::sin(a));
            p.z.push_back(astigmatic_power(p.x.back(), p.y.back()));
        }
    return p;
}

// A 141 x 141 matrix at 0.1 mm.
Points cartesian_set()
{
    Points p;
    for (int row = 0; row < 141; ++row)
        for (int col = 0; col < 141; ++col) {
            p.x.push_back((col - 70) / 10.0);
            p.y.push_back((row - 70) / 10.0);
            p.z.push_back(astigmatic_power(p.x.back(), p.y.back()));
        }
    return p;
}

Points scattered_set(int n)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    Points p;
    for (int i = 0; i < n; ++i) {
        p.x.push_back(u(rng));
        p.y.push_back(u(rng));
        p.z.push_back(astigmatic_power(p.x.back(), p.y.back()));
    }
    return p;
}

// The whole thumbnail: drawing plus PNG encoding (in memory, so the disk
// does not time itself).
void thumbnail(benchmark::State& state, const Points& p)
{
    improved_topography_generator::ImprovedTopographyGenerator generator;
    std::cout.setstate(std::ios::failbit);  // the renderer's progress lines
    for (auto _ : state) {
        auto image = generator.render(p.x, p.y, p.z);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image->save(&buffer, "PNG");
        benchmark::DoNotOptimize(bytes.data());
    }
    std::cout.clear();
}

void BM_ThumbnailPolar256x34(benchmark::State& state) { thumbnail(state, polar_set()); }
void BM_ThumbnailCartesian141x141(benchmark::State& state) { thumbnail(state, cartesian_set()); }

void BM_CloughTocher10kOnto250(benchmark::State& state)
{
    const Points p = scattered_set(10000);
    const auto xs = numeric::linspace(-5, 5, 250);
    for (auto _ : state) {
        auto grid = numeric::interpolate_on_grid(p.x, p.y, p.z, xs, xs, numeric::Interpolation::Cubic);
        benchmark::DoNotOptimize(grid->values.data());
    }
}

void BM_Delaunay10k(benchmark::State& state)
{
    const Points p = scattered_set(10000);
    for (auto _ : state) {
        auto tri = numeric::delaunay(p.x, p.y);
        benchmark::DoNotOptimize(tri->triangles.data());
    }
}

}  // namespace

BENCHMARK(BM_ThumbnailPolar256x34)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailCartesian141x141)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloughTocher10kOnto250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delaunay10k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
