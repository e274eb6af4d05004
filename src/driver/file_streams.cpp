/*
 * Closes a written file, turning a failure at any stage into one abort with the stream's own
 * message.
 */
#include "driver/file_streams.h"

#include <unistd.h>  // fsync

#include "common/failure.h"

namespace talven {

void close_written(FileStream &stream, Durability durability)
{
    std::FILE *file = stream.file;
    stream.file = nullptr;
    // ferror also catches an earlier failed write. Nothing throws until fclose has run, so a
    // failure leaks no handle.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool synced = durability == Durability::BUFFERED || fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !synced || !closed)
        abort_with_message(stream.write_failure);
}

}  // namespace talven
