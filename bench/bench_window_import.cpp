// Timing of a TMS-4 import as the practitioner sees it in the running
// program: from the file chosen in the preview's menu to the eye's fields
// and preview filled, for the right eye and then the left one, on the real
// main window (offscreen).
#include "bench_clock.h"
#include "ui/main_window/calculator.h"
#include "reader_fixtures.h"
#include "ui/topography/topography_controller.h"
#include "ui/dialog_seam.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <iostream>

namespace {

void BM_Tms4ImportInWindow(benchmark::State& state)
{
    QTemporaryDir export_dir;
    reader_fixtures::write_tms4_export(export_dir.path());
    const QString xref = export_dir.filePath("XREF.dat");
    VYRNCalculator w;
    w.resize(1400, 750);
    w.show();
    w.ui().name_input->setText("Bench Patient");
    QApplication::processEvents();
    double chosen_ms = 0;
    const auto previous = dialog_seam::set_file_dialog_handler([&](const dialog_seam::FileDialogRequest&) {
        chosen_ms = bench_clock::monotonic_ms();
        return QStringList{xref};
    });
    TopographyController* controller = w.ui().topography_controller;
    QDoubleSpinBox* k_flat[] = {w.field_as<QDoubleSpinBox>("Right Eye (OD)_KFlat"),
                                w.field_as<QDoubleSpinBox>("Left Eye (OS)_KFlat")};
    QLabel* previews[] = {w.ui().topo_image_od, w.ui().topo_image_os};
    std::cout.setstate(std::ios::failbit);  // the import's progress lines
    // A practitioner's wearer row and folders exist before an import.
    controller->_import_topography_dialog("OD", "TMS-4", {"XREF.dat"});
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < 2; ++i) {
            k_flat[i]->setValue(k_flat[i]->minimum());
            previews[i]->clear();
            controller->_import_topography_dialog(i == 0 ? "OD" : "OS", "TMS-4", {"XREF.dat"});
            total += bench_clock::monotonic_ms() - chosen_ms;
            if (k_flat[i]->value() == k_flat[i]->minimum() || previews[i]->pixmap(Qt::ReturnByValue).isNull())
                state.SkipWithError("import did not fill the eye");
        }
        state.SetIterationTime(total / 1e3);
        state.PauseTiming();
        QApplication::processEvents();  // the window repainted between imports, as in use
        state.ResumeTiming();
    }
    std::cout.clear();
    dialog_seam::set_file_dialog_handler(previous);
}

}  // namespace

BENCHMARK(BM_Tms4ImportInWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->MeasureProcessCPUTime();
