// The one place where the model obtains and returns memory.
//
// Every block of the context model comes through these three functions, so a
// test can make the Nth request fail and check that each numbered failure
// message is reachable and ends the run cleanly. A request is one call of
// allocate_zeroed() or resize_block(); releases are never counted and never
// fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talven {

// Glossary:
//   requests      requests made so far (allocations and resizes, growing or
//                 shrinking).
//   fail_at       when nonzero, the request whose number (counted from 1)
//                 equals it fails as if memory were exhausted; every later
//                 request succeeds again. 0 means "never fail".
//   bytes_in_use  bytes currently held by live blocks, for memory figures.
//   bytes_peak    the largest value bytes_in_use has had.
struct Allocator {
    std::uint64_t requests = 0;
    std::uint64_t fail_at = 0;
    std::size_t bytes_in_use = 0;
    std::size_t bytes_peak = 0;
};

// A zero-filled block of `nbytes` bytes, or nullptr when the request fails.
void *allocate_zeroed(Allocator &alloc, std::size_t nbytes);

// Resizes `block` (nullptr allowed, then it allocates) from `old_nbytes` to
// `new_nbytes`; bytes beyond the old size are zero. Returns the new block, or
// nullptr when the request fails, in which case `block` is left untouched and
// still owned by the caller. A new size of 0 releases the block and returns
// nullptr without counting as a failure.
void *resize_block(Allocator &alloc, void *block, std::size_t old_nbytes, std::size_t new_nbytes);

// Returns a block obtained from the functions above (nullptr is allowed).
void release_block(Allocator &alloc, void *block, std::size_t nbytes);

}  // namespace talven
