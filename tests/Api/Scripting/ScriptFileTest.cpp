// Opening a script for running, against hostile entries in a real
// directory: what is refused, and that the descriptor checked is what runs.
#include "Api/Scripting/ScriptFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Common/Base/CScopedFd.h"
#include "Common/Process/CProcessApi.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

// Puts one entry of each kind into a private directory, opens each by name through the same
// directory descriptor, and then makes the directory itself unacceptable in several ways.
TEST(ScriptFile, OnlyAPrivateRegularFileOpens)
{
    TempDir dir;
    testsupport::CapturedLog logs;
    // The directory must be private first, or OpenDirectory would refuse it and no entry would be
    // tried.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0700));
    ::chmod(dir.write("ok.sh", "#!/bin/sh\n").c_str(), 0700);
    ::chmod(dir.write("group.sh", "#!/bin/sh\n").c_str(), 0720);
    ::chmod(dir.write("other.sh", "#!/bin/sh\n").c_str(), 0702);
    ::symlink(dir.file("ok.sh").c_str(), dir.file("link.sh").c_str());
    ::symlink(dir.file("missing.sh").c_str(), dir.file("dangling.sh").c_str());
    ::mkfifo(dir.file("fifo.sh").c_str(), 0700);
    ::mkdir(dir.file("sub.sh").c_str(), 0700);
    const struct {
        const char* name;
        bool opens;
        bool exists;
    } cases[] = {
        {"ok.sh", true, true},       {"group.sh", false, true},   {"other.sh", false, true},
        {"link.sh", false, true},    {"dangling.sh", false, true}, {"fifo.sh", false, true},
        {"sub.sh", false, true},     {"missing.sh", false, false},
    };
    CScopedFd directory(ScriptFile::OpenDirectory(dir.path()));
    ASSERT_GE(directory.get(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        // Starts as the opposite of the expected answer, so the check below passes only if
        // OpenScript writes the flag itself.
        bool exists = !c.exists;
        CScopedFd fd(ScriptFile::OpenScript(directory.get(), dir.path(), c.name, exists));
        EXPECT_EQ(c.opens, fd.get() >= 0);
        EXPECT_EQ(c.exists, exists);
        // A refusal is logged only for an entry that is there but may not run. missing.sh gives -1
        // with no log line, while dangling.sh is logged, because the link itself exists.
        EXPECT_EQ(c.exists && !c.opens, logs.has(std::string("Refusing script ") + dir.path() + "/" + c.name));
    }

    // Group write, other write and both are each enough for a refusal, and the sticky bit in 01777
    // does not excuse them.
    for (mode_t mode : {0720, 0702, 0777, 01777}) {
        ASSERT_EQ(0, ::chmod(dir.path().c_str(), mode));
        logs.clear();
        EXPECT_EQ(-1, ScriptFile::OpenDirectory(dir.path())) << std::oct << mode;
        EXPECT_TRUE(logs.has("Refusing script directory " + dir.path() + ": writable by group or others"));
    }
    // Back to 0700, so the two refusals below come from the path being a link or a plain file and
    // not from the mode.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0700));
    ::symlink(dir.path().c_str(), dir.file("dirlink").c_str());
    EXPECT_EQ(-1, ScriptFile::OpenDirectory(dir.file("dirlink")));
    EXPECT_EQ(-1, ScriptFile::OpenDirectory(dir.file("ok.sh")));
}

// A name swapped after the check changes nothing: the opened descriptor runs.
TEST(ScriptFile, TheCheckedDescriptorIsWhatRuns)
{
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0700));
    const std::string marks = dir.file("marks");
    ::chmod(dir.write("OnConnect.sh", "#!/bin/sh\necho checked >> " + marks + "\n").c_str(), 0700);
    ::chmod(dir.write("planted.sh", "#!/bin/sh\necho planted >> " + marks + "\n").c_str(), 0700);

    CScopedFd directory(ScriptFile::OpenDirectory(dir.path()));
    bool exists = false;
    CScopedFd fd(ScriptFile::OpenScript(directory.get(), dir.path(), "OnConnect.sh", exists));
    ASSERT_GE(fd.get(), 0);
    // The open descriptor keeps the unlinked script's inode alive, so its content can still run
    // after the name leads to planted.sh.
    ASSERT_EQ(0, ::unlink(dir.file("OnConnect.sh").c_str()));
    ASSERT_EQ(0, ::symlink(dir.file("planted.sh").c_str(), dir.file("OnConnect.sh").c_str()));

    CProcessApi api;
    CProcessApi::ATTRIBUTES attrs;
    attrs.iProgramFd = fd.get();
    // This path now resolves to planted.sh. A launch that went by the name would write "planted"
    // to the marks file.
    const std::string path = dir.file("OnConnect.sh");
    std::vector<const char*> args{path.c_str()};
    ASSERT_EQ(0, api.Launch(attrs, args));
    // Starts as a failure code, so the 0 expected below has to come from the wait.
    uint32_t code = 1;
    ASSERT_EQ(0, api.WaitForProcess(attrs.processId, code, nullptr, true, 30000));
    EXPECT_EQ(0u, code);
    EXPECT_EQ("checked\n", TempDir::read(marks));

    // A given descriptor never stands in for a signature check.
    attrs.bCheckSignature = true;
    attrs.pszCNName = "Signer";
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attrs, args));
}

}  // namespace
