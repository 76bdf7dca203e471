// The benchmarks' reporter and their ratios, and how a benchmark's setup gives up.
//
// Each benchmark binary measures the engine next to an anchor run in the same binary (a plain
// strict parse, OpenSSL's SHA-256, a memcpy, a bare socket) and ends with the ratios of the
// two. The reporter prints as Google Benchmark's console does and keeps one time per benchmark:
// the "min" aggregate when the benchmark registers one, else the median of repeated runs, else
// the single run.
#pragma once

#include "foundation/error.h"

#include <benchmark/benchmark.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter();

    void ReportRuns(std::vector<Run> const& runs) override;

    // The time per iteration of a benchmark, by its name with its arguments ("parse_slide/50000"),
    // in the benchmark's own unit.
    std::optional<double> time(std::string_view name) const;

private:
    struct Kept {
        double time { 0 };
        int rank { 0 }; // 1 single run, 2 median, 3 minimum
    };
    std::map<std::string, Kept, std::less<>> m_times;
};

// Prints "{measured}/{anchor} = {ratio}x" (or "{label} = {ratio}x") when both are known.
void print_ratio(
    Reporter const& reporter, std::string_view measured, std::string_view anchor, std::string_view label = {});

// Initialises Google Benchmark with the command line, runs the selected benchmarks through
// `reporter` and shuts it down. False when the command line has an argument it does not know.
bool run(int argc, char** argv, Reporter& reporter);

// Stops the benchmark binary when its setup fails: the message on standard error, exit status 1.
[[noreturn]] void fail(std::string const& what);

// The value of a setup step that must succeed; fail() with its error otherwise.
template<typename T> T checked(Result<T> result)
{
    if (result.is_error())
        fail(result.error().full_text());
    return result.release_value();
}

// The statistic behind the "min" aggregate, for benchmarks that register it.
double smallest(std::vector<double> const& values);

}
