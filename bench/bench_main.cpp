// The benchmark program: every benchmark, then the table of the speed
// targets. Run through `cmake --build build --target run_bench`.
#include "bench_children.h"
#include "bench_table.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--child=", 8) == 0) {
        const std::string child = argv[1] + 8;
        if (child == "startup") return bench_children::startup(argc, argv);
        if (child == "click") return bench_children::click_on_two_cores(argc, argv);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The Zozorivov click writes the user's folders and database, and the
    // benchmarks files they keep by relative name (the language file): keep
    // them in a throw-away home and working folder.
    QTemporaryDir home, work;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    QDir::setCurrent(work.path());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_table::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
