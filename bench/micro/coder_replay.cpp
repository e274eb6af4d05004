// The coder alone, on the events of a real compression.
//
// A run of the compression loop over seeded inputs (the test-data
// generator's text and random bytes) records the range (low_count,
// high_count, scale) of every coded event and the stream it made. The
// benchmarks then replay them without the model:
//
//   BM_EncodeReplay  every recorded range through the encoder as the loop
//                    codes them (the state held in locals from the first
//                    turn to the last, as compress_stream() holds it), then
//                    the finishing bits; the bytes must be the recorded
//                    stream.
//   BM_DecodeReplay  the recorded stream through the decoder, event by
//                    event as the loop reads them (the state held in locals
//                    from the first event to the last, as
//                    decompress_stream() holds it): for each event the
//                    window scaled by its scale (what the model's search
//                    reads), a check that it points into the recorded
//                    range, and decode_run_range(); then the end check.
//                    An event of scale 1 (a node whose counts are all 0)
//                    is skipped, as the reader skips it: it reads no bit.
//
// Figures per recorded event, from the thread's CPU time of the timed loop:
// ns_per_event, and cycles_per_event, that time over the length of a cycle
// measured in the same process by a chain of dependent additions (one cycle
// each on any x86-64 core; the machine may expose no cycle counter). The
// decoder also prints both per event of scale above 1 (read_event). A
// replay whose bytes or ranges differ from the recording fails the
// benchmark instead of printing figures. `events` and `read_events` are the
// counts of one pass, to turn callgrind's count of a pass into
// instructions per event (bench/README.md says how).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/compress_loop.h"
#include "coder/arith_decoder.h"
#include "coder/arith_encoder.h"
#include "model/context_node.h"
#include "support/codec_runs.h"      // compress_bytes: the programs' output, to check the recording by
#include "support/datagen.h"         // generate: seeded inputs
#include "support/memory_streams.h"  // MemorySink, MemorySource

namespace {

using namespace talven;
using talven_test::Bytes;

constexpr std::size_t INPUT_NBYTES = 1 << 20;
constexpr std::uint64_t INPUT_SEED = 20;
constexpr int ORDER = 3;  // the default order, where the targets are set

struct Recording {
    std::vector<CodingRange> events;
    Bytes stream;
    std::size_t read_events = 0;  // events of scale above 1
};

// The compression loop of compress_stream() over memory, every range
// recorded on its way to the encoder.
Recording record(const Bytes &input, int order)
{
    Recording recording;
    Model model;
    model.model_order = order;
    build_model(model);
    talven_test::MemorySink sink;
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, talven_test::byte_sink(sink));
    init_coder(coder);
    CompressTurns turns{model, coder, bits, nullptr};
    std::size_t position = 0;
    for (;;) {
        int symbol = FLUSH_SYMBOL;
        if (!begin_compress_turn(turns, static_cast<std::int64_t>(position)))
            symbol = position < input.size() ? input[position++] : END_SYMBOL;
        code_compress_turn(turns, symbol, [&](const CodingRange &range) {
            recording.events.push_back(range);
            encode_range(coder, bits, range.low_count, range.high_count, range.scale);
        });
        if (symbol == END_SYMBOL)
            break;
    }
    finish_compress(turns, static_cast<std::int64_t>(position));
    destroy_model(model);
    recording.stream = std::move(sink.bytes);
    recording.read_events = static_cast<std::size_t>(std::count_if(
        recording.events.begin(), recording.events.end(), [](const CodingRange &r) { return r.scale > 1; }));
    return recording;
}

// One recording per input kind, made at first use; empty when the
// recording is not the stream the programs write for that input.
const Recording &recording_of(const std::string &kind)
{
    static std::map<std::string, Recording> recordings;
    auto found = recordings.find(kind);
    if (found == recordings.end()) {
        const Bytes input = talven_test::generate(kind, INPUT_NBYTES, INPUT_SEED);
        Recording recording = record(input, ORDER);
        if (recording.stream != talven_test::compress_bytes(input, ORDER))
            recording = Recording{};
        found = recordings.emplace(kind, std::move(recording)).first;
    }
    return found->second;
}

// The recording of `kind`, or null, with the benchmark failed, when it is
// not the programs' stream.
const Recording *usable_recording(benchmark::State &state, const std::string &kind)
{
    const Recording &recording = recording_of(kind);
    if (recording.events.empty()) {
        state.SkipWithError("the recording is not the programs' stream");
        return nullptr;
    }
    return &recording;
}

double thread_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The length of a cycle in ns: the fastest of a few timings of a chain of
// dependent additions, one cycle each. 0 where there is no such chain.
double ns_per_cycle()
{
#if defined(__x86_64__)
    constexpr int ROUNDS = 5;
    constexpr long LOOPS = 200000;
    constexpr double ADDS_PER_LOOP = 100;  // the .rept below; the loop's own add and jump run beside it
    double best = 0;
    for (int round = 0; round < ROUNDS; round++) {
        std::uint64_t chain = 0;
        const double start = thread_cpu_ns();
        for (long i = 0; i < LOOPS; i++)
            asm volatile(".rept 100\n\taddq $1, %0\n\t.endr" : "+r"(chain));
        const double ns = (thread_cpu_ns() - start) / (LOOPS * ADDS_PER_LOOP);
        benchmark::DoNotOptimize(chain);
        if (best == 0 || ns < best)
            best = ns;
    }
    return best;
#else
    return 0;
#endif
}

// The counters of a replay over `events` events a pass: ns_per_WHAT and
// cycles_per_WHAT, the cycle timed just after the loop.
void report(benchmark::State &state, double cpu_ns, std::size_t events, const std::string &what)
{
    const double per_event = cpu_ns / (static_cast<double>(state.iterations()) * static_cast<double>(events));
    state.counters["ns_per_" + what] = per_event;
    state.counters[what + "s"] = static_cast<double>(events);
    if (const double cycle = ns_per_cycle(); cycle > 0)
        state.counters["cycles_per_" + what] = per_event / cycle;
}

void discard(void *, const std::uint8_t *, std::size_t) {}

// One pass of the encoder over the recorded ranges into `sink`. Out of line,
// so that callgrind can count it alone (--toggle-collect=*encode_pass*).
[[gnu::noinline]] void encode_pass(const Recording &recording, BitWriter &bits, ByteSink sink)
{
    ArithEncoder coder;
    init_bits(bits, sink);
    init_coder(coder);
    EncoderRun run = begin_encoder_run(coder, bits);
    for (const CodingRange &r : recording.events)
        code_range(run, coder, bits, r.low_count, r.high_count, r.scale);
    end_encoder_run(run, coder, bits);
    finish_encoding(coder, bits);
    drain_bits(bits);
}

// Every recorded range through the encoder. A first pass writes into a
// sink that keeps the bytes, to check them; the timed ones into one that
// drops them.
void BM_EncodeReplay(benchmark::State &state, const std::string &kind)
{
    const Recording *const found = usable_recording(state, kind);
    if (found == nullptr)
        return;
    const Recording &recording = *found;
    const auto bits = std::make_unique<BitWriter>();
    talven_test::MemorySink kept;
    encode_pass(recording, *bits, talven_test::byte_sink(kept));
    if (kept.bytes != recording.stream) {
        state.SkipWithError("the replay wrote other bytes than the recording");
        return;
    }
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        encode_pass(recording, *bits, ByteSink{nullptr, discard});
        benchmark::DoNotOptimize(bits->bytes_handed);
    }
    const double cpu_ns = thread_cpu_ns() - start;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * recording.events.size()));
    report(state, cpu_ns, recording.events.size(), "event");
}

// One pass of the decoder over the recorded stream; false when the window
// leaves a recorded range or the end is not the encoder's. Out of line, as
// encode_pass().
[[gnu::noinline]] bool decode_pass(const Recording &recording, ByteReader &reader, ArithDecoder &decoder)
{
    talven_test::MemorySource source(recording.stream);
    init_reader(reader, talven_test::byte_source(source));
    init_decoder(decoder, reader);
    bool inside = true;
    DecoderRun run = begin_decoder_run(decoder);
    for (const CodingRange &r : recording.events) {
        if (r.scale == 1)
            continue;
        const ScaledWindow window = scaled_window(run, r.scale);
        inside &= count_at_least(window, r.low_count) && !count_at_least(window, r.high_count);
        decode_run_range(run, decoder, r.low_count, r.high_count, r.scale);
    }
    end_decoder_run(run, decoder);
    return inside && finish_check(decoder);
}

void BM_DecodeReplay(benchmark::State &state, const std::string &kind)
{
    const Recording *const found = usable_recording(state, kind);
    if (found == nullptr)
        return;
    const Recording &recording = *found;
    const auto reader = std::make_unique<ByteReader>();
    ArithDecoder decoder;
    bool faithful = true;
    const double start = thread_cpu_ns();
    for (auto _ : state)
        faithful &= decode_pass(recording, *reader, decoder);
    const double cpu_ns = thread_cpu_ns() - start;
    if (!faithful) {
        state.SkipWithError("the decoder left the recorded ranges");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * recording.events.size()));
    report(state, cpu_ns, recording.events.size(), "event");
    report(state, cpu_ns, recording.read_events, "read_event");
}

BENCHMARK_CAPTURE(BM_EncodeReplay, text, std::string("text"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeReplay, random, std::string("random"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeReplay, text, std::string("text"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeReplay, random, std::string("random"))->Unit(benchmark::kMillisecond);

}  // namespace
