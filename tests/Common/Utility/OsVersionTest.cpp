/*
 * Checks what the program reports about the operating system, by feeding it made-up os-release,
 * issue and proc files, and the names it gives to protocols, ciphers and compression. The fixture
 * redirects the two system roots through environment variables and a reload; a test then writes
 * files and calls the query functions. Several tests rewrite the files between calls and expect
 * the new answer, so a result cached from an earlier call would break them. The key parser and the
 * name tables take their input directly and need no fixture.
 */
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Common/Utility/CProtocolTranslator.h"
#include "Common/Utility/OsVersion.h"
#include "TestSeams.h"
#include "support/TempDir.h"

namespace {

// Points the /etc and /proc roots at private directories for one test.
class OsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.file("etc"));
        std::filesystem::create_directories(m_dir.file("proc"));
        setenv("QUILLON_TEST_ETC_ROOT", m_dir.file("etc").c_str(), 1);
        setenv("QUILLON_TEST_PROC_ROOT", m_dir.file("proc").c_str(), 1);
        // Comes after the variables are set, so that the reload picks up the private roots.
        TestSeams::Reload();
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_ETC_ROOT");
        unsetenv("QUILLON_TEST_PROC_ROOT");
        // Reloads with the variables gone; otherwise later tests in this process would keep the
        // private roots.
        TestSeams::Reload();
    }
    void osRelease(const std::string& text) { m_dir.write("etc/os-release", text); }

    TempDir m_dir;
};

TEST(getOSIDValue, ReadsKeysAtTheStartOfALineOnly)
{
    // PRETTY_NAME stands before NAME, and VERSION_ID before ID and VERSION, so a plain text search
    // for the shorter key would meet the longer one first and return the wrong value.
    const std::string text = "PRETTY_NAME=\"X Pretty\"\nNAME=\"Y\"\nVERSION_ID=7.9\nID=rhel\n"
                             "VERSION=\"38 (Workstation Edition)\"\nUNQUOTED=a b\tc\nOPEN=\"no close\nLAST=end";
    struct Case {
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"NAME", true, "Y"},
        {"PRETTY_NAME", true, "X Pretty"},
        {"VERSION_ID", true, "7.9"},
        {"ID", true, "rhel"},  // not the tail of VERSION_ID
        {"VERSION", true, "38 (Workstation Edition)"},
        {"UNQUOTED", true, "a b"},  // stops at the tab
        {"LAST", true, "end"},      // last line without a line feed
        {"OPEN", false, ""},        // no closing quote
        {"MISSING", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // A key that is found has to replace this text; after a miss the content is not looked at.
        std::string value = "stale";
        EXPECT_EQ(c.found, getOSIDValue(text, c.key, value)) << c.key;
        if (c.found) {
            EXPECT_EQ(c.value, value) << c.key;
        }
    }
    std::string value;
    EXPECT_FALSE(getOSIDValue("", "NAME", value));
    // Nothing at all after the equals sign counts as not found, whereas an equals sign followed by
    // a line end, as two lines below, is a found but empty value.
    EXPECT_FALSE(getOSIDValue("NAME=", "NAME", value));
    EXPECT_FALSE(getOSIDValue("PRETTY_NAME=x", "NAME", value));
    EXPECT_TRUE(getOSIDValue("NAME=\r\n", "NAME", value));
    EXPECT_EQ("", value);
}

TEST_F(OsFixture, DescribesTheDistributionFromOsRelease)
{
    // PRETTY_NAME reads the same here as NAME and VERSION joined by a space, so the text expected
    // below fits either source.
    osRelease("PRETTY_NAME=\"Fedora Linux 38 (Workstation Edition)\"\nNAME=\"Fedora Linux\"\n"
              "VERSION=\"38 (Workstation Edition)\"\nVERSION_ID=38\n");
    const MYOSVERSION v = GetOsVersion();
    EXPECT_EQ(OS_LINUX, v.os);
    // One sum covers all three numeric fields: they stay zero here, and the version is carried by
    // the string alone.
    EXPECT_EQ(0u, v.major_ver + v.minor_ver + v.build_ver);
    EXPECT_STREQ("Linux", v.szPlatformType);
    EXPECT_STREQ("Fedora Linux 38 (Workstation Edition)", v.szPlatformVersion);

    // Six characters and the closing NUL, so the long name is cut to "Fedora".
    char small[7];
    GetOs_PlatformVersionString(small, sizeof(small));
    EXPECT_STREQ("Fedora", small);
    char type[64];
    GetOs_PlatformTypeString(type, sizeof(type));
    EXPECT_STREQ("Linux", type);

    // An over-long name is cut at 255 bytes, still terminated.
    osRelease("NAME=" + std::string(300, 'n') + "\nVERSION=1\n");
    // Without PRETTY_NAME the text starts with NAME, whose 300 bytes already overrun the limit, so
    // nothing of VERSION is left.
    EXPECT_EQ(std::string(255, 'n'), GetOsVersion().szPlatformVersion);

    EXPECT_TRUE(IsOs_LINUX());
    EXPECT_FALSE(IsOs_UNKNOWN());
    EXPECT_FALSE(IsOs_WIN32());
    EXPECT_FALSE(IsOs_WINNT_2000());
    EXPECT_FALSE(IsOs_SOLARIS());
    EXPECT_FALSE(IsOs_MAC());
    EXPECT_FALSE(IsOs_Android());
    EXPECT_FALSE(CheckOsVersion(10, 0));
}

TEST_F(OsFixture, AnswersDistributionQuestionsAsATable)
{
    struct Case {
        const char* osRelease;
        bool redHat;
        // Holds for major version 7 but not for 8.4, nor for a Red Hat system whose version is
        // unknown.
        bool redHat7;
        bool ubuntu;
        // Compares versions: 18.04 itself and 20.04 pass, while 16.04 and the zero version of a
        // missing key do not.
        bool ubuntu1804;
        // Version parts are printed as numbers, so 18.04 turns into 18.4. A zero version is left
        // out, and a distribution other than these two gets the plain name Linux.
        const char* friendly;
    } cases[] = {
        {"NAME=\"Red Hat Enterprise Linux Server\"\nVERSION=\"7.9 (Maipo)\"\nVERSION_ID=\"7.9\"\n", true, true, false,
         false, "RHEL 7.9"},
        {"NAME=\"Red Hat Enterprise Linux\"\nVERSION_ID=\"8.4\"\n", true, false, false, false, "RHEL 8.4"},
        {"NAME=\"Ubuntu\"\nVERSION=\"18.04.6 LTS (Bionic Beaver)\"\nVERSION_ID=\"18.04\"\n", false, false, true, true,
         "Ubuntu 18.4"},
        {"NAME=\"Ubuntu\"\nVERSION_ID=\"20.04\"\n", false, false, true, true, "Ubuntu 20.4"},
        {"NAME=\"Ubuntu\"\nVERSION_ID=\"16.04\"\n", false, false, true, false, "Ubuntu 16.4"},
        // The key must start a line: no VERSION_ID here, so version 0.
        {"NAME=\"Ubuntu\"\nX_VERSION_ID=\"22.04\"\n", false, false, true, false, "Ubuntu"},
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", false, false, false, false, "Linux 12"},
    };
    for (const auto& c : cases) {
        // Each row replaces the file, and the calls below have to follow it.
        osRelease(c.osRelease);
        EXPECT_EQ(c.redHat, IsOs_LINUX_RedHat()) << c.osRelease;
        EXPECT_EQ(c.redHat7, IsOs_LINUX_RedHat_7_Only()) << c.osRelease;
        EXPECT_EQ(c.ubuntu, IsOs_LINUX_Ubuntu()) << c.osRelease;
        EXPECT_EQ(c.ubuntu1804, IsOs_LINUX_Ubuntu_1804_OrGreater()) << c.osRelease;
        // The first argument asks for detection, so the version comes from the file and not from
        // the empty one passed in.
        EXPECT_EQ(c.friendly, GetFriendlyOSInfo(true, Version("", "."))) << c.osRelease;
    }
    // A given version wins; without detection the zero version shows none.
    EXPECT_EQ("Linux 3.2", GetFriendlyOSInfo(false, Version("3.2", ".")));
    EXPECT_EQ("Linux", GetFriendlyOSInfo(false, Version("0", ".")));
}

TEST_F(OsFixture, FallsBackWithoutOsRelease)
{
    // First line of the kernel's version file, then of the issue file: no
    // version key in either.
    m_dir.write("etc/issue", "Red Hat Enterprise Linux Server release 7.9 (Maipo)\nKernel \\r\n");
    // Neither os-release nor the proc version file exists yet, so the name comes from the issue
    // file. Its "7.9" is free text and not a keyed value, which leaves the version at 0 and makes
    // the version 7 check fail.
    EXPECT_TRUE(IsOs_LINUX_RedHat());
    EXPECT_EQ(Version("0", "."), GetOsVersionID());
    EXPECT_FALSE(IsOs_LINUX_RedHat_7_Only());

    utsname u;
    ASSERT_EQ(0, uname(&u));
    // Built from the running kernel, so the expectation holds on whatever machine runs the test.
    const std::string unameText =
        std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
    // The same cut at 255 bytes applies to this text; substr does nothing if it is shorter.
    EXPECT_EQ(unameText.substr(0, 255), GetOsVersion().szPlatformVersion);

    // The issue file still names Red Hat, and so does the second line here, but the first line of
    // this file decides.
    m_dir.write("proc/version", "Linux version 6.1.0 (gcc) #1 SMP Ubuntu\nsecond line red hat\n");
    EXPECT_TRUE(IsOs_LINUX_Ubuntu());
    EXPECT_FALSE(IsOs_LINUX_RedHat());

    // os-release without VERSION also gives the uname text.
    osRelease("NAME=Thing\n");
    EXPECT_EQ(unameText.substr(0, 255), GetOsVersion().szPlatformVersion);

    EXPECT_FALSE(IsOs_PalmWebOS());
    EXPECT_FALSE(IsOsType_Mobile());
    // An empty file is enough: its presence alone changes both answers.
    m_dir.write("proc/nduid", "");
    EXPECT_TRUE(IsOs_PalmWebOS());
    EXPECT_TRUE(IsOsType_Mobile());
}

TEST(CProtocolTranslator, NamesProtocolsCiphersAndCompression)
{
    EXPECT_EQ("SSL", CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_SSL));
    EXPECT_EQ("IPsec", CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_IPSEC));
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_UNKNOWN));
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(3)));

    // The index is the enum value. The loop goes on to 10, the first value past the named ones,
    // which has to give Unknown like 0.
    const char* versions[] = {"Unknown",  "TLSv1.0", "SSL",     "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T",
                              "TLSv1.1",  "TLSv1.2", "DTLSv1.2", "TLSv1.3", "Unknown"};
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(versions[i], CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(i)));
    }
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(-1)));

    // A sample of the table with values from its ends: 0, -1 and 67 lie outside the named ciphers,
    // 1 and 66 just inside.
    struct Cipher {
        int value;
        const char* name;
    } ciphers[] = {
        {0, "Unknown"},          {1, "RSA_RC4_128_MD5"},        {18, "3DES_168"},
        {41, "AES_256_SHA512"},  {42, "AEAD_AES_128_GCM"},      {43, "AEAD_AES_192_GCM"},
        {44, "AEAD_AES_256_GCM"}, {45, "RSA_AES_128_SHA256"},   {52, "AES256_GCM_SHA384"},
        {64, "AES_256_GCM_SHA384"}, {65, "CHACHA20_POLY1305_SHA256"}, {66, "AES_128_CCM_SHA256"},
        {67, "Unknown"},         {-1, "Unknown"},
    };
    for (const auto& c : ciphers) {
        EXPECT_EQ(c.name, CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(c.value))) << c.value;
    }

    EXPECT_EQ("None", CProtocolTranslator::CompressionToString(COMPR_NONE));
    EXPECT_EQ("Deflate", CProtocolTranslator::CompressionToString(COMPR_DEFLATE));
    EXPECT_EQ("LZS", CProtocolTranslator::CompressionToString(COMPR_LZS));
    // An unlisted compression value reads as None and not as Unknown, unlike the protocol and
    // cipher names.
    EXPECT_EQ("None", CProtocolTranslator::CompressionToString(static_cast<COMPR_ALGORITHM>(3)));
}

}  // namespace
