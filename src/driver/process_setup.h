// What both programs make sure of about the process they inherit, before
// they open any file.
//
// Standard descriptors. A program started with descriptor 0, 1 or 2 closed
// would get that number for the first file it opens, and its banner, its
// messages or its progress lines would then be written into that file: a
// damaged output reported as a success. Every one of the three that is
// closed is opened onto /dev/null first, so that a file never gets one of
// their numbers and a report written to a closed stream goes nowhere. Which
// ones were closed is kept: a closed stream that is the data's own (the
// input "-", or the compressed or output file "-") is not /dev/null to the
// user, and the run fails on it as gzip does ("Bad file descriptor")
// instead of reading nothing or writing the data away.
//
// File size limit. With SIGXFSZ at its default a write past "ulimit -f"
// kills the process silently (status 153 in a shell) and untalven's
// temporary file stays behind. Ignored, the write fails with EFBIG like any
// other failed write, and is reported as one.
#pragma once

namespace talven {

// Which of descriptors 0, 1 and 2 were closed when the program started.
struct ClosedAtStart {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed and
// notes it in `closed`; false when one stays closed (no /dev/null), in
// which case no file may be opened.
bool open_standard_descriptors(ClosedAtStart &closed);

// Makes a write past the file size limit fail as a write (EFBIG).
void ignore_file_size_signal();

// Under an address-space or data limit (ulimit -v, ulimit -d), makes the
// threads of an order search cheap in address space, so that the limit
// goes to the models: a thread's stack is THREAD_STACK_NBYTES instead of
// the stack limit (8 MiB as a rule), and every thread allocates from the
// one arena of the C library's allocator instead of reserving 64 MiB of
// its own. Without such a limit nothing changes.
void fit_threads_to_limits();

// A thread's stack under a limit: the model's steps are loops, not
// recursion, and the orders keep their buffers on the heap.
inline constexpr unsigned long THREAD_STACK_NBYTES = 256ul << 10;

}  // namespace talven
