// The machine id from the DMI product serial, read under the "/sys" root seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/Utility/linux/MachineIDInfo.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

const char kSerialPath[] = "devices/virtual/dmi/id/product_serial";

// The seams are reloaded after each change of the variable so that they follow it. TearDown runs
// before the members are destroyed, so the override is gone before the directory object is.
class MachineIDInfoTest : public ::testing::Test {
protected:
    TempDir sys;
    testsupport::CapturedLog logs;

    void SetUp() override
    {
        ::setenv("QUILLON_TEST_SYS_ROOT", sys.path().c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        ::unsetenv("QUILLON_TEST_SYS_ROOT");
        TestSeams::Reload();
    }
};

TEST_F(MachineIDInfoTest, ReadsTheSerial)
{
    const std::string longSerial(300, 'S');
    // Content that is empty, or empty up to a zero byte, counts as no serial, while a lone line
    // feed is a serial that happens to be empty. At most one line feed is removed, and 300
    // characters are cut to 255.
    struct Case {
        const char* name;
        std::string content;
        bool found;
        std::string id;
    } cases[] = {
        {"line feed removed", "PF3XK9Z2\n", true, "PF3XK9Z2"},
        {"no line feed", "VMware-56 4d", true, "VMware-56 4d"},
        {"cut at 255", longSerial, true, longSerial.substr(0, 255)},
        {"up to a zero byte", std::string("AB\0CD", 5), true, "AB"},
        {"empty file", "", false, ""},
        {"only a line feed: an empty serial", "\n", true, ""},
        {"only the last line feed removed", "AB\n\n", true, "AB\n"},
        {"a zero byte first", std::string("\0AB", 3), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sys.write(kSerialPath, c.content);
        // The old text shows that id is replaced on every path, and emptied when no serial is
        // found.
        std::string id = "stale";
        EXPECT_EQ(c.found, MachineIDInfo::GetMachineID(id));
        EXPECT_EQ(c.id, id);
    }
}

TEST_F(MachineIDInfoTest, MissingSerialIsReported)
{
    std::string id = "stale";
    EXPECT_FALSE(MachineIDInfo::GetMachineID(id));
    EXPECT_EQ("", id);
    // Exactly one line is logged for the failure.
    EXPECT_EQ(1u, logs.count());
    EXPECT_TRUE(logs.has("Serial number is not availabe in DMI"));
}

}  // namespace
