/*
 * Writes and validates the fixed-size frame header, bounds a block's compressed length and
 * recognises the frame's damage messages. It keeps no state and works on the caller's buffers.
 * parse_header() accepts only the bytes put_header() would write for an order and block size in
 * range.
 */
#include "library/frame_format.h"

#include "library/crc32.h"

#include <cstring>
#include <initializer_list>

namespace talven {

void put_header(const FrameHeader &header, std::uint8_t out[FRAME_HEADER_NBYTES])
{
    std::memcpy(out, FRAME_MAGIC, FRAME_MAGIC_NBYTES);
    out[4] = FRAME_VERSION;
    out[5] = static_cast<std::uint8_t>(header.order);  // two's complement: -1 is 0xFF
    out[6] = static_cast<std::uint8_t>(header.block_log);
    out[7] = 0;
    // Must come last: the CRC is computed over the eight bytes just stored in `out`.
    put_le32(out + HEADER_CHECKED_NBYTES, crc32_update(0, out, HEADER_CHECKED_NBYTES));
}

bool starts_with_magic(const std::uint8_t *bytes, std::size_t nbytes)
{
    return nbytes >= FRAME_MAGIC_NBYTES && std::memcmp(bytes, FRAME_MAGIC, FRAME_MAGIC_NBYTES) == 0;
}

const char *parse_header(const std::uint8_t in[FRAME_HEADER_NBYTES], FrameHeader &header)
{
    if (!starts_with_magic(in, FRAME_HEADER_NBYTES))
        return FRAME_BAD_MAGIC;
    // The signed cast turns 0xFF back into -1; read as 255 it would fail the range test.
    const int order = static_cast<std::int8_t>(in[5]);
    if (in[4] != FRAME_VERSION || order < TALVEN_LOWEST_ORDER || order > TALVEN_HIGHEST_ORDER ||
        in[6] < MIN_BLOCK_LOG || in[6] > MAX_BLOCK_LOG || in[7] != 0 ||
        get_le32(in + HEADER_CHECKED_NBYTES) != crc32_update(0, in, HEADER_CHECKED_NBYTES))
        return FRAME_BAD_HEADER;
    // Assigned only after every check, so a rejected header leaves the caller's values untouched.
    header.order = order;
    header.block_log = in[6];
    return nullptr;
}

std::uint32_t block_compressed_limit(std::size_t block_size)
{
    const std::size_t bound = talven_compress_bound(block_size);
    static_assert(sizeof(std::size_t) >= 8, "a block's bound needs 64-bit sizes");
    // A zero bound must not become the limit, or the decoder would reject every block.
    return bound == 0 || bound > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bound);
}

bool is_frame_damage(const char *message)
{
    // Compared by content, not address; a new damage text must be added here to be recognised.
    for (const char *text : {FRAME_BAD_MAGIC, FRAME_BAD_HEADER, FRAME_BAD_LENGTH, FRAME_BAD_BLOCK,
                             FRAME_BAD_CHECKSUM, FRAME_BAD_END, FRAME_TRUNCATED, FRAME_TRAILING}) {
        if (std::strcmp(message, text) == 0)
            return true;
    }
    return false;
}

}  // namespace talven

extern "C" int talven_frame_magic(const void *bytes, size_t nbytes)
{
    return bytes != nullptr && talven::starts_with_magic(static_cast<const std::uint8_t *>(bytes), nbytes) ? 1 : 0;
}
