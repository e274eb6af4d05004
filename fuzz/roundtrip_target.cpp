// Round-trip fuzz target: the first byte picks the model order (-1 to 7),
// the rest is the input.
//
// Checked for every input:
//   - compression succeeds;
//   - decoding at the same order succeeds and gives back exactly the input,
//     written into a buffer of exactly the input's size that was filled
//     beforehand with the complement of the input, so a byte the decoder
//     never wrote cannot pass as correct;
//   - the stream with its last byte cut off, and the stream with one byte
//     appended, are rejected as damaged: the decoder accepts only the exact
//     stream the compressor wrote.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream_harness.h"

namespace {

using namespace talven;

[[noreturn]] void fail(const char *what, const char *message)
{
    harness::fail("roundtrip", what, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int order = harness::order_from(data[0]);
    const std::uint8_t *input = data + 1;
    const std::size_t input_size = size - 1;

    harness::MemorySink compressed;
    const harness::RunResult packed = harness::compress_into(input, input_size, order, harness::memory_sink(compressed));
    if (!packed.ok())
        fail("compression failed", packed.failure);
    if (compressed.bytes.empty())
        fail("compression wrote nothing", nullptr);

    // One spare byte beyond the input's size shows a decoder that writes too
    // much as an overrun rather than as a silent extra byte.
    std::vector<std::uint8_t> output(input_size + 1);
    for (std::size_t i = 0; i < input_size; i++)
        output[i] = static_cast<std::uint8_t>(~input[i]);
    output[input_size] = 0x5A;
    harness::FixedSink sink{output.data(), input_size};
    const harness::RunResult unpacked =
        harness::decode_into(compressed.bytes.data(), compressed.bytes.size(), order, harness::fixed_sink(sink));
    if (!unpacked.ok())
        fail("decoding the stream failed", unpacked.failure);
    if (sink.written != input_size)
        fail("decoding gave a different length", nullptr);
    if (input_size != 0 && std::memcmp(output.data(), input, input_size) != 0)
        fail("decoding gave different bytes", nullptr);

    // Cut by one byte and lengthened by one byte: both must be rejected.
    harness::MemorySink discard;
    const harness::RunResult cut = harness::decode_into(compressed.bytes.data(), compressed.bytes.size() - 1, order,
                                                        harness::memory_sink(discard));
    if (cut.ok() || !harness::is_damage_message(cut.failure))
        fail("a stream cut by one byte was not reported as damaged", cut.failure);
    std::vector<std::uint8_t> longer = compressed.bytes;
    longer.push_back(input_size != 0 ? input[0] : 0);
    discard.bytes.clear();
    const harness::RunResult extended =
        harness::decode_into(longer.data(), longer.size(), order, harness::memory_sink(discard));
    if (extended.ok() || !harness::is_damage_message(extended.failure))
        fail("a stream with a byte appended was not reported as damaged", extended.failure);
    return 0;
}
