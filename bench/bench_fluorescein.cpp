// Timing of the fluorescein pictures: one picture at full size (12 inches at
// 400 dpi, fitted) as drawn, packed and written, its parts, and a whole
// Zozorivov click with both eyes' pictures on the main window, reporting the
// GUI thread's own processor time beside the wall time.
#include "core/calculator.h"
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

#include <cstdlib>
#include <ctime>

namespace {

using fluo_generator_cadrelle::CadrelleFluoGenerator;

CadrelleFluoGenerator profiled()
{
    CadrelleFluoGenerator g(800);
    const auto [lens, cornea] = g.generate_from_pmst(44.0, 2.0, 43.0, std::nullopt, 10.6, 5.0, 43.0, 0.5);
    g.calculate_clearance_profile(lens, cornea, 40);
    return g;
}

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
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

void BM_ZozorivovClickBothEyes(benchmark::State& state)
{
    translations::save_language("en");
    core::translation_manager().set_current_language("en");
    VYRNCalculator w;
    w.resize(1400, 750);
    w.show();
    fill(w, "Right Eye (OD)", 43.0, "Zo 5mm");
    fill(w, "Left Eye (OS)", 42.0, "Zo 6mm");
    QApplication::processEvents();
    double gui_ms = 0;
    for (auto _ : state) {
        const double start = thread_cpu_ms();
        w.ui().calculate_btn->click();
        gui_ms += thread_cpu_ms() - start;
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["gui_thread_cpu_ms"] = benchmark::Counter(gui_ms, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_FluoPictureWritten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FluoPictureRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FluoPicturePack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZozorivovClickBothEyes)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The click writes the user's folders and database: keep them in a
    // throw-away home.
    QTemporaryDir home;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
