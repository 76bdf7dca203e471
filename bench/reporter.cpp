/*
 * Prints results as they arrive, keeps one real time per benchmark, and divides pairs of them at
 * the end. ReportRuns fills the map that time() reads, so run() has to return before print_ratio()
 * can find anything. A benchmark that was filtered out or failed has no entry, and its ratio is
 * silently skipped.
 */
#include "reporter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace bench {

Reporter::Reporter()
    : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular)
{
}

void Reporter::ReportRuns(std::vector<Run> const& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (auto const& run : runs) {
        if (run.error_occurred)
            continue;
        int rank = 0;
        if (run.run_type == Run::RT_Iteration)
            rank = 1;
        else if (run.aggregate_name == "median")
            rank = 2;
        else if (run.aggregate_name == "min")
            rank = 3;
        if (rank == 0)
            continue;
        // Built from function name and arguments only, leaving out suffixes such as the minimum
        // time, so callers can look up "encode_page_png".
        auto name = run.run_name.function_name;
        if (!run.run_name.args.empty())
            name += "/" + run.run_name.args;
        // A new entry has rank 0, so the first time always lands. Higher ranks replace lower ones
        // in whatever order the aggregates come.
        auto& kept = m_times[name];
        // The first of repeated single runs stands until an aggregate of them arrives.
        if (rank > kept.rank)
            kept = { run.GetAdjustedRealTime(), rank };
    }
}

std::optional<double> Reporter::time(std::string_view name) const
{
    auto const found = m_times.find(name);
    if (found == m_times.end())
        return std::nullopt;
    return found->second.time;
}

void print_ratio(Reporter const& reporter, std::string_view measured, std::string_view anchor, std::string_view label)
{
    // Nothing converts units: both benchmarks must report in the same one.
    auto const top = reporter.time(measured);
    auto const bottom = reporter.time(anchor);
    if (!top || !bottom || *bottom <= 0)
        return;
    if (label.empty())
        std::printf("%.*s/%.*s = %.2fx\n", int(measured.size()), measured.data(), int(anchor.size()), anchor.data(),
            *top / *bottom);
    else
        std::printf("%.*s = %.2fx\n", int(label.size()), label.data(), *top / *bottom);
}

bool run(int argc, char** argv, Reporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

double smallest(std::vector<double> const& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

void fail(std::string const& what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

}
