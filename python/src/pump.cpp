// See pump.h. The room doubles as the output grows, within the limit, so a
// call of n output bytes costs O(n) in copies.
#include "pump.h"

#include <algorithm>

namespace talven_python {

namespace {

// The smallest room a call gives: a process call per few bytes would cost
// more than the bytes.
constexpr std::size_t MIN_ROOM_NBYTES = 4096;

void make_room(OutputBuffer &out, std::size_t limit, std::size_t size_hint)
{
    const std::size_t wanted = std::max({out.filled * 2, size_hint, MIN_ROOM_NBYTES});
    out.bytes.resize(std::min(wanted, limit));
}

}  // namespace

int pump(talven_stream *stream, talven_in &in, bool end, OutputBuffer &out, std::size_t limit, std::size_t size_hint)
{
    for (;;) {
        if (out.filled == out.bytes.size() && out.filled < limit)
            make_room(out, limit, size_hint);
        talven_out room{out.bytes.data(), std::min(out.bytes.size(), limit), out.filled};
        const std::size_t taken_before = in.pos;
        const int status = talven_stream_process(stream, &in, &room, end ? 1 : 0);
        const bool moved = in.pos != taken_before || room.pos != out.filled;
        out.filled = room.pos;
        if (status != TALVEN_MORE || out.filled == limit)
            return status;
        // TALVEN_MORE with the room full: more output is coming, so the room
        // grows. With room left: the stream has taken all of `in` and wants
        // more; a stream that neither took nor gave anything cannot be
        // helped by a loop.
        if (room.pos < room.size) {
            if (in.pos == in.size && !end)
                return status;
            if (!moved)
                return TALVEN_FAILED;
        }
    }
}

}  // namespace talven_python
