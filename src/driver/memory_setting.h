// How much memory the programs let the model take: the --memory=SIZE word,
// else the TALVEN_MEMORY environment variable, else a default.
//
// SIZE is a decimal number of bytes, or of KiB, MiB, GiB or TiB with the
// suffix K, M, G or T (upper or lower case, "KiB" and "KB" read alike:
// every unit is a power of 1024); 0 means no limit.
//
// What the limit bounds (the blocks the model allocates, see talven_memory
// in talven.h):
//   talven -o N      its one model; none unless set.
//   talven --best    all nine orders' models together, the search's budget;
//                    by default half of the machine's memory, or less under
//                    an address-space or data limit (ulimit -v, ulimit -d):
//                    three quarters of what the limit leaves beyond what
//                    the process holds when the search starts.
//   untalven         each order's model (one, or each of -o auto's nine);
//                    none unless set.
// With no limit set, the programs run exactly as they did before limits
// existed: the same bytes and the same messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace talven {

inline constexpr const char *MEMORY_VARIABLE = "TALVEN_MEMORY";

// The address space taken for the program and its libraries when what it
// holds cannot be read.
inline constexpr std::uint64_t BEST_RESERVE_NBYTES = std::uint64_t{16} << 20;

// SIZE as bytes; nullopt when it is not a size (or one beyond 2^64).
std::optional<std::uint64_t> parse_size(const std::string &text);

// The limit the user set, and where: the option's value (`option`, when
// given) wins over the environment variable.
//   nbytes  the limit; 0 for none.
//   given   set by the option or the variable (even to 0).
//   source  "--memory" or "TALVEN_MEMORY", for the messages.
struct MemorySetting {
    std::uint64_t nbytes = 0;
    bool given = false;
    const char *source = "";
};

// Reads the setting; nullopt with `bad_text` set when the value is not a
// size.
std::optional<MemorySetting> memory_setting(const std::optional<std::string> &option, std::string &bad_text);

// The setting of a run of `program`; nullopt when the run must end: for a
// --memory value that is not a size `usage` is set (the caller prints its
// usage text), for such a TALVEN_MEMORY "PROGRAM: TALVEN_MEMORY is not a
// size: 'VALUE'" is printed on `err`.
std::optional<MemorySetting> run_memory_setting(const std::optional<std::string> &option, const char *program,
                                                std::FILE *err, bool &usage);

// The default budget of --best, from the machine's memory and the
// process's address-space and data limits; 0 when none can be told.
std::uint64_t default_best_budget();

// "512 MiB", "3 KiB", "100 bytes": a size for a person.
std::string size_text(std::uint64_t nbytes);

}  // namespace talven
