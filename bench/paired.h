// Paired timing: a program path and its floor measured in alternation in the same loop.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

// Each iteration of a benchmark runs the program's path once; every `block` iterations a block
// of `block` floor runs comes first. Changes in the machine's load over the run thus fall on
// both alike. With blocks longer than one, the first run after a switch is left out on both
// sides, so the figures are those of back-to-back runs, as in a frame loop that repeats the
// path, rather than of caches and threads just left to the other side. The medians of the two
// series and their ratio become the benchmark's counters (microseconds).
class PairedTimes {
  public:
    PairedTimes(const benchmark::State& state, int block) : block_(block < 1 ? 1 : block) {
        const size_t room = static_cast<size_t>(state.max_iterations) + block_;
        program_.reserve(room); // the timed loop must not allocate
        floor_.reserve(room);
    }

    template <typename Program, typename Floor> void iteration(Program&& program, Floor&& floor) {
        bool cold = false;
        if (count_ % block_ == 0) {
            for (int k = 0; k < block_; k++) {
                const double t = timeOnce(floor);
                if (k > 0 || block_ == 1)
                    floor_.push_back(t);
            }
            cold = block_ > 1;
        }
        const double t = timeOnce(program);
        if (!cold)
            program_.push_back(t);
        count_++;
    }

    // For runs that need untimed preparation between them: one pair timed by the caller.
    void add(double program_seconds, double floor_seconds) {
        program_.push_back(program_seconds);
        floor_.push_back(floor_seconds);
    }

    template <typename Fn> static double measure(Fn&& fn) { return timeOnce(fn); }

    // Counters program_us, floor_us and ratio (program over floor).
    void report(benchmark::State& state) const {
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

    const int block_;
    long count_ = 0;
    std::vector<double> program_;
    std::vector<double> floor_;
};
