// Timing of the fluorescein pictures: one picture at full size (12 inches at
// 400 dpi, fitted) as drawn, packed and written, its parts, and a whole
// Zozorivov click with both eyes' pictures on the main window, with every
// processor and on two (in a child process confined to them). Lenses have
// the default optical zone, Zo 6. A click is timed until both pictures are
// shown; their files are packed and written after that, and the time until
// they are (from the click on) is counted as files_ms. The next click starts
// once they are written.
#include "bench_children.h"
#include "bench_clock.h"
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "utils/fluo_generator_cadrelle.h"
#include "utils/png_writer.h"
#include "utils/translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>


namespace {

using fluo_generator_cadrelle::CadrelleFluoGenerator;

CadrelleFluoGenerator profiled()
{
    CadrelleFluoGenerator g(800);
    const auto [lens, cornea] = g.generate_from_pmst(44.0, 2.0, 43.0, std::nullopt, 10.6, 6.0, 43.0, 0.5);
    g.calculate_clearance_profile(lens, cornea, 40);
    return g;
}

void BM_FluoPictureWritten(benchmark::State& state)
{
    const CadrelleFluoGenerator g = profiled();
    QTemporaryDir dir;
    const QString path = dir.filePath("fluo_fluo_od.png");
    for (auto _ : state) benchmark::DoNotOptimize(g.generate_fluo_image(path, "Fluorescein", true, true, false, 400));
}

void BM_FluoPictureRender(benchmark::State& state)
{
    const CadrelleFluoGenerator g = profiled();
    for (auto _ : state) {
        const QImage image = g.render_fluo_image(400);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_FluoPicturePack(benchmark::State& state)
{
    const QImage image = profiled().render_fluo_image(400);
    for (auto _ : state) benchmark::DoNotOptimize(png_writer::encode_rgb(image).size());
}

void fill(VYRNCalculator& w, const QString& eye, double k_flat, const QString& zo)
{
    w.field_as<QDoubleSpinBox>(eye + "_sphere")->setValue(-2.25);
    w.field_as<QLineEdit>(eye + QString::fromUtf8("_Corneal ø 30°"))->setText("11.6");
    w.field_as<QComboBox>(eye + "_Zo_combo")->setCurrentText(zo);
    w.field_as<QDoubleSpinBox>(eye + "_KFlat")->setValue(k_flat);
    w.field_as<QDoubleSpinBox>(eye + "_K steep")->setValue(k_flat + 0.75);
    w.field_as<QDoubleSpinBox>(eye + "_Exc Flat")->setValue(0.5);
    w.field_as<QDoubleSpinBox>(eye + "_Exc steep")->setValue(0.5);
}

// The main window in English with both eyes filled.
void prepare(VYRNCalculator& w)
{
    translations::save_language("en");
    core::translation_manager().set_current_language("en");
    w.resize(1400, 750);
    w.show();
    fill(w, "Right Eye (OD)", 43.0, "Zo 6mm");
    fill(w, "Left Eye (OS)", 42.0, "Zo 6mm");
    QApplication::processEvents();
}

void BM_ZozorivovClickBothEyes(benchmark::State& state)
{
    VYRNCalculator w;
    prepare(w);
    for (auto _ : state) {
        w.ui().calculate_btn->click();
        state.PauseTiming();
        fluo_generator_cadrelle::wait_for_queued_pictures();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_ZozorivovClickTwoCores(benchmark::State& state)
{
    const auto run = bench_clock::run_self({"--child=click", std::to_string(state.max_iterations)});
    std::istringstream lines(run.output);
    struct Click {
        double wall, cpu, files;
    };
    std::vector<Click> clicks;
    for (std::string word; lines >> word;) {
        double wall = 0, cpu = 0, files = 0;
        if (word == "click" && lines >> wall >> cpu >> files) clicks.push_back({wall, cpu, files});
    }
    if (!run.ok || static_cast<benchmark::IterationCount>(clicks.size()) != state.max_iterations) {
        state.SkipWithError("the click child failed");
        for (auto _ : state) {
        }
        return;
    }
    double cpu = 0, files = 0;
    size_t i = 0;
    for (auto _ : state) {
        state.SetIterationTime(clicks[i].wall / 1e3);
        cpu += clicks[i].cpu;
        files += clicks[i++].files;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["files_ms"] = benchmark::Counter(files, benchmark::Counter::kAvgIterations);
}

}  // namespace

int bench_children::click_on_two_cores(int argc, char** argv)
{
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    if (CPU_COUNT(&two) < 2 || sched_setaffinity(0, sizeof two, &two) != 0) return 1;  // before any thread starts
    const int clicks = argc > 2 ? std::atoi(argv[2]) : 1;
    QApplication app(argc, argv);
    VYRNCalculator w;
    prepare(w);
    for (int i = 0; i <= clicks; ++i) {
        const double wall = bench_clock::monotonic_ms(), cpu = bench_clock::process_cpu_ms();
        w.ui().calculate_btn->click();
        const double shown = bench_clock::monotonic_ms();
        fluo_generator_cadrelle::wait_for_queued_pictures();
        const double written = bench_clock::monotonic_ms();
        // Processor time until the files are written: their packing included.
        if (i > 0)  // the first one warms up
            std::printf("click %.3f %.3f %.3f\n", shown - wall, bench_clock::process_cpu_ms() - cpu, written - wall);
        QApplication::processEvents();
    }
    std::fflush(stdout);
    return 0;
}

BENCHMARK(BM_FluoPictureWritten)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FluoPictureRender)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FluoPicturePack)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ZozorivovClickBothEyes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// A child process (a main window) per repetition: a few clicks each.
BENCHMARK(BM_ZozorivovClickTwoCores)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
