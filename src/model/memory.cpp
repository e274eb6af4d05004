#include "model/memory.h"

#include <cstdlib>

namespace talven {

namespace {

void note_size_change(Allocator &alloc, std::size_t old_nbytes, std::size_t new_nbytes)
{
    alloc.bytes_in_use = alloc.bytes_in_use - old_nbytes + new_nbytes;
    if (alloc.bytes_in_use > alloc.bytes_peak)
        alloc.bytes_peak = alloc.bytes_in_use;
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
    void *block = std::calloc(1, nbytes == 0 ? 1 : nbytes);
    if (block != nullptr)
        note_size_change(alloc, 0, nbytes);
    return block;
}

void *resize_block(Allocator &alloc, void *block, std::size_t old_nbytes, std::size_t new_nbytes)
{
    void *resized = std::realloc(block, new_nbytes);
    if (resized == nullptr)
        return nullptr;
    note_size_change(alloc, old_nbytes, new_nbytes);
    return resized;
}

void release_block(Allocator &alloc, void *block, std::size_t nbytes)
{
    if (block == nullptr)
        return;
    std::free(block);
    alloc.bytes_in_use -= nbytes;
}

}  // namespace talven
