#include "driver/file_streams.h"

#include <filesystem>
#include <system_error>

#include "common/failure.h"

namespace talven {

namespace {

std::size_t read_file(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto *stream = static_cast<FileStream *>(context);
    const std::size_t got = std::fread(buffer, 1, capacity, stream->file);
    if (got == 0 && std::ferror(stream->file))
        abort_with_message(stream->read_failure);
    return got;
}

void write_file(void *context, const std::uint8_t *bytes, std::size_t nbytes)
{
    auto *stream = static_cast<FileStream *>(context);
    if (std::fwrite(bytes, 1, nbytes, stream->file) != nbytes)
        abort_with_message(stream->write_failure);
}

}  // namespace

ByteSource file_source(FileStream &stream) { return ByteSource{&stream, read_file}; }

ByteSink file_sink(FileStream &stream) { return ByteSink{&stream, write_file}; }

void close_written(FileStream &stream)
{
    std::FILE *file = stream.file;
    stream.file = nullptr;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed)
        abort_with_message(stream.write_failure);
}

bool same_regular_file(const std::string &a, const std::string &b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(a, error) || !fs::is_regular_file(b, error))
        return false;
    return fs::equivalent(a, b, error);
}

}  // namespace talven
