// Paired timing: a program path and its floor measured alternately in the same loop.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// Each iteration of a benchmark times one run of the program's path and one of its floor, so
// changes in the machine's load over the run fall on both alike. The medians of the two series
// and their ratio become the benchmark's counters (microseconds).
class PairedTimes {
  public:
    // Room for every iteration up front: the timed loop must not allocate.
    explicit PairedTimes(const benchmark::State& state) {
        program_.reserve(static_cast<size_t>(state.max_iterations));
        floor_.reserve(static_cast<size_t>(state.max_iterations));
    }

    template <typename Fn> void timeProgram(Fn&& fn) { program_.push_back(timeOnce(fn)); }
    template <typename Fn> void timeFloor(Fn&& fn) { floor_.push_back(timeOnce(fn)); }

    // Counters program_us, floor_us and ratio (program over floor).
    void report(benchmark::State& state) {
        const double program = median(program_);
        const double floor = median(floor_);
        state.counters["program_us"] = program * 1e6;
        state.counters["floor_us"] = floor * 1e6;
        state.counters["ratio"] = floor > 0.0 ? program / floor : 0.0;
    }

  private:
    template <typename Fn> static double timeOnce(Fn& fn) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    static double median(std::vector<double> values) {
        if (values.empty())
            return 0.0;
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    }

    std::vector<double> program_;
    std::vector<double> floor_;
};
