// The console report of a benchmark program followed by the ratios it names: each ratio shows
// its two sides, as measured in the same run, and their quotient. With --benchmark_repetitions
// the sides are the medians of the repetitions.
#ifndef ORVEX_BENCH_RATIOREPORTER_H
#define ORVEX_BENCH_RATIOREPORTER_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace OrvexBench {

struct Ratio {
    std::string label;
    std::string numerator;  // benchmark names as printed, e.g. "BM_IcacheLookup/10000"
    std::string denominator;
    std::string counter;  // a counter such as "items_per_second"; empty: real time in ns
    std::string denominatorCounter = "";  // when the denominator reads another counter
    std::string aim = "";  // what the ratio should reach, e.g. ">= 0.8"; printed beside it

    const std::string& DenominatorCounter() const {
        return denominatorCounter.empty() ? counter : denominatorCounter;
    }
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that saved output stays plain text.
    explicit RatioReporter(std::vector<Ratio> ratios)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None),
          m_ratios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.str();
            for (const Ratio& ratio : m_ratios) {
                if (ratio.numerator == name)
                    m_values[{name, ratio.counter}].push_back(Value(run, ratio.counter));
                if (ratio.denominator == name &&
                    (ratio.numerator != name || ratio.DenominatorCounter() != ratio.counter))
                    m_values[{name, ratio.DenominatorCounter()}].push_back(
                        Value(run, ratio.DenominatorCounter()));
            }
        }
    }

    void Finalize() override {
        std::ostream& out = GetOutputStream();
        for (const Ratio& ratio : m_ratios) {
            double numerator, denominator;
            if (!Median(ratio.numerator, ratio.counter, &numerator) ||
                !Median(ratio.denominator, ratio.DenominatorCounter(), &denominator) ||
                denominator == 0)
                continue;
            const char* unit = ratio.counter.empty() ? " ns" : "";
            out << "ratio " << ratio.label << ": " << Text(numerator) << unit << " / "
                << Text(denominator) << unit << " = " << Text(numerator / denominator);
            if (!ratio.aim.empty()) out << " (aim " << ratio.aim << ")";
            out << "\n";
        }
        ConsoleReporter::Finalize();
    }

  private:
    static double Value(const Run& run, const std::string& counter) {
        if (counter.empty())
            return run.GetAdjustedRealTime() * 1e9 /
                   benchmark::GetTimeUnitMultiplier(run.time_unit);
        auto it = run.counters.find(counter);
        return it == run.counters.end() ? 0 : double(it->second);
    }

    bool Median(const std::string& name, const std::string& counter, double* out) const {
        auto it = m_values.find({name, counter});
        if (it == m_values.end() || it->second.empty()) return false;
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        *out = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        return true;
    }

    static std::string Text(double value) {
        char text[32];
        if (value >= 1e6)
            snprintf(text, sizeof text, "%.3gM", value / 1e6);
        else if (value >= 1e3)
            snprintf(text, sizeof text, "%.3gk", value / 1e3);
        else
            snprintf(text, sizeof text, "%.3g", value);
        return text;
    }

    std::vector<Ratio> m_ratios;
    std::map<std::pair<std::string, std::string>, std::vector<double>> m_values;
};

// main() of a benchmark program that prints the given ratios after its table.
inline int RunWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace OrvexBench

#endif
