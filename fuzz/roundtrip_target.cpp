// Round-trip fuzz target: the first byte picks the model order (-1 to 7),
// the rest is the input.
//
// Checked for every input:
//   - compression succeeds;
//   - decoding at the same order succeeds and gives back exactly the input,
//     written into a buffer of exactly the input's size that was filled
//     beforehand with the complement of the input, so a byte the decoder
//     never wrote cannot pass as correct (support/memory_streams.h);
//   - the stream with its last byte cut off, and the stream with one byte
//     appended, are rejected as damaged: the decoder accepts only the exact
//     stream the compressor wrote;
//   - the model codes the input, turn by turn, as the reference model of the
//     test support says the rules code it: the same ranges and the same
//     allocation requests (support/model_agreement.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "support/codec_runs.h"
#include "support/model_agreement.h"

namespace {

using namespace talven_test;

[[noreturn]] void fail(const char *what, const char *message) { fuzz_finding("roundtrip", what, message); }

// Decodes `size` bytes at `order` into a sink that takes any length.
RunResult decode(const std::uint8_t *data, std::size_t size, int order)
{
    MemorySink discard;
    RunSettings settings;
    settings.order = order;
    settings.chunk = WHOLE;
    return decompress_into(data, size, byte_sink(discard), settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int order = order_from(data[0]);
    const std::uint8_t *input = data + 1;
    const std::size_t input_size = size - 1;

    RunSettings settings;
    settings.order = order;
    settings.chunk = WHOLE;
    MemorySink compressed;
    const RunResult packed = compress_into(input, input_size, byte_sink(compressed), settings);
    if (!packed.ok())
        fail("compression failed", packed.failure);
    if (compressed.bytes.empty())
        fail("compression wrote nothing", nullptr);

    // The output buffer holds exactly the input's size and is filled
    // beforehand with the complement of the input, so a byte the decoder
    // never wrote cannot pass as correct, and a decoder that writes too much
    // overruns the sink and fails.
    PoisonedSink sink(input_size);
    for (std::size_t i = 0; i < input_size; i++)
        sink.buffer[i] = static_cast<std::uint8_t>(~input[i]);
    const RunResult unpacked =
        decompress_into(compressed.bytes.data(), compressed.bytes.size(), byte_sink(sink), settings);
    if (!unpacked.ok())
        fail("decoding the stream failed", unpacked.failure);
    if (sink.length != input_size)
        fail("decoding gave a different length", nullptr);
    if (input_size != 0 && std::memcmp(sink.buffer.data(), input, input_size) != 0)
        fail("decoding gave different bytes", nullptr);

    // Cut by one byte and lengthened by one byte: both must be rejected.
    const RunResult cut = decode(compressed.bytes.data(), compressed.bytes.size() - 1, order);
    if (cut.ok() || !is_damage(cut.failure))
        fail("a stream cut by one byte was not reported as damaged", cut.failure);
    Bytes longer = compressed.bytes;
    longer.push_back(input_size != 0 ? input[0] : 0);
    const RunResult extended = decode(longer.data(), longer.size(), order);
    if (extended.ok() || !is_damage(extended.failure))
        fail("a stream with a byte appended was not reported as damaged", extended.failure);

    const Agreement agreement = compare_with_reference(Bytes(input, input + input_size), order);
    if (!agreement.disagreement.empty())
        fail("the model disagrees with the reference model", agreement.disagreement.c_str());
    return 0;
}
