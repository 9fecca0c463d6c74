// Opening the default browser: the opener and the exact argument vector it
// receives (through stand-in openers in the test build's "/usr/bin"), that an
// opener found first along PATH never runs, and addresses that must never
// reach it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Process/linux/BrowserApi.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

class BrowserApiTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string record = dir.file("opener.args");
    std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    testsupport::CapturedLog logs;

    void SetUp() override
    {
        // Each stand-in records its name, working directory and arguments
        // (each followed by a NUL), then moves the record into place whole.
        // Like Debian's xdg-open, it refuses an option it does not know
        // ("--" among them) with status 1.
        for (const char* name : {"xdg-open", "gio"}) {
            const std::string script = std::string("#!/bin/sh\ncase \"$1$2\" in -*|open-*) "
                                                   "echo \"unexpected option '$1'\" >&2; exit 1;; esac\n"
                                                   "{ printf '%s\\n' \"${0##*/}\"; pwd; "
                                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '") +
                                       record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n";
            ::chmod(dir.write(std::string("usr/bin/") + name, script).c_str(), 0755);
            // One that PATH names first, which must never be the one run.
            ::chmod(dir.write(std::string("path/") + name,
                              "#!/bin/sh\necho 'from PATH' > '" + record + ".tmp' && mv '" + record + ".tmp' '" +
                                  record + "'\n")
                        .c_str(),
                    0755);
        }
        ::setenv("PATH", (dir.file("path") + ":" + savedPath).c_str(), 1);
        ::setenv("QUILLON_TEST_USR_ROOT", dir.file("usr").c_str(), 1);
        TestSeams::Reload();
    }
    void TearDown() override
    {
        ::setenv("PATH", savedPath.c_str(), 1);
        ::unsetenv("QUILLON_TEST_ETC_ROOT");
        ::unsetenv("QUILLON_TEST_USR_ROOT");
        TestSeams::Reload();
    }

    std::string usrBin() const { return dir.file("usr/bin"); }

    void useOsRelease(const std::string& content)
    {
        dir.write("etc/os-release", content);
        ::setenv("QUILLON_TEST_ETC_ROOT", dir.file("etc").c_str(), 1);
        TestSeams::Reload();
    }

    // The record of the one opener run, once it has appeared.
    std::string waitForRecord() const
    {
        for (int i = 0; i < 1000 && ::access(record.c_str(), F_OK) != 0; ++i) {
            ::usleep(5000);
        }
        return TempDir::read(record);
    }

    static std::string nulJoined(const std::vector<std::string>& args)
    {
        std::string out;
        for (const std::string& a : args) {
            out += a + '\0';
        }
        return out;
    }
};

TEST_F(BrowserApiTest, OpensWebAddressesWithXdgOpenAsItsOneArgument)
{
    useOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    const std::string url = "https://sso.example.com/login?next=$(id)&a=`x`;b|c";
    ASSERT_EQ(0, BrowserApiLaunchDefault(false, "", "", url.c_str()));
    EXPECT_EQ("xdg-open\n" + usrBin() + "\n" + nulJoined({url}), waitForRecord());
    EXPECT_EQ(0u, logs.count());
}

TEST_F(BrowserApiTest, RedHat7OpensWithGio)
{
    useOsRelease("NAME=\"Red Hat Enterprise Linux Server\"\nVERSION_ID=\"7.9\"\n");
    ASSERT_EQ(0, BrowserApiLaunchDefault(false, "", "", "HTTP://portal.example.net:8080/"));
    EXPECT_EQ("gio\n" + usrBin() + "\n" + nulJoined({"open", "HTTP://portal.example.net:8080/"}), waitForRecord());
}

TEST_F(BrowserApiTest, RefusesEverythingButWebAddresses)
{
    const char* refused[] = {
        nullptr,
        "",
        "--help",
        "-x https://example.com/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://files.example.com/",
        "example.com",
        "https://gw:443@evil.example/x",
        "https://host:99999/",
        // Nothing that could split the opener's command line or lead elsewhere.
        "https://example.com/a b",
        "https://example.com/a\r\n--new-window",
        "https://example.com/a\tb",
        "https://0x7f000001/",
        "https://0x7f.0.0.1/",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url != nullptr ? url : "(null)");
        logs.clear();
        EXPECT_EQ(BROWSER_API_ERROR_BAD_PARAMETER, BrowserApiLaunchDefault(false, "", "", url));
        EXPECT_EQ(1u, logs.count());
    }
    ::usleep(50000);
    EXPECT_NE(0, ::access(record.c_str(), F_OK)) << "no opener ran";
}

// The opener's exit status is the call's result; one that is still running
// after the wait (a browser it keeps in the foreground) has opened the page.
TEST_F(BrowserApiTest, TheOpenersExitStatusIsTheResult)
{
    ::setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.05", 1);
    TestSeams::Reload();
    const struct {
        const char* what;
        const char* body;  // nullptr: no opener in "/usr/bin" (one stays first on PATH)
        long expected;
    } cases[] = {
        {"missing", nullptr, BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED},
        {"fails", "exit 1", BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED},
        {"fails high", "exit 255", BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED},
        {"killed", "kill -KILL $$", BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED},
        {"opens", "exit 0", 0},
        {"keeps running", "exec /bin/sleep 2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir usr;
        ::mkdir(usr.file("bin").c_str(), 0755);
        if (c.body != nullptr) {
            ::chmod(usr.write("bin/xdg-open", std::string("#!/bin/sh\n") + c.body + "\n").c_str(), 0755);
        }
        ::setenv("QUILLON_TEST_USR_ROOT", usr.path().c_str(), 1);
        TestSeams::Reload();
        logs.clear();
        EXPECT_EQ(c.expected, BrowserApiLaunchDefault(false, "", "", "https://example.com/"));
        EXPECT_EQ(c.expected != 0, logs.has("Failed to open the default browser."));
    }
    ::unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
}

}  // namespace
