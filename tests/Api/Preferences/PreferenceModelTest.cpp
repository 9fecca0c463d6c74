// Preference objects and collections: values and choices, attributes,
// insertion rules, position bookkeeping, removal, listings and deep copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/Preferences/PreferenceInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/i18n/MsgCatalog.h"
#include "support/CapturedLog.h"
#include "support/MoCatalog.h"

namespace {

// Reduces a list to its ids in the same order, so that one comparison checks both content and
// order.
std::vector<int> idsOf(const PreferenceVector& prefs)
{
    std::vector<int> ids;
    for (const Preference* p : prefs) {
        ids.push_back(p->getPreferenceId());
    }
    return ids;
}

// Gives the ids of the direct children in stored order. The pointer must not be null, so a
// preference that may be missing has to be checked first.
std::vector<int> childIds(const Preference* p)
{
    std::vector<int> ids;
    for (const Preference* c : p->getChildren()) {
        ids.push_back(c->getPreferenceId());
    }
    return ids;
}

// Returns null when the collection does not hold the id, because getPreference() sets its output
// to null on refusal. The object still belongs to the collection, so the pointer is good only
// until the preference is removed or the collection is replaced.
Preference* get(PreferenceInfoBase& info, PreferenceId id)
{
    Preference* p = nullptr;
    info.getPreference(id, p);
    return p;
}

// The recorded position of a top-level preference, read through one of its
// children: moving a child moves nothing and reports its ancestor's position.
unsigned int positionVia(PreferenceInfoBase& info, PreferenceId child)
{
    // The argument is used both ways: movePreference() takes a target position and, for a child,
    // overwrites it with the ancestor's position. The starting 0 is not a request to move
    // anything.
    unsigned int position = 0;
    EXPECT_TRUE(info.movePreference(get(info, child), position));
    return position;
}

// Top-level ProxySettings, PPPExclusion, AutomaticVPNPolicy, EnableScripting
// (A, B, C, D), each with one child through which its position shows.
std::unique_ptr<PreferenceInfo> fourParents()
{
    auto info = std::make_unique<PreferenceInfo>();
    ApiStringMap none;
    // The four parents come before their children because a child whose parent is not yet present
    // is refused. The parent argument is left empty, so each child finds its place by its own id.
    // The result holds eight preferences, four of them top-level.
    for (const char* name : {"ProxySettings", "PPPExclusion", "AutomaticVPNPolicy", "EnableScripting",
                             "PublicProxyServerAddress", "PPPExclusionServerIP", "TrustedDNSServers",
                             "TerminateScriptOnNextEvent"}) {
        EXPECT_TRUE(info->addNewPreference(name, "", none, PreferenceInfoBase::EmptyString)) << name;
    }
    return info;
}

// One child for each of the four parents. A top-level preference with no child in this array has
// no position that these helpers can read.
const PreferenceId kChildOf[] = {PublicProxyServerAddress, PPPExclusionServerIP, TrustedDNSServers,
                                 TerminateScriptOnNextEvent};

// Positions recorded for each top-level preference, in vector order.
void expectPositionsMatchOrder(PreferenceInfoBase& info)
{
    // The vector order and the recorded positions can drift apart, so each move or removal has to
    // update both. For the order A, D, B, C, asking through TerminateScriptOnNextEvent must give
    // 1, the index of D.
    const PreferenceVector& list = info.getListPreferences();
    for (unsigned int i = 0; i < list.size(); ++i) {
        for (PreferenceId child : kChildOf) {
            // Parents that are no longer in the list are skipped along with their child. A parent
            // that is still listed must still have its child, or the lookup passes null to
            // movePreference().
            if (PreferenceBase::getParentId(child) == list[i]->getPreferenceId()) {
                EXPECT_EQ(positionVia(info, child), i) << "preference " << list[i]->getPreferenceId();
            }
        }
    }
}

}  // namespace

TEST(PreferenceTest, MadeFromTheTableRow)
{
    // An id can exist in the enumeration and still have no preference that can be made from it.
    // The factory then returns null, so callers have to test the result.
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(CertificateStore), nullptr);
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(AutoReconnectBehavior), nullptr);
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(UnknownPreference), nullptr);

    // The factory hands over a new object that the caller owns until a collection accepts it.
    std::unique_ptr<Preference> proxy(PreferenceBase::createPreferenceFromId(ProxySettings));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->getPreferenceId(), ProxySettings);
    EXPECT_EQ(proxy->getPromptEntry()->getPromptType(), Prompt_Combo);
    EXPECT_EQ(proxy->getPromptEntry()->getPromptName(), "ProxySettings");
    EXPECT_EQ(proxy->getPromptEntry()->getPromptLabel(), "Proxy Settings");
    EXPECT_EQ(proxy->getPreferenceValue(), "Native");
    EXPECT_EQ(proxy->getPreferenceScope(), UserAndGlobal);
    EXPECT_TRUE(proxy->getPreferenceAttribute(Available));
    EXPECT_TRUE(proxy->getPreferenceAttribute(UserControllable));
    EXPECT_TRUE(proxy->getPreferenceAttribute(UserControlAllowed));
    EXPECT_FALSE(proxy->getPreferenceAttribute(PostAuthVerification));
    // These are the display labels. The value stored for the first one is "IgnoreProxy", without
    // the space.
    EXPECT_EQ(proxy->getPromptEntry()->getValueOptions(),
              (std::list<std::string>{"Ignore Proxy", "Native", "Override"}));
    EXPECT_TRUE(proxy->getChildren().empty());

    // An id beyond the table (a number from outside) is named after the
    // unknown row instead of reading past the table.
    Preference stray(static_cast<PreferenceId>(200), "x", Prompt_Input, "v", nullptr, nullptr);
    EXPECT_EQ(stray.getPromptEntry()->getPromptName(), "UnknownPreference");
    EXPECT_EQ(stray.getPreferenceScope(), UserAndGlobal);
}

TEST(PreferenceTest, ValuesByControlKind)
{
    std::unique_ptr<Preference> proxy(PreferenceBase::createPreferenceFromId(ProxySettings));
    // A combo accepts either the label or the value and stores the value in both cases.
    EXPECT_TRUE(proxy->setPreferenceValue("Ignore Proxy"));
    EXPECT_EQ(proxy->getPreferenceValue(), "IgnoreProxy");
    // Moving to another choice first makes the next call a real change, so it shows that the value
    // form is accepted as well as the label.
    EXPECT_TRUE(proxy->setPreferenceValue("Override"));
    EXPECT_TRUE(proxy->setPreferenceValue("IgnoreProxy"));
    EXPECT_EQ(proxy->getPreferenceValue(), "IgnoreProxy");
    // An unknown word, wrong case, a trailing blank and an empty string are all refused, since the
    // match is exact. A refusal keeps the previous choice.
    for (const char* refused : {"Direct", "ignoreproxy", "IgnoreProxy ", ""}) {
        EXPECT_FALSE(proxy->setPreferenceValue(refused)) << refused;
        EXPECT_EQ(proxy->getPreferenceValue(), "IgnoreProxy");
    }

    // A default that is a choice value reads back as that value.
    std::unique_ptr<Preference> ppp(PreferenceBase::createPreferenceFromId(PPPExclusion));
    EXPECT_EQ(ppp->getPreferenceValue(), "Disable");

    std::unique_ptr<Preference> box(PreferenceBase::createPreferenceFromId(AutoReconnect));
    EXPECT_EQ(box->getPreferenceValue(), "true");
    EXPECT_TRUE(box->setPreferenceValue("false"));
    EXPECT_TRUE(box->setPreferenceValue("true"));
    // A check box takes exactly "true" or "false". Other spellings of a boolean are refused and
    // the last accepted value stays.
    EXPECT_FALSE(box->setPreferenceValue("TRUE"));
    EXPECT_FALSE(box->setPreferenceValue("1"));
    EXPECT_EQ(box->getPreferenceValue(), "true");

    std::unique_ptr<Preference> input(PreferenceBase::createPreferenceFromId(AuthenticationTimeout));
    EXPECT_EQ(input->getPreferenceValue(), "30");
    // An input field has no list to check against, so any text is stored, and an empty string
    // really replaces the default "30".
    EXPECT_TRUE(input->setPreferenceValue("anything at all"));
    EXPECT_TRUE(input->setPreferenceValue(""));
    EXPECT_EQ(input->getPreferenceValue(), "");
}

TEST(PreferenceTest, AttributesBeyondTheFourAreRefusedWithAnError)
{
    testsupport::CapturedLog log;
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(AuthenticationTimeout));
    p->setPreferenceAttribute(PostAuthVerification, true);
    EXPECT_TRUE(p->getPreferenceAttribute(PostAuthVerification));
    EXPECT_FALSE(log.has("Invalid preference attribute"));

    // The four real attributes are numbered 0 to 3, so 4 is the first number past the end. Reading
    // it answers false and logs an error.
    EXPECT_FALSE(p->getPreferenceAttribute(UnknownAttribute));
    EXPECT_TRUE(log.has("Invalid preference attribute 4"));
    log.clear();
    // The lower end is guarded as well: a negative number must not be used as an index.
    p->setPreferenceAttribute(static_cast<PreferenceAttribute>(-1), true);
    EXPECT_TRUE(log.has("Invalid preference attribute -1"));
    // The refused write of true must not have reached a neighbouring flag. These three were false
    // before it and still are.
    for (PreferenceAttribute a : {Available, UserControllable, UserControlAllowed}) {
        EXPECT_FALSE(p->getPreferenceAttribute(a));
    }
}

// Copying a single preference takes its id, value and attributes but not its place in a tree.
// Copying a tree is the job of the collection.
TEST(PreferenceTest, CopyHasItsOwnPromptEntryAndNoChildren)
{
    PreferenceInfo info;
    ApiStringMap none;
    // The child is there so that the empty child list of the copy means something.
    ASSERT_TRUE(info.addNewPreference("PPPExclusion", "Override", none, ""));
    ASSERT_TRUE(info.addNewPreference("PPPExclusionServerIP", "10.0.0.1", none, "PPPExclusion"));
    Preference* parent = get(info, PPPExclusion);
    parent->setPreferenceAttribute(PostAuthVerification, true);

    Preference copy(*parent);
    EXPECT_EQ(copy.getPreferenceId(), PPPExclusion);
    EXPECT_EQ(copy.getPreferenceValue(), "Override");
    EXPECT_TRUE(copy.getPreferenceAttribute(PostAuthVerification));
    EXPECT_TRUE(copy.getChildren().empty());
    // The value lives in the prompt entry. If the two shared one, setting "Automatic" on the copy
    // would also change the original.
    EXPECT_NE(copy.getPromptEntry(), parent->getPromptEntry());
    EXPECT_TRUE(copy.setPreferenceValue("Automatic"));
    EXPECT_EQ(parent->getPreferenceValue(), "Override");

    std::unique_ptr<Preference> other(PreferenceBase::createPreferenceFromId(AuthenticationTimeout));
    *other = copy;  // replaces the earlier entry
    // Assignment replaces the identity too: a text input for AuthenticationTimeout becomes a combo
    // for PPPExclusion.
    EXPECT_EQ(other->getPreferenceId(), PPPExclusion);
    EXPECT_EQ(other->getPreferenceValue(), "Automatic");
    EXPECT_EQ(other->getPromptEntry()->getPromptType(), Prompt_Combo);
    *other = *other;
    EXPECT_EQ(other->getPreferenceValue(), "Automatic");
}

// Ownership follows the return value. On true the collection holds the pointer it was given; on
// false the object is still the caller's, which is why the refused ones below sit in a unique_ptr
// or on the stack.
TEST(PreferenceInfoTest, InsertionRules)
{
    testsupport::CapturedLog log;
    PreferenceInfo info;
    EXPECT_EQ(info.getPreferencesType(), User);
    EXPECT_EQ(info.getPreferenceHeading(), "");

    // A child before its parent is refused; the caller keeps it.
    std::unique_ptr<Preference> orphan(PreferenceBase::createPreferenceFromId(PPPExclusionServerIP));
    // Passing get() and not release() matters here: the call fails, and a released pointer would
    // be leaked.
    EXPECT_FALSE(info.addPreference(orphan.get()));
    EXPECT_TRUE(log.has("Parent of PPPExclusionServerIP has not been added"));
    EXPECT_EQ(info.countPreferences(), 0u);

    Preference* ppp = PreferenceBase::createPreferenceFromId(PPPExclusion);
    ASSERT_TRUE(info.addPreference(ppp));
    std::unique_ptr<Preference> again(PreferenceBase::createPreferenceFromId(PPPExclusion));
    // Duplicates are recognised by id, not by address. The second object is refused and the first
    // one stays in the collection.
    EXPECT_FALSE(info.addPreference(again.get()));
    EXPECT_TRUE(log.has("Trying to add an existing preference: PPPExclusion."));
    EXPECT_EQ(info.countPreferences(), 1u);
    EXPECT_EQ(get(info, PPPExclusion), ppp);

    // The same object is accepted once its parent is present. It is released only after the
    // success, so it has exactly one owner at each point.
    ASSERT_TRUE(info.addPreference(orphan.get()));
    Preference* child = orphan.release();
    EXPECT_EQ(childIds(ppp), std::vector<int>{PPPExclusionServerIP});
    // A child is reached through its parent and is not in the top-level list, though
    // countPreferences() counts it: one entry here, two preferences in all.
    EXPECT_EQ(idsOf(info.getListPreferences()), std::vector<int>{PPPExclusion});

    // Not valid here, and a null pointer.
    Preference foreign(AlwaysOn, "Always on", Prompt_CheckBox, "false", nullptr, nullptr);
    // AlwaysOn has an id and can be constructed, but this kind of collection does not accept it.
    // The object is on the stack, so it must not end up in the collection.
    EXPECT_FALSE(info.addPreference(&foreign));
    EXPECT_TRUE(log.has("Invalid preference 32"));
    EXPECT_FALSE(info.addPreference(nullptr));
    EXPECT_EQ(info.countPreferences(), 2u);
    EXPECT_EQ(get(info, PPPExclusionServerIP), child);
}

// Adding by name makes the object, sets its value and inserts it in one call. The name and the
// structure can make the call fail, while a bad value is only logged.
TEST(PreferenceInfoTest, AddNewPreferenceChecksNameValueAndStructure)
{
    testsupport::CapturedLog log;
    PreferenceInfo info;
    ApiStringMap attributes{{"UserControllable", "true"}};
    ASSERT_TRUE(info.addNewPreference("PPPExclusion", "Automatic", attributes, ""));
    // "Direct" is not one of the choices. The preference is still added with its default "Native",
    // so a true result does not prove that the given value was taken.
    ASSERT_TRUE(info.addNewPreference("ProxySettings", "Direct", attributes, ""));
    EXPECT_TRUE(log.has("Preference::setPreferenceValue"));
    EXPECT_EQ(get(info, ProxySettings)->getPreferenceValue(), "Native");
    // The attributes are not read: the table's flags stand.
    EXPECT_FALSE(get(info, PPPExclusion)->getPreferenceAttribute(UserControllable));

    log.clear();
    // A parent that is named has to be the one the table gives for this child. The mismatch is
    // refused before anything is inserted: the count stays 2 and the true parent gains no child.
    EXPECT_FALSE(info.addNewPreference("PPPExclusionServerIP", "10.1.1.1", attributes, "ProxySettings"));
    EXPECT_TRUE(log.has("Invalid structure. The allowed structure is PPPExclusion parent of PPPExclusionServerIP"));
    EXPECT_EQ(info.countPreferences(), 2u);
    EXPECT_TRUE(get(info, PPPExclusion)->getChildren().empty());

    // With an empty parent name the comparison is left out, and the child still goes under
    // PPPExclusion.
    EXPECT_TRUE(info.addNewPreference("PPPExclusionServerIP", "10.1.1.1", attributes, ""));
    EXPECT_EQ(get(info, PPPExclusionServerIP)->getPreferenceValue(), "10.1.1.1");

    // An unknown name, a name not valid for this collection, an empty name and a name in the wrong
    // case all fail in the same place, before any insertion.
    for (const char* name : {"NoSuchPreference", "AlwaysOn", "", "pppexclusion"}) {
        log.clear();
        EXPECT_FALSE(info.addNewPreference(name, "true", attributes, "")) << name;
        EXPECT_TRUE(log.has("Preference::createPreferenceFromId")) << name;
    }
    // A second add does not act as an update: the call fails and the first value stays.
    EXPECT_FALSE(info.addNewPreference("PPPExclusion", "Override", attributes, ""));
    EXPECT_TRUE(log.has("PreferenceInfoBase::addPreference"));
    EXPECT_EQ(get(info, PPPExclusion)->getPreferenceValue(), "Automatic");
    EXPECT_EQ(info.countPreferences(), 3u);
}

// The target is the index the preference has after the move, and each one between the old and the
// new place shifts by one. The order in the vector and the recorded positions are compared after
// each step that changes them.
TEST(PreferenceInfoTest, MovingKeepsOrderAndPositionsTogether)
{
    testsupport::CapturedLog log;
    std::unique_ptr<PreferenceInfo> info = fourParents();
    const int A = ProxySettings, B = PPPExclusion, C = AutomaticVPNPolicy, D = EnableScripting;
    ASSERT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{A, B, C, D}));
    expectPositionsMatchOrder(*info);

    // Moving towards the front pushes others back. D goes from 3 to 1, so B goes from 1 to 2 and C
    // from 2 to 3, while A keeps 0. The position is passed by reference, hence the variable.
    unsigned int to = 1;
    ASSERT_TRUE(info->movePreference(get(*info, EnableScripting), to));
    EXPECT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{A, D, B, C}));
    expectPositionsMatchOrder(*info);

    // Moving towards the end pulls others forward. A goes from 0 to 2, so D goes from 1 to 0 and B
    // from 2 to 1.
    to = 2;
    ASSERT_TRUE(info->movePreference(get(*info, ProxySettings), to));
    EXPECT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{D, B, A, C}));
    expectPositionsMatchOrder(*info);

    // The last allowed target is the count minus one, here 3.
    to = 3;  // to the end
    ASSERT_TRUE(info->movePreference(get(*info, EnableScripting), to));
    EXPECT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{B, A, C, D}));
    expectPositionsMatchOrder(*info);

    to = 1;  // where it already is
    EXPECT_TRUE(info->movePreference(get(*info, ProxySettings), to));
    EXPECT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{B, A, C, D}));

    // Positions at or beyond the count are refused and change nothing.
    for (unsigned int bad : {4u, 5u, 4000000000u}) {
        log.clear();
        to = bad;
        EXPECT_FALSE(info->movePreference(get(*info, ProxySettings), to)) << bad;
        EXPECT_TRUE(log.has("Trying to add preference 20 to position")) << bad;
    }
    EXPECT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{B, A, C, D}));
    expectPositionsMatchOrder(*info);

    // A top-level preference the collection does not hold.
    std::unique_ptr<Preference> stranger(PreferenceBase::createPreferenceFromId(AuthenticationTimeout));
    // Position 0 is in range, so the failure can only come from the preference itself.
    to = 0;
    EXPECT_FALSE(info->movePreference(stranger.get(), to));
    EXPECT_TRUE(log.has("Preference not found. Add it first"));

    // A child whose top-level ancestor is missing.
    std::unique_ptr<Preference> lostChild(PreferenceBase::createPreferenceFromId(PPPExclusionServerIP));
    // For a child the search is for the position of its top-level parent, so the message names
    // PPPExclusion and not the preference that was passed.
    PreferenceInfo empty;
    to = 0;
    EXPECT_FALSE(empty.movePreference(lostChild.get(), to));
    EXPECT_TRUE(log.has("Position of parent (PPPExclusion) not found."));
}

// Removal takes the children along and has to close the gap in the recorded positions. A stale
// position would make the next move pick the wrong element.
TEST(PreferenceInfoTest, RemovingShiftsLaterPositions)
{
    std::unique_ptr<PreferenceInfo> info = fourParents();
    unsigned int to = 0;
    ASSERT_TRUE(info->movePreference(get(*info, EnableScripting), to));  // D, A, B, C
    ASSERT_EQ(info->countPreferences(), 8u);

    // Removing B with its child: C moves up to B's place.
    ASSERT_TRUE(info->removeAndDeletePreference(PPPExclusion, false));
    // Two objects go, the parent and its one child: 8 becomes 6.
    EXPECT_EQ(info->countPreferences(), 6u);
    EXPECT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{EnableScripting, ProxySettings,
                                                                  AutomaticVPNPolicy}));
    EXPECT_EQ(get(*info, PPPExclusionServerIP), nullptr);
    // C was at 3 and must now report 2, while D and A in front of the gap keep 0 and 1.
    expectPositionsMatchOrder(*info);

    // The remaining ones still move correctly.
    to = 2;
    // With three top-level preferences left, 2 is the new last index.
    ASSERT_TRUE(info->movePreference(get(*info, EnableScripting), to));
    EXPECT_EQ(idsOf(info->getListPreferences()), (std::vector<int>{ProxySettings, AutomaticVPNPolicy,
                                                                  EnableScripting}));
    expectPositionsMatchOrder(*info);

    // A child alone leaves its parent's list.
    ASSERT_TRUE(info->removeAndDeletePreference(TrustedDNSServers, false));
    EXPECT_TRUE(get(*info, AutomaticVPNPolicy)->getChildren().empty());
    EXPECT_EQ(info->countPreferences(), 5u);

    testsupport::CapturedLog log;
    // The two refusals differ: TrustedDNSServers is a valid preference that is no longer present,
    // while AlwaysOn is turned away as invalid for this collection. Neither changes the count.
    EXPECT_FALSE(info->removeAndDeletePreference(TrustedDNSServers, false));
    EXPECT_TRUE(log.has("TrustedDNSServers not found"));
    EXPECT_FALSE(info->removeAndDeletePreference(AlwaysOn, false));
    EXPECT_TRUE(log.has("Preference::isValidPreference UnknownPreference"));
    EXPECT_EQ(info->countPreferences(), 5u);
}

TEST(PreferenceInfoTest, DefaultSetRemovalOfAParentWithItsChildren)
{
    std::unique_ptr<PreferenceInfo> info(PreferenceInfoBase::createDefaultPreferenceInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->countPreferences(), 32u);
    // 22 of the 32 preferences are top-level. The other ten are children and show up only in the
    // full listing below.
    const std::vector<int> topLevel = {0, 4, 5, 6, 7, 8, 9, 10, 14, 18, 19, 20, 21, 22, 24, 39, 49, 52, 56, 58, 59, 61};
    EXPECT_EQ(idsOf(info->getListPreferences()), topLevel);
    // The full listing runs by ascending id with children mixed in, so 23 stands between 22 and 24
    // whatever its parent is.
    EXPECT_EQ(idsOf(info->getAllPreferences()), (std::vector<int>{0,  4,  5,  6,  7,  8,  9,  10, 14, 18, 19,
                                                                   20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                                                   31, 39, 40, 49, 52, 56, 58, 59, 60, 61}));
    EXPECT_EQ(childIds(get(*info, AutomaticVPNPolicy)), (std::vector<int>{25, 26, 27, 28, 29, 30, 31}));
    EXPECT_EQ(childIds(get(*info, ProxySettings)), std::vector<int>{60});
    EXPECT_EQ(get(*info, AutoReconnect)->getPreferenceValue(), "true");
    EXPECT_EQ(get(*info, IPProtocolSupport)->getPreferenceValue(), "IPv4,IPv6");
    EXPECT_TRUE(get(*info, BlockUntrustedServers)->getPreferenceAttribute(Available));
    // The text is a run of name:value pairs separated by blanks. The 54 characters end in the
    // middle of the third name.
    EXPECT_EQ(info->getString().substr(0, 54), "ServiceDisable:false CertificateStoreLinux:All ShowPre");
    // EnableScripting has id 39, which is at index 15 of the top-level list above.
    EXPECT_EQ(positionVia(*info, TerminateScriptOnNextEvent), 15u);

    // AutomaticVPNPolicy goes with its seven children, so the total falls from 32 to 24, while the
    // top-level list loses only one entry.
    ASSERT_TRUE(info->removeAndDeletePreference(AutomaticVPNPolicy, false));
    EXPECT_EQ(info->countPreferences(), 24u);
    EXPECT_EQ(info->getListPreferences().size(), 21u);
    for (int child = 25; child <= 31; ++child) {
        EXPECT_EQ(get(*info, static_cast<PreferenceId>(child)), nullptr) << child;
    }
    // EnableScripting stood behind the removed parent and moves from 15 to 14. ProxySettings stood
    // in front of it and keeps 11.
    EXPECT_EQ(positionVia(*info, TerminateScriptOnNextEvent), 14u);
    EXPECT_EQ(positionVia(*info, PublicProxyServerAddress), 11u);
}

TEST(PreferenceInfoTest, LookUpRefusals)
{
    testsupport::CapturedLog log;
    std::unique_ptr<PreferenceInfo> info(PreferenceInfoBase::createDefaultPreferenceInfo());
    // The output starts as a non-null address so that the check for null proves the call wrote to
    // it. The address is never to be dereferenced.
    Preference* p = reinterpret_cast<Preference*>(0x1);
    EXPECT_FALSE(info->getPreference(UnknownPreference, p));
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(log.has("Invalid preference 62"));
    log.clear();
    // An id that belongs to another kind of collection and a negative number are refused just like
    // the unknown one.
    EXPECT_FALSE(info->getPreference(AlwaysOn, p));
    EXPECT_FALSE(info->getPreference(static_cast<PreferenceId>(-5), p));
    EXPECT_TRUE(log.has("Invalid preference -5"));
    PreferenceInfo empty;
    // A valid id that is simply not held also gives false and a null output, so a caller need not
    // tell the two cases apart to avoid a stale pointer.
    EXPECT_FALSE(empty.getPreference(AutoReconnect, p));
    EXPECT_EQ(p, nullptr);
}

TEST(PreferenceInfoTest, SortedListingPutsEachSubtreeAfterItsParent)
{
    std::unique_ptr<PreferenceInfo> info(PreferenceInfoBase::createDefaultPreferenceInfo());
    PrefWithDepthList sorted;
    sorted.emplace_back(nullptr, 9u);  // emptied first
    info->getAllPreferencesSorted(sorted);
    ASSERT_EQ(sorted.size(), 32u);
    std::vector<std::pair<int, unsigned>> got;
    for (const auto& item : sorted) {
        got.emplace_back(item.first->getPreferenceId(), item.second);
    }
    // Each pair is an id and its depth, 0 for top-level and 1 for a child. Parents come in
    // position order, but the children of one parent come last first: 24 is followed by 31 down to
    // 25, although getChildren() gives them as 25 to 31.
    const std::vector<std::pair<int, unsigned>> head = {
        {0, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},  {9, 0},  {10, 0}, {14, 0}, {18, 0}, {19, 0},
        {20, 0}, {60, 1}, {21, 0}, {22, 0}, {23, 1}, {24, 0}, {31, 1}, {30, 1}, {29, 1}, {28, 1}, {27, 1},
        {26, 1}, {25, 1}, {39, 0}, {40, 1}, {49, 0}, {52, 0}, {56, 0}, {58, 0}, {59, 0}, {61, 0}};
    EXPECT_EQ(got, head);
}

TEST(PreferenceInfoTest, DeepCopyIsIndependentKeepsChildOrderAndReplacesTheOld)
{
    std::unique_ptr<PreferenceInfo> source(PreferenceInfoBase::createDefaultPreferenceInfo());
    // Type, heading, order, a choice, a text value and an attribute are all moved away from their
    // defaults, so a copy that merely built a fresh default set would fail the checks below.
    source->setPreferencesType(Global);
    source->setPreferenceHeading("Preferences");
    unsigned int to = 0;
    ASSERT_TRUE(source->movePreference(get(*source, CertificatePinning), to));
    ASSERT_TRUE(get(*source, ProxySettings)->setPreferenceValue("Override"));
    ASSERT_TRUE(get(*source, TrustedDNSDomains)->setPreferenceValue("corp.example"));
    get(*source, TrustedDNSDomains)->setPreferenceAttribute(UserControllable, true);

    // Assigned onto a collection with other content, which is dropped.
    PreferenceInfo copy;
    ApiStringMap none;
    // These two values differ from the source's, so anything left over from the old content would
    // show: "Override" against "Disable", and an address against an empty string.
    ASSERT_TRUE(copy.addNewPreference("PPPExclusion", "Override", none, ""));
    ASSERT_TRUE(copy.addNewPreference("PPPExclusionServerIP", "10.9.9.9", none, ""));
    copy = *source;

    EXPECT_EQ(copy.countPreferences(), 32u);
    EXPECT_EQ(idsOf(copy.getListPreferences()), idsOf(source->getListPreferences()));
    EXPECT_EQ(copy.getListPreferences().front()->getPreferenceId(), CertificatePinning);
    EXPECT_EQ(copy.getPreferencesType(), Global);
    EXPECT_EQ(copy.getPreferenceHeading(), "Preferences");
    EXPECT_EQ(get(copy, PPPExclusion)->getPreferenceValue(), "Disable");
    EXPECT_EQ(get(copy, PPPExclusionServerIP)->getPreferenceValue(), "");
    EXPECT_EQ(get(copy, ProxySettings)->getPreferenceValue(), "Override");
    EXPECT_EQ(get(copy, TrustedDNSDomains)->getPreferenceValue(), "corp.example");
    EXPECT_TRUE(get(copy, TrustedDNSDomains)->getPreferenceAttribute(UserControllable));
    // Children in the source's order, not reversed.
    EXPECT_EQ(childIds(get(copy, AutomaticVPNPolicy)), (std::vector<int>{25, 26, 27, 28, 29, 30, 31}));
    for (int child = 25; child <= 31; ++child) {
        EXPECT_EQ(childIds(get(copy, AutomaticVPNPolicy))[child - 25], child);
    }
    // Positions came along with the order.
    EXPECT_EQ(positionVia(copy, TerminateScriptOnNextEvent), 16u);

    // Nothing is shared.
    for (const Preference* p : copy.getAllPreferences()) {
        // Both the preference and its prompt entry must be separate objects. A shared prompt entry
        // would let a value set in one collection appear in the other.
        EXPECT_NE(p, get(*source, p->getPreferenceId()));
        EXPECT_NE(p->getPromptEntry(), get(*source, p->getPreferenceId())->getPromptEntry());
    }
    ASSERT_TRUE(get(copy, ProxySettings)->setPreferenceValue("Native"));
    EXPECT_EQ(get(*source, ProxySettings)->getPreferenceValue(), "Override");
    // Removing a subtree deletes its objects in the source. The copy must still have its own
    // parent with seven children.
    ASSERT_TRUE(source->removeAndDeletePreference(AutomaticVPNPolicy, false));
    EXPECT_EQ(copy.countPreferences(), 32u);
    EXPECT_EQ(childIds(get(copy, AutomaticVPNPolicy)).size(), 7u);

    // A copy of the copy, and a copy onto itself.
    PreferenceInfo second(copy);
    EXPECT_EQ(childIds(get(second, AutomaticVPNPolicy)), (std::vector<int>{25, 26, 27, 28, 29, 30, 31}));
    const Preference* before = get(second, AutoReconnect);
    second = second;
    // The same address before and after shows that self-assignment leaves the objects alone.
    // Clearing the target first would destroy the very content to be copied.
    EXPECT_EQ(get(second, AutoReconnect), before);
    EXPECT_EQ(second.countPreferences(), 32u);
}

TEST(PreferenceInfoTest, RemoveAllLeavesTheObjectsToTheCaller)
{
    PreferenceInfo info;
    ApiStringMap none;
    ASSERT_TRUE(info.addNewPreference("EnableScripting", "true", none, ""));
    ASSERT_TRUE(info.addNewPreference("TerminateScriptOnNextEvent", "true", none, ""));
    // The pointers are taken before the collection is emptied, because a lookup finds nothing
    // afterwards. From here the two unique_ptrs are responsible for deletion.
    std::unique_ptr<Preference> parent(get(info, EnableScripting));
    std::unique_ptr<Preference> child(get(info, TerminateScriptOnNextEvent));
    // This only makes the collection forget its preferences, unlike removeAndDeletePreference(). A
    // caller that kept no pointers would leak the objects.
    info.removeAllPreferences();
    EXPECT_EQ(info.countPreferences(), 0u);
    EXPECT_TRUE(info.getListPreferences().empty());
    // The object can still be read after the removal, so it was not deleted with its entry.
    EXPECT_EQ(parent->getPreferenceValue(), "true");
}

// Every profile and preference file starts from a copy of one kept set: the
// copies are independent of each other, and a change of catalogue makes the
// next set with the new translations.
TEST(PreferenceInfoTest, DefaultSetsAreFreshCopiesThatFollowTheCatalogue)
{
    std::unique_ptr<PreferenceInfo> first(PreferenceInfoBase::createDefaultPreferenceInfo());
    ASSERT_NE(first, nullptr);
    // The first set is changed in a value and in its structure before the second is requested. If
    // both came from the same objects, the second would show "false" or fewer than 32 preferences.
    ASSERT_TRUE(get(*first, AutoReconnect)->setPreferenceValue("false"));
    ASSERT_TRUE(first->removeAndDeletePreference(AutomaticVPNPolicy, false));
    std::unique_ptr<PreferenceInfo> second(PreferenceInfoBase::createDefaultPreferenceInfo());
    EXPECT_EQ(get(*second, AutoReconnect)->getPreferenceValue(), "true");
    EXPECT_EQ(second->countPreferences(), 32u);
    EXPECT_NE(get(*first, AutoReconnect), get(*second, AutoReconnect));
    // The label is taken from the catalogue when a set is made, so this one is the untranslated
    // text to compare with the translated set below.
    const std::string english = get(*second, CertificateStoreLinux)->getPromptEntry()->getPromptLabel();
    EXPECT_EQ(english, "Default cert store");

    CatalogueRoot root;
    ASSERT_EQ(0, root.status());
    // The catalogue translates this one label, using the English text as its key.
    CompileMo(root, "l10n/" + MoRelativePath("xx", "Glimmerway"), PoText({{"Default cert store", "Magasin (xx)"}}));
    // Bound again to the new root, not kept from the first translation.
    MsgCatalog::initCatalog();
    // The new language must be active before the next set is requested, because labels of sets
    // already handed out are not what is checked here.
    MsgCatalog::initMsgCatalog("xx");
    std::unique_ptr<PreferenceInfo> translated(PreferenceInfoBase::createDefaultPreferenceInfo());
    EXPECT_EQ(get(*translated, CertificateStoreLinux)->getPromptEntry()->getPromptLabel(), "Magasin (xx)");
    // Only the label follows the language. The value is the default again, not the "false" put
    // into the first set.
    EXPECT_EQ(get(*translated, AutoReconnect)->getPreferenceValue(), "true");
    // The catalogue is reached through static calls and outlives this test, so English is put back
    // for the tests that run later in the same process.
    MsgCatalog::initCatalog();
    MsgCatalog::initMsgCatalog("en");
}
