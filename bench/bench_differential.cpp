// Timing of a differential follow-up import as the add-lens dialog runs it:
// a TMS-4 export (256 meridians x 34 rings) read into its pivot, compared with
// the baseline on the common grid, the four figures drawn, the differential
// file, the report and the history row written. Runs in a private HOME and
// working folder, so the user's records are never touched.
#include "reader_fixtures.h"
#include "topographes/differential_figures.h"
#include "topographes/differential_topography_core.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

namespace {

using namespace differential_topography_core;

void BM_DifferentialFollowupImport(benchmark::State& state)
{
    QTemporaryDir before, after;
    reader_fixtures::write_tms4_export(before.path());
    reader_fixtures::write_tms4_export(after.path(), 256, 34, -1.0);
    const QString baseline_export = before.filePath("XREF.dat");
    const QString followup_export = after.filePath("XREF.dat");
    install_differential_figures();
    std::cout.setstate(std::ios::failbit);  // the imports' progress lines
    TopographyDifferentialManagerCorrected manager;
    const auto baseline = manager.import_baseline_topography(baseline_export, "Bench Patient", "OD");
    const QString baseline_path =
        baseline ? QString::fromStdString((*baseline)["pivot_path"].get<std::string>()) : QString();
    for (auto _ : state) {
        const auto result = manager.import_followup_topography(followup_export, "Bench Patient", "OD", baseline_path);
        if (!result || (*result)["differential_data"]["statistics"].value("total_points", 0) == 0 ||
            (*result)["report_path"] == "") {
            state.SkipWithError("follow-up import failed");
            break;
        }
    }
    std::cout.clear();
}

}  // namespace

BENCHMARK(BM_DifferentialFollowupImport)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QTemporaryDir home, work;
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "XDG_DATA_HOME"}) unsetenv(v);
    QDir::setCurrent(work.path());
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
