// The one place where the model obtains and returns memory.
//
// Two levels:
//   - grant_request() is asked once for every allocation the model makes
//     for itself: a new node, an array that grows or shrinks, the fixed
//     tables of the start model. Each such request can fail, and then the
//     model ends with the numbered message of that allocation, which the
//     request carries. A test sets `fail_at` to make the Nth request fail
//     and so reaches every message, or sets a RequestWatch to see every
//     request with its message, in order, while the run goes on.
//   - allocate_block(), resize_block() and release_block() obtain the large
//     blocks (chunks and tables) that requests are served from. They fail
//     only when the system has no memory left; the request being served then
//     fails with it.
//
// A limit on the bytes held in blocks is kept here too, so that every
// block the model obtains passes one test: `limit_nbytes` for one model (a
// caller's memory limit per stream), and a MemoryGate shared by several
// models (the best-order search's budget for all of its orders). A block
// refused for either fails like one the system refused, and the model ends
// through its numbered message as ever; `limit_reached` records why, so
// that the caller reports the limit instead. With no limit and no gate the
// allocator behaves exactly as if neither existed.
//
// Large blocks get a mapping of their own (see MAPPED_FROM_NBYTES): the
// pools of a big model are far larger than the caches, and on random bytes
// nearly every access lands on a page of its own, so with small pages
// nearly every access also misses the translation buffer. A mapping that
// starts on a huge-page boundary, with the system asked to back it with
// huge pages, needs one entry of that buffer for 2 MiB instead of 4 KiB;
// it grows in place or moves
// whole (no copy), like the C library's own large blocks. Where the calls
// are missing or fail, blocks come from the C library as before. What the
// accounting sees (bytes_in_use, the limit, the gate, the requests) does
// not depend on where a block comes from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talven {

// What a test sees of the requests: seen(context, number, message) for
// each one, numbered from 1, with the message that would report its
// failure ("Failure #8: allocating new table").
struct RequestWatch {
    void (*seen)(void *context, std::uint64_t number, const char *message);
    void *context;
};

// Blocks of at least MAPPED_FROM_NBYTES are mapped on their own; from
// HUGE_PAGES_FROM_NBYTES on, the mapping is a whole number of
// HUGE_PAGE_NBYTES long, starts on such a boundary and is advised for huge
// pages. MAPPED_FROM_NBYTES is the C library's own first size for a mapping
// of its own, so that small runs keep the blocks they had (a block moving
// to a mapping is copied once, and from 1 MiB on a 100 KB run at order 7
// peaked some 80 KiB higher). The huge pages start late because a huge page
// makes its whole 2 MiB resident at its first touch: the pools fill from
// their ends, so each advised pool holds up to 2 MiB more than it uses.
// From 8 MiB the three large pools of the 20 MB tar at order 7 all took
// huge pages, and the run peaked 4 MiB higher (52.6 to 56.6 MiB); from 32
// MiB, 1.9 MiB higher. On random bytes the largest pools pass 32 MiB early,
// and there the huge pages pay: 20 MB of random bytes at order 3 in 0.84
// to 0.87 of the time, for 2.6 MiB more at the peak (of 280). The system's
// time doubles (the kernel clears and finds whole huge pages), but it is a
// twentieth of the whole.
constexpr std::size_t HUGE_PAGE_NBYTES = std::size_t{2} << 20;
constexpr std::size_t MAPPED_FROM_NBYTES = std::size_t{128} << 10;
constexpr std::size_t HUGE_PAGES_FROM_NBYTES = std::size_t{32} << 20;

// A block with a mapping of its own: its first byte and the mapping's
// length. A model holds a few dozen blocks that large at most (its pools,
// their longer free lists); when all MAPPED_BLOCK_SLOTS are taken, a block
// comes from the C library instead.
struct MappedBlock {
    void *start = nullptr;
    std::size_t length = 0;
};
constexpr int MAPPED_BLOCK_SLOTS = 64;

// Glossary:
//   requests      requests granted or refused so far.
//   fail_at       when nonzero, the request whose number (counted from 1)
//                 equals it is refused; every later one is granted again.
//                 0 means "never refuse".
//   watch         when set, the request at fail_at is shown to it and
//                 granted instead, and fail_at moves on to the next one:
//                 watch_requests() starts it at the first request.
//   bytes_in_use  bytes held in blocks, for memory figures.
//   bytes_peak    the largest value bytes_in_use has had.
//   limit_nbytes  when nonzero, no block is granted that would take
//                 bytes_in_use above it.
//   gate          when not null, asked before bytes_in_use grows and told
//                 when it shrinks (see MemoryGate).
//   limit_reached set once a block was refused for limit_nbytes or by the
//                 gate: whatever the model does next (most callers fail
//                 at once, a few carry on without the block), the run has
//                 asked for more than it may hold and is to fail.
//   mapped        the blocks with a mapping of their own; a free slot has
//                 a null start.
struct MemoryGate;
struct Allocator {
    std::uint64_t requests = 0;
    std::uint64_t fail_at = 0;
    const RequestWatch *watch = nullptr;
    std::size_t bytes_in_use = 0;
    std::size_t bytes_peak = 0;
    std::uint64_t limit_nbytes = 0;
    MemoryGate *gate = nullptr;
    bool limit_reached = false;
    MappedBlock mapped[MAPPED_BLOCK_SLOTS] = {};
};

// Memory shared by several models, each with an Allocator of its own that
// points to the gate. admit() is called before an allocator grows by
// `more` bytes and returns false to refuse them; give_back() after it has
// shrunk by `less`. Both may be called from the models' threads at once:
// the gate does its own locking. `owner` tells the gate which model asks.
struct MemoryGate {
    bool (*admit)(MemoryGate &gate, const Allocator &owner, std::size_t more);
    void (*give_back)(MemoryGate &gate, const Allocator &owner, std::size_t less);
};

// The request at fail_at: refused, or shown to the watch and granted.
bool refuse_request(Allocator &alloc, const char *message);

// Counts one allocation request of the model; false when it is refused.
// `message` is the text the caller fails with then. The requests counter
// never wraps back to 0, so fail_at 0 never matches: one comparison on the
// path of every request, and the watch costs nothing until it is set.
inline bool grant_request(Allocator &alloc, const char *message)
{
    if (++alloc.requests != alloc.fail_at) [[likely]]
        return true;
    return refuse_request(alloc, message);
}

// Shows every later request to `watch` (which must outlive the run).
inline void watch_requests(Allocator &alloc, const RequestWatch &watch)
{
    alloc.watch = &watch;
    alloc.fail_at = alloc.requests + 1;
}

// A zero-filled block of `nbytes` bytes, or nullptr when memory is exhausted.
void *allocate_block(Allocator &alloc, std::size_t nbytes);

// Resizes `block` (nullptr allowed) from `old_nbytes` to `new_nbytes` (> 0);
// the bytes beyond the old size are left unset, so that pages not yet used
// are never touched. Returns nullptr when memory is exhausted, leaving
// `block` untouched and still owned by the caller.
void *resize_block(Allocator &alloc, void *block, std::size_t old_nbytes, std::size_t new_nbytes);

// Returns a block obtained from the functions above (nullptr is allowed).
void release_block(Allocator &alloc, void *block, std::size_t nbytes);

// True when `block` has a mapping of its own (for tests of the two paths).
bool has_own_mapping(const Allocator &alloc, const void *block);

}  // namespace talven
