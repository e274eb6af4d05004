// Memory running out for real: both programs under an address-space limit
// (what "ulimit -v" sets) on an input whose order-7 model needs far more.
// The run must end with a numbered message and status -1, not a signal, and
// untalven must leave nothing at its target.
//
// Not run under AddressSanitizer: its shadow memory reserves terabytes of
// address space, so no limit can be set that lets such a program start.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/in_process.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

namespace fs = std::filesystem;

// Limits in MiB, all well above what the programs need to start. Below about
// 80 MiB the nine threads of an order search cannot all be started: for want
// of room for a stack (std::system_error) or, once the decoders already
// running have taken the memory, for a thread's state (std::bad_alloc). Both
// once escaped as SIGABRT and left the temporary files behind; decoding the
// order in the main thread instead then crashed with SIGSEGV, since that
// stack could not grow either. Which of them strikes depends on timing, so
// the search is run three times at each limit.
const rlim_t LIMITS_MIB[] = {16, 32, 48, 64, 96};

// What untalven reports when an order search cannot start a decoder: no
// memory for its state, or no thread from the system.
const std::string THREAD_FAILURE = "Had trouble starting a decoder: out of memory!";
const std::string THREAD_REFUSED =
    "Had trouble starting a decoder: no room for another thread (a limit on processes or memory)!";

// The generator's random lowercase letters: about 4.6 bits a byte, so no
// flush ages the model, and at order 7 nearly every byte opens new contexts
// (some 23 bytes of model per input byte, the new contexts below the top
// kept in groups, so 8 MiB of them need about twice the largest limit).
Bytes random_words(std::size_t n) { return letters(n, 7); }
constexpr std::size_t WORDS_NBYTES = 8 << 20;

class MemoryLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (built_with_address_sanitizer())
            GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
    }
};

TEST_F(MemoryLimit, TalvenAtOrder7EndsWithANumberedMessage)
{
    ScratchFolder dir;
    write_file(dir.file("words"), random_words(WORDS_NBYTES));
    for (const rlim_t mib : LIMITS_MIB) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        ProcessSetup setup;
        setup.address_space = mib << 20;
        const ProcessRun run =
            run_process(TALVEN, {"-f", dir.file("words"), "-c", dir.file("words.tlv"), "-o", "7"}, setup);
        ASSERT_FALSE(run.killed()) << "killed by signal " << run.signal;
        EXPECT_EQ(run.status, FAILED);
        EXPECT_TRUE(is_numbered(failure_message(run.out))) << run.out;
    }
}

// The compressed file is made without a limit; reading it back needs the
// same model, which does not fit. Both the single order and the search (nine
// decoders, each with its own thread and model) must fail cleanly, with a
// numbered message or, for the search, the message of a decoder that could
// not be started.
TEST_F(MemoryLimit, UntalvenAtOrder7EndsWithANumberedMessageAndNoFile)
{
    ScratchFolder dir;
    write_file(dir.file("words"), random_words(WORDS_NBYTES));
    ASSERT_EQ(run_in_process(Program::talven, {"-f", dir.file("words"), "-c", dir.file("words.tlv"), "-o", "7"}).status, 0);
    for (const rlim_t mib : LIMITS_MIB) {
        for (const char *order : {"7", "auto", "auto", "auto"}) {
            SCOPED_TRACE(std::to_string(mib) + " MiB, order " + order);
            ProcessSetup setup;
            setup.address_space = mib << 20;
            const ProcessRun run =
                run_process(UNTALVEN, {"-c", dir.file("words.tlv"), "-f", dir.file("restored"), "-o", order}, setup);
            ASSERT_FALSE(run.killed()) << "killed by signal " << run.signal;
            EXPECT_EQ(run.status, FAILED);
            const std::string message = failure_message(run.out);
            EXPECT_TRUE(is_numbered(message) ||
                        (std::string(order) == "auto" && (message == THREAD_FAILURE || message == THREAD_REFUSED)))
                << run.out;
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"words", "words.tlv"}));
        }
    }
}

}  // namespace
}  // namespace talven_test
