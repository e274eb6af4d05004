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
struct Allocator {
    std::uint64_t requests = 0;
    std::uint64_t fail_at = 0;
    const RequestWatch *watch = nullptr;
    std::size_t bytes_in_use = 0;
    std::size_t bytes_peak = 0;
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

}  // namespace talven
