// The incremental streams of talven.h: for every split of the input and of
// the output room, the bytes of the whole-buffer calls; damage reported at
// the event where the whole-stream decoder finds it, no more than the
// lookahead later; truncation once the input is said to end; misuse
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "talven/talven.h"

#include "codec/decompress_loop.h"
#include "coder/arith_decoder.h"
#include "coder/byte_stream.h"
#include "common/failure.h"
#include "adversary.h"
#include "support/bytes.h"
#include "support/datagen.h"
#include "support/memory_streams.h"
#include "model/context_node.h"

namespace {

using talven_test::Bytes;
using talven_test::Rng;

Bytes compressed_whole(const Bytes &input, int order)
{
    Bytes out(talven_compress_bound(input.size()));
    const talven_result result = talven_compress_buffer(input.data(), input.size(), out.data(), out.size(), order);
    EXPECT_EQ(result.status, TALVEN_OK) << result.message;
    out.resize(result.output_nbytes);
    return out;
}

// How a run cuts its input and its output room: pieces of 1 to max_in
// bytes, room of min_out to max_out bytes (at least 1 once the input has
// ended, so that the run moves on).
struct Split {
    std::size_t max_in;
    std::size_t max_out;
    std::uint64_t seed;
    std::size_t min_out = 0;
};

struct Streamed {
    int status = TALVEN_MORE;
    std::string message;
    Bytes out;
    bool failed_before_end = false;
    std::size_t fed = 0;  // input bytes handed over (taken or offered) when it ended
};

// Runs a stream over `input` cut as `split` says.
Streamed run_stream(bool compress, int order, const Bytes &input, const Split &split)
{
    Streamed run;
    talven_stream *stream = nullptr;
    const int made = compress ? talven_compressor_create(&stream, order) : talven_decompressor_create(&stream, order);
    EXPECT_EQ(made, TALVEN_OK);
    if (made != TALVEN_OK)
        return run;
    Rng random{split.seed};
    Bytes room;
    const auto drain = [&](talven_in &in, bool end) {
        const std::size_t least = end ? std::max<std::size_t>(split.min_out, 1) : split.min_out;
        const std::size_t capacity = least + random.below(static_cast<std::uint32_t>(split.max_out + 1 - least));
        room.assign(capacity + 1, 0xEE);  // one byte more, that must stay untouched
        talven_out out{room.data(), capacity, 0};
        const int status = talven_stream_process(stream, &in, &out, end ? 1 : 0);
        EXPECT_LE(out.pos, capacity);
        EXPECT_EQ(room[capacity], 0xEE) << "written past the room given";
        run.out.insert(run.out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
        if (status < 0) {
            run.status = status;
            run.message = talven_stream_message(stream);
            // A dead stream stays dead and takes nothing more.
            const std::size_t in_after = in.pos;
            talven_out again{room.data(), capacity, 0};
            EXPECT_EQ(talven_stream_process(stream, &in, &again, end ? 1 : 0), status);
            EXPECT_EQ(in.pos, in_after);
            EXPECT_EQ(again.pos, 0u);
        }
        return status;
    };
    std::size_t position = 0;
    bool ended = false;
    while (position < input.size() && run.status >= 0) {
        const std::size_t n = std::min<std::size_t>(1 + random.below(static_cast<std::uint32_t>(split.max_in)),
                                                    input.size() - position);
        const bool last = position + n == input.size() && random.below(2) == 0;
        talven_in in{input.data() + position, n, 0};
        run.fed = position + n;
        while (in.pos < in.size) {
            const int status = drain(in, last);
            if (status < 0) {
                run.failed_before_end = !last;
                break;
            }
            if (status == TALVEN_OK)
                break;
        }
        position += n;
        ended = last;
        if (last && run.status >= 0) {
            // The rest of the end, with no input.
            talven_in none{nullptr, 0, 0};
            int status;
            while ((status = drain(none, true)) == TALVEN_MORE) {
            }
            run.status = status;
        }
    }
    if (!ended && run.status >= 0) {
        talven_in none{nullptr, 0, 0};
        int status;
        while ((status = drain(none, true)) == TALVEN_MORE) {
        }
        run.status = status;
    }
    if (run.status == TALVEN_OK) {
        // Done stays done, and hands out nothing more.
        talven_in none{nullptr, 0, 0};
        std::uint8_t byte = 0;
        talven_out out{&byte, 1, 0};
        EXPECT_EQ(talven_stream_process(stream, &none, &out, 1), TALVEN_OK);
        EXPECT_EQ(out.pos, 0u);
    }
    talven_stream_free(stream);
    return run;
}

std::vector<Split> splits_for(std::size_t nbytes)
{
    std::vector<Split> splits = {
        {1, 1, 1},                      // a byte at a time, a byte of room at a time
        {1, 4096, 2},                   // a byte at a time in, room to spare
        {5000, 1, 3},                   // large pieces, a byte of room
        {7, 13, 4},
        {nbytes + 1, nbytes * 16 + 64, 5},  // all at once
    };
    for (std::uint64_t seed = 10; seed < 13; seed++)
        splits.push_back({1 + seed * 300, 1 + seed * 200, seed});
    return splits;
}

std::string describe(const Split &split)
{
    return "pieces up to " + std::to_string(split.max_in) + ", room up to " + std::to_string(split.max_out) +
           ", seed " + std::to_string(split.seed);
}

// The whole-stream decoder on `stream`, turn by turn: the bytes it decodes
// before it fails, its message, and how many compressed bytes it had read
// when it failed. The reference for where a stream proves impossible.
struct Reference {
    Bytes out;
    std::string message;
    std::uint64_t read_at_failure = 0;
    std::uint64_t most_read_by_a_turn = 0;  // compressed bytes, the start included
};

Reference decode_turn_by_turn(const Bytes &stream, int order)
{
    talven_test::MemorySource memory(stream);
    Reference reference;
    talven::Model model;
    model.model_order = order;
    talven::build_model(model);
    auto reader = std::make_unique<talven::ByteReader>();
    talven::init_reader(*reader, talven_test::byte_source(memory));
    talven::ArithDecoder decoder;
    try {
        talven::init_decoder(decoder, *reader);
        talven::DecompressTurns turns{model, decoder, nullptr};
        reference.most_read_by_a_turn = decoder.file_nbytes;
        for (;;) {
            const std::uint64_t before = decoder.file_nbytes;
            const int symbol = talven::decompress_turn(turns, static_cast<std::int64_t>(reference.out.size()));
            reference.most_read_by_a_turn = std::max(reference.most_read_by_a_turn, decoder.file_nbytes - before);
            if (symbol == talven::END_SYMBOL)
                break;
            if (symbol >= 0)
                reference.out.push_back(static_cast<std::uint8_t>(symbol));
        }
    } catch (const talven::Fatal &failure) {
        reference.message = failure.message;
        reference.read_at_failure = decoder.file_nbytes;
    }
    talven::destroy_model(model);
    return reference;
}

// ---------------------------------------------------------------------------
// The same bytes as the whole-buffer calls

TEST(LibraryIncremental, EverySplitGivesTheBytesOfTheWholeCall)
{
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", Bytes{}},
        {"one byte", Bytes{'A'}},
        {"words", talven_test::text(6000, 1)},
        {"noise, flushed", talven_test::random_bytes(2000, 2)},
        {"mixed", talven_test::text_noise_text(12000, 3)},
    };
    std::uint64_t most_read = 0;
    for (const int order : {-1, 0, 1, 3, 5, 7}) {
        // Costly turns, which read the most compressed bytes at a time.
        std::vector<std::pair<std::string, Bytes>> at_order = inputs;
        at_order.push_back({"adversarial", talven_test::greedy_adversary(order, 3000, 50 + order, 5).input});
        for (const auto &[name, input] : at_order) {
            const Bytes compressed = compressed_whole(input, order);
            most_read = std::max(most_read, decode_turn_by_turn(compressed, order).most_read_by_a_turn);
            for (const Split &split : splits_for(input.size())) {
                SCOPED_TRACE(name + " at order " + std::to_string(order) + ", " + describe(split));
                const Streamed packed = run_stream(true, order, input, split);
                ASSERT_EQ(packed.status, TALVEN_OK) << packed.message;
                ASSERT_EQ(packed.out, compressed);
                const Streamed unpacked = run_stream(false, order, compressed, split);
                ASSERT_EQ(unpacked.status, TALVEN_OK) << unpacked.message;
                ASSERT_EQ(unpacked.out, input);
            }
        }
    }
    // The lookahead is a bound no turn comes near in practice: the decoder
    // reads ahead in whole bytes, a turn's bits are mostly read already.
    std::printf("the most compressed bytes one turn (or the start) read: %llu; the lookahead is %d\n",
                static_cast<unsigned long long>(most_read), TALVEN_DECODER_LOOKAHEAD);
    EXPECT_LE(most_read, std::uint64_t{TALVEN_DECODER_LOOKAHEAD});
}

// The whole of a stream longer than the decompressor's reader, handed over
// in one call that says the input ends with it: the call takes it into the
// reader piece by piece and must not count the input as ended while bytes
// of it are still untaken. A regression test: marking the input ended as
// soon as the call said so made a stream of 764,480 bytes fail as
// truncated after 52,415; the splits above never hand over, in one piece
// with the end, more than the reader holds.
TEST(LibraryIncremental, AStreamLongerThanTheReaderInOneEndingCall)
{
    struct LongCase {
        const char *name;
        Bytes input;
        int order;
    };
    const LongCase cases[] = {
        {"noise", talven_test::random_bytes(3 << 16, 21), 0},
        {"words", talven_test::text(1 << 20, 22), 3},
    };
    for (const LongCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes compressed = compressed_whole(c.input, c.order);
        ASSERT_GT(compressed.size(), 2 * talven::ByteReader::CAPACITY);
        talven_stream *stream = nullptr;
        ASSERT_EQ(talven_decompressor_create(&stream, c.order), TALVEN_OK);
        Bytes room(c.input.size() + 1, 0xEE);
        talven_in in{compressed.data(), compressed.size(), 0};
        talven_out out{room.data(), c.input.size(), 0};
        EXPECT_EQ(talven_stream_process(stream, &in, &out, 1), TALVEN_OK) << talven_stream_message(stream);
        EXPECT_EQ(in.pos, in.size);
        EXPECT_EQ(out.pos, c.input.size());
        EXPECT_EQ(room.back(), 0xEE) << "written past the room given";
        room.pop_back();
        EXPECT_EQ(room, c.input);
        talven_stream_free(stream);
    }
}

// ---------------------------------------------------------------------------
// Damage

// Each kind of damage fails the stream with the whole call's status and
// message, after the same decoded bytes as the whole-stream decoder, and
// no more than the lookahead after the byte where that decoder found it:
// before the input ends whenever the stream goes on beyond that.
TEST(LibraryIncremental, DamageIsFoundAtTheSameEventAsByTheWholeCall)
{
    const Bytes input = talven_test::text_noise_text(30000, 7);
    const int order = 4;
    const Bytes good = compressed_whole(input, order);
    struct Case {
        std::string name;
        Bytes stream;
        int order;
    };
    std::vector<Case> cases = {
        {"one byte short", Bytes(good.begin(), good.end() - 1), order},
        {"half the stream", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), order},
        {"a zero byte too many", good, order},
        {"a 0x80 byte too many", good, order},
        {"read at order 2", good, 2},
        {"read at order 7", good, 7},
        {"empty", Bytes{}, order},
    };
    cases[2].stream.push_back(0x00);
    cases[3].stream.push_back(0x80);
    for (const double where : {0.02, 0.1, 0.35, 0.6, 0.9}) {
        for (const std::uint8_t bit : {0x01, 0x10, 0x80}) {
            Bytes flipped = good;
            flipped[static_cast<std::size_t>(where * static_cast<double>(good.size()))] ^= bit;
            cases.push_back({"bit " + std::to_string(bit) + " flipped at " + std::to_string(where), flipped, order});
        }
    }
    int found_early = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes whole_out(input.size() * 2 + 16);
        const talven_result whole =
            talven_decompress_buffer(c.stream.data(), c.stream.size(), whole_out.data(), whole_out.size(), c.order);
        ASSERT_EQ(whole.status, TALVEN_DAMAGED) << whole.message;
        const Reference reference = decode_turn_by_turn(c.stream, c.order);
        ASSERT_EQ(reference.message, whole.message);
        // A byte at a time with room to spare on every call (the first
        // split): the decoder runs as far as the lookahead lets it on every
        // call. With less room it takes input ahead of what it decodes.
        for (const Split &split : {Split{1, 4096, 21, 4096}, Split{1, 1, 22}, Split{999, 77, 23}}) {
            SCOPED_TRACE(describe(split));
            const Streamed streamed = run_stream(false, c.order, c.stream, split);
            EXPECT_EQ(streamed.status, TALVEN_DAMAGED);
            EXPECT_EQ(streamed.message, whole.message);
            EXPECT_EQ(streamed.out, reference.out) << "not the bytes decoded before the faulty event";
            if (split.min_out == 4096) {
                EXPECT_LE(streamed.fed, reference.read_at_failure + TALVEN_DECODER_LOOKAHEAD);
                if (reference.read_at_failure + TALVEN_DECODER_LOOKAHEAD < c.stream.size()) {
                    EXPECT_TRUE(streamed.failed_before_end);
                    found_early++;
                }
            }
        }
    }
    EXPECT_GE(found_early, 3) << "no flip was found before the end of the stream: the case shows nothing";
}

// Short streams of every kind: talven's own, then damaged (a bit flipped,
// a byte cut off or added), read at another order, or bytes at random: the
// same verdict, message and bytes as the whole call and the turn-by-turn
// decoder, whatever the split.
TEST(LibraryIncremental, ArbitraryBytesGetTheWholeCallsVerdict)
{
    Rng random{99};
    int valid = 0;
    for (int i = 0; i < 400; i++) {
        const int order = static_cast<int>(random.below(9)) - 1;
        const Bytes input = random.below(2) == 0 ? talven_test::random_bytes(random.below(300), 500 + i)
                                                 : talven_test::text(random.below(600), 500 + i);
        Bytes stream = compressed_whole(input, order);
        switch (random.below(6)) {
        case 0:
            break;
        case 1:
            stream[random.below(static_cast<std::uint32_t>(stream.size()))] ^= static_cast<std::uint8_t>(1u << random.below(8));
            break;
        case 2:
            stream.pop_back();
            break;
        case 3:
            stream.push_back(random.byte());
            break;
        case 4:
            stream = talven_test::random_bytes(random.below(40), 900 + i);
            break;
        default:
            stream = compressed_whole(input, (order + 2) % 9 - 1);
            break;
        }
        SCOPED_TRACE(::testing::Message() << "case " << i << ": " << stream.size() << " bytes at order " << order);
        Bytes out(stream.size() * 64 + 64);
        const talven_result whole = talven_decompress_buffer(stream.data(), stream.size(), out.data(), out.size(), order);
        out.resize(whole.output_nbytes);
        const Reference reference = decode_turn_by_turn(stream, order);
        const Split split{1 + random.below(8), 1 + random.below(8), 700 + static_cast<std::uint64_t>(i)};
        const Streamed streamed = run_stream(false, order, stream, split);
        ASSERT_EQ(streamed.status, whole.status) << describe(split);
        ASSERT_EQ(streamed.message, whole.message);
        if (whole.status == TALVEN_OK) {
            valid++;
            ASSERT_EQ(streamed.out, out);
        } else {
            ASSERT_EQ(streamed.out, reference.out);
        }
    }
    EXPECT_GT(valid, 50) << "too few cases were valid for the comparison of good output to mean much";
}

// A stream cut short is complete as far as it goes: it fails only when
// the input is said to end there.
TEST(LibraryIncremental, TruncationShowsWhenTheInputEnds)
{
    const Bytes input = talven_test::text(20000, 9);
    const Bytes good = compressed_whole(input, 3);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4));
    talven_stream *stream = nullptr;
    ASSERT_EQ(talven_decompressor_create(&stream, 3), TALVEN_OK);
    Bytes room(1 << 16);
    talven_in in{cut.data(), cut.size(), 0};
    while (in.pos < in.size) {
        talven_out out{room.data(), room.size(), 0};
        ASSERT_EQ(talven_stream_process(stream, &in, &out, 0), TALVEN_MORE);
    }
    talven_in none{nullptr, 0, 0};
    int status;
    do {
        talven_out out{room.data(), room.size(), 0};
        status = talven_stream_process(stream, &none, &out, 1);
    } while (status == TALVEN_MORE);
    EXPECT_EQ(status, TALVEN_DAMAGED);
    EXPECT_STREQ(talven_stream_message(stream), talven::TRUNCATED_STREAM);
    talven_stream_free(stream);
}

// ---------------------------------------------------------------------------
// Misuse

TEST(LibraryIncremental, MisuseIsRefused)
{
    talven_stream *stream = reinterpret_cast<talven_stream *>(&stream);
    EXPECT_EQ(talven_compressor_create(&stream, 8), TALVEN_BAD_ORDER);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(talven_decompressor_create(&stream, -2), TALVEN_BAD_ORDER);
    EXPECT_EQ(talven_compressor_create(nullptr, 3), TALVEN_BAD_CALL);
    EXPECT_EQ(talven_stream_process(nullptr, nullptr, nullptr, 0), TALVEN_BAD_CALL);
    EXPECT_STREQ(talven_stream_message(nullptr), "");
    talven_stream_free(nullptr);

    std::uint8_t byte = 'x';
    std::uint8_t room[64];
    using Make = int (*)(talven_stream **, int);
    for (const Make make : {Make{talven_compressor_create}, Make{talven_decompressor_create}}) {
        struct Case {
            const char *name;
            bool null_in, null_out, null_src, after_end;
        };
        for (const Case c : {Case{"no input record", true, false, false, false},
                             Case{"no output record", false, true, false, false},
                             Case{"bytes without an address", false, false, true, false},
                             Case{"input after the end", false, false, false, true}}) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(make(&stream, 0), TALVEN_OK);
            EXPECT_STREQ(talven_stream_message(stream), "");
            if (c.after_end) {
                // The empty stream: compressed, it is 0xFF 0x20.
                const std::uint8_t empty_stream[] = {0xFF, 0x20};
                talven_in in{empty_stream, make == talven_compressor_create ? 0u : 2u, 0};
                talven_out out{room, sizeof room, 0};
                ASSERT_EQ(talven_stream_process(stream, &in, &out, 1), TALVEN_OK);
            }
            talven_in in{c.null_src ? nullptr : &byte, 1, 0};
            talven_out out{room, sizeof room, 0};
            EXPECT_EQ(talven_stream_process(stream, c.null_in ? nullptr : &in, c.null_out ? nullptr : &out, 0),
                      TALVEN_BAD_CALL);
            EXPECT_EQ(in.pos, 0u);
            EXPECT_EQ(out.pos, 0u);
            EXPECT_STRNE(talven_stream_message(stream), "");
            // Dead from then on, even for a proper call.
            talven_in fine{&byte, 1, 0};
            EXPECT_EQ(talven_stream_process(stream, &fine, &out, 0), TALVEN_BAD_CALL);
            EXPECT_EQ(fine.pos, 0u);
            talven_stream_free(stream);
        }
    }
}

}  // namespace
