#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bridge {

/// Keeps the console output and remembers each benchmark's CPU time per iteration (the median when repeated),
/// by the benchmark's function name, for ratios taken in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            auto name = run.benchmark_name();
            if (auto slash = name.find('/'); slash != std::string::npos)
                name.resize(slash);
            if (auto underscore = name.rfind("_median"); underscore != std::string::npos)
                name.resize(underscore);
            times[name] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> times;
};

} // namespace bridge
