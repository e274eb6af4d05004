// The framed format: bare streams in checked blocks, with the order recorded.
//
// A bare stream records nothing but the coded data: no order, no length, no
// checksum, and damage that happens to form another valid stream decodes as
// a success. A frame wraps the input, cut into blocks of a fixed size, each
// an independent bare stream (its own model, started afresh), in a header
// and a trailer that say everything the decoder must know and check:
//
//   offset  size  field
//   ------  ----  ---------------------------------------------------------
//   header (FRAME_HEADER_NBYTES = 12)
//     0      4    magic 0x89 'T' 'L' 'V' (89 54 4C 56): the high byte first
//                 catches a 7-bit channel, as PNG's does; file(1) knows it
//                 from packaging/talven.magic
//     4      1    version, 1
//     5      1    order, -1..7, a signed byte (0xFF is order -1)
//     6      1    block size as a power of two, 16..28 (2^n input bytes;
//                 the compressor's default depends on the order, below)
//     7      1    flags, 0; a decoder rejects any other value
//     8      4    CRC-32 of bytes 0..7
//   blocks, as many as the input needs (none for an empty input), each
//     +0     4    original length n, 1..block size: every block but the
//                 last holds exactly the block size, so a short block is
//                 the last one
//     +4     4    compressed length m, 1..talven_compress_bound(block size)
//     +8     m    the bare stream of the n bytes at the header's order,
//                 exactly as talven_compress_buffer() writes it
//     +8+m   4    CRC-32 of the n original bytes
//   end (FRAME_END_NBYTES = 16)
//     +0     4    0, where a block's original length would be
//     +4     8    the input's total length
//     +12    4    CRC-32 of the whole input
//
// Every number is unsigned, least significant byte first. CRC-32 is the one
// of gzip, zlib and PNG (polynomial 0xEDB88320 reflected, register started
// at and finished with 0xFFFFFFFF): `crc32` and zlib compute the same value.
// The format costs 28 bytes per frame and 12 per block.
//
// Why the checks are where they are:
//   - Each block has its own CRC so that a decoder hands out a block's bytes
//     only once they are proven (an unchecked byte never leaves it), checks
//     blocks on as many threads as it decodes them, and holds no more than
//     the blocks in flight.
//   - The header has a CRC of its own: a damaged block size or flag would
//     otherwise go unseen whenever the data still decodes, and a damaged
//     order would be found only by a block's stream or CRC.
//   - The bare decoder is given exactly m bytes, so a block whose stream
//     ends anywhere else, or decodes to other than n bytes, is rejected
//     before its CRC is even computed.
//   - The end's length and whole CRC catch what no block can see alone: a
//     block lost, repeated or moved whole, a frame cut at a block boundary.
//     They are checked after the last block's bytes have been handed out.
//   - Nothing is read past the end's 16 bytes: what follows a frame is the
//     caller's (another frame, or data of its own).
//
// A framed file of the input 'ab' at order 3 with 2^21-byte blocks:
//   89 54 4C 56 01 03 15 00 | crc(header) | 02 00 00 00 | m 00 00 00 | stream
//   | crc('ab') | 00 00 00 00 | 02 00 00 00 00 00 00 00 | crc('ab')
#pragma once

#include <cstddef>
#include <cstdint>

#include "talven/talven.h"

namespace talven {

inline constexpr std::uint8_t FRAME_MAGIC[4] = {0x89, 'T', 'L', 'V'};
inline constexpr std::size_t FRAME_MAGIC_NBYTES = sizeof FRAME_MAGIC;
inline constexpr std::uint8_t FRAME_VERSION = 1;
inline constexpr std::size_t FRAME_HEADER_NBYTES = 12;
inline constexpr std::size_t HEADER_CHECKED_NBYTES = 8;  // the fields the header's CRC covers
inline constexpr std::size_t BLOCK_HEAD_NBYTES = 8;   // original and compressed length
inline constexpr std::size_t BLOCK_CHECK_NBYTES = 4;  // the block's CRC-32
inline constexpr std::size_t FRAME_END_NBYTES = 16;   // 0, total length, CRC-32
inline constexpr std::size_t END_TAIL_NBYTES = FRAME_END_NBYTES - 4;

// Block sizes as powers of two. Below 2^16 a block's 12 bytes start to
// show; above 2^28 a block's bound no longer fits the 4-byte compressed
// length (talven_compress_bound(2^28) < 2^32 <= that of 2^29).
inline constexpr unsigned MIN_BLOCK_LOG = 16;
inline constexpr unsigned MAX_BLOCK_LOG = 28;

// The default block size of each order (index order + 1), as a power of
// two. A block starts with an empty model, so the higher the order (the
// longer a model takes to learn its contexts), the larger the block it
// needs: up to order 3 a block of 2 MiB loses nothing against one stream
// (it gains: a long stream's model fills with stale contexts that a flush
// only halves), order 4 does best with 8 MiB, orders 5 to 7 with 16 MiB or
// more. Smaller blocks share the work out better among threads (a region
// of incompressible data, which costs the model ten times the time of
// text, spreads over several of them) and need smaller models. The
// figures are in the README.
inline constexpr unsigned DEFAULT_BLOCK_LOGS[TALVEN_ORDER_COUNT] = {21, 21, 21, 21, 21, 23, 24, 24, 24};
inline constexpr unsigned SMALLEST_DEFAULT_BLOCK_LOG = 21;

constexpr unsigned default_block_log(int order) { return DEFAULT_BLOCK_LOGS[order - TALVEN_LOWEST_ORDER]; }
static_assert(default_block_log(TALVEN_DEFAULT_ORDER) >= MIN_BLOCK_LOG && default_block_log(7) <= MAX_BLOCK_LOG);

// The header's fields.
struct FrameHeader {
    int order = TALVEN_DEFAULT_ORDER;
    unsigned block_log = default_block_log(TALVEN_DEFAULT_ORDER);
};

void put_header(const FrameHeader &header, std::uint8_t out[FRAME_HEADER_NBYTES]);

// True when the first FRAME_MAGIC_NBYTES of `bytes` are the magic number.
bool starts_with_magic(const std::uint8_t *bytes, std::size_t nbytes);

// Reads a header whose magic has been checked; null on success, else the
// message of what is wrong with it.
const char *parse_header(const std::uint8_t in[FRAME_HEADER_NBYTES], FrameHeader &header);

// The largest compressed length a block of `block_size` input bytes can have.
std::uint32_t block_compressed_limit(std::size_t block_size);

inline void put_le32(std::uint8_t *out, std::uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void put_le64(std::uint8_t *out, std::uint64_t value)
{
    for (int i = 0; i < 8; i++)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t get_le32(const std::uint8_t *in)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = value << 8 | in[i];
    return value;
}

inline std::uint64_t get_le64(const std::uint8_t *in)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; i--)
        value = value << 8 | in[i];
    return value;
}

// The damage a frame decoder reports (status TALVEN_DAMAGED).
inline constexpr const char *FRAME_BAD_MAGIC = "The compressed file is not a framed file: its magic number is wrong!";
inline constexpr const char *FRAME_BAD_HEADER =
    "The compressed file is damaged: its header is not one of a known version, order and block size!";
inline constexpr const char *FRAME_BAD_LENGTH = "The compressed file is damaged: a block's length is impossible!";
inline constexpr const char *FRAME_BAD_BLOCK =
    "The compressed file is damaged: a block is not a valid stream of its length!";
inline constexpr const char *FRAME_BAD_CHECKSUM =
    "The compressed file is damaged: a block's checksum does not match its data!";
inline constexpr const char *FRAME_BAD_END =
    "The compressed file is damaged: its length or checksum at the end does not match the data!";
inline constexpr const char *FRAME_TRUNCATED = "The compressed file is truncated: it ends inside a frame!";
inline constexpr const char *FRAME_TRAILING = "The compressed file has data after its end that is not a frame!";

// True for the texts above.
bool is_frame_damage(const char *message);

}  // namespace talven
