#include "model/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace talven {

namespace {

// The system's side of the blocks with a mapping of their own. Each call
// returns the block's start, or nullptr when the system refuses or the
// calls do not exist here; the caller then keeps to the C library.
#if defined(__linux__)

std::size_t round_up(std::size_t nbytes, std::size_t unit) { return (nbytes + unit - 1) / unit * unit; }

// Whole pages, and whole huge pages for a block that wants them, so that a
// mapping of many blocks does not weigh on a limit of the address space.
std::size_t mapping_length(std::size_t nbytes)
{
    static const std::size_t page_nbytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return round_up(nbytes, nbytes >= HUGE_PAGES_FROM_NBYTES ? HUGE_PAGE_NBYTES : page_nbytes);
}

bool on_huge_boundary(const void *start)
{
    return reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE_NBYTES == 0;
}

void *map_anonymous(std::size_t length)
{
    void *start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return start == MAP_FAILED ? nullptr : start;
}

// `length` zero-filled bytes, starting on a huge-page boundary when the
// block wants huge pages. The system mostly places a mapping of whole huge
// pages so; when it does not, one huge page more is mapped and the ends
// beyond the boundaries given back.
void *map_on_boundary(std::size_t length)
{
    void *start = map_anonymous(length);
    if (start == nullptr || length < HUGE_PAGES_FROM_NBYTES || on_huge_boundary(start))
        return start;
    munmap(start, length);
    auto *wide = static_cast<char *>(map_anonymous(length + HUGE_PAGE_NBYTES));
    if (wide == nullptr)
        return nullptr;
    const std::size_t head = (HUGE_PAGE_NBYTES - reinterpret_cast<std::uintptr_t>(wide) % HUGE_PAGE_NBYTES) % HUGE_PAGE_NBYTES;
    if (head != 0)
        munmap(wide, head);
    if (head != HUGE_PAGE_NBYTES)
        munmap(wide + head + length, HUGE_PAGE_NBYTES - head);
    return wide + head;
}

// Grows or shrinks a mapping: in place when the room after it is free,
// else moved whole, its pages taken along without a copy. A move of a
// block that wants huge pages that does not land on a boundary is moved
// again onto one; if that fails, the block
// stays where it is, whole and usable, only with small pages.
void *remap(void *start, std::size_t old_length, std::size_t new_length)
{
    void *moved = mremap(start, old_length, new_length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        return nullptr;
    if (new_length < HUGE_PAGES_FROM_NBYTES || on_huge_boundary(moved))
        return moved;
    void *target = map_on_boundary(new_length);
    if (target == nullptr)
        return moved;
    void *placed = mremap(moved, new_length, new_length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (placed == MAP_FAILED) {
        munmap(target, new_length);
        return moved;
    }
    return placed;
}

// Asks for huge pages once the block is large enough to want them. Only
// advice: where the system has none to give, the block keeps small pages.
void advise(void *start, std::size_t length, std::size_t nbytes)
{
    if (nbytes >= HUGE_PAGES_FROM_NBYTES)
        madvise(start, length, MADV_HUGEPAGE);
}

void unmap(void *start, std::size_t length) { munmap(start, length); }

#else

std::size_t mapping_length(std::size_t nbytes) { return nbytes; }
void *map_on_boundary(std::size_t) { return nullptr; }
void *remap(void *, std::size_t, std::size_t) { return nullptr; }
void advise(void *, std::size_t, std::size_t) {}
void unmap(void *, std::size_t) {}

#endif

// The slot of `block` (the first free slot for nullptr), or -1.
int mapped_slot(const Allocator &alloc, const void *block)
{
    for (int i = 0; i < MAPPED_BLOCK_SLOTS; i++)
        if (alloc.mapped[i].start == block)
            return i;
    return -1;
}

MappedBlock *mapped_block(Allocator &alloc, const void *block)
{
    const int i = mapped_slot(alloc, block);
    return i < 0 ? nullptr : &alloc.mapped[i];
}

// A new block of `nbytes` with a mapping of its own, zero-filled; nullptr
// when it is too small for one, every slot is taken or the system refuses.
void *map_block(Allocator &alloc, std::size_t nbytes)
{
    if (nbytes < MAPPED_FROM_NBYTES)
        return nullptr;
    MappedBlock *slot = mapped_block(alloc, nullptr);
    if (slot == nullptr)
        return nullptr;
    const std::size_t length = mapping_length(nbytes);
    void *start = map_on_boundary(length);
    if (start == nullptr)
        return nullptr;
    advise(start, length, nbytes);
    *slot = MappedBlock{start, length};
    return start;
}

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

// resize_block() once the block is admitted. A block with a mapping of
// its own keeps it, grown or shrunk by the system; one from the C library
// that reaches MAPPED_FROM_NBYTES moves to a mapping (one copy, as the C
// library makes when it moves a block to a mapping of its own), or stays
// with the C library when no mapping is to be had.
void *move_block(Allocator &alloc, void *block, std::size_t old_nbytes, std::size_t new_nbytes)
{
    if (MappedBlock *slot = block == nullptr ? nullptr : mapped_block(alloc, block)) {
        const std::size_t length = mapping_length(new_nbytes);
        void *start = length == slot->length ? slot->start : remap(slot->start, slot->length, length);
        if (start == nullptr)
            return nullptr;
        advise(start, length, new_nbytes);
        *slot = MappedBlock{start, length};
        return start;
    }
    if (void *mapped = map_block(alloc, new_nbytes)) {
        if (block != nullptr) {
            std::memcpy(mapped, block, old_nbytes < new_nbytes ? old_nbytes : new_nbytes);
            std::free(block);
        }
        return mapped;
    }
    return std::realloc(block, new_nbytes);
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
    void *block = map_block(alloc, nbytes);
    if (block == nullptr)
        block = std::calloc(1, nbytes == 0 ? 1 : nbytes);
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
    void *resized = move_block(alloc, block, old_nbytes, new_nbytes);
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
    if (MappedBlock *slot = mapped_block(alloc, block)) {
        unmap(slot->start, slot->length);
        *slot = MappedBlock{};
    } else {
        std::free(block);
    }
    note_size_change(alloc, nbytes, 0);
}

bool has_own_mapping(const Allocator &alloc, const void *block)
{
    return block != nullptr && mapped_slot(alloc, block) >= 0;
}

}  // namespace talven
