/*
 * Keeps a set of preferences in four structures that have to change together: m_Owned decides
 * lifetime, m_ById finds a preference by id, m_ParentPrefPtrVector gives the display order of the
 * top-level ones, and m_ParentPosition records each one's index in that vector. addPreference
 * fills them, movePreference reorders the last two, and removeAndDeletePreference takes a whole
 * subtree out. A parent has to be added before its children. deepCopy rebuilds everything with new
 * objects, so no pointer is shared between two collections. Pointers handed out stay owned by the
 * collection and end with the preference they point to.
 */
#include "Api/Preferences/PreferenceInfoBase.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Common/Logging/CAppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "errors/GLOBALErrors.h"

const std::string PreferenceInfoBase::EmptyString;

namespace {

// The row's element name, also for rows this platform lacks (messages name
// what the caller asked for).
const char* nameOf(PreferenceId id)
{
    // An id outside the table would index past its end, so it falls back to the UnknownPreference
    // row.
    return PreferenceBase::sm_defaultPreferences[PreferenceBase::isPreferenceDefined(id) ? id : UnknownPreference]
        .pszPrefName;
}

}  // namespace

PreferenceInfoBase::PreferenceInfoBase() : m_PreferenceScope(User)
{
    // The two arrays have no initialiser of their own, so they are filled here before anything
    // reads them.
    clearById();
    clearPositions();
}

PreferenceInfoBase::PreferenceInfoBase(const PreferenceInfoBase& other) : m_PreferenceScope(User)
{
    clearById();
    clearPositions();
    deepCopy(other);
}

PreferenceInfoBase& PreferenceInfoBase::operator=(const PreferenceInfoBase& other) { return deepCopy(other); }

PreferenceInfoBase::~PreferenceInfoBase() = default;

// The scope and the heading are left as they are; deepCopy overwrites both itself.
void PreferenceInfoBase::deleteAll()
{
    clearById();
    m_Owned.clear();  // wipes their values
    m_ParentPrefPtrVector.clear();
    clearPositions();
}

// The count is reset together with the slots because it must equal the number of non-null ones.
// Nothing is deleted here: the slots are plain pointers, and the callers deal with m_Owned.
void PreferenceInfoBase::clearById()
{
    for (Preference*& pPreference : m_ById) {
        pPreference = nullptr;
    }
    m_Count = 0;
}

// Zero is a real position, the first one, so "not in the vector" needs the separate marker
// kNoPosition.
void PreferenceInfoBase::clearPositions()
{
    for (unsigned int& position : m_ParentPosition) {
        position = kNoPosition;
    }
}

// Searches m_Owned, swaps the match with the last element and pops it, so nothing else has to
// shift: taking A from [A, B, C] leaves [C, B]. This is why m_Owned has no dependable order. It
// returns right after the pop, which has invalidated the loop's iterators. Null when the
// preference is not held. The other structures are not touched, so the caller must remove the
// pointer from them.
std::unique_ptr<Preference> PreferenceInfoBase::takeOwnership(const Preference* pPreference)
{
    for (std::unique_ptr<Preference>& pOwned : m_Owned) {
        if (pOwned.get() == pPreference) {
            std::swap(pOwned, m_Owned.back());
            std::unique_ptr<Preference> pTaken(std::move(m_Owned.back()));
            m_Owned.pop_back();
            return pTaken;
        }
    }
    return nullptr;
}

void PreferenceInfoBase::setPreferenceHeading(const std::string& heading)
{
    MsgCatalog::getMessage(heading.c_str(), m_preferenceHeading);
}

PreferenceVector PreferenceInfoBase::getAllPreferences()
{
    PreferenceVector all;
    all.reserve(m_Count);
    for (Preference* pPreference : m_ById) {
        if (pPreference != nullptr) {
            all.push_back(pPreference);
        }
    }
    return all;
}

ConstPreferenceVector PreferenceInfoBase::getAllPreferences() const
{
    ConstPreferenceVector all;
    all.reserve(m_Count);
    for (const Preference* pPreference : m_ById) {
        if (pPreference != nullptr) {
            all.push_back(pPreference);
        }
    }
    return all;
}

ConstPreferenceVector PreferenceInfoBase::getListPreferences() const
{
    // A new vector is built because a vector of Preference* cannot be read as one of const
    // Preference*. Later additions or moves do not show in it.
    return ConstPreferenceVector(m_ParentPrefPtrVector.begin(), m_ParentPrefPtrVector.end());
}

// Walks the trees without recursion, using the work list as a stack. With top-level A and B, and
// a1 and a2 attached to A in that order, work starts as [A, B]; taking A puts a1 and then a2 in
// front, giving [a2, a1, B]. The output is A 0, a2 1, a1 1, B 0.
void PreferenceInfoBase::getAllPreferencesSorted(PrefWithDepthList& outSortedPrefs) const
{
    outSortedPrefs.clear();
    PrefWithDepthList work;
    for (Preference* pPreference : m_ParentPrefPtrVector) {
        work.emplace_back(pPreference, 0u);
    }
    while (!work.empty()) {
        const std::pair<Preference*, unsigned int> item = work.front();
        work.pop_front();
        if (item.first == nullptr) {
            continue;
        }
        outSortedPrefs.push_back(item);
        for (Preference* pChild : item.first->getChildren()) {
            work.emplace_front(pChild, item.second + 1);
        }
    }
}

// Runs the const look-up so that both overloads apply the same checks. On failure rpPreference is
// null.
bool PreferenceInfoBase::getPreference(PreferenceId preferenceId, Preference*& rpPreference)
{
    const Preference* pFound = nullptr;
    const bool found = static_cast<const PreferenceInfoBase&>(*this).getPreference(preferenceId, pFound);
    // This collection owns it and is not const here.
    rpPreference = const_cast<Preference*>(pFound);
    return found;
}

bool PreferenceInfoBase::getPreference(PreferenceId preferenceId, const Preference*& rpPreference) const
{
    rpPreference = nullptr;
    // This test comes before the array access below, which relies on the id being in range. An
    // undefined id is logged as an error, while a defined one that is not valid here is an
    // ordinary "no" and returns quietly.
    if (!PreferenceBase::isPreferenceDefined(preferenceId)) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid preference %i", static_cast<int>(preferenceId));
        return false;
    }
    if (!PreferenceBase::isValidPreference(preferenceId)) {
        return false;
    }
    Preference* pFound = m_ById[preferenceId];
    if (pFound == nullptr) {
        return false;
    }
    // addPreference files a preference under its own id, so a mismatch means that the object or
    // the slot was changed afterwards.
    if (pFound->getPreferenceId() != preferenceId) {
        CAPPLOG_DEBUG(DBG_Error, "Got preference %i instead of %i", static_cast<int>(pFound->getPreferenceId()),
                      static_cast<int>(preferenceId));
        return false;
    }
    rpPreference = pFound;
    return true;
}

// Each refusal returns before anything is changed, which is what lets the caller keep the
// preference after a false.
bool PreferenceInfoBase::addPreference(Preference* pPreference)
{
    if (pPreference == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceInfoBase::addPreference", GLOBAL_ERROR_NULL_POINTER);
        return false;
    }
    const PreferenceId id = pPreference->getPreferenceId();
    if (!PreferenceBase::isValidPreference(id)) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid preference %d", static_cast<int>(id));
        return false;
    }
    if (m_ById[id] != nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Trying to add an existing preference: %s.", nameOf(id));
        return false;
    }
    if (PreferenceBase::isParentPreference(id)) {
        // The size before the push is the index the new element gets: with two top-level
        // preferences held, the third gets position 2.
        m_ParentPosition[id] = static_cast<unsigned int>(m_ParentPrefPtrVector.size());
        m_ParentPrefPtrVector.push_back(pPreference);
    } else {
        Preference* pParent = m_ById[PreferenceBase::getParentId(id)];
        if (pParent == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Parent of %s has not been added", nameOf(id));
            return false;
        }
        const PreferenceList& siblings = pParent->getChildren();
        bool attached = false;
        // The child may already be in its parent's list when it arrives. A second entry would make
        // it appear twice in getAllPreferencesSorted.
        for (const Preference* pSibling : siblings) {
            attached = attached || pSibling == pPreference;
        }
        if (!attached) {
            pParent->addChildPreference(pPreference);
        }
    }
    // Ownership is taken only after the last possible refusal; from here on the caller must not
    // delete the preference.
    m_Owned.emplace_back(pPreference);
    m_ById[id] = pPreference;
    ++m_Count;
    return true;
}

bool PreferenceInfoBase::addNewPreference(const std::string& name, const std::string& value,
                                          ApiStringMap& /*attributes*/, const std::string& parent)
{
    std::unique_ptr<Preference> pPreference(
        PreferenceBase::createPreferenceFromId(PreferenceBase::getPreferenceIdFromName(name)));
    if (pPreference == nullptr) {
        CAPPLOG_RC(DBG_Error, "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER, "preference '%s'",
                   name.c_str());
        return false;
    }
    // A refused value does not stop the insertion: it is logged, and the preference goes in with
    // the value it was created with.
    if (!pPreference->setPreferenceValue(value)) {
        CAPPLOG_RC(DBG_Error, "Preference::setPreferenceValue", GLOBAL_ERROR_UNEXPECTED, "preference '%s'",
                   name.c_str());
    }
    const PreferenceId id = pPreference->getPreferenceId();
    // The parent name is compared only for a child and only when one is given; for a top-level
    // preference it is ignored.
    if (!PreferenceBase::isParentPreference(id) && !parent.empty() &&
        PreferenceBase::getPreferenceIdFromName(parent) != PreferenceBase::getParentId(id)) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid structure. The allowed structure is %s parent of %s",
                      nameOf(PreferenceBase::getParentId(id)), nameOf(id));
        return false;
    }
    // Passed with get() because a refused preference stays with pPreference, which deletes it on
    // return. After success it has to be released, or it would be deleted twice.
    if (!addPreference(pPreference.get())) {
        CAPPLOG_RC(DBG_Error, "PreferenceInfoBase::addPreference", GLOBAL_ERROR_UNEXPECTED, "preference '%s'",
                   name.c_str());
        return false;
    }
    pPreference.release();  // held by the collection now
    return true;
}

bool PreferenceInfoBase::movePreference(Preference* pPreference, unsigned int& position)
{
    if (pPreference == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceInfoBase::movePreference", GLOBAL_ERROR_NULL_POINTER);
        return false;
    }
    const PreferenceId id = pPreference->getPreferenceId();
    const unsigned int topCount = static_cast<unsigned int>(m_ParentPrefPtrVector.size());
    // A position equal to topCount passes here because for a child it is only overwritten; for a
    // top-level preference it is refused further down. With three top-level preferences, 3 gets
    // past this test and 4 does not.
    if (!PreferenceBase::isValidPreference(id) || position > topCount) {
        CAPPLOG_DEBUG(DBG_Warning, "Trying to add preference %i to position %i", static_cast<int>(id),
                      static_cast<int>(position));
        return false;
    }

    if (!PreferenceBase::isParentPreference(id)) {
        PreferenceId ancestor = PreferenceBase::getParentId(id);
        // Climbs the table's parent links to the top-level ancestor. If the climb ends at
        // UnknownPreference, the look-up below is still in range, as the array has a slot for that
        // id too.
        while (ancestor != UnknownPreference && !PreferenceBase::isParentPreference(ancestor)) {
            ancestor = PreferenceBase::getParentId(ancestor);
        }
        if (m_ParentPosition[ancestor] == kNoPosition) {
            CAPPLOG_DEBUG(DBG_Warning, "Position of parent (%s) not found.", nameOf(ancestor));
            return false;
        }
        position = m_ParentPosition[ancestor];
        return true;
    }

    const unsigned int from = m_ParentPosition[id];
    if (from == kNoPosition || from >= topCount) {
        CAPPLOG_DEBUG(DBG_Error, "Preference not found. Add it first");
        return false;
    }
    if (from == position) {
        return true;
    }
    if (position == topCount) {
        CAPPLOG_DEBUG(DBG_Warning, "Trying to add preference %i to position %i", static_cast<int>(id),
                      static_cast<int>(position));
        return false;
    }
    // Erasing first makes the requested position the final index. Moving A to 2 in [A, B, C, D]
    // gives [B, C, D] and then [B, C, A, D]; positions 0 to 2 are renumbered and D keeps 3.
    Preference* pMoved = m_ParentPrefPtrVector[from];
    m_ParentPrefPtrVector.erase(m_ParentPrefPtrVector.begin() + from);
    m_ParentPrefPtrVector.insert(m_ParentPrefPtrVector.begin() + position, pMoved);
    // Only the preferences between the two places shift by one: they are
    // renumbered from the vector, which holds them at their new places.
    const unsigned int first = std::min(from, position);
    const unsigned int last = std::max(from, position);
    for (unsigned int at = first; at <= last; ++at) {
        const Preference* pShifted = m_ParentPrefPtrVector[at];
        if (pShifted != nullptr && PreferenceBase::isPreferenceDefined(pShifted->getPreferenceId())) {
            m_ParentPosition[pShifted->getPreferenceId()] = at;
        }
    }
    m_ParentPosition[id] = position;
    return true;
}

// Works from the bottom up: the preference leaves m_Owned, its children are removed by recursion,
// and then it leaves the look-up and either the top-level vector or its parent's list. The object
// itself lives until the end, because these steps still need it.
bool PreferenceInfoBase::removeAndDeletePreference(const PreferenceId& preferenceId, bool bDontRemoveFromParent)
{
    if (!PreferenceBase::isValidPreference(preferenceId)) {
        CAPPLOG_DEBUG(DBG_Warning, "Preference::isValidPreference %s",
                      PreferenceBase::getPreferenceNameFromId(preferenceId).c_str());
        return false;
    }
    if (m_ById[preferenceId] == nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "%s not found", nameOf(preferenceId));
        return false;
    }
    // Deleted once it is out of every list below, whichever way this returns.
    std::unique_ptr<Preference> pPreference(takeOwnership(m_ById[preferenceId]));
    if (pPreference != nullptr) {
        // A copy of the list: each child is deleted while it is walked.
        const PreferenceList children = pPreference->getChildren();
        for (Preference* pChild : children) {
            if (pChild != nullptr) {
                // True tells the nested call to leave this preference's child list alone; the loop
                // below empties it.
                removeAndDeletePreference(pChild->getPreferenceId(), true);
            }
        }
        // Whatever happens below, this preference no longer points at them.
        for (Preference* pChild : children) {
            pPreference->removeChildPreference(pChild);
        }
    }
    // The slot and the count change together, so that m_Count stays the number of preferences
    // held.
    if (m_ById[preferenceId] != nullptr) {
        m_ById[preferenceId] = nullptr;
        --m_Count;
    }

    if (PreferenceBase::isParentPreference(preferenceId)) {
        const unsigned int removedAt = m_ParentPosition[preferenceId];
        if (removedAt == kNoPosition || removedAt >= m_ParentPrefPtrVector.size()) {
            CAPPLOG_DEBUG(DBG_Warning, "Parent preference %i not found", static_cast<int>(preferenceId));
            // The lists disagree and may still hold it: freed only with the
            // collection.
            m_Owned.push_back(std::move(pPreference));
            return false;
        }
        m_ParentPosition[preferenceId] = kNoPosition;
        m_ParentPrefPtrVector.erase(m_ParentPrefPtrVector.begin() + removedAt);
        // preferenceId may refer to the id inside this very object, as it does in the recursive
        // call above, so it must not be read once the object is gone. The loop below uses only
        // removedAt.
        pPreference.reset();
        for (unsigned int& at : m_ParentPosition) {
            // kNoPosition is larger than any index, so without the first test it would be
            // decremented into a false position. Removing B from A 0, B 1, C 2 leaves A at 0 and
            // brings C to 1.
            if (at != kNoPosition && at > removedAt) {
                --at;
            }
        }
        return true;
    }

    if (!bDontRemoveFromParent) {
        // The parent stays in the collection, so it has to drop its pointer before pPreference
        // deletes the child on return.
        Preference* pParent = m_ById[PreferenceBase::getParentId(preferenceId)];
        if (pParent != nullptr) {
            pParent->removeChildPreference(pPreference.get());
        }
    }
    return true;
}

// Afterwards the collection can no longer reach the preferences, so a caller that has to delete
// them must collect the pointers first, for instance with getAllPreferences. The child links
// between the preferences are left as they were.
void PreferenceInfoBase::removeAllPreferences()
{
    m_ParentPrefPtrVector.clear();
    clearPositions();
    // Without the release, clearing m_Owned would delete the objects.
    for (std::unique_ptr<Preference>& pOwned : m_Owned) {
        pOwned.release();  // the caller's now
    }
    m_Owned.clear();
    clearById();
}

std::string PreferenceInfoBase::getString()
{
    std::string text;
    for (const Preference* pPreference : m_ParentPrefPtrVector) {
        if (pPreference == nullptr) {
            continue;
        }
        text += PreferenceBase::getPreferenceNameFromId(pPreference->getPreferenceId());
        text += ":";
        text += pPreference->getPreferenceValue();
        text += " ";
    }
    return text;
}

// Copies in two passes, because a child can only be attached once both it and its parent have been
// copied, and ids need not put the parent first.
PreferenceInfoBase& PreferenceInfoBase::deepCopy(const PreferenceInfoBase& existingPrefInfo)
{
    // Copying onto itself would otherwise delete the source in the next step.
    if (&existingPrefInfo == this) {
        return *this;
    }
    deleteAll();
    // Every profile and preference file starts from a copy of the default
    // set, so the copy is made without a look-up per preference: each
    // preference is copied into the same slot of the table by id.
    // The source keeps the invariants, which the copy then keeps too.
    Preference* const* const source = existingPrefInfo.m_ById;
    m_Owned.reserve(existingPrefInfo.m_Count);
    for (int id = 0; id < UnknownPreference; ++id) {
        if (source[id] != nullptr) {
            m_Owned.emplace_back(new Preference(*source[id]));  // without its children
            m_ById[id] = m_Owned.back().get();
            ++m_Count;
        }
    }
    Preference* const* const copies = m_ById;
    // Children are attached in the source's order.
    for (int id = 0; id < UnknownPreference; ++id) {
        Preference* pCopy = copies[id];
        if (pCopy == nullptr) {
            continue;
        }
        // The source's child pointers lead to the source's own objects, so each is translated by
        // id into the copy held here. A child that has no copy in this collection is left out.
        for (const Preference* pChild : source[id]->getChildren()) {
            const PreferenceId childId = pChild != nullptr ? pChild->getPreferenceId() : UnknownPreference;
            if (PreferenceBase::isPreferenceDefined(childId) && copies[childId] != nullptr) {
                pCopy->addChildPreference(copies[childId]);
            }
        }
    }
    std::copy(std::begin(existingPrefInfo.m_ParentPosition), std::end(existingPrefInfo.m_ParentPosition),
              std::begin(m_ParentPosition));
    m_ParentPrefPtrVector.reserve(existingPrefInfo.m_ParentPrefPtrVector.size());
    for (const Preference* pPreference : existingPrefInfo.m_ParentPrefPtrVector) {
        const PreferenceId id = pPreference != nullptr ? pPreference->getPreferenceId() : UnknownPreference;
        // A null entry is kept, not skipped, because the positions were copied unchanged. In [A,
        // null, C] the position of C is 2; without the null it would stand at 1.
        m_ParentPrefPtrVector.push_back(PreferenceBase::isPreferenceDefined(id) ? copies[id] : nullptr);
    }
    m_PreferenceScope = existingPrefInfo.m_PreferenceScope;
    m_preferenceHeading = existingPrefInfo.m_preferenceHeading;
    return *this;
}
