// The memory limit per stream (talven_memory, talven_stream_set_memory_limit):
// a stream needs exactly its peak. At every order and in both directions, a
// limit of the peak gives the bytes of the call without a limit, and a limit
// one byte below it fails with TALVEN_MEMORY_LIMIT and its own message, in
// each of the three forms (buffers, callbacks, incremental streams), and
// nothing but the limit's failure is reported. The calls without a limit
// are the calls with a null talven_memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "talven/talven.h"
#include "talven/talven.hpp"

#include "support/bytes.h"
#include "support/datagen.h"

namespace talven_test {
namespace {

const std::string LIMIT_MESSAGE = "The model needs more memory than the limit set for the stream!";

// Text, then random bytes (which grow the high orders' pools through
// several doublings and make the compressor flush), then text again.
Bytes fixture() { return joined(joined(prose(20000), random_bytes(60000, 5)), prose(20000)); }

struct Collected {
    Bytes bytes;
};

int collect(void *context, const unsigned char *bytes, size_t nbytes)
{
    auto *collected = static_cast<Collected *>(context);
    collected->bytes.insert(collected->bytes.end(), bytes, bytes + nbytes);
    return 1;
}

struct Feed {
    const Bytes *bytes;
    std::size_t position = 0;
};

ptrdiff_t feed(void *context, unsigned char *buffer, size_t capacity)
{
    auto *f = static_cast<Feed *>(context);
    const std::size_t n = std::min(capacity, f->bytes->size() - f->position);
    if (n != 0)
        std::memcpy(buffer, f->bytes->data() + f->position, n);
    f->position += n;
    return static_cast<ptrdiff_t>(n);
}

enum class Direction { compress, decompress };

// One direction at one order through the buffer form.
talven_result buffer_call(Direction direction, const Bytes &input, Bytes &output, int order, talven_memory *memory)
{
    output.assign(direction == Direction::compress ? talven_compress_bound(input.size()) : 200000, 0xCC);
    const talven_result result =
        direction == Direction::compress
            ? talven_compress_buffer_limited(input.data(), input.size(), output.data(), output.size(), order, memory)
            : talven_decompress_buffer_limited(input.data(), input.size(), output.data(), output.size(), order,
                                               memory);
    output.resize(result.output_nbytes);
    return result;
}

talven_result callback_call(Direction direction, const Bytes &input, Bytes &output, int order, talven_memory *memory)
{
    Feed source{&input};
    Collected sink;
    const talven_result result =
        direction == Direction::compress
            ? talven_compress_stream_limited(feed, &source, collect, &sink, order, nullptr, memory)
            : talven_decompress_stream_limited(feed, &source, collect, &sink, order, nullptr, memory);
    output = sink.bytes;
    return result;
}

// The incremental form, fed in pieces of 777 bytes with room for 555 at a
// time; the status of the last call, and the stream's peak (which counts
// the start model built before the limit was set).
struct Incremental {
    int status = TALVEN_FAILED;
    std::string message;
    std::uint64_t peak = 0;
    int later_status = TALVEN_OK;  // what a call after a failure returns
};

Incremental incremental_call(Direction direction, const Bytes &input, Bytes &output, int order,
                             std::uint64_t limit)
{
    Incremental run;
    talven_stream *stream = nullptr;
    const int made = direction == Direction::compress ? talven_compressor_create(&stream, order)
                                                      : talven_decompressor_create(&stream, order);
    if (made != TALVEN_OK) {
        run.status = made;
        return run;
    }
    EXPECT_EQ(talven_stream_set_memory_limit(stream, limit), TALVEN_OK);
    output.clear();
    unsigned char room[555];
    std::size_t position = 0;
    int status = TALVEN_MORE;
    while (status == TALVEN_MORE) {
        const std::size_t n = std::min<std::size_t>(777, input.size() - position);
        talven_in in{input.data() + position, n, 0};
        const bool end = position + n == input.size();
        talven_out out{room, sizeof room, 0};
        status = talven_stream_process(stream, &in, &out, end ? 1 : 0);
        output.insert(output.end(), room, room + out.pos);
        position += in.pos;
        if (status == TALVEN_MORE && in.pos == 0 && out.pos == 0 && !end)
            break;  // cannot happen: every call takes input or hands out bytes
    }
    run.status = status;
    run.message = talven_stream_message(stream);
    run.peak = talven_stream_memory_peak(stream);
    if (status < 0) {
        talven_in none{nullptr, 0, 0};
        talven_out out{room, sizeof room, 0};
        run.later_status = talven_stream_process(stream, &none, &out, 1);
    }
    talven_stream_free(stream);
    return run;
}

TEST(MemoryLimit, AStreamNeedsExactlyItsPeakAtEveryOrderInBothDirections)
{
    const Bytes data = fixture();
    for (int order = TALVEN_LOWEST_ORDER; order <= TALVEN_HIGHEST_ORDER; order++) {
        Bytes compressed;
        talven_memory unlimited{0, 0};
        ASSERT_EQ(buffer_call(Direction::compress, data, compressed, order, &unlimited).status, TALVEN_OK);
        for (const Direction direction : {Direction::compress, Direction::decompress}) {
            SCOPED_TRACE(::testing::Message() << "order " << order << ", "
                                              << (direction == Direction::compress ? "compress" : "decompress"));
            const Bytes &input = direction == Direction::compress ? data : compressed;
            const Bytes &expected = direction == Direction::compress ? compressed : data;
            Bytes output;
            talven_memory measured{0, 0};
            ASSERT_EQ(buffer_call(direction, input, output, order, &measured).status, TALVEN_OK);
            const std::uint64_t peak = measured.peak_nbytes;
            ASSERT_GT(peak, 0u);

            for (const std::uint64_t limit : {peak, peak + 1, peak - 1}) {
                SCOPED_TRACE(::testing::Message() << "limit peak" << (limit == peak ? "" : limit > peak ? " + 1" : " - 1"));
                const bool fits = limit >= peak;
                talven_memory memory{limit, 0};
                const talven_result whole = buffer_call(direction, input, output, order, &memory);
                EXPECT_EQ(whole.status, fits ? TALVEN_OK : TALVEN_MEMORY_LIMIT) << whole.message;
                EXPECT_LE(memory.peak_nbytes, limit) << "the model held more than its limit";
                if (fits) {
                    EXPECT_EQ(output, expected);
                } else {
                    EXPECT_EQ(whole.message, LIMIT_MESSAGE);
                    EXPECT_EQ(whole.output_nbytes, 0u) << "the buffer form hands out nothing after a failure";
                }

                memory = talven_memory{limit, 0};
                const talven_result streamed = callback_call(direction, input, output, order, &memory);
                EXPECT_EQ(streamed.status, fits ? TALVEN_OK : TALVEN_MEMORY_LIMIT) << streamed.message;
                if (fits)
                    EXPECT_EQ(output, expected);
                else
                    EXPECT_LT(output.size(), expected.size()) << "the output so far is incomplete";

                const Incremental pieces = incremental_call(direction, input, output, order, limit);
                EXPECT_EQ(pieces.status, fits ? TALVEN_OK : TALVEN_MEMORY_LIMIT) << pieces.message;
                if (fits) {
                    EXPECT_LE(pieces.peak, limit);
                    EXPECT_EQ(output, expected);
                } else {
                    EXPECT_EQ(pieces.message, LIMIT_MESSAGE);
                    EXPECT_EQ(pieces.later_status, TALVEN_MEMORY_LIMIT) << "a failed stream stays failed";
                }
            }
        }
    }
}

// Without a limit (a null talven_memory, or a limit of 0) the calls are the
// calls of old, byte for byte.
TEST(MemoryLimit, NoLimitIsTheCallWithoutOne)
{
    const Bytes data = fixture();
    for (const int order : {-1, 3, 7}) {
        SCOPED_TRACE(order);
        Bytes plain(talven_compress_bound(data.size()));
        const talven_result old =
            talven_compress_buffer(data.data(), data.size(), plain.data(), plain.size(), order);
        ASSERT_EQ(old.status, TALVEN_OK);
        plain.resize(old.output_nbytes);
        Bytes output;
        EXPECT_EQ(buffer_call(Direction::compress, data, output, order, nullptr).status, TALVEN_OK);
        EXPECT_EQ(output, plain);
        talven_memory none{0, 0};
        EXPECT_EQ(callback_call(Direction::compress, data, output, order, &none).status, TALVEN_OK);
        EXPECT_EQ(output, plain);
        EXPECT_GT(none.peak_nbytes, 0u) << "the peak is reported without a limit too";
    }
}

// The C++ layer's Settings carry the limit to both directions.
TEST(MemoryLimit, TheCppLayerTakesTheLimitFromItsSettings)
{
    const Bytes data = fixture();
    talven::Settings settings;
    settings.order = 5;
    Bytes compressed;
    ASSERT_TRUE(talven::compress(data.data(), data.size(), compressed, settings).ok);
    settings.memory_limit = 1 << 16;
    Bytes out;
    for (const bool compressing : {true, false}) {
        const talven::Result result = compressing ? talven::compress(data.data(), data.size(), out, settings)
                                                  : talven::decompress(compressed.data(), compressed.size(), out, settings);
        EXPECT_EQ(result.status, TALVEN_MEMORY_LIMIT) << result.message;
        EXPECT_EQ(result.message, LIMIT_MESSAGE);
        EXPECT_TRUE(out.empty());
    }
    settings.memory_limit = 1u << 30;
    ASSERT_TRUE(talven::decompress(compressed.data(), compressed.size(), out, settings).ok);
    EXPECT_EQ(out, data);
}

// A limit below what the start model already holds fails the stream's
// first call, before it takes or hands out anything.
TEST(MemoryLimit, ALimitBelowTheStartModelFailsTheFirstCall)
{
    for (const Direction direction : {Direction::compress, Direction::decompress}) {
        talven_stream *stream = nullptr;
        ASSERT_EQ(direction == Direction::compress ? talven_compressor_create(&stream, 3)
                                                   : talven_decompressor_create(&stream, 3),
                  TALVEN_OK);
        ASSERT_EQ(talven_stream_set_memory_limit(stream, 1), TALVEN_OK);
        const unsigned char byte = 'a';
        unsigned char room[64];
        talven_in in{&byte, 1, 0};
        talven_out out{room, sizeof room, 0};
        EXPECT_EQ(talven_stream_process(stream, &in, &out, 1), TALVEN_MEMORY_LIMIT);
        EXPECT_EQ(in.pos, 0u);
        EXPECT_EQ(out.pos, 0u);
        EXPECT_EQ(talven_stream_message(stream), LIMIT_MESSAGE);
        talven_stream_free(stream);
    }
    EXPECT_EQ(talven_stream_set_memory_limit(nullptr, 1), TALVEN_BAD_CALL);
}

}  // namespace
}  // namespace talven_test
