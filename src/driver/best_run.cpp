#include "driver/best_run.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>    // isatty, close

#include "library/best_order.h"
#include "common/failure.h"
#include "driver/file_streams.h"
#include "driver/memory_setting.h"
#include "driver/messages.h"
#include "driver/scratch_file.h"
#include "driver/temp_output.h"
#include "model/model.h"

namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;

// --best: every order into an output of its own, the smallest one kept.
//
// The outputs are files, not memory: a target that can be replaced gets
// one temporary file per order beside it (".talven-" and six letters), and
// the chosen one is renamed into place. A target written in place (a
// device, a pipe) and the data going to standard output (renaming onto the
// name of its file would not reach the open descriptor, and could replace a
// link such as /dev/stdout) get one unnamed scratch file per order in
// $TMPDIR (/tmp when unset), gone as soon as it is closed, and the chosen
// one is copied out once the search is over. Either way an order's file is
// removed as soon as the order is out of the race, and nothing but the
// finished target is left.
//
// An order whose file cannot be made (a limit on open files, a full or
// read-only folder) does not run and is named on standard error with the
// reason; only when no order has a file does the run fail, with "Had
// trouble opening one of the files!". Each order's writes record the
// reason of a failure, so that an order that ends for want of room says so.
struct OrderFile {
    std::FILE *file = nullptr;
    int error = 0;  // errno of the write that failed, or 0
};

struct BestOutputs {
    bool spooled = false;
    std::string scratch_folder;
    std::array<TempOutput, BEST_ORDER_COUNT> beside;
    std::array<OrderFile, BEST_ORDER_COUNT> files{};
    std::array<int, BEST_ORDER_COUNT> create_errors{};

    void discard(int index)
    {
        if (spooled) {
            if (files[index].file != nullptr)
                std::fclose(files[index].file);
        } else {
            discard_output(beside[index]);
        }
        files[index].file = nullptr;
    }

    ~BestOutputs()
    {
        for (int i = 0; i < BEST_ORDER_COUNT; i++)
            discard(i);
    }
};

std::FILE *create_spool(const std::string &folder)
{
    const int fd = create_scratch(folder);
    if (fd < 0)
        return nullptr;
    std::FILE *file = fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// Makes every order's file that can be made; the number made.
int create_best_outputs(BestOutputs &outputs, const std::string &target, bool spooled)
{
    outputs.spooled = spooled;
    outputs.scratch_folder = default_scratch_folder();
    int made = 0;
    for (int i = 0; i < BEST_ORDER_COUNT; i++) {
        outputs.beside[i].prefix = TALVEN_TEMP_PREFIX;
        const bool created = spooled ? (outputs.files[i].file = create_spool(outputs.scratch_folder)) != nullptr
                                     : create_output(outputs.beside[i], target);
        if (!created) {
            outputs.create_errors[i] = errno;
            continue;
        }
        if (!spooled)
            outputs.files[i].file = outputs.beside[i].stream.file;
        made++;
    }
    return made;
}

int write_order_file(void *context, const unsigned char *bytes, std::size_t nbytes)
{
    auto *order = static_cast<OrderFile *>(context);
    errno = 0;
    if (std::fwrite(bytes, 1, nbytes, order->file) == nbytes)
        return 1;
    order->error = errno;
    return 0;
}

// Where an order's file is, for the messages.
std::string file_place(const BestOutputs &outputs, const std::string &target)
{
    return outputs.spooled ? "a temporary file in '" + outputs.scratch_folder + "'"
                           : "a temporary file beside '" + target + "'";
}

// Names on `err` every order that did not run to its end for want of a
// resource, with the reason: a file that could not be made or written, a
// thread, memory, the budget.
void report_lost_orders(const std::array<OrderReport, BEST_ORDER_COUNT> &reports, const BestOutputs &outputs,
                        const std::string &target, std::uint64_t budget, std::FILE *err)
{
    for (int i = 0; i < BEST_ORDER_COUNT; i++) {
        const OrderReport &report = reports[i];
        const int order = LOWEST_ORDER + i;
        if (report.fate == OrderFate::dropped) {
            std::fprintf(err, TALVEN_ORDER_DROPPED, order, size_text(budget).c_str());
        } else if (report.fate == OrderFate::failed && outputs.create_errors[i] != 0) {
            std::fprintf(err, TALVEN_ORDER_NO_FILE, order, file_place(outputs, target).c_str(),
                         std::strerror(outputs.create_errors[i]));
        } else if (report.fate == OrderFate::failed && outputs.files[i].error != 0) {
            std::fprintf(err, TALVEN_ORDER_NOT_WRITTEN, order, file_place(outputs, target).c_str(),
                         std::strerror(outputs.files[i].error));
        } else if (report.fate == OrderFate::failed) {
            std::fprintf(err, TALVEN_ORDER_FAILED, order, report.failure);
        }
    }
}

// Copies all of `spool` to `to`; false when a byte could not be read or
// written.
bool copy_spool(std::FILE *spool, std::FILE *to)
{
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0)
        return false;
    char block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, spool)) != 0) {
        if (std::fwrite(block, 1, got, to) != got)
            return false;
    }
    return !std::ferror(spool);
}

// Hands the chosen stream to its target: renamed into place, copied into
// the target opened in place, or copied to `data_out`.
void deliver(BestOutputs &outputs, int index, const std::string &target, std::FILE *data_out)
{
    if (!outputs.spooled) {
        outputs.files[index].file = nullptr;
        commit_output(outputs.beside[index]);
        return;
    }
    if (data_out != nullptr) {
        if (!copy_spool(outputs.files[index].file, data_out) || std::fflush(data_out) != 0)
            abort_with_message(COMPRESSED_WRITE_FAILURE);
        return;
    }
    TempOutput output;
    output.prefix = TALVEN_TEMP_PREFIX;
    if (!create_output(output, target))
        abort_with_message(COMPRESSED_WRITE_FAILURE);
    if (!copy_spool(outputs.files[index].file, output.stream.file)) {
        discard_output(output);
        abort_with_message(COMPRESSED_WRITE_FAILURE);
    }
    commit_output(output);
}

}  // namespace

int compress_at_best_order(std::FILE *input, const BestRun &run, const Model &model, std::FILE *report,
                           std::FILE *err, std::uint64_t &read_nbytes)
{
    BestOutputs outputs;
    const bool spooled = run.data_out != nullptr || writes_in_place(run.compressed_name);
    if (create_best_outputs(outputs, run.compressed_name, spooled) == 0) {
        std::fprintf(err, TALVEN_NO_ORDER_FILE, file_place(outputs, run.compressed_name).c_str(),
                     std::strerror(outputs.create_errors[0]));
        std::fputs(OPEN_FAILURE, report);
        return STATUS_FAILED;
    }
    talven_best_outputs sinks{};
    sinks.write = write_order_file;
    for (int i = 0; i < BEST_ORDER_COUNT; i++)
        sinks.write_contexts[i] = &outputs.files[i];
    sinks.discard_context = &outputs;
    sinks.discard = [](void *context, int order) {
        static_cast<BestOutputs *>(context)->discard(order - LOWEST_ORDER);
    };
    BestOptions options;
    // The line of every order is for a person watching a terminal.
    options.progress = isatty(fileno(err)) ? err : nullptr;
    options.fail_at.fill(model.alloc.fail_at);
    options.memory_budget = run.memory_budget;
    for (int i = 0; i < BEST_ORDER_COUNT; i++) {
        if (outputs.files[i].file == nullptr)
            options.unavailable[i] = NO_ORDER_FILE;
    }
    std::array<OrderReport, BEST_ORDER_COUNT> reports;
    options.reports = &reports;
    int chosen = LOWEST_ORDER;
    const talven_result result = run_best_search(talven_stdio_read, input, sinks, chosen, options);
    read_nbytes = result.input_nbytes;
    report_lost_orders(reports, outputs, run.compressed_name, run.memory_budget, err);
    if (result.status != TALVEN_OK) {
        std::fprintf(report, "\n%s\n", result.message);
        return STATUS_FAILED;
    }
    std::fprintf(report, TALVEN_BANNER, run.input_name.c_str(), run.compressed_name.c_str(), chosen);
    try {
        deliver(outputs, chosen - LOWEST_ORDER, run.compressed_name, run.data_out);
    } catch (const Fatal &failure) {
        std::fprintf(report, "\n%s\n", failure.message);
        return STATUS_FAILED;
    }
    return STATUS_OK;
}

}  // namespace talven
