// The single fatal exit of the library.
//
// Every failure the core can meet (memory exhausted, a stream that cannot be
// read or written, a damaged compressed file) ends the operation through
// abort_with_message(). The core never exits the process itself: it throws a
// Fatal, and the program's entry (or an embedding program) decides how to
// report it. The talven and untalven entries print a line end, then the
// message on a line of its own, to standard output and exit with status -1.
#pragma once

namespace talven {

// What a failed operation carries to the entry. `message` is a static text
// without a line end, e.g. "Failure #8: allocating new table".
struct Fatal {
    const char *message;
};

[[noreturn]] inline void abort_with_message(const char *message) { throw Fatal{message}; }

}  // namespace talven
