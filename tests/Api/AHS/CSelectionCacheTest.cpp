// The selection cache: keys from the environment, matching, currency and
// expiry, the local policy, and the stored text in the global preferences
// object and file.
#include "Api/AHS/CSelectionCache.h"

#include <gtest/gtest.h>

#include "Api/AHS/AhsFixture.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/SysUtils.h"
#include "support/PrivateNetwork.h"

// Sets the environment elements by hand, so matching is tested apart from
// the machine's interfaces.
class CSelectionCacheInspector {
public:
    static std::vector<std::string>& dnsList(CSelectionCache& cache) { return cache.ml_dnsList; }
    static size_t size(const CSelectionCache& cache) { return cache.m_cache.size(); }
    // Returns the live map, not a copy, so a test can age an entry in place after the cache has
    // accepted it.
    static std::map<std::string, CCacheEntry>& entries(CSelectionCache& cache) { return cache.m_cache; }
};

namespace {

const char kRestrictAhs[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayLocalPolicy>
<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>
</GlimmerwayLocalPolicy>
)";

class CSelectionCacheTest : public ::testing::Test {
protected:
    void SetUp() override { env.profile("corp.xml", ahstest::profile({{"A", "127.0.0.1"}})); }
    // The cache is released while the manager and the environment still exist, as members are
    // destroyed after TearDown. A test that releases the cache itself sets the pointer to null,
    // which prevents a second release here.
    void TearDown() override
    {
        if (cache != nullptr) {
            cache->releaseInstance();
        }
    }
    CSelectionCache* create()
    {
        EXPECT_EQ(0, CSelectionCache::createSingletonInstance(cache));
        return cache;
    }
    std::shared_ptr<const UserPreferences> global()
    {
        std::shared_ptr<const UserPreferences> pFile;
        EXPECT_EQ(0, (*manager)->getParsedPreferenceFile(Global, pFile));
        return pFile;
    }
    // The stored cache text, set on the global file in force.
    static void setGlobalCache(const std::string& text)
    {
        // This changes the object in memory, not the file on disk, so it has to come before
        // create(), which reads the stored text.
        prefsetup::changeFile(Global, [&text](UserPreferences& file) { file.setAHSCacheXML(text); });
    }
    // A stamp of 0 means that no time has been set: AddEntry accepts such an entry as current,
    // although a real time of 0 would be long past the cache life.
    static CCacheEntry entry(const std::vector<CHeadendRTT>& headends, const std::string& known, int64_t stamp = 0)
    {
        CCacheEntry e(headends);
        e.SetKnownHeadends(known);
        e.SetTimestamp(stamp);
        return e;
    }

    ahstest::NetworkSeams seams;
    prefsetup::Environment env;
    // Built after the environment and destroyed before it. Tests that need a fresh reading of the
    // file reset it and build a new one.
    std::unique_ptr<ahstest::LoadedManager> manager{new ahstest::LoadedManager()};
    CSelectionCache* cache = nullptr;
};

TEST_F(CSelectionCacheTest, KeysHoldEachElementOnceComparedWhole)
{
    struct Case {
        std::vector<std::string> elements;
        std::string key;
    };
    const Case cases[] = {
        {{"b", "a"}, "a;b;"},
        {{"x|10.0.0.10", "x|10.0.0.1"}, "x|10.0.0.1;x|10.0.0.10;"},
        {{"x|10.0.0.1", "x|10.0.0.1"}, "x|10.0.0.1;"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.key, CSelectionCache::buildKey(c.elements));
    }
}

// Each interface other than loopback gives its servers; the test's own
// network has interfaces wherever the test runs.
TEST_F(CSelectionCacheTest, TheEnvironmentComesFromTheResolverFile)
{
    const testsupport::PrivateNetwork network;
    if (!network.unavailable().empty()) {
        GTEST_SKIP() << network.unavailable();
    }
    create();
    const std::vector<std::string>& elements = CSelectionCacheInspector::dnsList(*cache);
    // Checked first, because the loop below would pass on an empty list without testing anything.
    ASSERT_FALSE(elements.empty());
    // The number of interfaces does not matter: each one yields the same server, so each element
    // has the same text.
    for (const std::string& element : elements) {
        EXPECT_EQ("x|10.0.0.10", element);
    }
}

TEST_F(CSelectionCacheTest, OneSharedElementMatchesAndTheKnownHeadendsMustAgree)
{
    struct Case {
        std::string storedKey;
        std::vector<std::string> host;
        std::string storedKnown;
        std::string currentKnown;
        bool hit;
    };
    const Case cases[] = {
        {"a;b;", {"b"}, "h1;h2;", "h1;h2;", true},
        {"a;b;", {"c"}, "h1;h2;", "h1;h2;", false},
        {"a;b", {"b"}, "h1;h2;", "h1;h2;", false},   // no final ";": b is not an element
        {"a;b;", {"b"}, "h2;h1;", "h1;h2;", true},   // order does not matter
        {"a;b;", {"b"}, "h1;h2;", "H1;h2;", true},   // the current side is lower-cased
        {"a;b;", {"b"}, "H1;h2;", "h1;h2;", false},  // the stored side is not
        {"a;b;", {"b"}, "h1;h1;", "h1;", false},     // duplicates count
        {"x|10.0.0.10;", {"x|10.0.0.1"}, "h1;", "h1;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedKey + " " + c.storedKnown + " " + c.currentKnown);
        create();
        // Creation fills this list from the host, so it is replaced afterwards and before the
        // lookup that uses it.
        CSelectionCacheInspector::dnsList(*cache) = c.host;
        CCacheEntry stored = entry({{"h1", 10}}, c.storedKnown);
        // The key is given explicitly instead of being built from the list. That lets the table
        // store keys buildKey() would not produce, such as "a;b" without its final ";".
        ASSERT_EQ(0, cache->AddEntry(stored, c.storedKey));
        // The rows are const and the lookup takes a string of its own to work on, so each row's
        // text is copied first.
        std::string known = c.currentKnown;
        CCacheEntry found;
        EXPECT_EQ(c.hit, cache->IsInCache(known, found));
        if (c.hit) {
            EXPECT_EQ(1u, found.GetListSize());
        }
        // One instance can exist at a time, so the cache must be released before the next row
        // creates its own. The null pointer tells TearDown that nothing is left to release.
        cache->releaseInstance();
        cache = nullptr;
    }
}

TEST_F(CSelectionCacheTest, EntriesLiveForTheCacheLife)
{
    const int64_t now = GetCurrentTimeSeconds();
    // 14 days of 86400 seconds are 1209600 seconds, matching the default of 14 for nClearCache.
    const int64_t life = 14 * 86400;
    struct Case {
        int64_t stamp;
        bool added;
        bool hit;
    };
    // The 60 seconds on either side of the limit keep the result stable while the clock moves on
    // during the test. The extreme stamps catch careless arithmetic: adding the life to INT64_MAX
    // would overflow, and so would subtracting INT64_MIN from the current time.
    const Case cases[] = {
        {now - life + 60, true, true},    // still current
        {now - life - 60, false, false},  // refused when added
        {INT64_MAX, true, true},          // no sum may overflow on the way
        {INT64_MIN, false, false},
    };
    for (const Case& c : cases) {
        create();
        CSelectionCacheInspector::dnsList(*cache) = {"e"};
        CCacheEntry e = entry({{"h1", 10}}, "h1;", c.stamp);
        EXPECT_EQ(c.added ? 0 : static_cast<long>(SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED),
                  cache->AddEntry(e, "e;"));
        std::string known = "h1;";
        CCacheEntry found;
        // A refused entry must also be absent: the lookup confirms that AddEntry did not store it
        // before returning its error.
        EXPECT_EQ(c.hit, cache->IsInCache(known, found));
        cache->releaseInstance();
        cache = nullptr;
    }
}

TEST_F(CSelectionCacheTest, AnEntryThatExpiresWhileHeldIsNeverUsedEvenWhenItsHeadendsMatch)
{
    const int64_t life = 14 * 86400;
    for (const int64_t age : {life - 60, life + 60}) {
        SCOPED_TRACE(age);
        create();
        CSelectionCacheInspector::dnsList(*cache) = {"e"};
        CCacheEntry e = entry({{"h1", 10}}, "h1;");
        // AddEntry would refuse an entry already past its life, so the entry goes in as current
        // and is aged through the map afterwards.
        ASSERT_EQ(0, cache->AddEntry(e, "e;"));
        // Time passes while the cache is held.
        CSelectionCacheInspector::entries(*cache)["e;"].SetTimestamp(GetCurrentTimeSeconds() - age);
        std::string known = "h1;";
        CCacheEntry found;
        const bool current = age < life;
        EXPECT_EQ(current, cache->IsInCache(known, found));
        // An expired entry is not just passed over: the lookup takes it out of the cache, which
        // leaves it empty.
        EXPECT_EQ(current ? 1u : 0u, CSelectionCacheInspector::size(*cache));
        cache->releaseInstance();
        cache = nullptr;
    }
}

TEST_F(CSelectionCacheTest, StoredTimesOutsideTheClocksRangeDropTheirEntryWhenRead)
{
    // Ten seconds back, so that the time is clearly in the past and far inside the cache life.
    const std::string now = std::to_string(GetCurrentTimeSeconds() - 10);
    struct Case {
        std::string expiration;  // the element's text; "-" for no element
        bool kept;
    };
    // White space around the number is allowed; a sign, a hexadecimal prefix or anything after the
    // digits is not. The highest accepted value is 4294967295, the largest of 32 bits, and one
    // more is dropped. 18446744073709551615 is the largest of 64 bits and would turn into -1 if it
    // were forced into a signed number.
    const Case cases[] = {
        {now, true},
        {" \n" + now + "\n", true},
        {"4294967295", true},
        {"4294967296", false},
        {"9223372036854775807", false},
        {"18446744073709551615", false},
        {"99999999999999999999999", false},
        {"-5", false},
        {"+" + now, false},
        {now + "x", false},
        {now + " 1", false},
        {"0x10", false},
        {"0", false},
        {"", false},
        {"-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiration);
        env.log.clear();
        const std::string time = c.expiration == "-" ? "" : "<Expiration>" + c.expiration + "</Expiration>";
        // The same broken entry three times beside a sound one: one line.
        const std::string broken =
            "<SelectionEntry><DNS>bad;</DNS><KnownHeadends>h1;</KnownHeadends>" + time + "</SelectionEntry>";
        setGlobalCache(broken + broken + broken +
                                 "<SelectionEntry><DNS>good;</DNS><KnownHeadends>h1;</KnownHeadends><Expiration>" +
                                 now + "</Expiration></SelectionEntry>");
        create();
        // The three repeated entries share the key "bad;", so when they are kept they take one
        // place, and with "good;" the size is 2. When they are dropped, the sound entry remains
        // alone.
        EXPECT_EQ(c.kept ? 2u : 1u, CSelectionCacheInspector::size(*cache));
        // The line carries the number of dropped entries, so a damaged store gives one line
        // however many entries it loses.
        EXPECT_EQ(c.kept ? 0u : 1u, env.log.count("Dropped 3 stored ZHS cache entries without a readable time"));
        CSelectionCacheInspector::dnsList(*cache) = {"bad"};
        std::string known = "h1;";
        CCacheEntry found;
        EXPECT_EQ(c.kept, cache->IsInCache(known, found));
        cache->releaseInstance();
        cache = nullptr;
    }
}

TEST_F(CSelectionCacheTest, AnEntryThatIsNoLongerCurrentIsRemoved)
{
    create();
    CSelectionCacheInspector::dnsList(*cache) = {"e"};
    CCacheEntry e = entry({{"h1", 10}}, "h1;");
    ASSERT_EQ(0, cache->AddEntry(e, "e;"));
    // The network is the same but the profile now knows one more headend, so the stored ranking no
    // longer covers the choice.
    std::string other = "h1;h2;";
    CCacheEntry found;
    EXPECT_FALSE(cache->IsInCache(other, found));
    // The failed lookup itself removes the entry; no separate cleaning step is called.
    EXPECT_EQ(0u, CSelectionCacheInspector::size(*cache));
}

TEST_F(CSelectionCacheTest, TheStoredTextSurvivesTheFileWithMarkupInItsValues)
{
    create();
    CSelectionCacheInspector::dnsList(*cache) = {"x|10.0.0.10"};
    const int64_t stamp = GetCurrentTimeSeconds() - 100;
    // The values contain "&", "<" and "]]>", which would break the stored XML if they were written
    // as they are. The last one would even end a CDATA section.
    CCacheEntry e = entry({{"a&b:443", 12}, {"c<d]]>e", 9999}}, "a&b:443;c<d]]>e;", stamp);
    // Without a key argument the entry is filed under a key built from the list set above.
    ASSERT_EQ(0, cache->AddEntry(e));
    // The new text reaches the global preferences object at once and marks it as changed, but the
    // file is written later, by storeAutomatic().
    ASSERT_TRUE(global()->hasUpdates());
    const std::string text = global()->getAHSCacheXML();
    EXPECT_NE(std::string::npos, text.find("<SelectionEntry>")) << text;
    cache->releaseInstance();
    cache = nullptr;

    // Through the file and a fresh manager.
    prefsetup::storeAutomatic(Global);
    manager.reset();
    manager.reset(new ahstest::LoadedManager());
    // The text is compared before the cache reads it, which separates a fault in the preferences
    // file from one in reading the entries.
    EXPECT_EQ(text, global()->getAHSCacheXML());
    create();
    CSelectionCacheInspector::dnsList(*cache) = {"x|10.0.0.10"};
    std::string known = "a&b:443;c<d]]>e;";
    CCacheEntry found;
    // The second cache has nothing but the stored text to work from, so a hit here and the values
    // below show that each field came through the file unchanged.
    ASSERT_TRUE(cache->IsInCache(known, found));
    std::vector<CHeadendRTT> headends;
    found.GetHeadendList(headends);
    ASSERT_EQ(2u, headends.size());
    EXPECT_EQ("a&b:443", headends[0].GetHeadend());
    EXPECT_EQ(12u, headends[0].GetRTT());
    EXPECT_EQ("c<d]]>e", headends[1].GetHeadend());
    EXPECT_EQ(9999u, headends[1].GetRTT());
    EXPECT_EQ(stamp, found.GetTimestamp());
    EXPECT_EQ("a&b:443;c<d]]>e;", found.GetKnownHeadends());
}

// An entry with a text the cache text cannot carry (a DNS suffix in
// Latin-1, a control character) is refused where it is added, with a log
// line: written raw it would make the preferences file unreadable. A
// carriage return is carried and comes back.
TEST_F(CSelectionCacheTest, EntriesTheCacheTextCannotCarryAreRefused)
{
    create();
    const struct {
        const char* name;
        std::string key;
        std::string headend;
        bool carried;
    } rows[] = {
        {"Latin-1 suffix", "caf\xe9.example|10.0.0.1;", "h1", false},
        {"ESC in a headend", "k1;", "h\x1b]0;x\x07", false},
        {"NUL in a headend", "k2;", std::string("h\0x", 3), false},
        {"white space only", "k3;", "  ", false},
        {"over the bound", "k4;", std::string(CSelectionCache::MaxValueLength + 1, 'h'), false},
        {"carriage return", "k5;", "h\r1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, a refusal logged for one row would still be found while the next one is
        // checked.
        env.log.clear();
        CCacheEntry e = entry({{row.headend, 10}}, "h1;");
        EXPECT_EQ(row.carried ? 0L : static_cast<long>(SELECTIONCACHE_ERROR_BAD_PARAMETER), cache->AddEntry(e, row.key));
        EXPECT_EQ(!row.carried, env.log.has("Selection cache entry refused"));
        // The result code, the log line and the map must agree: a refused entry leaves nothing
        // behind under its key.
        EXPECT_EQ(row.carried, CSelectionCacheInspector::entries(*cache).count(row.key) == 1);
    }
    ASSERT_EQ(0, cache->updateCache());
    ASSERT_TRUE(prefsetup::storeAutomatic(Global));
    cache->releaseInstance();
    cache = nullptr;
    manager.reset();
    manager.reset(new ahstest::LoadedManager());
    create();
    // The file was readable again after the refusals, and the one accepted entry is in it.
    ASSERT_EQ(1u, CSelectionCacheInspector::entries(*cache).count("k5;"));
    std::vector<CHeadendRTT> headends;
    CSelectionCacheInspector::entries(*cache)["k5;"].GetHeadendList(headends);
    ASSERT_EQ(1u, headends.size());
    // An XML parser turns a raw carriage return into a line feed, so getting the same character
    // back depends on it being written in escaped form.
    EXPECT_EQ("h\r1", headends[0].GetHeadend());
}

// Every network the host joins adds an entry; the cache keeps the newest
// and its text stays within the bound the preferences file has for it.
TEST_F(CSelectionCacheTest, TheCacheStaysBounded)
{
    create();
    const int64_t now = GetCurrentTimeSeconds();
    // The loop includes MaxEntries, so it adds one entry more than the cache may hold. The stamps
    // rise with i, which makes "net0;" the oldest and the one to go.
    for (size_t i = 0; i <= CSelectionCache::MaxEntries; ++i) {
        CCacheEntry e = entry({{"h1", 10}}, "h1;", now - 1000 + static_cast<int64_t>(i));
        ASSERT_EQ(0, cache->AddEntry(e, "net" + std::to_string(i) + ";"));
    }
    EXPECT_EQ(CSelectionCache::MaxEntries, CSelectionCacheInspector::size(*cache));
    EXPECT_EQ(0u, CSelectionCacheInspector::entries(*cache).count("net0;")) << "the oldest goes first";
    EXPECT_EQ(1u, CSelectionCacheInspector::entries(*cache).count("net1;"));

    // Entries whose text together is over the bound: the oldest go.
    const std::string longHeadend(CSelectionCache::MaxValueLength, 'h');
    // Six headends of the greatest length make one entry large, and three such entries exceed the
    // bound on the stored text while staying far below the limit on the number of entries.
    std::vector<CHeadendRTT> many(6, CHeadendRTT(longHeadend, 1));
    for (int i = 0; i < 3; ++i) {
        // These stamps are newer than those of the small entries, so trimming by age has to reach
        // the small ones first.
        CCacheEntry e = entry(many, "h1;", now - 10 + i);
        ASSERT_EQ(0, cache->AddEntry(e, "big" + std::to_string(i) + ";"));
    }
    ASSERT_EQ(0, cache->updateCache());
    const std::string text = global()->getAHSCacheXML();
    EXPECT_LE(text.size(), UserPreferences::MaxAHSCacheLength);
    EXPECT_NE(std::string::npos, text.find("<DNS>big2;</DNS>")) << "the newest stays";
    EXPECT_EQ(std::string::npos, text.find("<DNS>big0;</DNS>"));
    // A small entry, yet gone: age decides what is dropped, not how much room an entry takes.
    EXPECT_EQ(std::string::npos, text.find("<DNS>net10;</DNS>"));
    EXPECT_TRUE(env.log.has("oldest selection cache entries"));
}

TEST_F(CSelectionCacheTest, AnEntryMissingAnElementTakesNothingFromThePreviousOne)
{
    const std::string now = std::to_string(GetCurrentTimeSeconds() - 10);
    // The first entry is complete, with the metric 5 and the known headends "h1;". The second
    // lacks both, so values left over from reading the first would show up in it.
    setGlobalCache("<SelectionEntry><DNS>one;</DNS><HeadendRTTInfo><Headend>h1</Headend><RTT>5</RTT>"
                             "</HeadendRTTInfo><KnownHeadends>h1;</KnownHeadends><Expiration>" + now +
                             "</Expiration></SelectionEntry>"
                             "<SelectionEntry><DNS>two;</DNS><HeadendRTTInfo><Headend>h1</Headend>"
                             "</HeadendRTTInfo><Expiration>" + now + "</Expiration></SelectionEntry>");
    create();
    CSelectionCacheInspector::dnsList(*cache) = {"two"};
    // The second entry has neither known headends nor a metric of its own.
    std::string none;
    CCacheEntry found;
    ASSERT_TRUE(cache->IsInCache(none, found));
    EXPECT_EQ("", found.GetKnownHeadends());
    std::vector<CHeadendRTT> headends;
    found.GetHeadendList(headends);
    ASSERT_EQ(1u, headends.size());
    // A headend stored without a metric reads as 0, not as the 5 of the entry before it.
    EXPECT_EQ(0u, headends[0].GetRTT());
}

TEST_F(CSelectionCacheTest, StoredTextThatDoesNotParseIsDiscardedAndRewritten)
{
    // The headend element and the entry are left open, so the text cannot be parsed and the cache
    // starts empty instead of failing to be created.
    setGlobalCache("<SelectionEntry><DNS>e;</DNS><Headend>");
    create();
    EXPECT_TRUE(env.log.has("Unable to parse ZHS cache xml"));
    EXPECT_EQ(0u, CSelectionCacheInspector::size(*cache));
    CSelectionCacheInspector::dnsList(*cache) = {"e"};
    CCacheEntry e = entry({{"h1", 10}}, "h1;");
    // Adding an entry writes the whole text anew from the map, so the broken remains do not stay
    // in front of the new entry.
    ASSERT_EQ(0, cache->AddEntry(e));
    EXPECT_EQ(std::string::npos, global()->getAHSCacheXML().find("<Headend>\n"));
    EXPECT_NE(std::string::npos, global()->getAHSCacheXML().find("<Headend>h1</Headend>"));
}

TEST_F(CSelectionCacheTest, TheLocalPolicyRestrictsBothWays)
{
    setGlobalCache("<SelectionEntry><DNS>e;</DNS><KnownHeadends>h1;</KnownHeadends>"
                             "<Expiration>" + std::to_string(GetCurrentTimeSeconds()) +
                             "</Expiration></SelectionEntry>");
    env.policy(kRestrictAhs);
    // The manager is rebuilt after the policy is written, so that the one in use has been created
    // with the policy in place.
    manager.reset();
    manager.reset(new ahstest::LoadedManager());
    // Set again, on the file object that belongs to the new manager, so that there is stored text
    // for the policy to keep out.
    setGlobalCache("<SelectionEntry><DNS>e;</DNS><KnownHeadends>h1;</KnownHeadends>"
                             "<Expiration>" + std::to_string(GetCurrentTimeSeconds()) +
                             "</Expiration></SelectionEntry>");
    create();
    EXPECT_TRUE(env.log.has("Local policy setting restricts using automatic headend selection cache information."));
    EXPECT_EQ(0u, CSelectionCacheInspector::size(*cache));
    CSelectionCacheInspector::dnsList(*cache) = {"e"};
    CCacheEntry e = entry({{"h1", 10}}, "h1;");
    // A policy that forbids caching is not an error for the caller: AddEntry returns 0, and just
    // the log tells that nothing was stored.
    EXPECT_EQ(0, cache->AddEntry(e));
    EXPECT_TRUE(env.log.has("Local policy setting restricts caching automatic headend selection information."));
    // The text set before the cache was created is gone as well, so earlier selection data does
    // not linger under the policy.
    EXPECT_EQ("", global()->getAHSCacheXML());
}

TEST_F(CSelectionCacheTest, OneInstanceAtATimeAndAFailedCreationLeavesNone)
{
    create();
    CSelectionCache* second = nullptr;
    EXPECT_EQ(SELECTIONCACHE_ERROR_ALREADY_INITIALIZED, CSelectionCache::createSingletonInstance(second));
    // A refused creation leaves the caller's pointer null, so it cannot be mistaken for the
    // instance that already exists.
    EXPECT_EQ(nullptr, second);
    cache->releaseInstance();
    cache = nullptr;

    manager.reset();  // no preferences object
    EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS, CSelectionCache::createSingletonInstance(second));
    // The failed creation must not leave a half-built instance registered. Otherwise later users
    // would acquire it, and the create() below would be told that one already exists.
    EXPECT_EQ(nullptr, CSelectionCache::acquireInstance());
    manager.reset(new ahstest::LoadedManager());
    create();
    EXPECT_NE(nullptr, cache);
}

TEST_F(CSelectionCacheTest, TextForms)
{
    EXPECT_EQ("headend: h:443, rtt: 12\n", CHeadendRTT("h:443", 12).toString());
    CCacheEntry empty(std::vector<CHeadendRTT>{});
    EXPECT_EQ("headend list: \ntimestamp: 0\n", empty.toString());
    EXPECT_EQ("", empty.GetKnownHeadends());
    CCacheEntry two({{"a", 1}, {"b", 2}});
    // Each headend contributes a tab and its own text, which already ends in a line feed. That is
    // why the empty list above goes straight from its heading to the timestamp.
    EXPECT_EQ("headend list: \n\theadend: a, rtt: 1\n\theadend: b, rtt: 2\ntimestamp: 0\n", two.toString());
}

}  // namespace
