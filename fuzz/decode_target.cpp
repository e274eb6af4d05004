// Decode-only fuzz target: arbitrary bytes read as a compressed file. The
// first byte picks the model order (-1 to 7), the rest is the stream.
//
// Every input must end in one of two ways, with the model released either
// way (the leak checker sees the rest):
//   - rejected with one of the decoder's damage messages; or
//   - accepted, and then the data it decoded, compressed again at the same
//     order, gives back exactly the stream: the decoder accepts only what
//     the compressor can write.
// A crash, an assertion, undefined behaviour, a leak, a hang (the fuzzer's
// -timeout) or runaway memory (-rss_limit_mb) is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "support/codec_runs.h"

namespace {

using namespace talven_test;

[[noreturn]] void fail(const char *what, const char *message) { fuzz_finding("decode", what, message); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int order = order_from(data[0]);
    const std::uint8_t *stream = data + 1;
    const std::size_t stream_size = size - 1;

    // Small reads on some inputs, so that a stream split across refills is
    // decoded too; the decoded bytes must not depend on it.
    RunSettings settings;
    settings.order = order;
    settings.chunk = (data[0] / 9) % 2 == 0 ? WHOLE : 1 + data[0] % 7;
    MemorySink decoded;
    const RunResult result = decompress_into(stream, stream_size, byte_sink(decoded), settings);
    if (!result.ok()) {
        if (!is_damage(result.failure))
            fail("rejected with a message that is not a damage report", result.failure);
        return 0;
    }
    const Bytes again = compress_bytes(decoded.bytes, order);
    if (again.size() != stream_size || std::memcmp(again.data(), stream, stream_size) != 0)
        fail("accepted a stream that the compressor does not write for the data it decodes to", nullptr);
    return 0;
}
