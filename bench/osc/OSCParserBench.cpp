// Parser throughput in messages per second, each figure also given as a ratio to parsing "/ping" in the same run.
#include "osc/FeedbackState.h"
#include "osc/OSCMessageParser.h"
#include "osc/OSCPacket.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds a string with its terminator and zero padding. The rounding applies to the whole buffer, so
// the buffer must already be a multiple of 4 long on entry: 36 bytes plus ",dd" make 39 and are
// filled to 40.
void appendPadded(Bytes& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.resize((out.size() / 4 + 1) * 4, 0);
}

// Writes the lowest bytes of the value, highest first: 4 in four bytes becomes 0, 0, 0, 4. Bits
// above the given width are dropped.
void appendBigEndian(Bytes& out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// What the media server sends most: a layer's time answer with two doubles.
Bytes timeAnswer()
{
    Bytes out;
    appendPadded(out, "/orvando/layer:Playback/media/time");
    appendPadded(out, ",dd");
    // bit_cast hands over the double's bits unchanged, where a plain conversion would turn 10.5
    // into the integer 10.
    appendBigEndian(out, std::bit_cast<std::uint64_t>(10.5), 8);
    appendBigEndian(out, std::bit_cast<std::uint64_t>(60.0), 8);
    return out;
}

// The arguments must follow the order of the tags ",isss": one 32-bit integer, then three strings.
// Each five-letter string takes 8 bytes, and the whole message is 68 bytes long.
Bytes columnReport()
{
    Bytes out;
    appendPadded(out, "/orvando/board/launchedcolumn");
    appendPadded(out, ",isss");
    appendBigEndian(out, 4, 4);
    appendPadded(out, "Board");
    appendPadded(out, "Intro");
    appendPadded(out, "Verse");
    return out;
}

Bytes bundle(std::vector<Bytes> const& elements)
{
    Bytes out { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };
    // A time tag of 1 is the OSC value for "immediately". It completes the 16-byte header that the
    // size sums in the nesting and widest cases count on.
    appendBigEndian(out, 1, 8);
    for (auto const& element : elements) {
        // Every element is preceded by its length in four bytes, so a 56-byte time answer takes 60
        // bytes in the bundle.
        appendBigEndian(out, element.size(), 4);
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

// Plain characters without terminator or padding, unlike the binary messages above.
Bytes text(std::string_view line)
{
    return { line.begin(), line.end() };
}

// Common loop of the parser cases. The datagram is built by the caller, outside the timed loop.
void parse(benchmark::State& state, Bytes const& datagram)
{
    std::size_t messages = 0;
    for (auto _ : state) {
        auto parsed = bridge::parseMessages(datagram);
        // Counts the messages the parser returned rather than the iterations, so a bundle is rated
        // per message and can be compared with a single one.
        messages += parsed.size();
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(parsed);
    }
    // This is what creates the items_per_second counter that RatioReporter looks up.
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}

void BM_Baseline_BinaryPing(benchmark::State& state)
{
    parse(state, bridge::OSCPacket::make("/ping"));
}

void BM_BinaryTimeAnswer(benchmark::State& state)
{
    parse(state, timeAnswer());
}

void BM_BinaryColumnReport(benchmark::State& state)
{
    parse(state, columnReport());
}

void BM_Bundle16Messages(benchmark::State& state)
{
    std::vector<Bytes> elements;
    // Eight pairs make 16 elements, alternating a message with two doubles and a short one,
    // "/cue/0" to "/cue/7".
    for (int i = 0; i < 8; ++i) {
        elements.push_back(timeAnswer());
        elements.push_back(bridge::OSCPacket::make("/cue/" + std::to_string(i)));
    }
    parse(state, bundle(elements));
}

void BM_TextFade(benchmark::State& state)
{
    parse(state, text("/ruvoze/lights/fade 0.5 2"));
}

void BM_TextMixedWords(benchmark::State& state)
{
    // Mixes quoted words, a hexadecimal float, an exponent, an integer one above the 32-bit
    // maximum, "inf" and a non-breaking space inside a word, with blanks in front and a newline at
    // the end.
    parse(state, text("  /cue/go 'go' \"7\" 0x1p3 -1.5e3 2147483648 inf word\u00A0another\n"));
}

// The deepest nesting a datagram can hold, around one message.
void BM_DeepestNestedBundle(benchmark::State& state)
{
    // Each wrap adds 20 bytes, 16 of header and 4 of length, so the loop ends with over three
    // thousand levels and at most 65535 bytes.
    Bytes datagram = bridge::OSCPacket::make("/deep");
    while (datagram.size() + 20 <= 65535)
        datagram = bundle({ datagram });
    parse(state, datagram);
}

// As many one-message elements as fit: the most messages one datagram can carry.
void BM_WidestBundle(benchmark::State& state)
{
    std::vector<Bytes> elements;
    // Starts with the bundle header and then follows the size bundle() will produce, so the limit
    // can be checked without building the datagram each time.
    std::size_t size = 16;
    auto const element = bridge::OSCPacket::make("/a");
    while (size + 4 + element.size() <= 65535) {
        elements.push_back(element);
        size += 4 + element.size();
    }
    parse(state, bundle(elements));
}

// Parsing plus the feedback rules, as the listener's queue does per datagram (without the lock and the socket).
void BM_ParseAndApplyBundle(benchmark::State& state)
{
    std::vector<Bytes> elements;
    for (int i = 0; i < 8; ++i) {
        elements.push_back(timeAnswer());
        elements.push_back(columnReport());
    }
    auto const datagram = bundle(elements);
    // One state lives through all iterations, so after the first one the rules are applied to a
    // state that has already been filled.
    bridge::FeedbackState feedback;
    std::size_t messages = 0;
    double now = 0;
    for (auto _ : state) {
        auto const parsed = bridge::parseMessages(datagram);
        // The time grows by 1 per datagram, so no two datagrams carry the same time.
        bridge::applyFeedbackDatagram(feedback, parsed, now += 1);
        messages += parsed.size();
    }
    benchmark::DoNotOptimize(feedback);
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
}

// RatioReporter finds the reference by the word "Baseline" in the name, so renaming this function
// would break the ratios.
BENCHMARK(BM_Baseline_BinaryPing);
BENCHMARK(BM_BinaryTimeAnswer);
BENCHMARK(BM_BinaryColumnReport);
BENCHMARK(BM_Bundle16Messages);
BENCHMARK(BM_TextFade);
BENCHMARK(BM_TextMixedWords);
BENCHMARK(BM_DeepestNestedBundle);
BENCHMARK(BM_WidestBundle);
BENCHMARK(BM_ParseAndApplyBundle);

// Prints, after the usual table, each benchmark's message rate as a ratio to the baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        // The base class still prints the usual table; the override only collects the rates on the
        // side.
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            auto const found = run.counters.find("items_per_second");
            // Runs without a message rate are left out of the second table.
            if (found != run.counters.end())
                m_rates.emplace_back(run.benchmark_name(), found->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The ratios wait until all runs are in, so the baseline need not run first. When a filter
        // leaves it out, this stays 0 and every ratio prints as 0.000 instead of dividing by zero.
        double baseline = 0;
        for (auto const& [name, rate] : m_rates) {
            if (name.find("Baseline") != std::string::npos)
                baseline = rate;
        }
        std::printf("\n%-32s %16s %10s\n", "benchmark", "messages/s", "vs ping");
        for (auto const& [name, rate] : m_rates)
            std::printf("%-32s %16.0f %10.3f\n", name.c_str(), rate, baseline > 0 ? rate / baseline : 0.0);
    }

private:
    std::vector<std::pair<std::string, double>> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    // Put together before Initialize, which removes the flags it recognises from argv; afterwards
    // the printed command would lack them.
    std::string command;
    for (int i = 0; i < argc; ++i)
        command += (i ? " " : "") + std::string(argv[i]);
    std::printf("reproduce: %s\n", command.c_str());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
