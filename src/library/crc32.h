// CRC-32 of the framed format: the one of gzip, zlib and PNG (polynomial
// 0xEDB88320, bits reflected, the register started at and finished with
// 0xFFFFFFFF), so that any tool that computes it can check a block.
//
// Computed eight bytes at a time ("slicing by 8": eight tables, the k-th
// giving the CRC of a byte followed by k zero bytes), which gives the same
// register as the byte loop: a frame's decoder runs it over all its output
// on one thread, and the byte loop would be a tenth of the decoding time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talven {

// The CRC-32 of `nbytes` bytes following those that gave `crc` (0 for
// none): crc32_update(crc32_update(0, a), b) is the CRC of a then b.
std::uint32_t crc32_update(std::uint32_t crc, const void *bytes, std::size_t nbytes);

}  // namespace talven
