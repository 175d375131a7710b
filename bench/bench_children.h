#pragma once
// Modes in which the benchmark program runs as a child of itself, so that
// whole processes are timed: "--child=NAME ARGS...". Each returns the exit
// status; a child prints what the parent needs on its standard output.

namespace bench_children {

// The program's start-up up to the main window shown; prints the monotonic
// time (ms) and the processor time (ms) at that moment.
int startup(int argc, char** argv);

// Confined to two processors (the first two it may use, as "taskset -c 0,1"
// would), the main window's Zozorivov click with both eyes' pictures, once
// to warm up and then argv[2] times; prints "click WALL_MS CPU_MS FILES_MS"
// for each: wall time until the pictures are shown, processor time and wall
// time until their files are written.
int click_on_two_cores(int argc, char** argv);

}  // namespace bench_children
