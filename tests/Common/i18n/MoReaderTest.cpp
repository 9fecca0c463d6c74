/*
 * Checks a gettext-style catalogue reader from the outside and from below. Most tests compile
 * catalogues into a temporary directory, bind a domain to it and compare lookups for a given
 * locale list with the expected text; a miss is recognised by pointer, since the reader then hands
 * back the very msgid it was given. Bindings and loaded catalogues outlive a test, so a test that
 * needs a fresh search binds its domain again. Other tests pass byte images straight to mo_parse,
 * or locale names to mo_locale_list.
 */
#include <clocale>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Common/i18n/MoReader.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/MoCatalog.h"
#include "support/TempDir.h"

// Inside the reader's namespace, its catalogue functions hide the C library's.
namespace quillon {
namespace {

// Catalogues compiled by msgfmt into a private directory. Bindings live for
// the whole process, so every test binds domains of its own.
class MoReaderTest : public ::testing::Test {
protected:
    // The result serves as the path of the compiled file, which tests truncate or read back.
    // Besides the given entries the tests expect a header entry with an empty id and the charset
    // UTF-8.
    std::string mo(const std::string& locale, const std::string& domain, const PoEntries& entries,
                   const std::string& endianness = "little")
    {
        return CompileMo(m_dir, MoRelativePath(locale, domain), PoText(entries), endianness);
    }
    // The msgid is passed as singular and plural alike with a count of 1, so a miss returns this
    // same pointer whichever form the reader picks.
    const char* tr(const char* domain, const char* msgid, const char* locale)
    {
        return wrb_dcngettext(domain, msgid, msgid, 1, LC_MESSAGES, locale);
    }
    TempDir m_dir;
    testsupport::CapturedLog logs;
};

// Copies rather than casts, because the offset need not be aligned. The value is in host byte
// order, so it fits the default little-endian catalogues on a little-endian host; offset + 4 must
// lie within the bytes.
uint32_t wordAt(const std::string& bytes, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

void setWord(std::string& bytes, size_t offset, uint32_t v) { std::memcpy(&bytes[offset], &v, 4); }

TEST_F(MoReaderTest, FindsTheCatalogueByLocaleAndFallsBackToTheLanguage)
{
    mo("en", "FindDom", {{"Hello", "Hi there"}});
    ASSERT_NE(nullptr, bindtextdomain("FindDom", m_dir.path().c_str()));

    const char* hello = "Hello";
    EXPECT_STREQ("Hi there", tr("FindDom", hello, "en-us"));  // no "en-us" catalogue: "en" is used
    // The locale argument is a colon-separated list tried in order: "xx" has no catalogue, so "en"
    // answers.
    EXPECT_STREQ("Hi there", tr("FindDom", hello, "xx:en"));
    // EXPECT_EQ on two char pointers compares addresses, so this proves the msgid itself came back
    // and not an equal copy.
    EXPECT_EQ(hello, tr("FindDom", hello, "C"));
    EXPECT_EQ(hello, tr("FindDom", hello, "POSIX:en"));  // "POSIX" ends the search
    EXPECT_EQ(hello, tr("FindDom", hello, "fr"));
    EXPECT_EQ(hello, tr("FindDom", hello, "en_us"));  // only "-" marks a country
    const char* missing = "Not in the catalogue";
    EXPECT_EQ(missing, tr("FindDom", missing, "en"));
    EXPECT_EQ(hello, tr("UnboundDom", hello, "en"));
    EXPECT_EQ(hello, wrb_dcngettext("FindDom", hello, hello, 1, 6, "en"));  // unknown category
    EXPECT_EQ(nullptr, wrb_dcngettext("FindDom", nullptr, hello, 1, LC_MESSAGES, "en"));

    // wrb_gettextl takes no domain, so the current one has to be set first.
    ASSERT_STREQ("FindDom", textdomain("FindDom"));
    EXPECT_STREQ("Hi there", wrb_gettextl(hello, "en"));
    EXPECT_STREQ("UTF-8", getCharset());  // the header's text, case kept
    unmapdb("FindDom");
    EXPECT_STREQ("", getCharset());
    // The current domain is process-wide; the empty name puts it back to the default so that later
    // tests do not inherit "FindDom".
    EXPECT_STREQ("messages", textdomain(""));
    EXPECT_STREQ("messages", textdomain(nullptr));
}

TEST_F(MoReaderTest, BothByteOrdersTranslateTheSame)
{
    mo("en", "LittleDom", {{"Apple", "Pomme"}, {"Zebra", "Zebre"}}, "little");
    mo("en", "BigDom", {{"Apple", "Pomme"}, {"Zebra", "Zebre"}}, "big");
    ASSERT_NE(nullptr, bindtextdomain("LittleDom", m_dir.path().c_str()));
    ASSERT_NE(nullptr, bindtextdomain("BigDom", m_dir.path().c_str()));
    for (const char* domain : {"LittleDom", "BigDom"}) {
        EXPECT_STREQ("Pomme", tr(domain, "Apple", "en")) << domain;
        EXPECT_STREQ("Zebre", tr(domain, "Zebra", "en")) << domain;
    }
}

TEST_F(MoReaderTest, PluralIdsAreLookedUpAsTheirOwnOriginals)
{
    // Written as PO text because the entry pairs have no place for plural forms. msgfmt stores the
    // two ids as one original, "One file", NUL, "Many files".
    CompileMo(m_dir, MoRelativePath("en", "PluralDom"),
              "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
              "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
              "msgid \"One file\"\nmsgid_plural \"Many files\"\nmsgstr[0] \"Un fichier\"\n"
              "msgstr[1] \"Des fichiers\"\n");
    ASSERT_NE(nullptr, bindtextdomain("PluralDom", m_dir.path().c_str()));
    const char* one = "One file";
    const char* many = "Many files";
    EXPECT_STREQ("Un fichier", wrb_dcngettext("PluralDom", one, many, 1, LC_MESSAGES, "en"));
    // A count of 2 looks up "Many files", which is no original of its own, so the id comes back;
    // neither the Plural-Forms rule nor msgstr[1] is used.
    EXPECT_EQ(many, wrb_dcngettext("PluralDom", one, many, 2, LC_MESSAGES, "en"));
}

TEST_F(MoReaderTest, LoadedCatalogueStaysUntilTheDomainIsBoundAgain)
{
    mo("en", "StickyDom", {{"Hello", "EN"}});
    mo("de", "StickyDom", {{"Hello", "DE"}});
    ASSERT_NE(nullptr, bindtextdomain("StickyDom", m_dir.path().c_str()));
    EXPECT_STREQ("EN", tr("StickyDom", "Hello", "en"));
    // The catalogue loaded for "en" answers although "de" is asked for and exists: once one is
    // loaded, the locale is not searched again.
    EXPECT_STREQ("EN", tr("StickyDom", "Hello", "de"));
    ASSERT_NE(nullptr, bindtextdomain("StickyDom", m_dir.path().c_str()));
    EXPECT_STREQ("DE", tr("StickyDom", "Hello", "de"));
}

TEST_F(MoReaderTest, ACatalogueThatShrinksOnDiskKeepsTranslating)
{
    const std::string path = mo("en", "ShrinkDom", {{"Hello", "Bonjour"}, {"Bye", "Au revoir"}});
    ASSERT_NE(nullptr, bindtextdomain("ShrinkDom", m_dir.path().c_str()));
    // Loads the catalogue before the fork, so the child inherits it in memory.
    ASSERT_STREQ("Bonjour", tr("ShrinkDom", "Hello", "en"));
    // Emptied and then cut short while loaded: a mapped file would take the
    // process down on the next lookup. Run in a child so such a crash is
    // reported rather than ending the test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool emptied = truncate(path.c_str(), 0) == 0;
        // "Bye" has not been looked up before, so its translation must come from the loaded
        // catalogue and not from an earlier answer.
        const bool same = std::strcmp("Au revoir", tr("ShrinkDom", "Bye", "en")) == 0 &&
                          std::strcmp("Bonjour", tr("ShrinkDom", "Hello", "en")) == 0;
        // The result travels in the exit status, as a failed expectation in the child would not
        // reach the parent. _exit also skips exit handlers and the flushing of output buffers
        // copied from the parent.
        _exit(emptied && same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// A search that found nothing is made again at the next lookup, so a
// catalogue installed while the program runs is used from then on.
TEST_F(MoReaderTest, CatalogueInstalledAfterAFailedSearchIsFound)
{
    ASSERT_NE(nullptr, bindtextdomain("MissDom", m_dir.path().c_str()));
    const char* hello = "Hello";
    ASSERT_NE(nullptr, bindtextdomain("MissDom2", m_dir.path().c_str()));
    // Both searches must fail before the files exist; otherwise the lookups below would not show
    // that a search is repeated.
    EXPECT_EQ(hello, tr("MissDom", hello, "fr"));
    EXPECT_EQ(hello, tr("MissDom2", hello, "fr-ca"));
    mo("fr", "MissDom", {{"Hello", "Bonjour"}});
    mo("fr", "MissDom2", {{"Hello", "Allo"}});
    EXPECT_STREQ("Bonjour", tr("MissDom", hello, "fr"));
    EXPECT_STREQ("Allo", tr("MissDom2", hello, "fr-ca"));  // found through the language's fallback
}

TEST_F(MoReaderTest, BindingIsRefusedForRelativeDirectoriesAndEmptyNames)
{
    mo("en", "RelDom", {{"Hello", "Hi"}});
    EXPECT_EQ(nullptr, bindtextdomain("RelDom", "relative/dir"));
    EXPECT_EQ(nullptr, bindtextdomain("", m_dir.path().c_str()));
    EXPECT_EQ(nullptr, bindtextdomain(nullptr, m_dir.path().c_str()));
    // This path is absolute, so it is not refused as relative; 4096 characters plus the NUL exceed
    // Linux's PATH_MAX of 4096.
    EXPECT_EQ(nullptr, bindtextdomain("RelDom", std::string(4096, '/').c_str()));
    EXPECT_STREQ("Hello", tr("RelDom", "Hello", "en"));  // still unbound
    EXPECT_EQ(nullptr, bind_textdomain_codeset("RelDom", "UTF-8"));
}

TEST_F(MoReaderTest, FilesAboveOneMebibyteAreNeverLoaded)
{
    const std::string exact = TempDir::read(mo("exact", "SizeDom", {{"Hello", "exact"}}));
    const std::string over = TempDir::read(mo("over", "SizeDom", {{"Hello", "over"}}));
    // NULs appended after the strings leave every offset valid, so size alone separates the two
    // files: one ends exactly at the limit, the other one byte past it.
    m_dir.write(MoRelativePath("exact", "SizeDom"), exact + std::string(kMaxMoFileSize - exact.size(), '\0'));
    m_dir.write(MoRelativePath("over", "SizeDom"), over + std::string(kMaxMoFileSize + 1 - over.size(), '\0'));
    mo("next", "SizeDom", {{"Hello", "next"}});

    ASSERT_NE(nullptr, bindtextdomain("SizeDom", m_dir.path().c_str()));
    EXPECT_STREQ("next", tr("SizeDom", "Hello", "over:next"));
    // Without binding again, the loaded "next" catalogue would keep answering.
    ASSERT_NE(nullptr, bindtextdomain("SizeDom", m_dir.path().c_str()));
    EXPECT_STREQ("exact", tr("SizeDom", "Hello", "exact"));
}

// Each damaged catalogue is refused with a status and the next locale of the
// list is used.
TEST_F(MoReaderTest, DamagedCataloguesAreRefusedAndTheNextLocaleIsTried)
{
    const std::string good = TempDir::read(mo("good", "BadDom", {{"Hello", "from good"}}));
    ASSERT_GT(good.size(), 28u);
    // Word 12 holds the offset of the table of originals, whose entries are 8 bytes: length, then
    // string offset. With the table at 28, the entry for "Hello" is at 36 and its string offset at
    // 40.
    const uint32_t originals = wordAt(good, 12);
    const size_t helloEntry = originals + 8;  // entry 0 is the header's empty id
    const uint32_t helloOff = wordAt(good, helloEntry + 4);
    const uint32_t helloLen = wordAt(good, helloEntry);
    // Six bytes take in the closing NUL, which confirms the computed position before any damage is
    // built on it.
    ASSERT_EQ(0, std::memcmp(good.data() + helloOff, "Hello", 6));

    // The wrapping cases aim at 32-bit sums: a 16-byte table at 0xFFFFFFF8 would seem to end at 8,
    // inside the file.
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"empty file", [](std::string& b) { b.clear(); }},
        {"cut inside the header", [](std::string& b) { b.resize(12); }},
        {"cut before the last NUL", [](std::string& b) { b.resize(b.size() - 1); }},
        {"wrong magic", [](std::string& b) { setWord(b, 0, 0x12345678u); }},
        {"revision 1", [](std::string& b) { setWord(b, 4, 1); }},
        {"huge string count", [](std::string& b) { setWord(b, 8, 0xFFFFFFFFu); }},
        {"original table past the end", [](std::string& b) { setWord(b, 12, static_cast<uint32_t>(b.size() - 4)); }},
        {"translation table offset wraps", [](std::string& b) { setWord(b, 16, 0xFFFFFFF8u); }},
        {"string offset past the end",
         [&](std::string& b) { setWord(b, helloEntry + 4, static_cast<uint32_t>(b.size() + 100)); }},
        {"string length wraps", [&](std::string& b) { setWord(b, helloEntry, 0xFFFFFFF0u); }},
        {"string without its NUL", [&](std::string& b) { b[helloOff + helloLen] = 'x'; }},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        mo_h parsed;
        const char* reason = nullptr;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, mo_parse(bytes.data(), bytes.size(), parsed, &reason)) << c.name;
        EXPECT_NE(nullptr, reason) << c.name;
        // A refused image must leave nothing behind that a lookup could find.
        EXPECT_EQ(nullptr, mo_lookup(parsed, "Hello")) << c.name;

        m_dir.write(MoRelativePath("bad", "BadDom"), bytes);
        // Drops the "good" catalogue loaded in the previous round; otherwise the newly damaged
        // file would never be opened.
        ASSERT_NE(nullptr, bindtextdomain("BadDom", m_dir.path().c_str()));
        EXPECT_STREQ("from good", tr("BadDom", "Hello", "bad:good")) << c.name;
    }
    // Neither a refused catalogue nor one that cannot be opened is logged.
    ::chmod(m_dir.file(MoRelativePath("bad", "BadDom")).c_str(), 0);
    ASSERT_NE(nullptr, bindtextdomain("BadDom", m_dir.path().c_str()));
    EXPECT_STREQ("from good", tr("BadDom", "Hello", "bad:good"));
    EXPECT_EQ(0u, logs.count());
}

// A catalogue image written byte by byte: two entries, the header first.
TEST(MoParseTest, HandWrittenImageGivesHeaderCharsetAndTranslations)
{
    const std::string header = "Content-Type: text/plain; charset=utf-8\nX-Other: y\n";
    std::string image;
    auto word = [&image](uint32_t v) { image.append(reinterpret_cast<const char*>(&v), 4); };
    // The strings follow the 28-byte header and two tables of two 8-byte entries, so they start at
    // 60.
    const uint32_t strings = 28 + 16 + 16;
    word(0x950412DEu);
    word(0);
    word(2);
    word(28);
    word(44);
    word(0);
    word(0);
    word(0);  // "" at strings
    word(strings);
    word(1);  // "a" at strings + 1
    word(strings + 1);
    word(static_cast<uint32_t>(header.size()));
    word(strings + 3);
    word(1);  // "b" after the header
    word(strings + 3 + static_cast<uint32_t>(header.size()) + 1);
    // Lengths are given explicitly because a plain literal would stop at its first NUL. The
    // offsets come out as "" at 60, "a" at 61, the 51-byte header at 63, its NUL at 114 and "b" at
    // 115.
    image += std::string("\0", 1) + std::string("a\0", 2) + header + std::string("\0", 1) + std::string("b\0", 2);

    mo_h parsed;
    ASSERT_EQ(0, mo_parse(image.data(), image.size(), parsed));
    EXPECT_EQ(2u, parsed.mo_nstring);
    EXPECT_STREQ(header.c_str(), parsed.mo_header);
    EXPECT_EQ("utf-8", parsed.mo_charset);
    EXPECT_STREQ("b", mo_lookup(parsed, "a"));
    EXPECT_EQ(nullptr, mo_lookup(parsed, "c"));
    mo_clear(parsed);
    EXPECT_EQ(nullptr, mo_lookup(parsed, "a"));
}

TEST(MoLocaleListTest, ProcessLocaleNamesExpandMostSpecificFirst)
{
    // Names with the modifier come first, and within each group the code set goes before the
    // country. Only the form reduced to language and country is rewritten, "de_DE" to "de-de", the
    // spelling catalogue directories use.
    const struct {
        const char* name;
        const char* list;
    } cases[] = {
        {"de_DE.UTF-8@euro", "de_DE.UTF-8@euro:de_DE@euro:de@euro:de_DE.UTF-8:de-de:de"},
        {"en_US.UTF-8", "en_US.UTF-8:en-us:en"},
        {"en_US", "en-us:en"},
        {"de@euro", "de@euro:de"},
        {"C", "C"},
        {"C.utf8", "C.utf8"},  // a code set without a country: unchanged
        {"_US", "_US"},  // no language: unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.list, mo_locale_list(c.name)) << c.name;
    }
}

TEST_F(MoReaderTest, WithoutALocaleTheProcessLocaleIsSearched)
{
    // "C.utf8" passes through the expansion unchanged, so the catalogue is stored under exactly
    // that name.
    mo("C.utf8", "ProcDom", {{"Hello", "from the process locale"}});
    ASSERT_NE(nullptr, bindtextdomain("ProcDom", m_dir.path().c_str()));
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.utf8"));
    EXPECT_STREQ("from the process locale", wrb_dgettext("ProcDom", "Hello"));
    // The locale belongs to the whole process; "C" is what a program starts with, so later tests
    // are not affected.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quillon
