// The search for the best order (best_order.h) and the library's
// compress_best() calls over it.
#include "library/best_order.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "codec/compress_loop.h"
#include "library/library_internal.h"
#include "common/failure.h"
#include "model/context_node.h"

namespace talven {

namespace {

// Thrown inside an order's run once it can no longer win; told apart from a
// failure by its address, never printed.
constexpr const char *ABANDONED = "abandoned: larger than a complete stream";

// One read of the input fills one block of the ring; the orders' readers
// take the same size, so a block is copied out in one piece.
constexpr std::size_t INPUT_BLOCK_NBYTES = ByteReader::CAPACITY;

constexpr std::uint64_t NO_SIZE = std::numeric_limits<std::uint64_t>::max();

// An order's standing as one number, so that one atomic comparison decides
// whether it can still win: its output size, then its index (order -
// LOWEST_ORDER), which breaks a tie for the lower order. Sizes stay far
// below 2^60.
constexpr int RANK_INDEX_BITS = 4;
static_assert(BEST_ORDER_COUNT <= 1 << RANK_INDEX_BITS);
constexpr std::uint64_t rank_of(std::uint64_t nbytes, int index)
{
    return nbytes << RANK_INDEX_BITS | static_cast<std::uint64_t>(index);
}

struct InputBlock {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t nbytes = 0;
};

// One order's place in the search.
//
// Glossary:
//   running     still a reader of the ring: it holds back the blocks it has
//               not copied yet. Cleared when the order ends.
//   next_block  number of the block it copies next (block k lives in ring
//               slot k % ring size).
//   offset      bytes of next_block already copied.
//   copied      input bytes copied so far.
//   estimate, estimate_input  its output estimate at its last read and the
//               input it had coded then (all it had copied before that
//               read), for the progress line.
struct OrderSlot {
    bool running = true;
    std::uint64_t next_block = 0;
    std::size_t offset = 0;
    std::uint64_t copied = 0;
    std::uint64_t estimate = 0;
    std::uint64_t estimate_input = 0;
};

// The state the orders share; every field but best_rank is guarded by
// `lock`.
//
// Glossary:
//   ring         the input blocks in flight.
//   blocks_read  blocks read from the input so far.
//   reading      an order is reading block blocks_read into its slot, with
//                the lock released.
//   at_end       the input said it has no more bytes.
//   read_failure set when reading the input failed: every order then ends
//                with it when it reaches the end of what was read.
//   best_nbytes  size of the smallest complete stream so far (NO_SIZE before
//                one completes).
//   best_index   its order's index (order - LOWEST_ORDER), or -1.
//   best_rank    rank_of(best_nbytes, best_index) (NO_SIZE before a stream
//                completes); read without the lock by the size tests.
//   last_failure the message of the order that failed last.
struct Search;

// The memory budget of a search, as the gate every order's allocator asks
// (model/memory.h). Its fields are guarded by `lock`, apart from
// `dropped`, which the orders also read without it.
//
// Glossary:
//   owners   each order's allocator, to tell who asks; null before the
//            order has one.
//   held     bytes each order's model holds, as its allocator counts them.
//   total    the sum of held.
//   dropped  set for an order chosen to go: its allocator is refused from
//            then on, and its reader and writer end it at their next call.
struct BudgetGate : MemoryGate {
    Search *search = nullptr;
    std::uint64_t budget = 0;
    std::mutex lock;
    std::condition_variable given_back;
    std::array<const Allocator *, BEST_ORDER_COUNT> owners{};
    std::array<std::uint64_t, BEST_ORDER_COUNT> held{};
    std::uint64_t total = 0;
    std::array<std::atomic<bool>, BEST_ORDER_COUNT> dropped{};
};

struct Search {
    Search(talven_read_fn read_input, void *input_context, const talven_best_outputs &sinks,
           const BestOptions &settings)
        : read(read_input), read_context(input_context), outputs(sinks), options(settings) {}

    talven_read_fn read;
    void *read_context;
    const talven_best_outputs &outputs;
    const BestOptions &options;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<InputBlock> ring;
    std::uint64_t blocks_read = 0;
    std::uint64_t bytes_read = 0;
    bool reading = false;
    bool at_end = false;
    const char *read_failure = nullptr;
    std::array<OrderSlot, BEST_ORDER_COUNT> slots;
    std::uint64_t best_nbytes = NO_SIZE;
    int best_index = -1;
    std::atomic<std::uint64_t> best_rank{NO_SIZE};
    const char *last_failure = nullptr;
    // The progress line.
    std::size_t line_width = 0;
    bool line_printed = false;
    std::chrono::nanoseconds last_line{};  // on options.clock
    BudgetGate gate;
};

// ---------------------------------------------------------------- the memory budget

int owner_index(const BudgetGate &gate, const Allocator &owner)
{
    for (int i = 0; i < BEST_ORDER_COUNT; i++) {
        if (gate.owners[i] == &owner)
            return i;
    }
    return -1;
}

// Marks order `index` to go and wakes it wherever it waits: for the ring
// (with the search's lock, so that the wake cannot fall between its test
// of the mark and its wait) or in its own allocator. Called with the
// gate's lock held; the gate's lock is always taken before the search's.
void drop_order(BudgetGate &gate, int index)
{
    {
        std::lock_guard guard(gate.search->lock);
        gate.dropped[index].store(true, std::memory_order_release);
    }
    gate.search->changed.notify_all();
    gate.given_back.notify_all();
}

// Admits `more` bytes for the order whose allocator is `owner`. When they
// fit beside what every order holds, they are granted at once. Otherwise
// orders are dropped, the most expensive first, until the ones left fit
// with the block (when the one asking is among those dropped, it is
// refused), and it waits for the dropped orders to give their memory back.
// Each wake tests everything again: another order may have taken the room
// meanwhile, and then the drops are decided anew. So an order waits only
// while a dropped order still holds memory, which it gives back as its
// model is released: waiting for room that no order will free would stop
// the search, every other order waiting for this one in the input ring.
bool admit_within_budget(MemoryGate &base, const Allocator &owner, std::size_t more)
{
    auto &gate = static_cast<BudgetGate &>(base);
    std::unique_lock guard(gate.lock);
    const int asking = owner_index(gate, owner);
    const auto cost = [&](int i) { return gate.held[i] + (i == asking ? more : 0); };
    for (;;) {
        if (asking < 0 || gate.dropped[asking].load())
            return false;
        if (gate.total + more <= gate.budget) {
            gate.held[asking] += more;
            gate.total += more;
            return true;
        }
        std::uint64_t kept = 0;
        for (int i = 0; i < BEST_ORDER_COUNT; i++) {
            if (!gate.dropped[i].load())
                kept += cost(i);
        }
        while (kept > gate.budget) {
            int costliest = -1;
            for (int i = 0; i < BEST_ORDER_COUNT; i++) {
                if (!gate.dropped[i].load() && (costliest < 0 || cost(i) >= cost(costliest)))
                    costliest = i;
            }
            drop_order(gate, costliest);
            kept -= cost(costliest);
            if (costliest == asking)
                return false;
        }
        gate.given_back.wait(guard);
    }
}

void give_back_to_budget(MemoryGate &base, const Allocator &owner, std::size_t less)
{
    auto &gate = static_cast<BudgetGate &>(base);
    {
        std::lock_guard guard(gate.lock);
        const int index = owner_index(gate, owner);
        if (index < 0)
            return;
        gate.held[index] -= less;
        gate.total -= less;
    }
    gate.given_back.notify_all();
}

void open_budget(Search &search)
{
    BudgetGate &gate = search.gate;
    gate.admit = admit_within_budget;
    gate.give_back = give_back_to_budget;
    gate.search = &search;
    gate.budget = search.options.memory_budget;
}

// True once order `index` has been dropped for the budget.
bool is_dropped(const Search &search, int index)
{
    return search.gate.dropped[index].load(std::memory_order_acquire);
}

// Ends the order's run once it has been dropped.
void end_if_dropped(const Search &search, int index)
{
    if (is_dropped(search, index))
        abort_with_message(BUDGET_DROP);
}

// ---------------------------------------------------------------- progress

// Prints "bytes: order bpb order bpb ...\r" for the orders still running,
// padded to the width of the line before so that it overwrites all of it.
// Called with the lock held.
void print_progress(Search &search)
{
    std::FILE *report = search.options.progress;
    if (report == nullptr)
        return;
    const std::chrono::nanoseconds now = search.options.clock(search.options.clock_context);
    if (search.line_printed && now - search.last_line < search.options.progress_interval)
        return;
    // snprintf rather than std::to_string, whose digit table would be a
    // symbol the shared library exports.
    char head[32];
    std::snprintf(head, sizeof head, "%llu:", static_cast<unsigned long long>(search.bytes_read));
    std::string line = head;
    const std::size_t bare = line.size();
    for (int i = 0; i < BEST_ORDER_COUNT; i++) {
        const OrderSlot &slot = search.slots[i];
        if (!slot.running)
            continue;
        char figure[32];
        if (slot.estimate_input == 0)
            continue;  // nothing coded yet
        const double bits_per_byte =
            static_cast<double>(slot.estimate) * 8.0 / static_cast<double>(slot.estimate_input);
        std::snprintf(figure, sizeof figure, " %d %.3f", LOWEST_ORDER + i, bits_per_byte);
        line += figure;
    }
    if (line.size() == bare)
        return;  // no order has coded a block yet
    search.last_line = now;
    search.line_printed = true;
    const std::size_t width = line.size();
    if (width < search.line_width)
        line.append(search.line_width - width, ' ');
    search.line_width = width;
    line += '\r';
    std::fputs(line.c_str(), report);
    std::fflush(report);
}

// ---------------------------------------------------------------- the input ring

// True when ring slot of block `block` may be refilled: every order still
// running has copied the block that was there before.
bool slot_free(const Search &search, std::uint64_t block)
{
    const std::uint64_t ring_size = search.ring.size();
    if (block < ring_size)
        return true;
    for (const OrderSlot &slot : search.slots) {
        if (slot.running && slot.next_block + ring_size <= block)
            return false;
    }
    return true;
}

// Reads the next block of the input into its slot, with the lock released
// while the input is read (the slot is no order's to copy from).
void fill_block(Search &search, std::unique_lock<std::mutex> &guard)
{
    InputBlock &block = search.ring[search.blocks_read % search.ring.size()];
    search.reading = true;
    guard.unlock();
    std::ptrdiff_t got = -1;
    if (search.read != nullptr) {
        try {
            got = search.read(search.read_context, block.bytes.get(), INPUT_BLOCK_NBYTES);
        } catch (...) {
            got = -1;
        }
    }
    guard.lock();
    search.reading = false;
    if (got < 0 || static_cast<std::size_t>(got) > INPUT_BLOCK_NBYTES) {
        search.read_failure = COMPRESS_FAILURES.read;
    } else if (got == 0) {
        search.at_end = true;
    } else {
        block.nbytes = static_cast<std::size_t>(got);
        search.blocks_read++;
        search.bytes_read += block.nbytes;
        print_progress(search);
    }
    search.changed.notify_all();
}

// What an order's reader and writer need to reach the search and to measure
// the order's output.
struct OrderRun {
    Search *search;
    int index;
    const ArithEncoder *coder;
    const BitWriter *bits;
    std::uint64_t written = 0;
};

// Ends the order once `nbytes` of output (never more than its final size)
// rank it behind the best complete stream: larger, or as large at a higher
// order.
void abandon_if_beaten(const OrderRun &run, std::uint64_t nbytes)
{
    if (rank_of(nbytes, run.index) > run.search->best_rank.load(std::memory_order_acquire))
        abort_with_message(ABANDONED);
}

// The ByteSource of an order: the next bytes of the ring. Also the point
// where an order is measured against the best complete stream (its output
// so far never shrinks, so once larger it can no longer win).
std::size_t read_shared(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto &run = *static_cast<OrderRun *>(context);
    Search &search = *run.search;
    const auto estimate = static_cast<std::uint64_t>(output_estimate(*run.coder, *run.bits));
    abandon_if_beaten(run, estimate);
    std::unique_lock guard(search.lock);
    OrderSlot &slot = search.slots[run.index];
    slot.estimate = estimate;
    slot.estimate_input = slot.copied;
    for (;;) {
        // Tested with the lock held, before any wait: a drop marks the
        // order with the lock held and then wakes the waiters.
        end_if_dropped(search, run.index);
        if (slot.next_block < search.blocks_read) {
            const InputBlock &block = search.ring[slot.next_block % search.ring.size()];
            const std::size_t n = std::min(capacity, block.nbytes - slot.offset);
            const std::uint8_t *from = block.bytes.get() + slot.offset;
            // The slot stays this order's to copy from until next_block
            // moves on, so the copy needs no lock.
            guard.unlock();
            std::memcpy(buffer, from, n);
            guard.lock();
            slot.offset += n;
            slot.copied += n;
            if (slot.offset == block.nbytes) {
                slot.next_block++;
                slot.offset = 0;
                search.changed.notify_all();
            }
            return n;
        }
        if (search.read_failure != nullptr)
            abort_with_message(search.read_failure);
        if (search.at_end)
            return 0;
        if (search.reading || !slot_free(search, search.blocks_read)) {
            search.changed.wait(guard);
            continue;
        }
        fill_block(search, guard);
    }
}

// The ByteSink of an order: its own output, after the size test.
void write_order(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto &run = *static_cast<OrderRun *>(context);
    Search &search = *run.search;
    abandon_if_beaten(run, run.written + nbytes);
    end_if_dropped(search, run.index);
    bool written = false;
    try {
        written = search.outputs.write(search.outputs.write_contexts[run.index], bytes, nbytes) != 0;
    } catch (const Fatal &) {
        throw;  // the buffer form's own output: out of memory, or no room
    } catch (...) {
        written = false;
    }
    if (!written)
        abort_with_message(COMPRESS_FAILURES.write);
    run.written += nbytes;
}

// ---------------------------------------------------------------- ending an order

void discard(Search &search, int index)
{
    if (search.outputs.discard == nullptr)
        return;
    try {
        search.outputs.discard(search.outputs.discard_context, LOWEST_ORDER + index);
    } catch (...) {
        // Nothing to do: the order is out of the race either way.
    }
}

enum class Ending { complete, abandoned, failed, dropped };

struct OrderEnd {
    Ending ending = Ending::failed;
    const char *failure = "";
    std::uint64_t input_nbytes = 0;
    std::uint64_t output_nbytes = 0;
    std::size_t held_nbytes = 0;
    std::size_t peak_nbytes = 0;
};

void set_report(Search &search, int index, OrderFate fate, const OrderEnd &end)
{
    if (search.options.reports == nullptr)
        return;
    OrderReport &report = (*search.options.reports)[index];
    report.fate = fate;
    report.failure = fate == OrderFate::failed || fate == OrderFate::dropped ? end.failure : "";
    report.input_nbytes = end.input_nbytes;
    report.output_nbytes = end.output_nbytes;
    report.held_nbytes = end.held_nbytes;
    report.peak_nbytes = end.peak_nbytes;
}

// Records how an order ended and discards whatever cannot win. Called with
// the lock held, so the discards come one at a time.
void end_order(Search &search, int index, const OrderEnd &end)
{
    search.slots[index].running = false;
    switch (end.ending) {
    case Ending::complete: {
        if (rank_of(end.output_nbytes, index) > search.best_rank.load()) {
            set_report(search, index, OrderFate::larger, end);
            discard(search, index);
            break;
        }
        if (search.best_index >= 0) {
            if (search.options.reports != nullptr)
                (*search.options.reports)[search.best_index].fate = OrderFate::larger;
            discard(search, search.best_index);
        }
        search.best_index = index;
        search.best_nbytes = end.output_nbytes;
        search.best_rank.store(rank_of(end.output_nbytes, index), std::memory_order_release);
        set_report(search, index, OrderFate::chosen, end);
        break;
    }
    case Ending::abandoned:
        set_report(search, index, OrderFate::larger, end);
        discard(search, index);
        break;
    case Ending::failed:
    case Ending::dropped:
        search.last_failure = end.failure;
        set_report(search, index, end.ending == Ending::dropped ? OrderFate::dropped : OrderFate::failed, end);
        discard(search, index);
        break;
    }
    search.changed.notify_all();
}

// Everything an order compresses with, on the heap: an order may run on
// the calling thread, whose stack may have no room to grow when memory is
// short, and a failed allocation is a failure of that order alone.
struct OrderState {
    Model model;
    ByteReader reader;
    BitWriter bits;
    ArithEncoder coder;
};

// Compresses the shared input at one order, from start to end or to the
// moment it is abandoned or fails; its model is released before the order
// is reported, so that the memory goes back while the others still run.
void run_order(Search &search, int index)
{
    OrderEnd end;
    std::unique_ptr<OrderState> state(new (std::nothrow) OrderState);
    if (state == nullptr) {
        end.failure = MEMORY_FAILURE;
        std::lock_guard guard(search.lock);
        end_order(search, index, end);
        return;
    }
    Model &model = state->model;
    model.alloc.fail_at = search.options.fail_at[index];
    model.model_order = LOWEST_ORDER + index;
    if (search.options.memory_budget != 0) {
        std::lock_guard guard(search.gate.lock);
        search.gate.owners[index] = &model.alloc;
        model.alloc.gate = &search.gate;
    }
    OrderRun run{&search, index, &state->coder, &state->bits};
    init_reader(state->reader, ByteSource{&run, read_shared});
    init_bits(state->bits, ByteSink{&run, write_order});
    init_coder(state->coder);
    try {
        build_model(model);
        compress_stream(model, state->reader, state->coder, state->bits, nullptr);
        end.ending = Ending::complete;
    } catch (const Fatal &failure) {
        end.ending = failure.message == ABANDONED ? Ending::abandoned : Ending::failed;
        end.failure = failure.message != nullptr ? failure.message : UNEXPECTED_FAILURE;
    } catch (const std::bad_alloc &) {
        end.failure = MEMORY_FAILURE;
    } catch (...) {
        end.failure = UNEXPECTED_FAILURE;
    }
    if (is_dropped(search, index) && end.ending != Ending::complete) {
        end.ending = Ending::dropped;
        end.failure = BUDGET_DROP;
    }
    destroy_model(model);
    if (model.alloc.gate != nullptr) {
        std::lock_guard guard(search.gate.lock);
        search.gate.owners[index] = nullptr;
    }
    end.held_nbytes = model.alloc.bytes_in_use;
    end.peak_nbytes = model.alloc.bytes_peak;
    end.input_nbytes = state->reader.consumed;
    end.output_nbytes = end.ending == Ending::complete
                            ? state->bits.bytes_handed
                            : static_cast<std::uint64_t>(output_estimate(state->coder, state->bits));
    state.reset();
    std::lock_guard guard(search.lock);
    end_order(search, index, end);
}

void fail_unstarted(Search &search, int index, const char *failure)
{
    OrderEnd end;
    end.failure = failure;
    std::lock_guard guard(search.lock);
    end_order(search, index, end);
}

bool make_ring(Search &search)
{
    try {
        search.ring.resize(std::max<std::size_t>(search.options.ring_blocks, 1));
        for (InputBlock &block : search.ring)
            block.bytes = std::make_unique<std::uint8_t[]>(INPUT_BLOCK_NBYTES);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return true;
}

talven_result failed(const char *message, std::uint64_t input_nbytes = 0)
{
    talven_result result{};
    result.status = status_of(message, COMPRESS_FAILURES);
    result.message = message;
    result.input_nbytes = input_nbytes;
    return result;
}

}  // namespace

std::chrono::nanoseconds steady_now(void *)
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

talven_result run_best_search(talven_read_fn read, void *read_context, const talven_best_outputs &outputs,
                              int &chosen_order, const BestOptions &options)
{
    Search search(read, read_context, outputs, options);
    open_budget(search);
    if (!make_ring(search)) {
        for (int i = 0; i < BEST_ORDER_COUNT; i++) {
            OrderEnd end;
            end.failure = MEMORY_FAILURE;
            end_order(search, i, end);
        }
        return failed(MEMORY_FAILURE);
    }
    // The calling thread runs the lowest order itself, the cheapest, so
    // that it runs whatever threads and memory can be had; the threads are
    // started from the cheap orders up.
    constexpr int WORKER_COUNT = BEST_ORDER_COUNT - 1;
    std::array<std::thread, WORKER_COUNT> workers;
    for (int i = 0; i < WORKER_COUNT; i++) {
        const int index = i + 1;
        if (options.unavailable[index] != nullptr) {
            fail_unstarted(search, index, options.unavailable[index]);
            continue;
        }
        try {
            workers[i] = std::thread(run_order, std::ref(search), index);
        } catch (const std::system_error &) {
            fail_unstarted(search, index, ORDER_THREAD_REFUSED);
        } catch (const std::bad_alloc &) {
            fail_unstarted(search, index, ORDER_THREAD_FAILURE);
        }
    }
    if (options.unavailable[0] != nullptr)
        fail_unstarted(search, 0, options.unavailable[0]);
    else
        run_order(search, 0);
    for (std::thread &worker : workers) {
        if (worker.joinable())
            worker.join();
    }
    if (options.progress != nullptr && search.line_printed)
        std::fputs("\n", options.progress);
    if (search.best_index < 0)
        return failed(search.last_failure != nullptr ? search.last_failure : UNEXPECTED_FAILURE, search.bytes_read);
    chosen_order = LOWEST_ORDER + search.best_index;
    talven_result result{};
    result.status = TALVEN_OK;
    result.message = "";
    result.input_nbytes = search.bytes_read;
    result.output_nbytes = search.best_nbytes;
    return result;
}

// ---------------------------------------------------------------- the library's calls

namespace {

// One order's output in the buffer form: held in memory of its own, and
// no larger than the caller's buffer. Throws Fatal (through the write
// function, inside the library only) so that the order fails with the
// right message: no room, or memory exhausted.
struct BoundedBuffer {
    std::vector<unsigned char> bytes;
    std::size_t capacity = 0;
};

int append_bounded(void *context, const unsigned char *bytes, std::size_t nbytes)
{
    auto &buffer = *static_cast<BoundedBuffer *>(context);
    if (nbytes > buffer.capacity - buffer.bytes.size())
        abort_with_message(NO_ROOM_COMPRESSED);
    try {
        buffer.bytes.insert(buffer.bytes.end(), bytes, bytes + nbytes);
    } catch (...) {
        abort_with_message(MEMORY_FAILURE);
    }
    return 1;
}

void free_bounded(void *context, int order)
{
    auto *buffers = static_cast<BoundedBuffer *>(context);
    std::vector<unsigned char>().swap(buffers[order - LOWEST_ORDER].bytes);
}

}  // namespace

}  // namespace talven



namespace talven {
namespace {

// The caller's talven_best_report: its budget into the options, and each
// order's account out of the reports.
struct ReportBridge {
    talven_best_report *report;
    std::array<OrderReport, BEST_ORDER_COUNT> reports{};

    explicit ReportBridge(talven_best_report *given) : report(given) {}

    void apply(BestOptions &options)
    {
        if (report == nullptr)
            return;
        options.memory_budget = report->memory_budget_nbytes;
        options.reports = &reports;
    }

    void fill(const talven_result &result)
    {
        if (report == nullptr)
            return;
        for (int i = 0; i < BEST_ORDER_COUNT; i++) {
            const OrderReport &from = reports[i];
            talven_order_report &to = report->orders[i];
            switch (from.fate) {
            case OrderFate::chosen: to.fate = TALVEN_ORDER_CHOSEN; break;
            case OrderFate::larger: to.fate = TALVEN_ORDER_LARGER; break;
            case OrderFate::dropped: to.fate = TALVEN_ORDER_DROPPED; break;
            case OrderFate::failed: to.fate = TALVEN_ORDER_FAILED; break;
            }
            const bool failed = from.fate == OrderFate::failed || from.fate == OrderFate::dropped;
            // An order that never ran reports the call's own failure.
            const char *message = failed && *from.failure == '\0' ? result.message : from.failure;
            to.status = failed ? status_of(message, COMPRESS_FAILURES) : TALVEN_OK;
            to.message = failed ? message : "";
            to.input_nbytes = from.input_nbytes;
            to.output_nbytes = from.output_nbytes;
            to.peak_nbytes = from.peak_nbytes;
        }
    }
};

}  // namespace
}  // namespace talven

extern "C" {

talven_result talven_compress_best_stream(talven_read_fn read, void *read_context, const talven_best_outputs *outputs,
                                          FILE *progress, int *chosen_order)
{
    return talven_compress_best_stream_limited(read, read_context, outputs, progress, chosen_order, nullptr);
}

talven_result talven_compress_best_stream_limited(talven_read_fn read, void *read_context,
                                                  const talven_best_outputs *outputs, FILE *progress,
                                                  int *chosen_order, talven_best_report *report)
{
    using namespace talven;
    ReportBridge bridge(report);
    talven_result result{};
    if (read == nullptr || outputs == nullptr || outputs->write == nullptr || chosen_order == nullptr) {
        result = failed(BAD_CALL);
    } else {
        BestOptions options;
        options.progress = progress;
        bridge.apply(options);
        const char *failure =
            failure_of([&] { result = run_best_search(read, read_context, *outputs, *chosen_order, options); });
        if (failure != nullptr)
            result = failed(failure);
    }
    bridge.fill(result);
    return result;
}

talven_result talven_compress_best_buffer(const void *input, size_t input_nbytes, void *output, size_t capacity,
                                          FILE *progress, int *chosen_order)
{
    return talven_compress_best_buffer_limited(input, input_nbytes, output, capacity, progress, chosen_order, nullptr);
}

talven_result talven_compress_best_buffer_limited(const void *input, size_t input_nbytes, void *output,
                                                  size_t capacity, FILE *progress, int *chosen_order,
                                                  talven_best_report *report)
{
    using namespace talven;
    ReportBridge bridge(report);
    if ((input == nullptr && input_nbytes != 0) || (output == nullptr && capacity != 0) || chosen_order == nullptr) {
        const talven_result refused = failed(BAD_CALL);
        bridge.fill(refused);
        return refused;
    }
    talven_result result{};
    const char *failure = failure_of([&] {
        talven_memory_input memory{input, input_nbytes, 0};
        std::array<BoundedBuffer, BEST_ORDER_COUNT> buffers;
        talven_best_outputs outputs{};
        outputs.write = append_bounded;
        for (int i = 0; i < BEST_ORDER_COUNT; i++) {
            buffers[i].capacity = capacity;
            outputs.write_contexts[i] = &buffers[i];
        }
        outputs.discard = free_bounded;
        outputs.discard_context = buffers.data();
        BestOptions options;
        options.progress = progress;
        bridge.apply(options);
        int chosen = LOWEST_ORDER;
        result = run_best_search(talven_memory_read, &memory, outputs, chosen, options);
        if (result.status == TALVEN_OK) {
            const std::vector<unsigned char> &kept = buffers[chosen - LOWEST_ORDER].bytes;
            if (!kept.empty())
                std::memcpy(output, kept.data(), kept.size());
            *chosen_order = chosen;
        }
    });
    if (failure != nullptr)
        result = failed(failure);
    if (result.status != TALVEN_OK)
        result.output_nbytes = 0;
    bridge.fill(result);
    return result;
}

}  // extern "C"
