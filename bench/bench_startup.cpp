// Start-up benchmark: the real start-up in a fresh process, timed from exec to its first frame.
//
// The benchmark binary defines glfwWaitEventsTimeout and glfwSwapBuffers itself, so the
// program's calls land here first and go on to the window library. In a start-up child the
// first glfwWaitEventsTimeout is the end of start-up: the frame loop's first wait, in which the
// window's first refresh draws the first frame. The first completed glfwSwapBuffers is that
// frame presented. The child reports the moment measured and ends at once.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <GLFW/glfw3.h>

#include "main.h"

void registerStartupBenchmarks();
int startupChildMain();

namespace {

constexpr const char* REPORT_FD_ENV = "KORVANE_BENCH_REPORT_FD";
constexpr const char* UNTIL_SWAP_ENV = "KORVANE_BENCH_UNTIL_SWAP";
constexpr int STARTUP_RUNS = 5;

bool startup_child = false;
bool until_swap = false;
int report_fd = -1;
int64_t loop_start_ns = 0;

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void reportAndExit(int64_t frame_ns, int64_t swap_ns) {
    const int64_t values[2] = {frame_ns, swap_ns};
    if (write(report_fd, values, sizeof values) != static_cast<ssize_t>(sizeof values))
        _exit(2);
    _exit(0);
}

template <typename Fn> Fn nextSymbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" void glfwWaitEventsTimeout(double timeout) {
    using Fn = void (*)(double);
    static const Fn real = nextSymbol<Fn>("glfwWaitEventsTimeout");
    if (startup_child && loop_start_ns == 0) {
        loop_start_ns = monotonicNs();
        if (!until_swap)
            reportAndExit(loop_start_ns, 0);
    }
    real(timeout);
}

extern "C" void glfwSwapBuffers(GLFWwindow* win) {
    using Fn = void (*)(GLFWwindow*);
    static const Fn real = nextSymbol<Fn>("glfwSwapBuffers");
    real(win);
    if (startup_child && until_swap) {
        const int64_t now = monotonicNs();
        reportAndExit(loop_start_ns != 0 ? loop_start_ns : now, now);
    }
}

int startupChildMain() {
    const char* fd = std::getenv(REPORT_FD_ENV);
    if (fd == nullptr)
        return 2;
    report_fd = std::atoi(fd);
    until_swap = std::getenv(UNTIL_SWAP_ENV) != nullptr;
    startup_child = true;
    return korvaneMain();
}

namespace {

// Runs the program's start-up in a new process (this binary, exec'd in a scratch directory so
// its config, help and log files land there) and gives the seconds from the fork to the end of
// start-up and to the first frame presented (0 unless waited for); false on failure.
bool runStartupChild(double* to_frame, double* to_swap) {
    char dir_template[] = "/tmp/korvane-startup-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr)
        return false;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const int64_t start = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (chdir(dir) != 0)
            _exit(3);
        setenv(REPORT_FD_ENV, std::to_string(fds[1]).c_str(), 1);
        char self[] = "/proc/self/exe";
        char flag[] = "--startup-child";
        char* argv[] = {self, flag, nullptr};
        execv(self, argv);
        _exit(4);
    }
    close(fds[1]);
    int64_t values[2] = {0, 0};
    size_t got = 0;
    while (got < sizeof values) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(values) + got, sizeof values - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir);
    if (got != sizeof values)
        return false;
    *to_frame = static_cast<double>(values[0] - start) * 1e-9;
    *to_swap = values[1] != 0 ? static_cast<double>(values[1] - start) * 1e-9 : 0.0;
    return true;
}

void BM_Startup(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    double frame_sum = 0.0;
    double swap_sum = 0.0;
    for (auto _ : state) {
        double to_frame = 0.0;
        double to_swap = 0.0;
        if (!runStartupChild(&to_frame, &to_swap)) {
            state.SkipWithError("the start-up child did not report a first frame");
            return;
        }
        state.SetIterationTime(to_swap > 0.0 ? to_swap : to_frame);
        frame_sum += to_frame;
        swap_sum += to_swap;
    }
    state.counters["to_frame_loop_s"] = frame_sum / static_cast<double>(state.iterations());
    state.counters["to_first_swap_s"] = swap_sum / static_cast<double>(state.iterations());
}

} // namespace

void registerStartupBenchmarks() {
    benchmark::RegisterBenchmark("Startup", BM_Startup)
        ->Iterations(STARTUP_RUNS)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}
