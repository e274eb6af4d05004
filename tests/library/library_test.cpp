// The library interface of include/talven/talven.h, as an embedding
// program sees it: round trips through both forms, the damage checks, and
// the failure behaviour each call promises (a Result, never an exception,
// nothing read or written for a refused order, no unchecked output handed
// out by the buffer form). Linked against the installed library's code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "talven/talven.hpp"

#include "codec/model_seam.h"  // for the runs that make the model's allocations fail
#include "model/context_node.h"
#include "support/bytes.h"
#include "support/datagen.h"
#include "support/memory_streams.h"

namespace talven_test {
namespace {

// Seeded bytes that no order predicts: they compress worse than 90 %, so
// the compressor codes flushes.
Bytes noise(std::size_t nbytes) { return random_bytes(nbytes, 1); }

// Prose, then noise, then prose again: every kind of turn the loops have.
Bytes mixed_input() { return joined(joined(prose(2640), noise(3000)), prose(2640)); }

talven::Settings at(int order)
{
    talven::Settings settings;
    settings.order = order;
    return settings;
}

// The library's streams over memory, counting their calls and failing on
// request. The source hands out at most 1000 bytes a read on purpose: the
// core must not take a short read for the end.
struct TestSource {
    Bytes bytes;
    MemorySource memory = MemorySource(bytes, 1000);
    int calls = 0;
    int fail_on_call = 0;      // 1-based; 0: never
    bool throw_instead = false;
    std::ptrdiff_t overrun = 0;  // added to the count returned by the failing call instead of failing
};

std::ptrdiff_t test_read(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *source = static_cast<TestSource *>(context);
    source->calls++;
    if (source->calls == source->fail_on_call) {
        if (source->overrun != 0)
            return static_cast<std::ptrdiff_t>(capacity) + source->overrun;
        if (source->throw_instead)
            throw std::runtime_error("read");
        return -1;
    }
    return static_cast<std::ptrdiff_t>(source->memory.take(buffer, capacity));
}

struct TestSink {
    MemorySink memory;
    const Bytes &bytes = memory.bytes;
    int calls = 0;
    int fail_on_call = 0;
    bool throw_instead = false;
};

bool test_write(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *sink = static_cast<TestSink *>(context);
    sink->calls++;
    if (sink->calls == sink->fail_on_call) {
        if (sink->throw_instead)
            throw std::runtime_error("write");
        return false;
    }
    sink->memory.put(bytes, nbytes);
    return true;
}

talven::Source source_of(TestSource &source) { return talven::Source{&source, test_read}; }
talven::Sink sink_of(TestSink &sink) { return talven::Sink{&sink, test_write}; }

// ---------------------------------------------------------------------------
// Round trips

// At every order and for inputs from empty to flushing, the buffer form and
// the stream form give the same bytes, with the counts the Result reports,
// and each form decompresses them back.
TEST(LibraryRoundTrip, BothFormsAgreeAndComeBackAtEveryOrder)
{
    const std::vector<Bytes> inputs = {Bytes{}, bytes_of("A"), bytes_of("abracadabra"), mixed_input()};
    for (int order = talven::LOWEST_ORDER; order <= talven::HIGHEST_ORDER; order++) {
        for (const Bytes &input : inputs) {
            SCOPED_TRACE(::testing::Message() << "order " << order << ", " << input.size() << " bytes");
            Bytes compressed;
            const talven::Result packed = talven::compress(input.data(), input.size(), compressed, at(order));
            ASSERT_TRUE(packed.ok) << packed.message;
            EXPECT_STREQ(packed.message, "");
            EXPECT_FALSE(packed.damaged);
            EXPECT_EQ(packed.input_nbytes, input.size());
            EXPECT_EQ(packed.output_nbytes, compressed.size());

            TestSource source{input};
            TestSink sink;
            const talven::Result streamed = talven::compress(source_of(source), sink_of(sink), at(order));
            ASSERT_TRUE(streamed.ok) << streamed.message;
            EXPECT_EQ(sink.bytes, compressed);

            Bytes restored;
            const talven::Result back =
                talven::decompress(compressed.data(), compressed.size(), restored, at(order));
            ASSERT_TRUE(back.ok) << back.message;
            EXPECT_EQ(restored, input);
            EXPECT_EQ(back.input_nbytes, compressed.size());
            EXPECT_EQ(back.output_nbytes, input.size());

            TestSource compressed_source{compressed};
            TestSink output;
            const talven::Result streamed_back =
                talven::decompress(source_of(compressed_source), sink_of(output), at(order));
            ASSERT_TRUE(streamed_back.ok) << streamed_back.message;
            EXPECT_EQ(output.bytes, input);
        }
    }
}

// The fixed points of the format: an empty input is the end event alone,
// and the default order is 3.
TEST(LibraryRoundTrip, KnownBytes)
{
    Bytes compressed;
    ASSERT_TRUE(talven::compress(nullptr, 0, compressed).ok);
    EXPECT_EQ(compressed, (Bytes{0xFF, 0x20}));

    const Bytes input = mixed_input();
    Bytes by_default, at_three;
    ASSERT_TRUE(talven::compress(input.data(), input.size(), by_default).ok);
    ASSERT_TRUE(talven::compress(input.data(), input.size(), at_three, at(3)).ok);
    EXPECT_EQ(by_default, at_three);
}

// The buffer form replaces what the output vector held.
TEST(LibraryRoundTrip, BufferOutputIsReplaced)
{
    const Bytes input = bytes_of("abab");
    Bytes out = bytes_of("left over");
    ASSERT_TRUE(talven::compress(input.data(), input.size(), out, at(1)).ok);
    Bytes fresh;
    ASSERT_TRUE(talven::compress(input.data(), input.size(), fresh, at(1)).ok);
    EXPECT_EQ(out, fresh);
    Bytes restored = bytes_of("left over");
    ASSERT_TRUE(talven::decompress(out.data(), out.size(), restored, at(1)).ok);
    EXPECT_EQ(restored, input);
}

// Calls share no state: the same work on many threads at once gives what
// it gives alone.
TEST(LibraryRoundTrip, ConcurrentCallsGiveTheirOwnResults)
{
    const Bytes input = mixed_input();
    std::vector<Bytes> alone(9);
    for (int order = -1; order <= 7; order++)
        ASSERT_TRUE(talven::compress(input.data(), input.size(), alone[order + 1], at(order)).ok);
    std::vector<Bytes> together(9), restored(9);
    std::vector<int> fine(9, 0);
    {
        std::vector<std::jthread> threads;
        for (int order = -1; order <= 7; order++) {
            threads.emplace_back([&, order] {
                const int i = order + 1;
                fine[i] = talven::compress(input.data(), input.size(), together[i], at(order)).ok &&
                          talven::decompress(together[i].data(), together[i].size(), restored[i], at(order)).ok;
            });
        }
    }
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(::testing::Message() << "order " << i - 1);
        EXPECT_TRUE(fine[i]);
        EXPECT_EQ(together[i], alone[i]);
        EXPECT_EQ(restored[i], input);
    }
}

// ---------------------------------------------------------------------------
// Damage

// Every kind of damage is refused with `damaged` set and one of untalven's
// messages, and the buffer form hands out nothing.
TEST(LibraryDamage, IsRefusedAndNothingIsHandedOut)
{
    const Bytes input = mixed_input();
    Bytes good;
    ASSERT_TRUE(talven::compress(input.data(), input.size(), good, at(4)).ok);

    struct Case {
        const char *name;
        Bytes stream;
        int order;
    };
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes half(good.begin(), good.begin() + good.size() / 2);
    Bytes extended = good;
    extended.push_back(0);
    Bytes flipped = good;
    flipped[good.size() / 3] ^= 0x10;
    const std::vector<Case> cases = {
        {"one byte short", truncated, 4},  {"half the stream", half, 4}, {"a byte too many", extended, 4},
        {"a bit flipped", flipped, 4},     {"read at order 2", good, 2}, {"read at order 7", good, 7},
        {"empty", Bytes{}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = bytes_of("left over");
        const talven::Result result = talven::decompress(c.stream.data(), c.stream.size(), out, at(c.order));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.damaged);
        EXPECT_EQ(std::string(result.message).rfind("The compressed file is ", 0), 0u) << result.message;
        EXPECT_TRUE(out.empty());
    }
}

// The stream form hands bytes out as it goes; when the damage shows, the
// call still fails, with the same message as the buffer form.
TEST(LibraryDamage, StreamFormFailsAlikeAfterHandingBytesOut)
{
    const Bytes input = mixed_input();
    Bytes good;
    ASSERT_TRUE(talven::compress(input.data(), input.size(), good, at(2)).ok);
    Bytes extended = good;
    extended.push_back(0x80);

    Bytes out;
    const talven::Result buffered = talven::decompress(extended.data(), extended.size(), out, at(2));
    TestSource source{extended};
    TestSink sink;
    const talven::Result streamed = talven::decompress(source_of(source), sink_of(sink), at(2));
    EXPECT_FALSE(streamed.ok);
    EXPECT_TRUE(streamed.damaged);
    EXPECT_STREQ(streamed.message, buffered.message);
    EXPECT_EQ(streamed.output_nbytes, sink.bytes.size());
}

// ---------------------------------------------------------------------------
// Failures of the caller's streams and settings

enum class Direction { compress, decompress };

talven::Result run(Direction direction, TestSource &source, TestSink &sink, int order = 3)
{
    return direction == Direction::compress ? talven::compress(source_of(source), sink_of(sink), at(order))
                                            : talven::decompress(source_of(source), sink_of(sink), at(order));
}

// A failing or throwing callback, on its first call or a later one, ends
// the call with the message of its side, never with an exception.
TEST(LibraryStreams, FailuresCarryTheMessageOfTheirSide)
{
    const Bytes input = mixed_input();
    Bytes compressed;
    ASSERT_TRUE(talven::compress(input.data(), input.size(), compressed).ok);

    struct Case {
        Direction direction;
        bool in_source;
        int on_call;
        bool throws;
        std::ptrdiff_t overrun;
        const char *message;
    };
    const char *compress_read = "Had trouble reading the input file!";
    const char *compress_write = "Had trouble writing the compressed file!";
    const char *decompress_read = "Had trouble reading the compressed file!";
    const char *decompress_write = "Had trouble writing the output file!";
    const std::vector<Case> cases = {
        {Direction::compress, true, 1, false, 0, compress_read},
        {Direction::compress, true, 3, false, 0, compress_read},
        {Direction::compress, true, 2, true, 0, compress_read},
        {Direction::compress, true, 2, false, 1, compress_read},  // more bytes than asked for
        {Direction::compress, false, 1, false, 0, compress_write},
        {Direction::compress, false, 4, true, 0, compress_write},
        {Direction::decompress, true, 1, false, 0, decompress_read},
        {Direction::decompress, true, 2, true, 0, decompress_read},
        {Direction::decompress, true, 2, false, 7, decompress_read},
        {Direction::decompress, false, 1, false, 0, decompress_write},
        {Direction::decompress, false, 1, true, 0, decompress_write},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.direction == Direction::compress ? "compress" : "decompress")
                                          << (c.in_source ? " source" : " sink") << " call " << c.on_call
                                          << (c.throws ? " throws" : "") << (c.overrun ? " overruns" : ""));
        TestSource source{c.direction == Direction::compress ? input : compressed};
        TestSink sink;
        if (c.in_source) {
            source.fail_on_call = c.on_call;
            source.throw_instead = c.throws;
            source.overrun = c.overrun;
        } else {
            sink.fail_on_call = c.on_call;
            sink.throw_instead = c.throws;
        }
        talven::Result result;
        EXPECT_NO_THROW(result = run(c.direction, source, sink));
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.damaged);
        EXPECT_STREQ(result.message, c.message);
    }
}

// A stream without its function fails like one whose function fails.
TEST(LibraryStreams, MissingFunctionsFail)
{
    TestSource source{bytes_of("abc")};
    TestSink sink;
    EXPECT_STREQ(talven::compress(talven::Source{}, sink_of(sink)).message, "Had trouble reading the input file!");
    EXPECT_STREQ(talven::compress(source_of(source), talven::Sink{}).message,
                 "Had trouble writing the compressed file!");
    EXPECT_STREQ(talven::decompress(talven::Source{}, sink_of(sink)).message,
                 "Had trouble reading the compressed file!");
}

// An order outside -1..7 is refused before any stream is touched.
TEST(LibraryStreams, OrderOutOfRangeTouchesNothing)
{
    for (const int order : {-2, 8, 1000}) {
        for (const Direction direction : {Direction::compress, Direction::decompress}) {
            SCOPED_TRACE(::testing::Message() << "order " << order);
            TestSource source{bytes_of("abc")};
            TestSink sink;
            const talven::Result result = run(direction, source, sink, order);
            EXPECT_FALSE(result.ok);
            EXPECT_FALSE(result.damaged);
            EXPECT_STREQ(result.message, "The order must be from -1 to 7!");
            EXPECT_EQ(source.calls, 0);
            EXPECT_EQ(sink.calls, 0);
        }
        Bytes out = bytes_of("left over");
        EXPECT_FALSE(talven::compress(nullptr, 0, out, at(order)).ok);
        EXPECT_TRUE(out.empty());
    }
}

// stdio_source and stdio_sink over real streams: a file opened for writing
// only cannot be read, and a full device cannot be written.
TEST(LibraryStreams, StdioStreamsReportTheirErrors)
{
    std::FILE *write_only = std::tmpfile();
    ASSERT_NE(write_only, nullptr);
    std::FILE *readable = std::tmpfile();
    ASSERT_NE(readable, nullptr);
    const Bytes input = mixed_input();
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), readable), input.size());
    std::rewind(readable);

    // A stream that reading fails on: a file opened "w" only.
    std::FILE *unreadable = std::fopen("/dev/null", "w");
    ASSERT_NE(unreadable, nullptr);
    TestSink sink;
    EXPECT_STREQ(talven::compress(talven::stdio_source(unreadable), sink_of(sink)).message,
                 "Had trouble reading the input file!");
    std::fclose(unreadable);

    if (std::FILE *full = std::fopen("/dev/full", "w"); full != nullptr) {
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_STREQ(talven::compress(talven::stdio_source(readable), talven::stdio_sink(full)).message,
                     "Had trouble writing the compressed file!");
        std::fclose(full);
        std::rewind(readable);
    }

    const talven::Result packed = talven::compress(talven::stdio_source(readable), talven::stdio_sink(write_only));
    ASSERT_TRUE(packed.ok) << packed.message;
    ASSERT_EQ(std::fflush(write_only), 0);
    std::rewind(write_only);
    TestSink output;
    const talven::Result back = talven::decompress(talven::stdio_source(write_only), sink_of(output));
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(output.bytes, input);
    std::fclose(write_only);
    std::fclose(readable);
}

// ---------------------------------------------------------------------------
// Memory exhaustion, through the programs' seam: a model of the caller's
// whose Nth allocation request is refused.

struct CountedRun {
    talven::Result result;
    std::uint64_t requests;
    bool built;
};

CountedRun with_model(Direction direction, const Bytes &input, int order, std::uint64_t fail_at)
{
    talven::Model model;
    model.alloc.fail_at = fail_at;
    TestSource source{input};
    TestSink sink;
    CountedRun run;
    run.result = direction == Direction::compress
                     ? talven::compress(source_of(source), sink_of(sink), at(order), model)
                     : talven::decompress(source_of(source), sink_of(sink), at(order), model);
    run.requests = model.alloc.requests;
    run.built = model.active_nodes != nullptr;
    talven::destroy_model(model);
    return run;
}

// Refusing each request in turn fails the call with a numbered message,
// never an exception, in both directions; the caller's model is left built
// for the caller to destroy, and a request beyond the last changes nothing.
TEST(LibraryMemory, EveryRefusedRequestIsANumberedFailure)
{
    // Long enough for the compressed bytes to fill a block, so that late
    // failures come after output was produced.
    Bytes input = bytes_of("abracadabra, abracadabra, abracadabra");
    const Bytes tail = noise(300);
    input.insert(input.end(), tail.begin(), tail.end());
    for (const int order : {1, 5}) {
        Bytes compressed;
        ASSERT_TRUE(talven::compress(input.data(), input.size(), compressed, at(order)).ok);
        for (const Direction direction : {Direction::compress, Direction::decompress}) {
            const Bytes &data = direction == Direction::compress ? input : compressed;
            SCOPED_TRACE(::testing::Message() << (direction == Direction::compress ? "compress" : "decompress")
                                              << " at order " << order);
            const CountedRun good = with_model(direction, data, order, 0);
            ASSERT_TRUE(good.result.ok) << good.result.message;
            EXPECT_TRUE(good.built);
            ASSERT_GE(good.requests, 5u);
            std::set<std::string> seen;
            for (std::uint64_t n = 1; n <= good.requests; n++) {
                const CountedRun failed = with_model(direction, data, order, n);
                EXPECT_FALSE(failed.result.ok) << "request " << n;
                EXPECT_FALSE(failed.result.damaged);
                const std::string message = failed.result.message;
                EXPECT_TRUE(message.rfind("Failure #", 0) == 0 || message.rfind("Error #", 0) == 0)
                    << "request " << n << ": " << message;
                seen.insert(message);
            }
            EXPECT_GE(seen.size(), 5u) << "the start model alone has five numbered requests";
            EXPECT_TRUE(with_model(direction, data, order, good.requests + 1).result.ok);
            if (direction == Direction::compress) {
                EXPECT_GT(compressed.size(), 256u) << "the input is too short to fill a block";
            }
        }
    }
}

}  // namespace
}  // namespace talven_test
