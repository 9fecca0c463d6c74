/*
 * Drives the INI reader with small files written to a temporary directory: a test writes exact
 * text, loads it with LoadFile, looks sections up by name, by attribute or by attribute and value,
 * and reads single keys back through one helper. Section objects are reused as output between
 * lookups, so several checks rest on a hit replacing the previous contents and a miss leaving them
 * alone. The last test loads paths that are not regular files and also watches the captured log.
 */
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Common/Utility/CIniFile.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace {

// The marker tells a missing key from one stored with an empty value. It works because GetValue
// leaves its output untouched on a miss.
std::string value(const CIniSection& s, const std::string& key)
{
    std::string v = "<absent>";
    s.GetValue(key, v);
    return v;
}

TEST(CIniFile, FindsTheBrowserProfile)
{
    TempDir dir;
    const std::string path = dir.write("profiles.ini",
                                       "[General]\nStartWithLastProfile=1\n\n"
                                       "[Profile1]\nName=other\nDefault=1\nPath=x.other\n"
                                       "[Profile0]\nName=default-release\nPath=abc.default-release\n");
    CIniFile ini;
    ASSERT_TRUE(ini.LoadFile(path));
    CIniSection s;
    // Key and value must match within one section: Profile1 also has a Name, but its value is
    // "other".
    ASSERT_TRUE(ini.FindSectionWithAVP("Name", "default-release", s));
    EXPECT_EQ("abc.default-release", value(s, "Path"));
    EXPECT_EQ(2u, s.m_values.size());
    ASSERT_TRUE(ini.FindSectionWithAVP("Default", "1", s));
    EXPECT_EQ("x.other", value(s, "Path"));
    // First in name order: Profile0 before Profile1.
    ASSERT_TRUE(ini.FindFirstSectionWithAttribute("Path", s));
    // File order would give x.other, so this answer shows the order is by name. General sorts
    // before both but has no Path and is passed over.
    EXPECT_EQ("abc.default-release", value(s, "Path"));
    ASSERT_TRUE(ini.GetSection("General", s));
    EXPECT_EQ("1", value(s, "StartWithLastProfile"));

    // Misses leave the output alone.
    CIniSection untouched;
    // The failed lookups below all write to this object, so the surviving entry shows that none of
    // them cleared or filled it.
    untouched.m_values["keep"] = "me";
    // Section names are case-sensitive.
    EXPECT_FALSE(ini.GetSection("general", untouched));
    EXPECT_FALSE(ini.FindFirstSectionWithAttribute("Missing", untouched));
    // One character short here and a trailing space on the next line: the value has to match
    // whole, not as a prefix or after trimming.
    EXPECT_FALSE(ini.FindSectionWithAVP("Name", "default-releas", untouched));
    EXPECT_FALSE(ini.FindSectionWithAVP("Name", "default-release ", untouched));
    EXPECT_EQ("me", value(untouched, "keep"));
    std::string v = "same";
    EXPECT_FALSE(s.GetValue("nothing", v));
    EXPECT_EQ("same", v);
}

TEST(CIniFile, ReadsEdgeCases)
{
    TempDir dir;
    const std::string path = dir.write("e.ini",
                                       "orphan=1\n"          // before any section
                                       "[]\n"                // empty name
                                       "[open\n"             // no closing bracket
                                       "[S] trailing text\n"
                                       "=x\n"
                                       "noequals\n"
                                       " ; comment=1\n"
                                       "\t# comment=2\n"
                                       " key = v \n"
                                       "a=b=c\n"
                                       "empty=\n"
                                       "a=replaced=c\n"
                                       "[crlf]\r\n"
                                       "k=v\r\n"
                                       "[Dup]\nold=1\n"
                                       "[Empty]\n"
                                       "[Dup]\nnew=2\n"
                                       "[Last]\nx=no newline");
    CIniFile ini;
    ASSERT_TRUE(ini.LoadFile(path));
    CIniSection s;
    ASSERT_TRUE(ini.GetSection("S", s));
    // The three keys are "key ", "a" and "empty". The lines with no key, no equals sign or a
    // leading comment sign add nothing, and the second "a" replaces the first.
    EXPECT_EQ(3u, s.m_values.size());
    // Only whitespace at the start of the line is dropped, so " key = v " splits into "key " and "
    // v ".
    EXPECT_EQ(" v ", value(s, "key "));
    // The split is at the first equals sign; later ones belong to the value.
    EXPECT_EQ("replaced=c", value(s, "a"));
    EXPECT_EQ("", value(s, "empty"));
    EXPECT_FALSE(ini.GetSection("", s));
    EXPECT_FALSE(ini.GetSection("open", s));
    // A pair ahead of any valid header is dropped, not kept under an unnamed section.
    EXPECT_FALSE(ini.FindFirstSectionWithAttribute("orphan", s));
    EXPECT_FALSE(ini.FindFirstSectionWithAttribute("; comment", s));

    // The section name stops at "]"; values keep the carriage return.
    ASSERT_TRUE(ini.GetSection("crlf", s));
    EXPECT_EQ("v\r", value(s, "k"));

    ASSERT_TRUE(ini.GetSection("Dup", s));
    // A repeated header starts its section afresh, so keys from the earlier block are gone instead
    // of merged.
    EXPECT_EQ("<absent>", value(s, "old"));
    EXPECT_EQ("2", value(s, "new"));
    ASSERT_TRUE(ini.GetSection("Empty", s));
    EXPECT_TRUE(s.m_values.empty());
    ASSERT_TRUE(ini.GetSection("Last", s));
    EXPECT_EQ("no newline", value(s, "x"));

    // A second load adds to the first and replaces same-named sections.
    ASSERT_TRUE(ini.LoadFile(dir.write("more.ini", "[Last]\ny=1\n[New]\nz=1\n")));
    ASSERT_TRUE(ini.GetSection("Last", s));
    EXPECT_EQ("<absent>", value(s, "x"));
    EXPECT_TRUE(ini.GetSection("S", s));
    EXPECT_TRUE(ini.GetSection("New", s));
}

TEST(CIniFile, EmptyAndMissingFiles)
{
    TempDir dir;
    CIniFile ini;
    // An empty file loads successfully and yields no sections; only the missing file below is a
    // failure.
    EXPECT_TRUE(ini.LoadFile(dir.write("empty.ini", "")));
    CIniSection s;
    EXPECT_FALSE(ini.FindFirstSectionWithAttribute("", s));
    EXPECT_FALSE(ini.LoadFile(dir.file("missing.ini")));
}

// Paths that are no regular file give false and a log line; nothing is
// thrown out of the library, and a FIFO never blocks the reader.
TEST(CIniFile, PathsThatAreNoRegularFileAreAStatus)
{
    TempDir dir;
    testsupport::CapturedLog logs;
    ::mkdir(dir.file("profiles.ini").c_str(), 0700);
    ::mkfifo(dir.file("fifo.ini").c_str(), 0600);
    // In turn: a directory, a FIFO without a writer, a character device, and the directory again
    // with a trailing slash. A plain blocking open of that FIFO for reading would hang the test.
    // The literal is wrapped in std::string so that the braced list has a single element type.
    for (const std::string& path : {dir.file("profiles.ini"), dir.file("fifo.ini"), std::string("/dev/null"),
                                    dir.file("profiles.ini/")}) {
        CIniFile ini;
        // Cleared for each path, so the log line found below must come from this load.
        logs.clear();
        EXPECT_FALSE(ini.LoadFile(path)) << path;
        EXPECT_TRUE(logs.has("FileUtility::readString")) << path;
        CIniSection s;
        EXPECT_FALSE(ini.FindFirstSectionWithAttribute("Path", s));
    }
}

}  // namespace
