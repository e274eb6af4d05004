#include "driver/temp_output.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>  // pthread_sigmask
#include <sys/stat.h>
#include <unistd.h>

#include "common/failure.h"

namespace talven {

namespace {

// Temporary files not yet committed or discarded, for the signal handler.
//
// This table is the one piece of state outside the objects a run is given:
// a signal handler can reach nothing else. Each slot holds its own copy of
// the path (no pointer into a string that may move), and a slot is armed
// only once its file exists and its path is complete, so the handler, which
// may run at any instruction, unlinks only names that are whole and ours.
// There is a slot for every temporary a run can hold; a run that found none
// free would fail to create its output rather than hold a file no signal
// can remove.
enum SlotState : int { SLOT_FREE, SLOT_CLAIMED, SLOT_ARMED };

struct RegistrySlot {
    std::atomic<int> state{SLOT_FREE};
    char path[PATH_MAX];  // no longer path can be opened
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

RegistrySlot registry[TEMPORARY_SLOTS];

int claim_slot()
{
    for (int i = 0; i < TEMPORARY_SLOTS; i++) {
        int expected = SLOT_FREE;
        if (registry[i].state.compare_exchange_strong(expected, SLOT_CLAIMED))
            return i;
    }
    return -1;
}

void release_slot(int slot)
{
    if (slot >= 0)
        registry[slot].state.store(SLOT_FREE);
}

// Signals whose default action ends the process. SIGXFSZ is not among them:
// the programs ignore it, so that a write past the file size limit fails as
// a write. The real-time signals are added at run time.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,  SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

extern "C" void remove_temporaries_and_die(int signal_number)
{
    // Only async-signal-safe calls: unlink, signal, raise.
    for (RegistrySlot &slot : registry) {
        if (slot.state.load() == SLOT_ARMED)
            unlink(slot.path);
    }
    // The signal is blocked while this handler runs: raised again with its
    // default action, it ends the process as soon as the handler returns
    // (for a fault, the faulting instruction runs again and faults again).
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_cleanup_on(int signal_number)
{
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
        return;  // ignored on entry (nohup, "cmd &" in a script), or a sanitizer's own handler
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigfillset(&action.sa_mask);  // no second handler runs inside the first
    sigaction(signal_number, &action, nullptr);
}

// Blocks every signal in this thread for the life of the object, so that a
// temporary file exists only once it is in the registry.
struct SignalsBlocked {
    sigset_t previous;
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;
};

// Six letters or digits: 62^6, about 5.7e10 names.
void random_letters(char *out, int n)
{
    static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    for (int i = 0; i < n; i++)
        out[i] = ALPHABET[generator() % (sizeof ALPHABET - 1)];
}

// The name a write to `name` reaches, as open() finds it: each symbolic link
// replaced by what it names (relative to the link's folder), up to the
// first name that is not a link, whether that exists or not. False for a
// loop or a link that cannot be read.
bool follow_links(std::string &name)
{
    constexpr int MOST_LINKS = 40;  // the kernel's own limit
    for (int hops = 0; hops < MOST_LINKS; hops++) {
        struct stat status;
        if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = readlink(name.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= text.size())
            return false;
        const std::string link(text.data(), static_cast<std::size_t>(n));
        if (link.front() == '/') {
            name = link;
        } else {
            const std::size_t slash = name.rfind('/');
            name = slash == std::string::npos ? link : name.substr(0, slash + 1) + link;
        }
    }
    return false;
}

std::string folder_of(const std::string &name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

constexpr int TEMP_LETTERS = 6;

// Creates a new temporary file in `folder` under a free name; its
// descriptor, or -1. `existing`: the status of the file it will replace,
// whose permission bits (and owner, where allowed) it takes from the start,
// so that its data is never readable by more users than the older file's.
int create_temporary(const std::string &folder, const char *prefix, const struct stat *existing, int slot)
{
    const std::size_t prefix_length = std::strlen(prefix);
    const std::size_t length = folder.size() + 1 + prefix_length + TEMP_LETTERS;
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char *path = registry[slot].path;
    std::memcpy(path, folder.data(), folder.size());
    path[folder.size()] = '/';
    std::memcpy(path + folder.size() + 1, prefix, prefix_length);
    char *letters = path + length - TEMP_LETTERS;
    path[length] = '\0';
    const mode_t mode = existing != nullptr ? existing->st_mode & 0777 : 0666;
    constexpr int ATTEMPTS = 100;  // a clash is already rare; a hundred in a row means no room
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        random_letters(letters, TEMP_LETTERS);
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (existing != nullptr) {
                // A changed owner clears the set-user-ID and set-group-ID
                // bits, so the mode is set after it; they are kept only with
                // the owner.
                bool owner_kept = existing->st_uid == geteuid() && existing->st_gid == getegid();
                if (!owner_kept)
                    owner_kept = fchown(fd, existing->st_uid, existing->st_gid) == 0;
                fchmod(fd, existing->st_mode & (owner_kept ? 07777 : 0777));
            }
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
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
    // A device (/dev/null, /dev/full), a pipe or a terminal cannot be
    // replaced by a rename without destroying it: it is written in place.
    if (writes_in_place(target)) {
        output.target = target;
        output.folder.clear();
        output.temp_path.clear();
        output.stream.file = std::fopen(target.c_str(), "wb");
        return output.stream.file != nullptr;
    }
    std::string name = target;
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (name.back() == '/') {
        errno = EISDIR;
        return false;
    }
    if (!follow_links(name)) {
        errno = ELOOP;
        return false;
    }
    struct stat existing;
    const bool exists = stat(name.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    output.target = name;
    output.folder = folder_of(name);
    // A name the file system would refuse fails now, as talven's open
    // would, rather than at the rename after the whole run.
    const long longest_name = pathconf(output.folder.c_str(), _PC_NAME_MAX);
    const std::size_t slash = name.rfind('/');
    const std::size_t name_length = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    if (name.size() >= PATH_MAX || (longest_name > 0 && name_length > static_cast<std::size_t>(longest_name))) {
        errno = ENAMETOOLONG;
        return false;
    }

    const SignalsBlocked blocked;
    const int slot = claim_slot();
    if (slot < 0) {
        errno = EMFILE;  // every slot is taken: as many temporaries as a run can hold
        return false;
    }
    const int fd = create_temporary(output.folder, output.prefix, exists ? &existing : nullptr, slot);
    if (fd < 0) {
        release_slot(slot);
        return false;
    }
    output.stream.file = fdopen(fd, "wb");
    if (output.stream.file == nullptr) {
        close(fd);
        unlink(registry[slot].path);
        release_slot(slot);
        return false;
    }
    output.temp_path = registry[slot].path;
    output.registry_slot = slot;
    registry[slot].state.store(SLOT_ARMED);
    return true;
}

void commit_output(TempOutput &output)
{
    if (output.temp_path.empty()) {
        close_written(output.stream);  // written in place
        return;
    }
    try {
        close_written(output.stream, Durability::SYNCED);
    } catch (const Fatal &) {
        discard_output(output);
        throw;
    }
    bool renamed = false;
    {
        // No signal between the rename and the slot's release: the handler
        // would remove a name that is no longer ours.
        const SignalsBlocked blocked;
        renamed = std::rename(output.temp_path.c_str(), output.target.c_str()) == 0;
        if (renamed) {
            release_slot(output.registry_slot);
            output.registry_slot = -1;
        }
    }
    if (!renamed) {
        discard_output(output);
        abort_with_message(output.stream.write_failure);
    }
    output.temp_path.clear();
    // The new name is on disk once the folder is. A failure here (an I/O
    // error) cannot make the file short: its data was synced before the
    // rename, so a crash leaves either it or the older file.
    const int folder = open(output.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}

void discard_output(TempOutput &output)
{
    if (output.stream.file != nullptr) {
        std::fclose(output.stream.file);
        output.stream.file = nullptr;
    }
    if (!output.temp_path.empty()) {
        // Removed before its slot is freed: a signal in between removes a
        // name that is already gone, which is harmless.
        unlink(output.temp_path.c_str());
        release_slot(output.registry_slot);
        output.registry_slot = -1;
        output.temp_path.clear();
    }
}

void install_signal_cleanup()
{
    for (const int signal_number : ENDING_SIGNALS)
        install_cleanup_on(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
        install_cleanup_on(signal_number);
}

}  // namespace talven
