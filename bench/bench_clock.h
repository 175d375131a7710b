#pragma once
// Clocks and child processes of the benchmarks. Processor time is counted
// over all threads (the work of the drawing and writing threads included),
// and a child's over its whole life.

#include <string>
#include <vector>

namespace bench_clock {

double monotonic_ms();
double process_cpu_ms();

struct ChildRun {
    bool ok = false;        // started and exited with status 0
    double wall_ms = 0;     // from just before the start to the exit
    double cpu_ms = 0;      // user + system time of the child
    double started_ms = 0;  // monotonic time just before the start
    std::string output;     // what the child wrote on its standard output
};

// Runs the program with the arguments, with extra "NAME=value" entries in
// its environment, and waits for it.
ChildRun run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extra_env = {});

// Path of a program in the folder of this benchmark program.
std::string beside_self(const std::string& name);

// The same for this benchmark program itself (first argument "--child=...").
ChildRun run_self(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});

}  // namespace bench_clock
