// What both programs make sure of about the process they inherit, before
// they open any file.
//
// Standard descriptors. A program started with descriptor 0, 1 or 2 closed
// would get that number for the first file it opens, and its banner, its
// messages or its progress lines would then be written into that file: a
// damaged output reported as a success. Every one of the three that is
// closed is opened onto /dev/null first, so that a file never gets one of
// their numbers and a report written to a closed stream goes nowhere.
//
// File size limit. With SIGXFSZ at its default a write past "ulimit -f"
// kills the process silently (status 153 in a shell) and untalven's
// temporary file stays behind. Ignored, the write fails with EFBIG like any
// other failed write, and is reported as one.
#pragma once

namespace talven {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed; false
// when one stays closed (no /dev/null), in which case no file may be opened.
bool open_standard_descriptors();

// Makes a write past the file size limit fail as a write (EFBIG).
void ignore_file_size_signal();

}  // namespace talven
