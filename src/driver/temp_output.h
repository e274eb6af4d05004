// An output file that appears under its name only once it is complete.
//
// The data is written to a new file beside the target (same folder, so the
// final rename is atomic and never crosses file systems), made durable
// (fsync) and renamed into place by commit_output(), and the folder is
// synced after the rename: a crash at any point leaves either the older file
// or the complete new one under the target's name, never an empty or short
// one. discard_output() removes the temporary file; so does every signal
// whose default action ends the process, once install_signal_cleanup() has
// run. An existing file of the target's name is never touched by a run that
// does not finish.
//
// The temporary file is the program's prefix (".untalven-", or ".talven-"
// for talven --best) and six random letters or digits (16 bytes at most,
// so any target name the file system accepts leaves room for it), created
// exclusively (O_EXCL), with a new name on a clash: a temporary left behind
// by a killed run (SIGKILL, a power cut) is never opened again, and is safe
// to remove. A replaced file keeps its permission bits, and its owner
// and group where the process may set them (as root).
//
// The target is the name a write to it would reach, as for talven: a
// symbolic link is followed to the file it names, even when that file does
// not exist yet, and the link stays a link. A target that exists and is
// neither a regular file nor a folder (a device, a pipe) cannot be replaced
// and is written in place instead. A folder is refused.
#pragma once

#include <string>

#include "driver/file_streams.h"
#include "talven/talven.h"

namespace talven {

// The most temporary files a run holds at once: one per order of a search,
// and one for a copy of an input that can be read only once.
inline constexpr int TEMPORARY_SLOTS = (TALVEN_HIGHEST_ORDER - TALVEN_LOWEST_ORDER + 1) + 1;

// The prefixes of the two programs' temporary files.
inline constexpr const char *UNTALVEN_TEMP_PREFIX = ".untalven-";
inline constexpr const char *TALVEN_TEMP_PREFIX = ".talven-";

// Glossary:
//   prefix         the start of the temporary file's name.
//   target         the name the data is renamed to (links followed).
//   folder         the folder of target, where the temporary file is made.
//   temp_path      the temporary file; empty when writing in place.
//   stream         the open file.
//   registry_slot  where the signal handler finds temp_path; -1 for none.
struct TempOutput {
    const char *prefix = UNTALVEN_TEMP_PREFIX;
    std::string target;
    std::string folder;
    std::string temp_path;
    FileStream stream;
    int registry_slot = -1;
};

// True when `target` exists and is neither a regular file nor a folder: a
// device or a pipe, which create_output() opens in place.
bool writes_in_place(const std::string &target);

// Creates the temporary file (or opens an in-place target); false when it
// cannot be created, with errno saying why (EISDIR for a folder, or a link
// to one), nothing then being left behind. Called while the
// process has one thread: the temporary must be in the registry before any
// signal can end the process.
bool create_output(TempOutput &output, const std::string &target);

// Closes the file (throwing its write failure if bytes were lost or could
// not be synced to disk) and renames it to the target (throwing the same
// failure if that fails).
void commit_output(TempOutput &output);

// Closes and removes the temporary file, if any.
void discard_output(TempOutput &output);

// For every signal whose default action ends the process and that is not
// ignored on entry (an ignored signal stays ignored): remove every temporary
// file still registered, then end the process by that signal, as its
// default action would.
void install_signal_cleanup();

}  // namespace talven
