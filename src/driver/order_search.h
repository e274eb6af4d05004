// The order search of untalven -o auto, also used by tlv -d for a bare
// stream: decode the compressed data at every order from -1 to 7 at once,
// one thread each, keep the orders whose stream is valid to its end, and
// deliver their data when they all give the same bytes.
//
// The helpers both decoding paths of the programs share are here too:
// where the data goes, and how a failure or a commit is reported.
//
// Messages, all on `report`: "\n" + message + "\n" for a failure (a
// damaged stream at every order, orders that differ, a read or write
// error); "untalven: cannot create ..." for a file that cannot be made;
// "Found order %d.\n" or "Found orders %s, all giving the same data.\n"
// after a search that delivered. Every function returns 0 after success,
// -1 after a failure.
#pragma once

#include <cstdio>
#include <string>

#include "driver/temp_output.h"

namespace talven {

struct Model;

// Where the decoded data goes.
//   stream  standard output (`-`, or a name of the file `out` writes to):
//           written as it is decoded, never closed here.
//   target  a file by name, through a temporary output (temp_output.h),
//           which is written in place when it is a device or a pipe.
struct Destination {
    std::string name;
    std::FILE *stream = nullptr;
};

int report_failure(std::FILE *report, const char *message);

// "untalven: cannot open 'NAME': REASON" and the like, with the errno of
// the call that failed.
int report_file_failure(std::FILE *report, const char *format, const std::string &name, int error);

// Flushes the standard output that took the data; false when any byte of it
// could not be written.
bool finish_stream(std::FILE *stream);

// Commits a temporary output; the status and its report.
int commit(TempOutput &output, std::FILE *report);

// Searches the order of the compressed data `input` (not read from yet)
// and delivers it to `destination`. A regular file is read where it is;
// anything else is copied into a scratch file first. Every order's model
// takes the allocator settings of `prototype`.
int search_order(std::FILE *input, const Destination &destination, const Model &prototype, std::FILE *report);

}  // namespace talven
