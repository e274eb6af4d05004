// The texts of the four stream failures and of the memory limit, in one place: the library fails
// with them, and the two programs print them, and meet some themselves
// (talven's first read of its input, closing a written file, untalven's
// copy of a piped input). One definition, so one text and one address:
// status_of() in library_internal.h tells them apart by address first.
#pragma once

namespace talven {

inline constexpr const char *INPUT_READ_FAILURE = "Had trouble reading the input file!";
inline constexpr const char *COMPRESSED_WRITE_FAILURE = "Had trouble writing the compressed file!";
inline constexpr const char *COMPRESSED_READ_FAILURE = "Had trouble reading the compressed file!";
inline constexpr const char *OUTPUT_WRITE_FAILURE = "Had trouble writing the output file!";
// A model past the memory limit of its stream (the programs' --memory).
inline constexpr const char *MEMORY_LIMIT_REACHED = "The model needs more memory than the limit set for the stream!";

}  // namespace talven
