// The pieces of an order search that stand between its decoders and the
// disk: unnamed scratch files, readers that share one descriptor, and the
// byte-for-byte comparison of the orders' outputs, whose read failures must
// never pass for "different data".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/scratch_file.h"
#include "support/scratch_folder.h"

namespace talven {
namespace {

using talven_test::ScratchFolder;

int scratch_holding(const ScratchFolder &folder, const std::string &bytes)
{
    const int fd = create_scratch(folder.path.string());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, bytes.data(), bytes.size()));
    return fd;
}

// A scratch file has no name in its folder, from its creation on; a folder
// that does not exist is the caller's failure, with errno telling why.
TEST(ScratchFile, HasNoNameAndFailsWithTheReason)
{
    ScratchFolder folder;
    const int fd = scratch_holding(folder, "bytes");
    EXPECT_TRUE(folder.names().empty());
    close(fd);
    errno = 0;
    EXPECT_EQ(create_scratch((folder.path / "missing").string()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(folder.names().empty());
}

// Readers of one descriptor keep their own positions: nine orders read the
// same input at once, each from the start.
TEST(ScratchFile, ReadersOfOneDescriptorAreIndependent)
{
    ScratchFolder folder;
    const int fd = scratch_holding(folder, "abcdefgh");
    DescriptorReader first{fd, 0}, second{fd, 2};
    const Source a = descriptor_source(first), b = descriptor_source(second);
    std::uint8_t block[3];
    ASSERT_EQ(a.read(a.context, block, 3), 3);
    EXPECT_EQ(std::string(block, block + 3), "abc");
    ASSERT_EQ(b.read(b.context, block, 3), 3);
    EXPECT_EQ(std::string(block, block + 3), "cde");
    ASSERT_EQ(a.read(a.context, block, 3), 3);
    EXPECT_EQ(std::string(block, block + 3), "def");
    ASSERT_EQ(b.read(b.context, block, 3), 3);
    ASSERT_EQ(b.read(b.context, block, 3), 0) << "the end";
    DescriptorReader broken{-1, 0};
    const Source c = descriptor_source(broken);
    EXPECT_LT(c.read(c.context, block, 3), 0);
    close(fd);
}

// Same, different (at the same length, in a later block, at another
// length), and unreadable: a descriptor that cannot be read (a folder, one
// open for writing only) is never taken for different data.
TEST(ScratchFile, ComparisonTellsAReadFailureFromADifference)
{
    ScratchFolder folder;
    const std::string big(200000, 'x');
    std::string big_changed = big;
    big_changed[150000] = 'y';
    struct Case {
        const char *name;
        std::string a, b;
        Comparison expected;
    };
    const Case cases[] = {
        {"both empty", "", "", Comparison::same},
        {"same", big, big, Comparison::same},
        {"same length, other bytes", "aabbabab", "aabbabbb", Comparison::different},
        {"a later block differs", big, big_changed, Comparison::different},
        {"one is longer", big, big + "x", Comparison::different},
        {"one is empty", "", "x", Comparison::different},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int a = scratch_holding(folder, c.a), b = scratch_holding(folder, c.b);
        EXPECT_EQ(compare_contents(a, b), c.expected);
        EXPECT_EQ(compare_contents(b, a), c.expected);
        close(a);
        close(b);
    }
    const int good = scratch_holding(folder, "aabbabab");
    const int folder_fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
    const int write_only = open((folder.path / "w").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(write_all(write_only, "aabbabab", 8));
    for (const int bad : {folder_fd, write_only, -1}) {
        EXPECT_EQ(compare_contents(good, bad), Comparison::unreadable);
        EXPECT_EQ(compare_contents(bad, good), Comparison::unreadable);
    }
    close(good);
    close(folder_fd);
    close(write_only);
}

// A copy out of a scratch file starts at its beginning, wherever the
// descriptor's position is; a failed read is told from a failed write.
TEST(ScratchFile, CopiesTellReadFromWriteFailures)
{
    ScratchFolder folder;
    const std::string data(100000, 'q');
    const int fd = scratch_holding(folder, data);  // its position is at the end
    std::FILE *sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(copy_descriptor_to_stream(fd, sink), CopyResult::ok);
    std::fflush(sink);
    EXPECT_EQ(std::ftell(sink), static_cast<long>(data.size()));
    EXPECT_EQ(copy_descriptor_to_stream(-1, sink), CopyResult::read_failed);
    std::fclose(sink);
    if (std::FILE *full = std::fopen("/dev/full", "wb")) {
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(copy_descriptor_to_stream(fd, full), CopyResult::write_failed);
        std::fclose(full);
    }

    std::FILE *source = std::tmpfile();
    ASSERT_NE(source, nullptr);
    std::fputs("spooled", source);
    std::rewind(source);
    const int spool = create_scratch(folder.path.string());
    EXPECT_EQ(copy_stream_to_descriptor(source, spool), CopyResult::ok);
    const int other = scratch_holding(folder, "spooled");
    EXPECT_EQ(compare_contents(spool, other), Comparison::same);
    std::rewind(source);
    EXPECT_EQ(copy_stream_to_descriptor(source, -1), CopyResult::write_failed);
    std::fclose(source);
    close(spool);
    close(other);
    close(fd);
}

}  // namespace
}  // namespace talven
