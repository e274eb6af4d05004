#include "driver/order_search.h"

#include <fcntl.h>
#include <unistd.h>  // isatty, lseek, close

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/file_streams.h"
#include "driver/messages.h"
#include "driver/scratch_file.h"
#include "driver/standard_streams.h"
#include "driver/temp_output.h"
#include "common/failure.h"
#include "codec/model_seam.h"
#include "model/context_node.h"

namespace talven {

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = -1;
constexpr int ORDER_COUNT = MAX_ORDER - MIN_ORDER + 1;

}  // namespace

int report_failure(std::FILE *report, const char *message)
{
    std::fprintf(report, "\n%s\n", message);
    return STATUS_FAILED;
}

int report_file_failure(std::FILE *report, const char *format, const std::string &name, int error)
{
    std::fprintf(report, format, name.c_str(), std::strerror(error));
    return STATUS_FAILED;
}

bool finish_stream(std::FILE *stream) { return std::fflush(stream) == 0 && !std::ferror(stream); }

int commit(TempOutput &output, std::FILE *report)
{
    try {
        commit_output(output);
    } catch (const Fatal &failure) {
        discard_output(output);
        return report_failure(report, failure.message);
    }
    return STATUS_OK;
}

namespace {

// --- The order search: start one decoder per order, collect their verdicts,
// decide -------------------------------------------------------------------------

// How the orders of a search keep their outputs.
//   renamed  each order has a temporary output beside the target, and the
//            one kept is renamed into place (a regular file or a new name).
//   copied   each order has a scratch file, and the one kept is copied out
//            at the end (standard output, a device, a pipe: targets that a
//            rename cannot replace).
enum class Keeping { renamed, copied };

// One decoding of the compressed data at one order.
//   valid     the stream decoded cleanly to its end at this order.
//   damaged   it did not, because the stream is not one talven writes at
//             this order (as opposed to a read, write or memory failure).
//   failure   why it is not valid; null while it is.
//   output    the temporary output (renamed), or unused (copied).
//   scratch   the scratch file (copied), or -1.
//   read_fd   the decoded data, open for reading, to be compared.
struct Decoding {
    int order = 0;
    bool valid = false;
    bool damaged = false;
    const char *failure = nullptr;
    TempOutput output;
    int scratch = -1;
    int read_fd = -1;
};

void discard(Decoding &decoding)
{
    discard_output(decoding.output);
    if (decoding.read_fd >= 0 && decoding.read_fd != decoding.scratch)
        close(decoding.read_fd);
    if (decoding.scratch >= 0)
        close(decoding.scratch);
    decoding.read_fd = -1;
    decoding.scratch = -1;
}

using Decodings = std::vector<Decoding>;

struct DecodingsCloser {
    Decodings &decodings;
    ~DecodingsCloser()
    {
        for (Decoding &d : decodings)
            discard(d);
    }
};

struct DescriptorCloser {
    int fd = -1;
    ~DescriptorCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Creates every order's output; on failure, the errno of the call that
// failed and the folder or name it concerned (what is made is left to the
// caller's discard).
bool prepare_decodings(Decodings &decodings, Keeping keeping, const Destination &destination,
                       const std::string &scratch_folder, std::FILE *report)
{
    for (int i = 0; i < ORDER_COUNT; i++) {
        Decoding &d = decodings[i];
        d.order = MIN_ORDER + i;
        d.output.stream.write_failure = OUTPUT_WRITE_FAILURE;
        if (keeping == Keeping::copied) {
            d.scratch = create_scratch(scratch_folder);
            if (d.scratch < 0) {
                report_file_failure(report, UNTALVEN_CANNOT_CREATE_SCRATCH, scratch_folder, errno);
                return false;
            }
            d.read_fd = d.scratch;
            continue;
        }
        if (!create_output(d.output, destination.name)) {
            report_file_failure(report, UNTALVEN_CANNOT_CREATE, destination.name, errno);
            return false;
        }
        // Opened for reading now, by the name just made: the comparison
        // later reads this descriptor and looks up no name.
        d.read_fd = open(d.output.temp_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (d.read_fd < 0) {
            report_file_failure(report, UNTALVEN_CANNOT_CREATE, destination.name, errno);
            return false;
        }
    }
    return true;
}

// Decodes the input at decoding.order; every order reads the one
// descriptor from the same start, each with pread() at its own position.
void decode_order(DescriptorReader start, Model &model, Decoding &decoding)
{
    DescriptorReader reader = start;
    Settings settings;
    settings.order = decoding.order;
    const Sink sink = decoding.scratch >= 0 ? descriptor_sink(&decoding.scratch)
                                            : stdio_sink(decoding.output.stream.file);
    const Result result = decompress(descriptor_source(reader), sink, settings, model);
    decoding.damaged = result.damaged;
    const char *failure = result.ok ? nullptr : result.message;
    // On disk in full: the comparison reads the outputs back.
    if (failure == nullptr && decoding.scratch < 0 && std::fflush(decoding.output.stream.file) != 0)
        failure = OUTPUT_WRITE_FAILURE;
    if (failure == nullptr) {
        decoding.valid = true;
    } else {
        decoding.failure = failure;
        discard(decoding);
    }
}

// Decodes at every order at once, one thread each; an order drops out as
// soon as its stream proves invalid, and its output goes with it.
void run_decoders(DescriptorReader start, Decodings &decodings, const Model &prototype)
{
    std::vector<Model> models(ORDER_COUNT);
    for (Model &model : models)
        model.alloc.fail_at = prototype.alloc.fail_at;
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < ORDER_COUNT; i++) {
            // A thread that cannot be started (no room for its stack or its
            // state, as under an address-space limit) fails its order, which
            // makes the search inconclusive. Decoding that order here instead
            // is no way out: this thread's stack may have no room to grow.
            try {
                workers.emplace_back([&, i] { decode_order(start, models[i], decodings[i]); });
            } catch (const std::system_error &) {
                decodings[i].failure = THREAD_FAILURE;
                discard(decodings[i]);
            } catch (const std::bad_alloc &) {
                decodings[i].failure = THREAD_FAILURE;
                discard(decodings[i]);
            }
        }
    }
    for (Model &model : models)
        destroy_model(model);
}

// The orders whose stream is valid, lowest first; or, when an order failed
// for another reason than damage (reading, writing, memory), that failure:
// the order might have been the right one, so the search is inconclusive.
struct Verdicts {
    std::vector<Decoding *> valid;
    const char *inconclusive = nullptr;
};

Verdicts collect_verdicts(Decodings &decodings)
{
    Verdicts verdicts;
    for (Decoding &d : decodings) {
        if (d.valid)
            verdicts.valid.push_back(&d);
        else if (!d.damaged && verdicts.inconclusive == nullptr)
            verdicts.inconclusive = d.failure;
    }
    return verdicts;
}

std::string order_list(const std::vector<Decoding *> &valid)
{
    std::string orders;
    for (const Decoding *d : valid) {
        if (!orders.empty())
            orders += ' ';
        orders += std::to_string(d->order);
    }
    return orders;
}

// Puts the kept order's output in place: a rename, or a copy out of its
// scratch file.
int keep(Decoding &kept, const Destination &destination, std::FILE *report)
{
    if (kept.scratch < 0)
        return commit(kept.output, report);
    if (destination.stream != nullptr) {
        const CopyResult copied = copy_descriptor_to_stream(kept.scratch, destination.stream);
        if (copied == CopyResult::read_failed)
            return report_failure(report, CANDIDATE_READ_FAILURE);
        if (copied == CopyResult::write_failed || !finish_stream(destination.stream))
            return report_failure(report, OUTPUT_WRITE_FAILURE);
        return STATUS_OK;
    }
    TempOutput output;
    output.stream.write_failure = OUTPUT_WRITE_FAILURE;
    if (!create_output(output, destination.name))
        return report_file_failure(report, UNTALVEN_CANNOT_CREATE, destination.name, errno);
    const CopyResult copied = copy_descriptor_to_stream(kept.scratch, output.stream.file);
    if (copied != CopyResult::ok) {
        discard_output(output);
        return report_failure(report, copied == CopyResult::read_failed ? CANDIDATE_READ_FAILURE : OUTPUT_WRITE_FAILURE);
    }
    return commit(output, report);
}

// Keeps the output of the valid orders when they all give the same data,
// byte for byte (data of the same length can differ); otherwise nothing.
int decide(Decodings &decodings, const Verdicts &verdicts, const Destination &destination, std::FILE *report)
{
    if (verdicts.inconclusive != nullptr)
        return report_failure(report, verdicts.inconclusive);
    const std::vector<Decoding *> &valid = verdicts.valid;
    if (valid.empty())
        return report_failure(report, NO_ORDER_FITS);
    Decoding &first = *valid.front();
    for (Decoding *d : valid) {
        const Comparison comparison = compare_contents(first.read_fd, d->read_fd);
        if (comparison == Comparison::unreadable)
            return report_failure(report, CANDIDATE_READ_FAILURE);
        if (comparison == Comparison::different) {
            std::fprintf(report, ORDERS_DIFFER, order_list(valid).c_str());
            return STATUS_FAILED;
        }
    }
    // The others go before the kept one is copied: less room on the disk.
    for (Decoding &d : decodings) {
        if (&d != &first)
            discard(d);
    }
    const int status = keep(first, destination, report);
    if (status != STATUS_OK)
        return status;
    if (valid.size() == 1)
        std::fprintf(report, FOUND_ORDER, first.order);
    else
        std::fprintf(report, FOUND_ORDERS, order_list(valid).c_str());
    return STATUS_OK;
}

// The folder of a named target's temporary outputs and scratch files: the
// one the target is in, links followed, as create_output() does.
std::string folder_of(const std::string &target)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::path(target), error);
    if (error)
        path = fs::path(target);
    const std::string folder = path.parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

int search_order(std::FILE *input, const Destination &destination, const Model &prototype, std::FILE *report)
{
    const Keeping keeping =
        destination.stream != nullptr || writes_in_place(destination.name) ? Keeping::copied : Keeping::renamed;
    const std::string scratch_folder =
        keeping == Keeping::renamed ? folder_of(destination.name) : default_scratch_folder();

    // A regular file is read where it is; anything else is copied into a
    // scratch file first (beside the target, like the outputs), so that
    // memory holds no more than the decoders' own.
    DescriptorReader start;
    DescriptorCloser spool;
    if (is_regular_descriptor(fileno(input))) {
        start.fd = fileno(input);
        start.offset = lseek(start.fd, 0, SEEK_CUR);
        if (start.offset < 0)
            start.offset = 0;
    } else {
        spool.fd = create_scratch(scratch_folder);
        if (spool.fd < 0)
            return report_file_failure(report, UNTALVEN_CANNOT_CREATE_SCRATCH, scratch_folder, errno);
        const CopyResult copied = copy_stream_to_descriptor(input, spool.fd);
        if (copied == CopyResult::read_failed)
            return report_failure(report, COMPRESSED_READ_FAILURE);
        if (copied == CopyResult::write_failed)
            return report_failure(report, SPOOL_WRITE_FAILURE);
        start.fd = spool.fd;
    }

    Decodings decodings(ORDER_COUNT);
    const DecodingsCloser closer{decodings};
    if (!prepare_decodings(decodings, keeping, destination, scratch_folder, report))
        return STATUS_FAILED;
    run_decoders(start, decodings, prototype);
    return decide(decodings, collect_verdicts(decodings), destination, report);
}

}  // namespace talven
