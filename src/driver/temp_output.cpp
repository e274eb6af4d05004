#include "driver/temp_output.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include <unistd.h>  // unlink: the one removal that is safe in a signal handler

#include "common/failure.h"

namespace talven {

namespace {

// Temporary files not yet committed or discarded, for the signal handler.
// A fixed table: one slot per decoding that may run at once (an order
// search runs one per order, -1 to 7).
constexpr int REGISTRY_SLOTS = 16;
std::atomic<const char *> registry[REGISTRY_SLOTS];

int register_path(const char *path)
{
    for (int i = 0; i < REGISTRY_SLOTS; i++) {
        const char *expected = nullptr;
        if (registry[i].compare_exchange_strong(expected, path))
            return i;
    }
    return -1;
}

void unregister_path(int slot)
{
    if (slot >= 0)
        registry[slot].store(nullptr);
}

extern "C" void remove_temporaries_and_die(int signal_number)
{
    for (auto &slot : registry) {
        if (const char *path = slot.load(); path != nullptr)
            unlink(path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

std::string random_suffix()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace

bool writes_in_place(const std::string &target)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    return !error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

bool create_output(TempOutput &output, const std::string &target)
{
    namespace fs = std::filesystem;
    // A device (/dev/null, /dev/full), a pipe or a terminal cannot be
    // replaced by a rename without destroying it: it is written in place.
    if (writes_in_place(target)) {
        output.target = target;
        output.temp_path.clear();
        output.stream.file = std::fopen(target.c_str(), "wb");
        return output.stream.file != nullptr;
    }
    // A symbolic link is followed, so that the rename replaces the file it
    // names, not the link itself.
    std::error_code error;
    fs::path target_path = fs::weakly_canonical(fs::path(target), error);
    if (error)
        target_path = fs::path(target);
    const fs::path folder = target_path.parent_path();
    const std::string base = target_path.filename().string();
    output.target = target_path.string();
    constexpr int ATTEMPTS = 8;  // a clash of 64 random bits is already unlikely
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        const fs::path candidate = folder / ("." + base + ".partial-" + random_suffix());
        output.temp_path = candidate.string();
        // "x": create, never open an existing file (C11 exclusive mode).
        output.stream.file = std::fopen(output.temp_path.c_str(), "wbx");
        if (output.stream.file != nullptr) {
            output.registry_slot = register_path(output.temp_path.c_str());
            return true;
        }
        if (fs::exists(folder.empty() ? fs::path(".") : folder) == false)
            break;
    }
    output.temp_path.clear();
    return false;
}

void commit_output(TempOutput &output)
{
    close_written(output.stream);
    if (output.temp_path.empty())
        return;  // written in place
    std::error_code error;
    std::filesystem::rename(output.temp_path, output.target, error);
    if (error) {
        discard_output(output);
        abort_with_message(output.stream.write_failure);
    }
    unregister_path(output.registry_slot);
    output.registry_slot = -1;
    output.temp_path.clear();
}

void discard_output(TempOutput &output)
{
    if (output.stream.file != nullptr) {
        std::fclose(output.stream.file);
        output.stream.file = nullptr;
    }
    if (!output.temp_path.empty()) {
        std::remove(output.temp_path.c_str());
        unregister_path(output.registry_slot);
        output.registry_slot = -1;
        output.temp_path.clear();
    }
}

void install_interrupt_cleanup()
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal_number, remove_temporaries_and_die);
}

}  // namespace talven
