#include "driver/order_agreement.h"

#include <unistd.h>  // close

#include <cerrno>
#include <cstring>

namespace talven {

namespace {

// Order i's bytes past the settled point, and their number.
const std::uint8_t *pending(const Agreement &a, int i) { return a.windows[i].data() + a.window_heads[i]; }
std::size_t pending_nbytes(const Agreement &a, int i) { return a.windows[i].size() - a.window_heads[i]; }

void drop_window(Agreement &a, int i)
{
    std::vector<std::uint8_t>().swap(a.windows[i]);
    a.window_heads[i] = 0;
}

// Drops `nbytes` settled bytes from the front of order i's window.
void advance_window(Agreement &a, int i, std::size_t nbytes)
{
    std::vector<std::uint8_t> &window = a.windows[i];
    std::size_t &head = a.window_heads[i];
    head += nbytes;
    if (head * 2 >= window.size()) {
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

constexpr const char *SETTLED_WRITE_FAILURE = "Had trouble writing the output file!";
constexpr const char *SPILL_FAILURE = "Had trouble creating a temporary file to compare the orders!";

// Moves every window in the race into a spill of its own; from now on the
// orders write there. Called with the lock held.
void dispute(Agreement &a)
{
    a.disputed = true;
    for (int i = 0; i < AGREEMENT_ORDERS; i++) {
        if (!a.in_race[i])
            continue;
        a.spills[i] = create_scratch(a.scratch_folder);
        if (a.spills[i] < 0) {
            a.spill_error = errno;
            a.failure = SPILL_FAILURE;
            break;
        }
        if (!write_all(a.spills[i], pending(a, i), pending_nbytes(a, i))) {
            a.failure = SPILL_FAILURE;
            break;
        }
        drop_window(a, i);
    }
    a.moved.notify_all();
}

// Settles what every order in the race has produced and agrees on, or
// finds the dispute. Called with the lock held.
void settle(Agreement &a)
{
    if (a.disputed || a.failure != nullptr)
        return;
    std::uint64_t common = UINT64_MAX;
    int reference = -1;
    for (int i = 0; i < AGREEMENT_ORDERS; i++) {
        if (!a.in_race[i])
            continue;
        if (a.produced[i] < common)
            common = a.produced[i];
        reference = i;
    }
    if (reference < 0)
        return;
    std::size_t agreed = static_cast<std::size_t>(common - a.settled_nbytes);
    const std::uint8_t *first = pending(a, reference);
    for (int i = 0; i < AGREEMENT_ORDERS && agreed != 0; i++) {
        if (!a.in_race[i] || i == reference)
            continue;
        const std::uint8_t *mine = pending(a, i);
        std::size_t same = 0;
        while (same < agreed && mine[same] == first[same])
            same++;
        agreed = same;
    }
    if (agreed != 0) {
        if (!a.settled.write(a.settled.context, first, agreed)) {
            a.failure = SETTLED_WRITE_FAILURE;
            a.moved.notify_all();
            return;
        }
        for (int i = 0; i < AGREEMENT_ORDERS; i++) {
            if (a.in_race[i])
                advance_window(a, i, agreed);
        }
        a.settled_nbytes += agreed;
        a.moved.notify_all();
    }
    // A byte at the settled point that not all agree on, or an order that
    // ended there while another went on: the rest is in dispute.
    bool beyond = false, ended_here = false, differ = false;
    for (int i = 0; i < AGREEMENT_ORDERS; i++) {
        if (!a.in_race[i])
            continue;
        beyond = beyond || a.produced[i] > a.settled_nbytes;
        ended_here = ended_here || (a.ended[i] && a.produced[i] == a.settled_nbytes);
    }
    if (common > a.settled_nbytes)
        differ = true;  // every order had a byte here and they did not all agree
    if (differ || (beyond && ended_here))
        dispute(a);
}

}  // namespace

Agreement::Agreement(Sink settled_sink, std::string folder) : settled(settled_sink), scratch_folder(std::move(folder))
{
    spills.fill(-1);
}

Agreement::~Agreement()
{
    for (const int fd : spills) {
        if (fd >= 0)
            close(fd);
    }
}

void join_agreement(Agreement &agreement, int index)
{
    std::lock_guard guard(agreement.lock);
    agreement.in_race[index] = true;
}

bool agree_write(Agreement &a, int index, const std::uint8_t *bytes, std::size_t nbytes)
{
    std::unique_lock guard(a.lock);
    a.moved.wait(guard, [&] {
        return a.disputed || a.failure != nullptr || pending_nbytes(a, index) < WINDOW_NBYTES;
    });
    if (a.failure != nullptr)
        return false;
    a.produced[index] += nbytes;
    if (a.disputed) {
        // The spill is this order's alone: written without the lock.
        const int spill = a.spills[index];
        guard.unlock();
        return write_all(spill, bytes, nbytes);
    }
    a.windows[index].insert(a.windows[index].end(), bytes, bytes + nbytes);
    settle(a);
    return a.failure == nullptr;
}

void agree_end(Agreement &a, int index, bool valid)
{
    std::lock_guard guard(a.lock);
    if (valid) {
        a.ended[index] = true;
    } else {
        a.in_race[index] = false;
        drop_window(a, index);
        if (a.spills[index] >= 0)
            close(a.spills[index]);
        a.spills[index] = -1;
    }
    settle(a);
    a.moved.notify_all();
}

Comparison agree_finish(Agreement &a, const std::vector<int> &valid)
{
    std::lock_guard guard(a.lock);
    if (a.failure != nullptr)
        return Comparison::unreadable;
    if (!a.disputed || valid.empty())
        return Comparison::same;  // every valid order's bytes are all settled
    const int first = valid.front();
    for (const int i : valid) {
        const Comparison comparison = compare_contents(a.spills[first], a.spills[i]);
        if (comparison != Comparison::same)
            return comparison;
    }
    std::vector<std::uint8_t> block(1 << 16);
    for (off_t offset = 0;;) {
        const ssize_t got = pread(a.spills[first], block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Comparison::unreadable;
        if (got == 0)
            return Comparison::same;
        if (!a.settled.write(a.settled.context, block.data(), static_cast<std::size_t>(got))) {
            a.failure = SETTLED_WRITE_FAILURE;
            return Comparison::unreadable;
        }
        offset += got;
    }
}

Sink agreement_sink(AgreementSink &sink)
{
    return Sink{&sink, [](void *context, const std::uint8_t *bytes, std::size_t nbytes) {
                    auto *self = static_cast<AgreementSink *>(context);
                    return agree_write(*self->agreement, self->index, bytes, nbytes);
                }};
}

}  // namespace talven
