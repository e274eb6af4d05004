// The framed calls of talven.h: the layout byte for byte (each block the
// bare stream of its bytes), round trips at every order in every form,
// every split of the incremental streams, threads that change nothing, and
// damage of every kind rejected -- above all the damage that the bare
// format takes for another valid stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "talven/talven.h"
#include "talven/talven.hpp"

#include "support/bytes.h"
#include "support/datagen.h"

namespace {

using talven_test::Bytes;
using talven_test::Rng;

constexpr int SMALL_BLOCK_LOG = 16;  // the smallest blocks: several of them in a small input
constexpr std::size_t SMALL_BLOCK = std::size_t{1} << SMALL_BLOCK_LOG;

// CRC-32 bit by bit, as its definition reads: the reference for the
// library's table-driven one.
std::uint32_t reference_crc(const std::uint8_t *p, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

std::uint32_t le32(const Bytes &b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

Bytes bare(const Bytes &input, int order)
{
    Bytes out(talven_compress_bound(input.size()));
    const talven_result r = talven_compress_buffer(input.data(), input.size(), out.data(), out.size(), order);
    EXPECT_EQ(r.status, TALVEN_OK) << r.message;
    out.resize(r.output_nbytes);
    return out;
}

// The whole frame through the incremental compressor, fed in pieces of
// `in_piece` bytes into room of `out_piece` bytes.
Bytes framed(const Bytes &input, int order, int threads, int block_log = SMALL_BLOCK_LOG, std::size_t in_piece = 0,
             std::size_t out_piece = 1 << 16)
{
    talven_stream *stream = nullptr;
    EXPECT_EQ(talven_frame_compressor_create_sized(&stream, order, threads, block_log), TALVEN_OK);
    Bytes out;
    std::vector<std::uint8_t> room(out_piece);
    std::size_t taken = 0;
    int status = TALVEN_MORE;
    while (status == TALVEN_MORE) {
        const std::size_t piece = in_piece == 0 ? input.size() - taken : std::min(in_piece, input.size() - taken);
        talven_in in{input.data() + taken, piece, 0};
        const bool end = taken + piece == input.size();
        do {
            talven_out o{room.data(), room.size(), 0};
            status = talven_stream_process(stream, &in, &o, end ? 1 : 0);
            out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(o.pos));
        } while (status == TALVEN_MORE && (in.pos < in.size || end));
        taken += in.pos;
    }
    EXPECT_EQ(status, TALVEN_OK) << talven_stream_message(stream);
    talven_stream_free(stream);
    return out;
}

struct Decoded {
    int status = TALVEN_FAILED;
    std::string message;
    Bytes data;
    std::size_t taken = 0;  // input bytes the stream took
};

// One frame through the incremental decompressor in pieces.
Decoded unframed(const Bytes &frame, int threads, std::size_t in_piece = 0, std::size_t out_piece = 1 << 16)
{
    talven_stream *stream = nullptr;
    EXPECT_EQ(talven_frame_decompressor_create(&stream, threads), TALVEN_OK);
    Decoded d;
    std::vector<std::uint8_t> room(out_piece);
    int status = TALVEN_MORE;
    while (status == TALVEN_MORE) {
        const std::size_t piece = in_piece == 0 ? frame.size() - d.taken : std::min(in_piece, frame.size() - d.taken);
        talven_in in{frame.data() + d.taken, piece, 0};
        const bool end = d.taken + piece == frame.size();
        talven_out o{room.data(), room.size(), 0};
        status = talven_stream_process(stream, &in, &o, end ? 1 : 0);
        d.data.insert(d.data.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(o.pos));
        d.taken += in.pos;
    }
    d.status = status;
    d.message = talven_stream_message(stream);
    talven_stream_free(stream);
    return d;
}

Decoded buffer_decoded(const Bytes &frame, int threads, std::size_t capacity)
{
    Decoded d;
    d.data.assign(capacity, 0xCC);
    const talven_result r = talven_frame_decompress_buffer(frame.data(), frame.size(), d.data.data(), capacity, threads);
    d.status = r.status;
    d.message = r.message;
    d.data.resize(r.output_nbytes);
    return d;
}

struct Case {
    const char *name;
    Bytes data;
};

std::vector<Case> inputs()
{
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text, three blocks and a bit", talven_test::text(3 * SMALL_BLOCK + 123, 5)},
        {"exactly two blocks", talven_test::mixed(2 * SMALL_BLOCK, 7)},
        {"random", talven_test::random_bytes(SMALL_BLOCK + 1, 9)},
    };
}

}  // namespace

// The layout: the header, then per block its lengths, exactly the bare
// stream of its bytes at the frame's order, and the CRC-32 of its bytes;
// every block but the last holds the block size; the end holds the length
// and the CRC-32 of the whole input.
TEST(FrameFormat, EachBlockIsTheBareStreamOfItsBytesBetweenItsLengthsAndCrc)
{
    for (int order = TALVEN_LOWEST_ORDER; order <= TALVEN_HIGHEST_ORDER; order++) {
        for (const Case &c : inputs()) {
            SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
            const Bytes frame = framed(c.data, order, 1);
            ASSERT_GE(frame.size(), 28u);
            const Bytes header(frame.begin(), frame.begin() + 8);
            EXPECT_EQ(header, (Bytes{0x89, 'T', 'L', 'V', 1, static_cast<std::uint8_t>(order), SMALL_BLOCK_LOG, 0}));
            EXPECT_EQ(le32(frame, 8), reference_crc(frame.data(), 8));
            std::size_t at = 12;
            std::size_t consumed = 0;
            while (le32(frame, at) != 0) {
                const std::size_t n = le32(frame, at);
                const std::size_t m = le32(frame, at + 4);
                EXPECT_EQ(n, std::min(SMALL_BLOCK, c.data.size() - consumed));
                const Bytes block(c.data.begin() + consumed, c.data.begin() + consumed + n);
                const Bytes stream(frame.begin() + at + 8, frame.begin() + at + 8 + m);
                EXPECT_EQ(stream, bare(block, order));
                EXPECT_EQ(le32(frame, at + 8 + m), reference_crc(block.data(), n));
                consumed += n;
                at += 12 + m;
            }
            EXPECT_EQ(consumed, c.data.size());
            ASSERT_EQ(frame.size(), at + 16);
            EXPECT_EQ(le32(frame, at + 4), c.data.size());
            EXPECT_EQ(le32(frame, at + 8), 0u);
            EXPECT_EQ(le32(frame, at + 12), reference_crc(c.data.data(), c.data.size()));
        }
    }
}

// Every form gives the same frame, and every form reads it back: buffers,
// callbacks (through the C++ layer), the incremental stream; the default
// block size in the buffer forms.
TEST(FrameCalls, EveryFormWritesTheSameFrameAndReadsItBackAtEveryOrder)
{
    for (int order = TALVEN_LOWEST_ORDER; order <= TALVEN_HIGHEST_ORDER; order++) {
        for (const Case &c : inputs()) {
            SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
            Bytes buffer(talven_frame_compress_bound(c.data.size()));
            const talven_result r =
                talven_frame_compress_buffer(c.data.data(), c.data.size(), buffer.data(), buffer.size(), order, 1);
            ASSERT_EQ(r.status, TALVEN_OK) << r.message;
            buffer.resize(r.output_nbytes);
            EXPECT_EQ(r.input_nbytes, c.data.size());
            EXPECT_EQ(buffer, framed(c.data, order, 1, talven_frame_block_log(order)));

            talven::Settings settings;
            settings.order = order;
            settings.threads = 2;
            Bytes via_callbacks;
            ASSERT_TRUE(talven::frame_compress(c.data.data(), c.data.size(), via_callbacks, settings).ok);
            EXPECT_EQ(via_callbacks, buffer);

            Bytes back;
            const talven::Result d = talven::frame_decompress(buffer.data(), buffer.size(), back, settings);
            ASSERT_TRUE(d.ok) << d.message;
            EXPECT_EQ(back, c.data);
            EXPECT_EQ(buffer_decoded(buffer, 1, c.data.size()).data, c.data);
            const Decoded incremental = unframed(buffer, 1);
            EXPECT_EQ(incremental.status, TALVEN_OK) << incremental.message;
            EXPECT_EQ(incremental.data, c.data);
        }
    }
}

// Cut anywhere, fed a byte at a time or in odd pieces, into room of one
// byte or more: the same frame, and the same data back; the decompressor
// stops just past its frame, whatever follows.
TEST(FrameStream, EverySplitGivesTheSameBytesAndTheDecoderStopsAtTheFrameEnd)
{
    const Bytes input = talven_test::text(2 * SMALL_BLOCK + 777, 3);
    const Bytes whole = framed(input, 2, 1);
    const Bytes after = talven_test::bytes_of("not a frame");
    const Bytes followed = talven_test::joined(whole, after);
    struct Split {
        std::size_t in_piece, out_piece;
    };
    for (const Split split : {Split{1, 1}, Split{7, 3}, Split{4096, 1}, Split{1000, 65536}, Split{0, 13}}) {
        SCOPED_TRACE(std::to_string(split.in_piece) + " / " + std::to_string(split.out_piece));
        EXPECT_EQ(framed(input, 2, 1, SMALL_BLOCK_LOG, split.in_piece, split.out_piece), whole);
        const Decoded d = unframed(followed, 1, split.in_piece, split.out_piece);
        EXPECT_EQ(d.status, TALVEN_OK) << d.message;
        EXPECT_EQ(d.data, input);
        EXPECT_EQ(d.taken, whole.size());
    }
}

// Threads change nothing: 1, 2, 4 and the machine's count write the same
// bytes and read them back, also in small pieces.
TEST(FrameThreads, AnyCountOfThreadsWritesAndReadsTheSameBytes)
{
    const Bytes input = talven_test::mixed(9 * SMALL_BLOCK + 5, 11);
    for (int order : {0, 3, 6}) {
        const Bytes one = framed(input, order, 1);
        for (int threads : {2, 4, 0}) {
            SCOPED_TRACE("order " + std::to_string(order) + ", threads " + std::to_string(threads));
            EXPECT_EQ(framed(input, order, threads), one);
            EXPECT_EQ(framed(input, order, threads, SMALL_BLOCK_LOG, 5000, 999), one);
            const Decoded d = unframed(one, threads, 3001, 777);
            EXPECT_EQ(d.status, TALVEN_OK) << d.message;
            EXPECT_EQ(d.data, input);
        }
    }
}

// Frames one after another are read as one input by the whole calls;
// anything else after a frame is damage.
TEST(FrameCalls, ConcatenatedFramesAreOneInputAndOtherTrailingBytesAreDamage)
{
    const Bytes a = talven_test::text(1000, 1), b = talven_test::text(3000, 2);
    const Bytes both = talven_test::joined(framed(a, 3, 1), framed(b, 5, 1));
    EXPECT_EQ(buffer_decoded(both, 2, a.size() + b.size()).data, talven_test::joined(a, b));
    for (const Bytes &tail : {Bytes{0}, Bytes{0x89, 'T', 'L'}, talven_test::bytes_of("garbage after")}) {
        const Decoded d = buffer_decoded(talven_test::joined(both, tail), 1, 10000);
        EXPECT_EQ(d.status, TALVEN_DAMAGED);
        EXPECT_TRUE(d.data.empty());
    }
    EXPECT_EQ(buffer_decoded(talven_test::joined(both, {0}), 1, 10000).message,
              "The compressed file has data after its end that is not a frame!");
}

// Cut at every length, or with a byte deleted or doubled anywhere, a frame
// is rejected as damaged. The incremental decoder hands out a block only
// once it is whole and checked: a cut before the end record leaves nothing
// handed out, a cut inside it the checked block and the failure.
TEST(FrameDamage, EveryTruncationDeletionAndInsertionIsRejected)
{
    const Bytes input = talven_test::text(700, 4);
    const Bytes frame = framed(input, 3, 1);
    for (std::size_t cut = 0; cut < frame.size(); cut++) {
        const Decoded d = unframed(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)), 1);
        EXPECT_EQ(d.status, TALVEN_DAMAGED) << cut;
        EXPECT_EQ(d.data, cut < frame.size() - 16 ? Bytes{} : input) << cut;
    }
    EXPECT_EQ(unframed(Bytes(frame.begin(), frame.end() - 1), 1).message,
              "The compressed file is truncated: it ends inside a frame!");
    for (std::size_t at = 0; at < frame.size(); at++) {
        Bytes deleted = frame;
        deleted.erase(deleted.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_EQ(buffer_decoded(deleted, 1, 4096).status, TALVEN_DAMAGED) << "deleted " << at;
        Bytes doubled = frame;
        doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(at), frame[at]);
        EXPECT_EQ(buffer_decoded(doubled, 1, 4096).status, TALVEN_DAMAGED) << "doubled " << at;
    }
}

// Bit flips: thousands of seeded flips in frames of short inputs (where the
// bare format most often takes a damaged stream for another valid one),
// anywhere in the frame. Every one is rejected, and among them are flips
// that the bare decoder alone accepts as another stream: the cases the
// frame exists for.
TEST(FrameDamage, EveryBitFlipIsRejectedAlsoThoseTheBareFormatAccepts)
{
    Rng rng{2026};
    int flips = 0, bare_accepted = 0;
    for (int file = 0; file < 400; file++) {
        const int order = static_cast<int>(rng.below(9)) - 1;
        const Bytes input = talven_test::text(20 + rng.below(120), file);
        const Bytes frame = framed(input, order, 1);
        const std::size_t m = le32(frame, 16);
        for (int k = 0; k < 10; k++) {
            Bytes damaged = frame;
            const std::size_t bit = rng.below(static_cast<std::uint32_t>(frame.size() * 8));
            damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            flips++;
            const Decoded d = buffer_decoded(damaged, 1, 4096);
            EXPECT_EQ(d.status, TALVEN_DAMAGED) << "file " << file << ", bit " << bit << ": " << d.message;
            EXPECT_TRUE(d.data.empty());
            // The same flip in the bare stream alone, when it falls there.
            const std::size_t stream_at = 20;
            if (bit / 8 >= stream_at && bit / 8 < stream_at + m) {
                const Bytes stream(damaged.begin() + stream_at, damaged.begin() + static_cast<std::ptrdiff_t>(stream_at + m));
                Bytes out(4096);
                const talven_result r =
                    talven_decompress_buffer(stream.data(), stream.size(), out.data(), out.size(), order);
                if (r.status == TALVEN_OK)
                    bare_accepted++;
            }
        }
    }
    std::printf("%d flips, %d of them taken by the bare decoder for a valid stream\n", flips, bare_accepted);
    EXPECT_GT(bare_accepted, 0) << "no flip the bare format accepts: the test shows nothing";
}

// Blocks moved whole keep every block's own check: the end's CRC-32 of the
// whole catches them.
TEST(FrameDamage, BlocksSwappedWholeAreCaughtByTheEndChecksum)
{
    const Bytes a = talven_test::text(SMALL_BLOCK, 1), b = talven_test::text(SMALL_BLOCK, 2);
    const Bytes frame = framed(talven_test::joined(talven_test::joined(a, b), b), 1, 1);
    const std::size_t first = 12, second = first + 12 + le32(frame, first + 4);
    const std::size_t third = second + 12 + le32(frame, second + 4);
    Bytes swapped(frame.begin(), frame.begin() + first);
    swapped.insert(swapped.end(), frame.begin() + second, frame.begin() + third);
    swapped.insert(swapped.end(), frame.begin() + first, frame.begin() + second);
    swapped.insert(swapped.end(), frame.begin() + third, frame.end());
    const Decoded d = unframed(swapped, 1);
    EXPECT_EQ(d.status, TALVEN_DAMAGED);
    EXPECT_EQ(d.message, "The compressed file is damaged: its length or checksum at the end does not match the data!");
}

// The buffer calls: a result that does not fit, bad arguments.
TEST(FrameCalls, RefusesWhatCannotBeDone)
{
    const Bytes input = talven_test::text(5000, 1);
    Bytes frame(talven_frame_compress_bound(input.size()));
    talven_result r = talven_frame_compress_buffer(input.data(), input.size(), frame.data(), 100, 3, 1);
    EXPECT_EQ(r.status, TALVEN_NO_ROOM);
    EXPECT_EQ(r.output_nbytes, 0u);
    r = talven_frame_compress_buffer(input.data(), input.size(), frame.data(), frame.size(), 3, 1);
    ASSERT_EQ(r.status, TALVEN_OK);
    frame.resize(r.output_nbytes);
    EXPECT_EQ(buffer_decoded(frame, 1, input.size() - 1).status, TALVEN_NO_ROOM);
    EXPECT_EQ(talven_frame_compress_buffer(input.data(), input.size(), frame.data(), frame.size(), 8, 1).status,
              TALVEN_BAD_ORDER);
    EXPECT_EQ(talven_frame_compress_buffer(input.data(), input.size(), frame.data(), frame.size(), 3, -1).status,
              TALVEN_BAD_CALL);
    EXPECT_EQ(talven_frame_compress_buffer(nullptr, 1, frame.data(), frame.size(), 3, 1).status, TALVEN_BAD_CALL);
    talven_stream *stream = nullptr;
    EXPECT_EQ(talven_frame_compressor_create_sized(&stream, 3, 1, 15), TALVEN_BAD_CALL);
    EXPECT_EQ(talven_frame_compressor_create_sized(&stream, 3, 1, 29), TALVEN_BAD_CALL);
    EXPECT_EQ(talven_frame_decompressor_create(&stream, -1), TALVEN_BAD_CALL);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(talven_frame_magic(frame.data(), frame.size()), 1);
    EXPECT_EQ(talven_frame_magic(frame.data(), 3), 0);
}

// A header with a field out of range is damage before any block is read.
TEST(FrameDamage, HeaderFieldsOutOfRangeAreRejected)
{
    const Bytes frame = framed(talven_test::text(100, 1), 3, 1);
    struct Field {
        std::size_t at;
        std::uint8_t value;
    };
    for (const Field f : {Field{0, 0x88}, Field{4, 2}, Field{5, 8}, Field{5, 0xFE}, Field{6, 15}, Field{6, 29},
                          Field{6, 17}, Field{7, 1}, Field{9, 0}}) {
        Bytes bad = frame;
        bad[f.at] = f.value;
        EXPECT_EQ(buffer_decoded(bad, 1, 4096).status, TALVEN_DAMAGED) << f.at << " = " << int{f.value};
    }
}

// The callback forms fail with their side's read and write messages, and
// report how far they got.
TEST(FrameCalls, CallbackFailuresCarryTheirSidesMessages)
{
    const Bytes input = talven_test::text(5000, 1);
    const auto failing_read = [](void *, unsigned char *, std::size_t) -> std::ptrdiff_t { return -1; };
    const auto failing_write = [](void *, const unsigned char *, std::size_t) -> int { return 0; };
    const auto discard = [](void *, const unsigned char *, std::size_t) -> int { return 1; };
    talven_memory_input memory{input.data(), input.size(), 0};
    talven_result r = talven_frame_compress_stream(failing_read, nullptr, discard, nullptr, 3, 2, nullptr);
    EXPECT_EQ(r.status, TALVEN_READ_FAILED);
    EXPECT_STREQ(r.message, "Had trouble reading the input file!");
    r = talven_frame_compress_stream(talven_memory_read, &memory, failing_write, nullptr, 3, 2, nullptr);
    EXPECT_EQ(r.status, TALVEN_WRITE_FAILED);
    EXPECT_STREQ(r.message, "Had trouble writing the compressed file!");
    r = talven_frame_decompress_stream(failing_read, nullptr, discard, nullptr, 1, nullptr);
    EXPECT_EQ(r.status, TALVEN_READ_FAILED);
    EXPECT_STREQ(r.message, "Had trouble reading the compressed file!");
    const Bytes frame = framed(input, 3, 1);
    talven_memory_input framed_memory{frame.data(), frame.size(), 0};
    r = talven_frame_decompress_stream(talven_memory_read, &framed_memory, failing_write, nullptr, 1, nullptr);
    EXPECT_EQ(r.status, TALVEN_WRITE_FAILED);
    EXPECT_STREQ(r.message, "Had trouble writing the output file!");
    EXPECT_EQ(r.input_nbytes, frame.size());
}
