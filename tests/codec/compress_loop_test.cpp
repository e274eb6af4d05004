// The compression loop: whole runs that must give known bytes, the turn
// structure around the ratio checks, and long seeded runs checked against a
// reference loop that decides its flushes on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "coder/arith_encoder.h"
#include "codec/compress_loop.h"
#include "common/failure.h"
#include "model/model_aging.h"
#include "model/model_update.h"
#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/in_process.h"
#include "support/messages.h"
#include "support/scratch_folder.h"

namespace talven {
namespace {

using namespace talven_test;

// Stretches of seeded random bytes (which a model cannot predict) between
// stretches of repeated text (which it soon predicts well), so that a run
// meets ratio checks on both sides of the flush threshold.
Bytes mixed_input(std::size_t stretch, int stretches, std::uint64_t seed)
{
    const Bytes noise = random_bytes(stretch * static_cast<std::size_t>(stretches), seed);
    const Bytes text = prose(stretch);
    Bytes input;
    for (int s = 0; s < stretches; s++) {
        if (s % 2 == 0)
            input.insert(input.end(), noise.begin() + static_cast<std::ptrdiff_t>(s * stretch),
                         noise.begin() + static_cast<std::ptrdiff_t>((s + 1) * stretch));
        else
            input.insert(input.end(), text.begin(), text.end());
    }
    return input;
}

std::string hex(const Bytes &bytes)
{
    std::string text;
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        text += digits;
    }
    return text;
}

// Short inputs (no ratio check) and the exact files they compress to. The
// report holds only the final line and the line end.
TEST(WholeRun, KnownFiles)
{
    struct Case {
        std::string input;
        int order;
        Bytes file;
    };
    std::vector<Case> cases;
    for (int order = -1; order <= 7; order++)
        cases.push_back({"", order, {0xFF, 0x20}});
    cases.push_back({"A", 3, {0xBE, 0x40, 0x90}});
    cases.push_back({"abab", 1, {0x9E, 0x2F, 0xE0, 0xFE, 0x00}});
    cases.push_back({"abracadabra", 2, {0x9E, 0x30, 0x14, 0x82, 0x8E, 0x7B, 0xB1, 0x54, 0x34, 0xC0}});
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.input << "\" at order " << c.order);
        const Reported result = compress_reporting(bytes_of(c.input), c.order);
        EXPECT_EQ(hex(result.bytes), hex(c.file));
        EXPECT_EQ(result.report,
                  progress_line(static_cast<std::int64_t>(c.input.size()), static_cast<std::int64_t>(c.file.size())) +
                      "\n");
    }
    EXPECT_EQ(compress_reporting({}, 3).report, "0/2, inf\r\n");
}

// At order -1 every byte is coded in uniform_node with the range
// (255 - b, 256 - b, 257) and nothing is learnt, so the file is the code of
// those ranges, then uniform_node's escape and the end event.
TEST(WholeRun, OrderMinusOneCodesEveryByteUniformly)
{
    const Bytes input = bytes_of("abba, dabba!\xff\x00");
    MemorySink sink;
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, byte_sink(sink));
    init_coder(coder);
    for (std::uint8_t b : input)
        encode_range(coder, bits, 255u - b, 256u - b, 257);
    encode_range(coder, bits, 256, 257, 257);
    encode_range(coder, bits, 0, 1, 3);
    finish_encoding(coder, bits);
    drain_bits(bits);

    EXPECT_EQ(hex(compress_bytes(input, -1)), hex(sink.bytes));
}

// The loop's coded events written out by hand: bytes, then a flush if asked
// for, then the end. No trigger logic is involved.
Bytes code_by_hand(const Bytes &input, int order, bool flush_after_input, std::int64_t *estimate_after_input)
{
    Model model;
    model.model_order = order;
    build_model(model);
    MemorySink sink;
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, byte_sink(sink));
    init_coder(coder);
    for (std::uint8_t b : input) {
        encode_symbol(model, coder, bits, b);
        learn_byte(model, b);
    }
    *estimate_after_input = output_estimate(coder, bits);
    if (flush_after_input) {
        encode_symbol(model, coder, bits, FLUSH_SYMBOL);
        learn_flush(model);
    }
    encode_symbol(model, coder, bits, END_SYMBOL);
    finish_encoding(coder, bits);
    drain_bits(bits);
    destroy_model(model);
    return sink.bytes;
}

// The first check runs at the head of turn 256, when 255 bytes have been
// read: 254 bytes reach no check, 255 bytes reach it just before the end of
// the input is met. Unpredictable bytes make it ask for a flush, which that
// same turn codes; predictable ones do not.
TEST(FirstCheck, RunsAtTurn256With255BytesRead)
{
    struct Case {
        const char *name;
        Bytes input;
        bool checked;
        bool flushed;
    };
    const Case cases[] = {
        {"254 random bytes", random_bytes(254, 1), false, false},
        {"255 random bytes", random_bytes(255, 1), true, true},
        {"255 equal bytes", Bytes(255, 'a'), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t estimate = 0;
        const Bytes expected = code_by_hand(c.input, 3, c.flushed, &estimate);
        const Reported result = compress_reporting(c.input, 3);

        EXPECT_EQ(hex(result.bytes), hex(expected));
        std::string report;
        if (c.checked)
            report += progress_line(255, estimate) + (c.flushed ? "Flushing... \r" : "");
        report += progress_line(static_cast<std::int64_t>(c.input.size()), static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(result.report, report + "\n");
    }
}

// A reference run of the loop that makes its own ratio checks: every 256th
// turn, flush turns included, it compares the growth of the output estimate
// with the bytes read since the previous check, and codes a flush when the
// output grew by more than 90 % of the input. It uses the library only to
// code single symbols and to learn from them.
struct Reference {
    Bytes file;
    std::string report;
    std::vector<std::int64_t> check_inputs;
    std::vector<bool> check_flushed;
    int flushes = 0;
};

Reference reference_run(const Bytes &input, int order)
{
    Reference ref;
    Model model;
    model.model_order = order;
    build_model(model);
    MemorySource source(input, 1000);
    auto reader = std::make_unique<ByteReader>();
    init_reader(*reader, byte_source(source));
    MemorySink sink;
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, byte_sink(sink));
    init_coder(coder);

    std::int64_t input_mark = 0;
    std::int64_t output_mark = 0;
    for (std::uint64_t turn = 1;; turn++) {
        bool flush = false;
        if (turn % 256 == 0) {
            const auto in = static_cast<std::int64_t>(reader->consumed);
            const std::int64_t estimate = output_estimate(coder, bits);
            ref.report += progress_line(in, estimate == 0 ? 1 : estimate);
            std::int64_t out_delta = estimate - output_mark;
            if (out_delta == 0)
                out_delta = 1;
            flush = out_delta * 100 / (in - input_mark) > 90;
            input_mark = in;
            output_mark = estimate;
            if (flush) {
                ref.report += "Flushing... \r";
                ref.flushes++;
            }
            ref.check_inputs.push_back(in);
            ref.check_flushed.push_back(flush);
        }
        int symbol = FLUSH_SYMBOL;
        if (!flush) {
            const int byte = read_byte(*reader);
            symbol = byte < 0 ? END_SYMBOL : byte;
        }
        encode_symbol(model, coder, bits, symbol);
        if (symbol == END_SYMBOL)
            break;
        if (symbol == FLUSH_SYMBOL)
            learn_flush(model);
        else
            learn_byte(model, static_cast<std::uint8_t>(symbol));
    }
    finish_encoding(coder, bits);
    drain_bits(bits);
    ref.file = sink.bytes;
    ref.report += progress_line(static_cast<std::int64_t>(input.size()), static_cast<std::int64_t>(sink.bytes.size()));
    ref.report += "\n";
    destroy_model(model);
    return ref;
}

// What the source and the sink of a run see of the coder: the output
// estimate each time the source is asked for bytes (talven --best measures
// an order there) and each time a block arrives, and at the end, or after a
// failure, what the structs say, and how many input bytes the reader says
// were taken (a failed run reports it as its input so far); and the bytes
// the sink was given.
struct Sightings {
    std::vector<std::int64_t> at_reads;
    std::vector<std::int64_t> at_writes;
    std::int64_t after = 0;
    std::uint64_t consumed = 0;
    const char *failure = nullptr;
    Bytes out;
};

struct Watched {
    MemorySource source;
    MemorySink sink;
    ArithEncoder coder;
    BitWriter bits;
    Sightings seen;
};

std::size_t watched_read(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto &w = *static_cast<Watched *>(context);
    w.seen.at_reads.push_back(output_estimate(w.coder, w.bits));
    return byte_source(w.source).read(&w.source, buffer, capacity);
}

void watched_write(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto &w = *static_cast<Watched *>(context);
    w.seen.at_writes.push_back(output_estimate(w.coder, w.bits));
    w.sink.bytes.insert(w.sink.bytes.end(), bytes, bytes + nbytes);
}

// One run over `input` at order 3, the model's request `fail_at` refused
// (none when 0): by compress_stream(), or turn by turn through
// code_compress_turn(), which puts the coder's state back into the structs
// after every turn.
Sightings watched_run(const Bytes &input, std::uint64_t fail_at, bool whole_stream)
{
    auto w = std::make_unique<Watched>();
    w->source = MemorySource(input.data(), input.size(), 37);
    Model model;
    model.model_order = 3;
    build_model(model);
    model.alloc.fail_at = fail_at;
    auto reader = std::make_unique<ByteReader>();
    init_reader(*reader, ByteSource{w.get(), watched_read});
    init_bits(w->bits, ByteSink{w.get(), watched_write});
    init_coder(w->coder);
    try {
        if (whole_stream) {
            compress_stream(model, *reader, w->coder, w->bits, nullptr);
        } else {
            CompressTurns turns{model, w->coder, w->bits, nullptr};
            for (;;) {
                int symbol = FLUSH_SYMBOL;
                if (!begin_compress_turn(turns, static_cast<std::int64_t>(reader->consumed))) {
                    const int byte = read_byte(*reader);
                    symbol = byte < 0 ? END_SYMBOL : byte;
                }
                code_compress_turn(turns, symbol);
                if (symbol == END_SYMBOL)
                    break;
            }
            finish_compress(turns, static_cast<std::int64_t>(reader->consumed));
        }
    } catch (const Fatal &failure) {
        w->seen.failure = failure.message;
    }
    w->seen.after = output_estimate(w->coder, w->bits);
    w->seen.consumed = reader->consumed;
    w->seen.out = w->sink.bytes;
    destroy_model(model);
    return w->seen;
}

// compress_stream() holds the coder's state and the reader's position
// apart from their structs between turns; the source, the sink, and
// whoever looks after a failure must still see the state the turn-by-turn
// run shows them at the same points, through flushes (the mixed input),
// refills (the source hands out 37 bytes at a time) and a failed request
// in mid-run. The whole-stream loop also looks ahead in the input, asking
// for the nodes of its next turns, on data whose contexts of order 2 come
// back aged to nothing (random bytes long enough to meet each again): that
// may neither change what is coded nor read past the bytes in hand.
TEST(WholeRun, SourceSinkAndFailureSeeTheCoderAsTurnByTurn)
{
    const Bytes mixed = mixed_input(4096, 8, 77);
    const Bytes random = random_bytes(std::size_t{1} << 18, 78);
    struct Case {
        const char *name;
        const Bytes &input;
        std::uint64_t fail_at;
    };
    const Case cases[] = {
        {"complete run", mixed, 0},
        {"request 20000 refused", mixed, 20000},
        {"random bytes, looked ahead", random, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Sightings whole = watched_run(c.input, c.fail_at, true);
        const Sightings turns = watched_run(c.input, c.fail_at, false);
        EXPECT_EQ((whole.failure != nullptr), (c.fail_at != 0));
        EXPECT_EQ(whole.failure, turns.failure);
        EXPECT_GT(whole.at_reads.size(), 50u);
        EXPECT_GT(whole.at_writes.size(), 3u);
        EXPECT_EQ(whole.at_reads, turns.at_reads);
        EXPECT_EQ(whole.at_writes, turns.at_writes);
        EXPECT_EQ(whole.after, turns.after);
        EXPECT_EQ(whole.consumed, turns.consumed);
        EXPECT_EQ(whole.out, turns.out);
    }
}

// Inputs of the seeded runs: long at the low orders, shorter at the high
// ones, where every flush on unpredictable data walks a large tree.
struct SeededCase {
    int order;
    std::size_t stretch;
    int stretches;
};

void PrintTo(const SeededCase &c, std::ostream *os)
{
    *os << "order " << c.order << ", " << c.stretches << " stretches of " << c.stretch;
}

class SeededRun : public ::testing::TestWithParam<SeededCase> {};

// A whole program run on seeded data, stretches of random bytes between
// stretches of text: its file equals the reference run's, its standard
// error is the reference's progress lines and flush notices exactly, and the
// number of "Flushing... \r" notices is the number of flushes coded. A check
// after a flush measures 255 bytes (the flush turn read nothing), any other
// 256.
TEST_P(SeededRun, FlushNoticesMatchTheFlushesCoded)
{
    const int order = GetParam().order;
    const Bytes input = mixed_input(GetParam().stretch, GetParam().stretches, 2024);
    const Reference ref = reference_run(input, order);

    ScratchFolder dir;
    write_file(dir.file("in"), input);
    const InProcessRun run =
        run_in_process(Program::talven, {"-o", std::to_string(order), "-f", dir.file("in"), "-c", dir.file("out")});

    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, talven_banner(dir.file("in"), dir.file("out"), order));
    const Bytes file = read_file(dir.file("out"));
    EXPECT_EQ(file.size(), ref.file.size());
    EXPECT_TRUE(file == ref.file) << "the compressed files differ";
    EXPECT_EQ(run.err, ref.report);
    EXPECT_EQ(count_of(run.err, "Flushing... \r"), static_cast<std::size_t>(ref.flushes));

    ASSERT_FALSE(ref.check_inputs.empty());
    EXPECT_EQ(ref.check_inputs[0], 255);
    for (std::size_t i = 1; i < ref.check_inputs.size(); i++)
        EXPECT_EQ(ref.check_inputs[i] - ref.check_inputs[i - 1], ref.check_flushed[i - 1] ? 255 : 256) << "check " << i;
    const auto checks = static_cast<int>(ref.check_inputs.size());
    if (order < 0) {
        EXPECT_EQ(ref.flushes, checks) << "at order -1 every byte costs more than 8 bits";
    } else {
        EXPECT_GT(ref.flushes, 0);
        EXPECT_LT(ref.flushes, checks) << "the text stretches compress below the threshold";
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SeededRun,
                         ::testing::Values(SeededCase{-1, 16384, 16}, SeededCase{0, 16384, 16},
                                           SeededCase{1, 16384, 16}, SeededCase{2, 8192, 16},
                                           SeededCase{3, 4096, 16}, SeededCase{7, 2048, 8}),
                         [](const ::testing::TestParamInfo<SeededCase> &info) {
                             const int order = info.param.order;
                             return (order < 0 ? std::string("minus") + std::to_string(-order)
                                               : std::to_string(order)) +
                                    "_" + std::to_string(info.param.stretch * info.param.stretches / 1024) + "KiB";
                         });

}  // namespace
}  // namespace talven
