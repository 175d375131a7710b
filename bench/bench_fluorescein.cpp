// Timing of the fluorescein pictures: one picture at full size (12 inches at
// 400 dpi, fitted) as drawn, packed and written, its parts, and a whole
// Zozorivov click with both eyes' pictures on the main window. Lenses have
// the default optical zone, Zo 6.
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

void BM_ZozorivovClickBothEyes(benchmark::State& state)
{
    translations::save_language("en");
    core::translation_manager().set_current_language("en");
    VYRNCalculator w;
    w.resize(1400, 750);
    w.show();
    fill(w, "Right Eye (OD)", 43.0, "Zo 6mm");
    fill(w, "Left Eye (OS)", 42.0, "Zo 6mm");
    QApplication::processEvents();
    for (auto _ : state) {
        w.ui().calculate_btn->click();
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_FluoPictureWritten)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FluoPictureRender)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FluoPicturePack)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ZozorivovClickBothEyes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
