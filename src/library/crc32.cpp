/*
 * Extends a CRC-32 over more bytes through lookup tables filled at compile time, so calls need no
 * set-up and share nothing that changes.
 */
#include "library/crc32.h"

#include <array>

namespace talven {

namespace {

constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // x^32 + x^26 + ... + 1, reflected
constexpr int SLICES = 8;

using Tables = std::array<std::array<std::uint32_t, 256>, SLICES>;

constexpr Tables make_tables()
{
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; byte++) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? CRC32_POLYNOMIAL : 0);
        tables[0][byte] = crc;
    }
    // Row k adds one zero byte to row k - 1: the register shifts by eight bits and the byte
    // shifted out folds back in through row 0, so the rows must be filled in order.
    for (int k = 1; k < SLICES; k++) {
        for (int byte = 0; byte < 256; byte++)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
    }
    return tables;
}

constexpr Tables TABLES = make_tables();
static_assert(TABLES[0][1] == 0x77073096, "the first entry of the standard table");

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void *bytes, std::size_t nbytes)
{
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    // Undoes the inversion that ended the previous call, so that calls chain; a crc of 0 becomes
    // the start value 0xFFFFFFFF.
    crc = ~crc;
    // Eight bytes at a time: the register folded into the first four, the
    // tables give each byte's contribution at its distance from the end.
    while (nbytes >= SLICES) {
        const std::uint32_t low = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        crc = TABLES[7][low & 0xFF] ^ TABLES[6][(low >> 8) & 0xFF] ^ TABLES[5][(low >> 16) & 0xFF] ^
              TABLES[4][low >> 24] ^ TABLES[3][p[4]] ^ TABLES[2][p[5]] ^ TABLES[1][p[6]] ^ TABLES[0][p[7]];
        p += SLICES;
        nbytes -= SLICES;
    }
    // At most seven bytes are left: 20 bytes take two rounds above and four steps here.
    while (nbytes-- != 0)
        crc = (crc >> 8) ^ TABLES[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

}  // namespace talven
