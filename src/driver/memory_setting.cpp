/*
 * Turns a size given by the user into a byte limit, works out a default budget when asked, and
 * prints sizes. A setting goes from run_memory_setting to memory_setting, which picks the source,
 * and on to parse_size; a bad value comes back as nullopt with its text. default_best_budget is
 * separate: it starts from half the physical memory and lowers that to fit the process's limits.
 * Throughout, 0 means no limit.
 */
#include "driver/memory_setting.h"

#include "driver/messages.h"
#include "driver/process_setup.h"  // THREAD_STACK_NBYTES

#include <sys/resource.h>
#include <unistd.h>  // sysconf

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace talven {

std::optional<std::uint64_t> parse_size(const std::string &text)
{
    std::size_t i = 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t MOST = ~std::uint64_t{0};
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so value cannot wrap: after 1844674407370955161 a digit 5
        // still fits (2^64 - 1), a 6 is refused.
        if (value > (MOST - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        i++;
    }
    // No leading digit: refuses empty text, signs, leading spaces and a bare "K".
    if (i == 0)
        return std::nullopt;
    int shift = 0;
    if (i < text.size()) {
        switch (std::toupper(static_cast<unsigned char>(text[i]))) {
        case 'K': shift = 10; break;
        case 'M': shift = 20; break;
        case 'G': shift = 30; break;
        case 'T': shift = 40; break;
        // A lone "B" ends here too, so "100B" is not a size although "100KB" is.
        default: return std::nullopt;
        }
        i++;
        const std::string rest = text.substr(i);
        if (!rest.empty() && rest != "iB" && rest != "B" && rest != "ib" && rest != "b")
            return std::nullopt;
    }
    // Refuses a shift that would lose high bits: for T the most is 16777215, as 16777216 << 40 is
    // 2^64. "64M" gives 64 << 20 = 67108864.
    if (shift != 0 && value > (MOST >> shift))
        return std::nullopt;
    return value << shift;
}

std::optional<MemorySetting> memory_setting(const std::optional<std::string> &option, std::string &bad_text)
{
    MemorySetting setting;
    const char *variable = std::getenv(MEMORY_VARIABLE);
    std::string text;
    if (option) {
        text = *option;
        setting.source = "--memory";
    } else if (variable != nullptr && *variable != '\0') {
        text = variable;
        setting.source = MEMORY_VARIABLE;
    } else {
        return setting;
    }
    const auto nbytes = parse_size(text);
    if (!nbytes) {
        bad_text = text;
        return std::nullopt;
    }
    setting.nbytes = *nbytes;
    setting.given = true;
    return setting;
}

std::optional<MemorySetting> run_memory_setting(const std::optional<std::string> &option, const char *program,
                                                std::FILE *err, bool &usage)
{
    std::string bad_text;
    const auto setting = memory_setting(option, bad_text);
    // The option wins when present, so a failure with one is the option's, and nothing is printed
    // here for it.
    usage = !setting && option.has_value();
    if (!setting && !usage)
        std::fprintf(err, BAD_MEMORY_SETTING, program, MEMORY_VARIABLE, bad_text.c_str());
    return setting;
}

namespace {

// The threads a search starts besides the calling one.
constexpr std::uint64_t WORKER_THREADS = 8;

// The address space the process holds now (the first field of
// /proc/self/statm, in pages); BEST_RESERVE_NBYTES where that cannot be
// read.
std::uint64_t address_space_in_use(std::uint64_t page_nbytes)
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    const bool read = statm != nullptr && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm != nullptr)
        std::fclose(statm);
    // The first statm field counts pages, hence the product.
    return read ? pages * page_nbytes : BEST_RESERVE_NBYTES;
}

}  // namespace

std::uint64_t default_best_budget()
{
    std::uint64_t budget = 0;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_nbytes = sysconf(_SC_PAGESIZE);
    const std::uint64_t page = page_nbytes > 0 ? static_cast<std::uint64_t>(page_nbytes) : 4096;
    if (pages > 0)
        budget = static_cast<std::uint64_t>(pages) * page / 2;
    // Under a limit, three quarters of what it leaves beyond what the
    // process holds already and the threads' stacks: the rest is for the
    // buffers of the orders and the pools' moves.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        // The soft limit is the one compared. Both limits are measured against the whole address
        // space in use, the data limit included.
        struct rlimit limit {};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            continue;
        const std::uint64_t in_use = address_space_in_use(page) + WORKER_THREADS * (THREAD_STACK_NBYTES + page);
        // Dividing first keeps the product from overflowing: 1 GiB left gives 768 MiB. With
        // nothing left the room is 1, not 0, which would read as no limit.
        const std::uint64_t room = limit.rlim_cur > in_use ? (limit.rlim_cur - in_use) / 4 * 3 : 1;
        // The smallest bound wins; a budget of 0 means physical memory could not be told, so the
        // first limit found is taken.
        if (budget == 0 || room < budget)
            budget = room;
    }
    return budget;
}

std::string size_text(std::uint64_t nbytes)
{
    static const char *const UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    std::uint64_t whole = nbytes;
    // Moves up a unit only while the division is exact, so no digits are lost: 3072 becomes "3
    // KiB", 1572864 "1536 KiB", and 1536 stays "1536 bytes".
    while (unit < 4 && whole >= 1024 && whole % 1024 == 0) {
        whole /= 1024;
        unit++;
    }
    char text[48];
    // Sizes of 1 MiB or more that are not whole KiB are rounded instead: 1500000 prints as "1.4
    // MiB".
    if (unit == 0 && nbytes >= 1 << 20) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(nbytes) / (1 << 20));
    } else {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(whole), UNITS[unit]);
    }
    return text;
}

}  // namespace talven
