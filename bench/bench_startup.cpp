// Start-up benchmark: the program's own start-up in a fresh process, timed to its first frame.
//
// This binary defines glfwWaitEventsTimeout itself, so the program's calls land here first and go
// on to the window library. In a start-up child the first of them is the end of start-up: the
// frame loop's first event wait, in which the window's first refresh draws the first frame. The
// child prints the monotonic clock at that moment and ends at once.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench.h"
#include "main.h"

void registerStartupBenchmarks();
int startupChildMain();

namespace {

bool startup_child = false;

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

extern "C" void glfwWaitEventsTimeout(double timeout) {
    static const auto real =
        reinterpret_cast<void (*)(double)>(dlsym(RTLD_NEXT, "glfwWaitEventsTimeout"));
    if (startup_child) {
        std::printf("%lld\n", monotonicNs());
        std::fflush(stdout);
        _exit(0);
    }
    real(timeout);
}

int startupChildMain() {
    startup_child = true;
    return korvaneMain();
}

namespace {

// Starts this binary as a start-up child through the shell, in a scratch folder where its
// config, help and log files land; the seconds from the launch to the end of start-up, or a
// negative value on failure.
double runStartupChild() {
    char dir_template[] = "/tmp/korvane-startup-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr)
        return -1.0;
    const std::string command = std::string("cd '") + dir + "' && exec '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --startup-child";
    const long long start = monotonicNs();
    std::FILE* child = popen(command.c_str(), "r");
    long long end = 0;
    if (child == nullptr || std::fscanf(child, "%lld", &end) != 1)
        end = 0;
    if (child != nullptr)
        pclose(child);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return end != 0 ? static_cast<double>(end - start) * 1e-9 : -1.0;
}

void BM_Startup(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = runStartupChild();
        if (seconds < 0.0) {
            benchFail(state, "the start-up child did not reach the frame loop");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

} // namespace

void registerStartupBenchmarks() {
    // One start-up a repetition.
    benchmark::RegisterBenchmark("Startup", BM_Startup)->Iterations(1)->UseManualTime();
}
