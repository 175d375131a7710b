/*
 * Reads the monotonic and process clocks and runs programs as timed child processes. A run builds
 * the child's environment and arguments, spawns it with its standard output on a pipe, reads that
 * pipe to its end and only then reaps the child, whose exit status and resource usage fill the
 * result. Running this program itself goes the same way, with its path taken from /proc/self/exe.
 */
#include "bench_clock.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

extern char** environ;

namespace bench_clock {
namespace {

double ms_of(const timespec& t) { return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }
double ms_of(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

std::string self_path()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the length comes from its return value.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

double monotonic_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ms_of(t);
}

double process_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return ms_of(t);
}

std::string beside_self(const std::string& name)
{
    const std::string self = self_path();
    // "/b/bench" gives "/b/" plus the name; with no slash, rfind's npos + 1 wraps to 0 and the
    // name stands alone.
    return self.substr(0, self.rfind('/') + 1) + name;
}

ChildRun run_self(const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
{
    return run(self_path(), args, extra_env);
}

ChildRun run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
{
    ChildRun result;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const std::string& extra : extra_env) {
        // The "=" is kept, so "HOME=/x" replaces "HOME=..." but leaves "HOMEDIR=..." in place.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        for (auto it = env_text.begin(); it != env_text.end();)
            it = it->compare(0, name.size(), name) == 0 ? env_text.erase(it) : it + 1;
        env_text.push_back(extra);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Pointers are taken once env_text is final, since adding or erasing entries could leave them
    // dangling.
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    result.started_ms = monotonic_ms();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return result;
    }
    char buffer[4096];
    // Drained before the wait: a child blocked on a full pipe would never exit. The read returns 0
    // only when every write end is closed, the parent's included.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wall_ms = monotonic_ms() - result.started_ms;
    result.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

}  // namespace bench_clock
