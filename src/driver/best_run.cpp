#include "driver/best_run.h"

#include <array>

#include <unistd.h>    // isatty

#include "library/best_order.h"
#include "common/failure.h"
#include "driver/file_streams.h"
#include "driver/messages.h"
#include "driver/temp_output.h"
#include "model/model.h"

namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;
constexpr int LOWEST_ORDER = TALVEN_LOWEST_ORDER;

// --best: every order into an output of its own, the smallest one kept.
//
// The outputs are files, not memory: a target that can be replaced gets
// one temporary file per order beside it, and the chosen one is renamed
// into place. A target written in place (a device, a pipe) and the data
// going to standard output (renaming onto the name of its file would not
// reach the open descriptor, and could replace a link such as /dev/stdout)
// get one anonymous temporary file per order (removed by the system when
// closed), and the chosen one is copied out once the search is over.
// Either way an order's file is removed as soon as the order is out of the
// race, and nothing but the finished target is left.
struct BestOutputs {
    bool spooled = false;
    std::array<TempOutput, BEST_ORDER_COUNT> beside;
    std::array<std::FILE *, BEST_ORDER_COUNT> spools{};

    std::FILE *file(int index) const { return spooled ? spools[index] : beside[index].stream.file; }

    void discard(int index)
    {
        if (spooled) {
            if (spools[index] != nullptr)
                std::fclose(spools[index]);
            spools[index] = nullptr;
        } else {
            discard_output(beside[index]);
        }
    }

    ~BestOutputs()
    {
        for (int i = 0; i < BEST_ORDER_COUNT; i++)
            discard(i);
    }
};

bool create_best_outputs(BestOutputs &outputs, const std::string &target, bool spooled)
{
    outputs.spooled = spooled;
    for (int i = 0; i < BEST_ORDER_COUNT; i++) {
        const bool created =
            spooled ? (outputs.spools[i] = std::tmpfile()) != nullptr : create_output(outputs.beside[i], target);
        if (!created)
            return false;
    }
    return true;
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
        commit_output(outputs.beside[index]);
        return;
    }
    if (data_out != nullptr) {
        if (!copy_spool(outputs.spools[index], data_out) || std::fflush(data_out) != 0)
            abort_with_message(COMPRESSED_WRITE_FAILURE);
        return;
    }
    TempOutput output;
    if (!create_output(output, target))
        abort_with_message(COMPRESSED_WRITE_FAILURE);
    if (!copy_spool(outputs.spools[index], output.stream.file)) {
        discard_output(output);
        abort_with_message(COMPRESSED_WRITE_FAILURE);
    }
    commit_output(output);
}

}  // namespace

int compress_at_best_order(std::FILE *input, const std::string &input_name, const std::string &compressed_name,
                           std::FILE *data_out, const Model &model, std::FILE *report, std::FILE *err)
{
    BestOutputs outputs;
    if (!create_best_outputs(outputs, compressed_name, data_out != nullptr || writes_in_place(compressed_name))) {
        std::fputs(OPEN_FAILURE, report);
        return STATUS_FAILED;
    }
    talven_best_outputs sinks{};
    sinks.write = talven_stdio_write;
    for (int i = 0; i < BEST_ORDER_COUNT; i++)
        sinks.write_contexts[i] = outputs.file(i);
    sinks.discard_context = &outputs;
    sinks.discard = [](void *context, int order) {
        static_cast<BestOutputs *>(context)->discard(order - LOWEST_ORDER);
    };
    BestOptions options;
    // The line of every order is for a person watching a terminal.
    options.progress = isatty(fileno(err)) ? err : nullptr;
    options.fail_at.fill(model.alloc.fail_at);
    int chosen = LOWEST_ORDER;
    const talven_result result = run_best_search(talven_stdio_read, input, sinks, chosen, options);
    if (result.status != TALVEN_OK) {
        std::fprintf(report, "\n%s\n", result.message);
        return STATUS_FAILED;
    }
    std::fprintf(report, TALVEN_BANNER, input_name.c_str(), compressed_name.c_str(), chosen);
    try {
        deliver(outputs, chosen - LOWEST_ORDER, compressed_name, data_out);
    } catch (const Fatal &failure) {
        std::fprintf(report, "\n%s\n", failure.message);
        return STATUS_FAILED;
    }
    return STATUS_OK;
}

}  // namespace talven
