#include "coder/byte_stream.h"

namespace talven {

bool refill_reader(ByteReader &reader)
{
    if (reader.at_end)
        return false;
    reader.cursor = 0;
    reader.filled = reader.source.read(reader.source.context, reader.buffer, ByteReader::CAPACITY);
    if (reader.filled == 0) {
        // A source that has said "end" is not asked again: a terminal or a
        // pipe could otherwise hand out more bytes after the end.
        reader.at_end = true;
        return false;
    }
    return true;
}

}  // namespace talven

namespace talven {

void flush_writer(ByteWriter &writer)
{
    if (writer.filled == 0)
        return;
    writer.sink.write(writer.sink.context, writer.buffer, writer.filled);
    writer.handed += writer.filled;
    writer.filled = 0;
}

}  // namespace talven
