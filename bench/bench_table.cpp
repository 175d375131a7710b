#include "bench_table.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench_table {
namespace {

// The recipes of the speed targets. "issue" is the figure the targets were
// set against (the project's 8-core benchmark machine under moderate load);
// "main" is this benchmark run on the code before the speed work, on the
// shared development machine, in milliseconds: compare "now" with it when
// run under a similar load, with "issue" on the benchmark machine. The
// two-core click, the import in the window and the honest start-up were
// measured before their own work under a load average of 3 to 14 on 8 cores.
struct Recipe {
    const char* benchmark;
    const char* text;
    double issue_ms;
    double target_ms;
    double main_wall_ms;
    double main_cpu_ms;
    const char* counter;  // a counter printed beside the figures, or nullptr
};

const Recipe kRecipes[] = {
    {"BM_ThumbnailPolar", "thumbnail from 8,704 polar points (256 x 34)", 21, 8, 38.4, 38.4, nullptr},
    {"BM_ThumbnailCartesian", "thumbnail from a 141 x 141 grid (r <= 6 mm)", 20, 8, 60.8, 60.8, nullptr},
    {"BM_ThumbnailScattered", "thumbnail from 10,000 points in a 6 mm disc", 24, 8, 17.9, 17.9, nullptr},
    {"BM_Tms4ImportInWindow", "TMS-4 import of both eyes in the window", 0, 60, 328, 0, nullptr},
    {"BM_Tms4ImportProcess", "  TMS-4 two-eye import, whole process", 148, 0, 285, 408, "bare_start_ms"},
    {"BM_Tms4ImporterProcess", "  the same through the importer (right-click)", 0, 0, 358, 486, "bare_start_ms"},
    {"BM_FluoPictureWritten", "fluorescein picture 4840 x 4840, written", 100, 60, 55.8, 149, nullptr},
    {"BM_ZozorivovClickTwoCores", "Zozorivov click to both pictures, 2 cores", 283, 150, 379, 603, "files_ms"},
    {"BM_ZozorivovClickBothEyes", "  the same on every core (Zo 6)", 194, 0, 1141, 2336, nullptr},
    {"BM_StartupBeyondSplash", "start-up beyond a 2.0 s splash (honest)", 216, 150, 449, 434, "splash_early_ms"},
};

std::string load_average()
{
    std::ifstream f("/proc/loadavg");
    std::string one, five;
    f >> one >> five;
    return one.empty() ? std::string("unknown") : one + " (1 min), " + five + " (5 min)";
}

std::string figure(double wall, double cpu)
{
    char text[64];
    if (wall <= 0) return "-";
    std::snprintf(text, sizeof text, "%7.1f / %-7.1f", wall, cpu);
    return text;
}

std::string whole(double ms) { return ms > 0 ? std::to_string(static_cast<int>(ms)) : std::string("-"); }

}  // namespace

void TableReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        // With repetitions only the median counts; a single run stands for itself.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (!median && !single) continue;
        const double to_ms = benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                             benchmark::GetTimeUnitMultiplier(run.time_unit);
        Figures f;
        f.wall_ms = run.GetAdjustedRealTime() * to_ms;
        f.cpu_ms = run.GetAdjustedCPUTime() * to_ms;
        for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
        // Child processes report their own processor time.
        if (f.counters.count("cpu_ms")) f.cpu_ms = f.counters["cpu_ms"];
        medians_[run.run_name.function_name] = f;
    }
}

void TableReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostringstream out;
    out << "\nMedians in ms, wall / processor time over all threads and child processes; load average "
        << load_average() << "\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-46s %7s %7s  %-17s %-17s %-8s %s\n", "recipe", "issue", "target",
                  "main (wall/cpu)", "now (wall/cpu)", "main/now", "met");
    out << line;
    for (const Recipe& r : kRecipes) {
        const auto found = medians_.find(r.benchmark);
        const bool measured = found != medians_.end();
        const Figures now = measured ? found->second : Figures{};
        const char* met = !measured ? "not run" : r.target_ms <= 0 ? "" : now.wall_ms <= r.target_ms ? "yes" : "no";
        char ratio[16] = "-";
        if (measured && r.main_wall_ms > 0 && now.wall_ms > 0)
            std::snprintf(ratio, sizeof ratio, "%.1fx", r.main_wall_ms / now.wall_ms);
        std::snprintf(line, sizeof line, "%-46s %7s %7s  %-17s %-17s %-8s %s\n", r.text, whole(r.issue_ms).c_str(),
                      whole(r.target_ms).c_str(), figure(r.main_wall_ms, r.main_cpu_ms).c_str(),
                      figure(now.wall_ms, now.cpu_ms).c_str(), ratio, met);
        out << line;
        if (measured && r.counter && now.counters.count(r.counter)) {
            std::snprintf(line, sizeof line, "%-46s %s %.1f\n", "", r.counter, now.counters.at(r.counter));
            out << line;
        }
    }
    GetOutputStream() << out.str() << std::flush;
}

}  // namespace bench_table
