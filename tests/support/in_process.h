// Helpers for the driver tests: in-memory streams, seeded inputs, a scratch
// folder, and two ways of compressing a byte string (the library loop, and
// the whole program logic run in-process).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "coder/arith_encoder.h"
#include "coder/byte_stream.h"
#include "model/context_node.h"

namespace talven::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string &text);

// `n` bytes from std::mt19937 seeded with `seed`: the same bytes on every
// platform.
Bytes seeded_random(std::size_t n, std::uint32_t seed);

// Stretches of seeded random bytes (which a model cannot predict) between
// stretches of repeated text (which it soon predicts well), so that a run
// meets ratio checks on both sides of the flush threshold.
Bytes mixed_input(std::size_t stretch, int stretches, std::uint32_t seed);

// A source over bytes in memory, handing out at most `chunk` bytes a read.
struct MemorySource {
    const Bytes *data = nullptr;
    std::size_t position = 0;
    std::size_t chunk = 1000;
};
ByteSource memory_source(MemorySource &source);

// A sink that keeps everything written to it.
struct MemorySink {
    Bytes bytes;
    std::size_t writes = 0;
};
ByteSink memory_sink(MemorySink &sink);

// What a text stream received, read back from a tmpfile().
std::string read_back(std::FILE *file);

// The compressed bytes and the report (standard error) of one run of the
// library loop.
struct Compressed {
    Bytes bytes;
    std::string report;
};
Compressed compress_bytes(const Bytes &input, int order);

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string file(const std::string &name) const { return (path / name).string(); }
};

void write_file(const std::string &path, const Bytes &bytes);
Bytes read_file(const std::string &path);

// One in-process run of the program logic on the given words.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};
ProgramRun run_program(const std::vector<std::string> &words, Model &model);

// The progress line for `in` bytes read and an output estimate `out`.
std::string progress_line(std::int64_t in, std::int64_t out);

}  // namespace talven::testing
