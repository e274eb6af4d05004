#include "driver_support.h"

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "codec/compress_loop.h"
#include "driver/talven_run.h"

namespace talven::testing {

namespace fs = std::filesystem;

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes seeded_random(std::size_t n, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(n);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(generator() & 0xFF);
    return bytes;
}

Bytes mixed_input(std::size_t stretch, int stretches, std::uint32_t seed)
{
    const std::string phrase = "It was the best of times, it was the worst of times. ";
    const Bytes noise = seeded_random(stretch * static_cast<std::size_t>(stretches), seed);
    Bytes input;
    for (int s = 0; s < stretches; s++) {
        if (s % 2 == 0) {
            input.insert(input.end(), noise.begin() + static_cast<std::ptrdiff_t>(s * stretch),
                         noise.begin() + static_cast<std::ptrdiff_t>((s + 1) * stretch));
        } else {
            for (std::size_t i = 0; i < stretch; i++)
                input.push_back(static_cast<std::uint8_t>(phrase[i % phrase.size()]));
        }
    }
    return input;
}

namespace {

std::size_t read_memory(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *source = static_cast<MemorySource *>(context);
    const std::size_t left = source->data->size() - source->position;
    const std::size_t n = std::min({left, capacity, source->chunk});
    if (n != 0)  // an empty vector may have no storage: memcpy from null is undefined
        std::memcpy(buffer, source->data->data() + source->position, n);
    source->position += n;
    return n;
}

void write_memory(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *sink = static_cast<MemorySink *>(context);
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + nbytes);
    sink->writes++;
}

}  // namespace

ByteSource memory_source(MemorySource &source) { return ByteSource{&source, read_memory}; }

ByteSink memory_sink(MemorySink &sink) { return ByteSink{&sink, write_memory}; }

std::string read_back(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

Compressed compress_bytes(const Bytes &input, int order)
{
    Model model;
    model.model_order = order;
    build_model(model);
    MemorySource source{&input};
    auto reader = std::make_unique<ByteReader>();
    init_reader(*reader, memory_source(source));
    MemorySink sink;
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, memory_sink(sink));
    init_coder(coder);
    std::FILE *report = std::tmpfile();
    compress_stream(model, *reader, coder, bits, report);
    Compressed result{sink.bytes, read_back(report)};
    std::fclose(report);
    destroy_model(model);
    return result;
}

ScratchDir::ScratchDir()
{
    std::string pattern = (fs::temp_directory_path() / "talven-driver-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code error;
    fs::remove_all(path, error);
}

void write_file(const std::string &path, const Bytes &bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ProgramRun run_program(const std::vector<std::string> &words, Model &model)
{
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr)
        throw std::runtime_error("cannot create the output streams");
    const int status = run_talven(static_cast<int>(argv.size()), argv.data(), model, out, err);
    ProgramRun run{status, read_back(out), read_back(err)};
    std::fclose(out);
    std::fclose(err);
    return run;
}

std::string progress_line(std::int64_t in, std::int64_t out)
{
    char line[128];
    std::snprintf(line, sizeof line, "%lld/%lld, %2.3f\r", static_cast<long long>(in), static_cast<long long>(out),
                  static_cast<double>(out) * 8.0 / static_cast<double>(in));
    return line;
}

}  // namespace talven::testing
