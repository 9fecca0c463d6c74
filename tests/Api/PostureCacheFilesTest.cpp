// The posture version record as read back from a temporary cache: its text
// without trailing line ends, nothing from what is no record (missing, too
// long to be a version, not a regular file), and a word in the log only for a
// record too long.
#include "Api/PostureCacheFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

const char kTooLong[] = "longer than a version can be";

TEST(PostureCacheFilesTest, TheVersionRecordReadsBackAsWrittenOrNotAtAll)
{
    const std::string longest(posture::kMaxVersionBytes, 'v');
    const struct {
        const char* what;
        const char* name;
        std::string bytes;  // written as a regular file unless empty
        std::string expected;
        bool logged;
    } rows[] = {
        {"a plain record", "plain", "7.1\n", "7.1", false},
        {"line ends of either kind after it", "ends", "7.1\r\n\n", "7.1", false},
        {"a line end inside the version", "inside", "7.1\nbeta\n", "7.1\nbeta", false},
        {"the longest record", "longest", longest, longest, false},
        {"one byte past the longest", "past", longest + "\n", "", true},
        {"no record yet", "missing", "", "", false},
    };
    TempDir cache;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::CapturedLog log;
        if (!row.bytes.empty()) {
            cache.write(row.name, row.bytes);
        }
        EXPECT_EQ(row.expected, posture::readCachedVersion(cache.file(row.name)));
        EXPECT_EQ(row.logged, log.has(kTooLong));
    }
}

// What is no regular file reads as no record, without waiting for a writer
// or saying it is too long.
TEST(PostureCacheFilesTest, NoRegularFileIsNoRecord)
{
    TempDir cache;
    ASSERT_EQ(0, ::mkdir(cache.file("dir").c_str(), 0700));
    ASSERT_EQ(0, ::mkfifo(cache.file("fifo").c_str(), 0600));
    for (const char* name : {"dir", "fifo"}) {
        SCOPED_TRACE(name);
        testsupport::CapturedLog log;
        EXPECT_EQ("", posture::readCachedVersion(cache.file(name)));
        EXPECT_FALSE(log.has(kTooLong));
    }
}

}  // namespace
