#ifndef PLIVORA_BENCH_TIMING_H
#define PLIVORA_BENCH_TIMING_H
// Wall-clock timing for the benchmarks that time their passes themselves:
// steady-clock seconds of one call, the best of several calls, and the best
// and the median of a list of timed passes.

#include <algorithm>
#include <chrono>
#include <vector>

inline double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds one call of body takes.
template <typename Body> double seconds_of(Body body)
{
    auto t0 = std::chrono::steady_clock::now();
    body();
    return seconds_since(t0);
}

// Seconds of the fastest of runs calls of body.
template <typename Body> double best_of(int runs, Body body)
{
    double fastest = 1e30;
    for (int r = 0; r < runs; r++) fastest = std::min(fastest, seconds_of(body));
    return fastest;
}

// The fastest of the timed passes (the list must not be empty).
inline double best(const std::vector<double> &seconds) { return *std::min_element(seconds.begin(), seconds.end()); }

// The middle pass (the upper one of an even count; the list must not be empty).
inline double median(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

#endif
