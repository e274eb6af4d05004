// The pool census: compresses each FILE at ORDER (the output is counted and
// dropped) and then reports, for the model as it stands at the end of the
// run, where the bytes of its three pools go.
//
//   talven_census ORDER FILE...
//
// For each pool (nodes, record blocks, wide indexes, group records), in
// bytes per
// input byte and in MiB:
//   capacity   the units the pool array holds (it doubles when full; the
//              tail beyond `carved` is never touched, so it is not resident);
//   carved     the units handed out so far (unit 0 included): what the
//              pool makes resident;
//   live       the units of the arrays that nodes use, at their length;
//   rounding   live blocks' capacity minus their length (the size classes);
//   free       the units on the free lists, per class (blocks left behind
//              by arrays that grew, not yet served again), and in the free
//              runs that merged neighbours make;
//   lost       carved units in none of the above (rests of split blocks too
//              small for any class, unit 0).
// Then the allocator's own peak and the process's peak resident set.
//
// The live arrays are found from the nodes alone: every node of the pool is
// a node of the tree (nodes are never released), a node of two entries or
// more owns a record block of the class its head names, holding a cell per
// entry (the entry and its slot) and, in a node of WIDE_THRESHOLD entries
// or more, a cell for the reference of the one wide index it owns. The
// group records in use are those carved and not on the list of the ones
// given back.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "codec/model_seam.h"
#include "model/context_node.h"
#include "model/storage.h"

namespace {

using namespace talven;
// The census reads the storage's own layout: it measures the pools.
using namespace talven::layout;

struct PoolFigures {
    const char *name;
    std::size_t unit_bytes;
    std::uint64_t capacity = 0;
    std::uint64_t carved = 0;
    std::uint64_t live = 0;
    std::uint64_t rounding = 0;
    std::uint64_t free_units[SIZE_CLASS_COUNT] = {};
    std::uint64_t free_blocks[SIZE_CLASS_COUNT] = {};
    std::uint64_t free_total = 0;
    std::uint64_t run_count = 0;
    std::uint64_t run_units = 0;
};

template <typename Unit>
void note_pool(PoolFigures &figures, const UnitPool<Unit> &pool)
{
    figures.capacity = pool.capacity;
    figures.carved = pool.used;
    for (int cls = 0; cls < SIZE_CLASS_COUNT; cls++) {
        figures.free_blocks[cls] = pool.free_counts[cls];
        figures.free_units[cls] = std::uint64_t{pool.free_counts[cls]} * CLASS_CAPACITY[cls];
        figures.free_total += figures.free_units[cls];
    }
    for (std::uint32_t run = pool.run_next; run < pool.run_count; run++) {
        figures.run_count++;
        figures.run_units += run_units(pool, run);
    }
    if (pool.spare_units != 0) {
        figures.run_count++;
        figures.run_units += pool.spare_units;
    }
    figures.free_total += figures.run_units;
}

long peak_resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void print_pool(const PoolFigures &p, double input_bytes)
{
    const auto per_byte = [&](std::uint64_t units) { return static_cast<double>(units * p.unit_bytes) / input_bytes; };
    const auto mib = [&](std::uint64_t units) { return static_cast<double>(units * p.unit_bytes) / (1024.0 * 1024.0); };
    const std::uint64_t held = p.live + p.rounding + p.free_total;
    const std::uint64_t lost = p.carved > held ? p.carved - held : 0;
    std::printf("  %-11s capacity %6.2f  carved %6.2f (%7.2f MiB)  live %6.2f  rounding %5.2f  free %5.2f  lost %5.2f\n",
                p.name, per_byte(p.capacity), per_byte(p.carved), mib(p.carved), per_byte(p.live),
                per_byte(p.rounding), per_byte(p.free_total), per_byte(lost));
    if (p.free_total == 0)
        return;
    std::printf("  %-11s free by class:", "");
    for (int cls = 0; cls < SIZE_CLASS_COUNT; cls++) {
        if (p.free_blocks[cls] != 0)
            std::printf(" %u:%" PRIu64, unsigned{CLASS_CAPACITY[cls]}, p.free_blocks[cls]);
    }
    std::printf("  (capacity:blocks)");
    if (p.run_count != 0)
        std::printf("; %" PRIu64 " free runs of %.2f in all", p.run_count, per_byte(p.run_units));
    std::printf("\n");
}

int census(int order, const char *path)
{
    std::FILE *input = std::fopen(path, "rb");
    if (input == nullptr) {
        std::perror(path);
        return 1;
    }
    std::uint64_t output_nbytes = 0;
    const talven_write_fn count_output = [](void *context, const unsigned char *, std::size_t nbytes) {
        *static_cast<std::uint64_t *>(context) += nbytes;
        return 1;
    };
    const talven_read_fn read_input = [](void *context, unsigned char *buffer, std::size_t capacity) {
        auto *file = static_cast<std::FILE *>(context);
        const std::size_t got = std::fread(buffer, 1, capacity, file);
        return std::ferror(file) ? std::ptrdiff_t{-1} : static_cast<std::ptrdiff_t>(got);
    };
    Model model;
    const talven_result result =
        compress_stream_with_model(model, read_input, input, count_output, &output_nbytes, order, nullptr);
    std::fclose(input);
    if (result.status != TALVEN_OK) {
        std::fprintf(stderr, "%s: %s\n", path, result.message);
        destroy_model(model);
        return 1;
    }

    PoolFigures nodes{"nodes", sizeof(ContextNode)};
    PoolFigures records{"records", sizeof(RecordCell)};
    PoolFigures wides{"wide index", sizeof(WideIndex)};
    std::uint64_t node_count = 0;
    std::uint64_t compact = 0;
    for (NodeRef ref = 1; ref < model.store.nodes.used; ref++) {
        const ContextNode &node = node_at(model.store, ref);
        node_count++;
        nodes.live++;
        const auto length = static_cast<unsigned>(node.top + 1);
        if (length == 1)
            compact++;
        if (length < 2)
            continue;
        // A block's live part: its entries with their slots, a cell each,
        // and a wide node's index reference.
        records.live += length + (wide_length(length) ? 1 : 0);
        records.rounding += CLASS_CAPACITY[node.head.symbol] - length - (wide_length(length) ? 1 : 0);
        if (wide_of(model.store, node) != nullptr)
            wides.live++;
    }
    note_pool(nodes, model.store.nodes);
    note_pool(records, model.store.records);
    note_pool(wides, model.store.wides);
    PoolFigures groups{"groups", sizeof(GroupRecord)};
    note_pool(groups, model.store.groups);
    std::uint64_t given_back = 0;
    for (std::uint32_t ref = model.store.free_group; ref != 0; ref = group_at(model.store, ref).next)
        given_back++;
    groups.live = model.store.groups.used == 0 ? 0 : model.store.groups.used - 1 - given_back;
    groups.free_total = given_back;

    const double input_bytes = static_cast<double>(result.input_nbytes);
    std::printf("%s at order %d: %" PRIu64 " bytes in, %" PRIu64 " out; %" PRIu64 " nodes (%" PRIu64
                " of one entry); bytes per input byte:\n",
                path, order, result.input_nbytes, output_nbytes, node_count, compact);
    std::uint64_t carved_bytes = 0;
    for (const PoolFigures *p : {&nodes, &records, &wides, &groups}) {
        print_pool(*p, input_bytes);
        carved_bytes += p->carved * p->unit_bytes;
    }
    std::printf("  carved in all %.2f (%.2f MiB); allocator peak %.2f MiB; peak resident %.2f MiB (%.2f per byte)\n",
                static_cast<double>(carved_bytes) / input_bytes, static_cast<double>(carved_bytes) / 1048576.0,
                static_cast<double>(model.alloc.bytes_peak) / 1048576.0, peak_resident_kib() / 1024.0,
                peak_resident_kib() * 1024.0 / input_bytes);
    destroy_model(model);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: talven_census ORDER FILE...\n");
        return 2;
    }
    const int order = std::atoi(argv[1]);
    int status = 0;
    for (int i = 2; i < argc; i++)
        status |= census(order, argv[i]);
    return status;
}
