#include "driver/file_streams.h"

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

}  // namespace talven
