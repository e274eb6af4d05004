#include "model/memory.h"

#include <cstdlib>

namespace talven {

namespace {

// True when the allocator may grow from `old_nbytes` to `new_nbytes` of a
// block: within its own limit, and admitted by its gate. The gate is asked
// last, so that it never counts bytes the limit refuses.
bool may_grow(Allocator &alloc, std::size_t old_nbytes, std::size_t new_nbytes)
{
    if (new_nbytes <= old_nbytes)
        return true;
    const std::size_t more = new_nbytes - old_nbytes;
    if (alloc.limit_nbytes != 0 && alloc.bytes_in_use + more > alloc.limit_nbytes) {
        alloc.limit_reached = true;
        return false;
    }
    if (alloc.gate != nullptr && !alloc.gate->admit(*alloc.gate, alloc, more)) {
        alloc.limit_reached = true;
        return false;
    }
    return true;
}

// Undoes may_grow()'s admission when the system then refuses the block.
void take_back(Allocator &alloc, std::size_t old_nbytes, std::size_t new_nbytes)
{
    if (alloc.gate != nullptr && new_nbytes > old_nbytes)
        alloc.gate->give_back(*alloc.gate, alloc, new_nbytes - old_nbytes);
}

void note_size_change(Allocator &alloc, std::size_t old_nbytes, std::size_t new_nbytes)
{
    alloc.bytes_in_use = alloc.bytes_in_use - old_nbytes + new_nbytes;
    if (alloc.bytes_in_use > alloc.bytes_peak)
        alloc.bytes_peak = alloc.bytes_in_use;
    if (alloc.gate != nullptr && new_nbytes < old_nbytes)
        alloc.gate->give_back(*alloc.gate, alloc, old_nbytes - new_nbytes);
}

}  // namespace

bool refuse_request(Allocator &alloc, const char *message)
{
    if (alloc.watch == nullptr)
        return false;
    alloc.watch->seen(alloc.watch->context, alloc.requests, message);
    alloc.fail_at = alloc.requests + 1;
    return true;
}

void *allocate_block(Allocator &alloc, std::size_t nbytes)
{
    if (!may_grow(alloc, 0, nbytes))
        return nullptr;
    void *block = std::calloc(1, nbytes == 0 ? 1 : nbytes);
    if (block == nullptr) {
        take_back(alloc, 0, nbytes);
        return nullptr;
    }
    note_size_change(alloc, 0, nbytes);
    return block;
}

void *resize_block(Allocator &alloc, void *block, std::size_t old_nbytes, std::size_t new_nbytes)
{
    if (!may_grow(alloc, old_nbytes, new_nbytes))
        return nullptr;
    void *resized = std::realloc(block, new_nbytes);
    if (resized == nullptr) {
        take_back(alloc, old_nbytes, new_nbytes);
        return nullptr;
    }
    note_size_change(alloc, old_nbytes, new_nbytes);
    return resized;
}

void release_block(Allocator &alloc, void *block, std::size_t nbytes)
{
    if (block == nullptr)
        return;
    std::free(block);
    note_size_change(alloc, nbytes, 0);
}

}  // namespace talven
