#include "driver/file_streams.h"

#include <filesystem>
#include <system_error>

#include "common/failure.h"

namespace talven {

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
