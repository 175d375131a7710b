#pragma once
// The closing table of the benchmark run: each recipe of the speed targets
// with the figures it was set against and the medians of this run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench_table {

// Prints Google Benchmark's usual lines, then the table once all have run.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Figures {
        double wall_ms = 0, cpu_ms = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Figures> medians_;  // by benchmark function name
};

}  // namespace bench_table
