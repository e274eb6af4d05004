// An output file that appears under its name only once it is complete.
//
// The data is written to a new file beside the target (same folder, so the
// final rename is atomic and never crosses file systems) and renamed into
// place by commit_output(). discard_output() removes it; so does an
// interrupt (SIGINT, SIGTERM, SIGHUP) once install_interrupt_cleanup() has
// run: an existing file of the target's name is never touched by a run that
// does not finish. A target that exists and is not a regular file (a
// device, a pipe) cannot be replaced and is written in place instead; a
// symbolic link is followed to the file it names.
#pragma once

#include <string>

#include "driver/file_streams.h"

namespace talven {

struct TempOutput {
    std::string target;
    std::string temp_path;
    FileStream stream;
    int registry_slot = -1;
};

// True when `target` exists and is neither a regular file nor a folder: a
// device or a pipe, which create_output() opens in place.
bool writes_in_place(const std::string &target);

// Creates the temporary file (or opens an in-place target); false when it
// cannot be created.
bool create_output(TempOutput &output, const std::string &target);

// Closes the file (throwing its write failure if bytes were lost) and renames
// it to the target (throwing the same failure if that fails).
void commit_output(TempOutput &output);

// Closes and removes the temporary file, if any.
void discard_output(TempOutput &output);

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file still open,
// then end the process as the signal would.
void install_interrupt_cleanup();

}  // namespace talven
