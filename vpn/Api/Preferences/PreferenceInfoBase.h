#pragma once
// An ordered collection of preferences: one source of preference values (a
// profile's settings, the user file, the global file, an application's
// snapshot). It owns every preference it holds, keeps the top-level ones in
// display order with their positions, and reaches children through their
// parents.
//
//   PreferenceInfo* all = PreferenceInfoBase::createDefaultPreferenceInfo();
//   Preference* p = nullptr;
//   if (all->getPreference(AutoReconnect, p)) { ... }
//
// Invariants: each id at most once; a preference is in the vector (and the
// position map, holding its index) exactly when it is top-level; a child is
// in its parent's child list, and its parent is in the same collection.
// Plain data without locks: its owner serialises use; collections cross
// threads only as deep copies.
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/Preferences/Preference.h"
#include "PreferenceTypes.h"

class PreferenceInfo;

typedef std::vector<Preference*> PreferenceVector;
typedef std::vector<const Preference*> ConstPreferenceVector;
// Finds a preference by id; the collection's owners hold them.
typedef std::map<PreferenceId, Preference*> PrefIdToPrefPtrMap;
typedef std::list<std::pair<Preference*, unsigned int>> PrefWithDepthList;

class PreferenceInfoBase {
public:
    virtual ~PreferenceInfoBase();

    PreferenceScope getPreferencesType() const { return m_PreferenceScope; }
    void setPreferencesType(PreferenceScope scope) { m_PreferenceScope = scope; }
    const std::string getPreferenceHeading() const { return m_preferenceHeading; }
    // Stores the translation of the English heading.
    void setPreferenceHeading(const std::string& heading);

    // Every preference, children included.
    unsigned int countPreferences() const { return m_Count; }
    // The top-level preferences in order. A collection read as const hands
    // out only const preferences: a shared one is never changed through it.
    const PreferenceVector& getListPreferences() { return m_ParentPrefPtrVector; }
    ConstPreferenceVector getListPreferences() const;
    // Every preference in ascending id order; the collection keeps ownership.
    PreferenceVector getAllPreferences();
    ConstPreferenceVector getAllPreferences() const;
    // Display listing: each top-level preference in order, followed at once by
    // its subtree; the children of one parent come out last-attached first.
    // Depth 0 is top-level.
    void getAllPreferencesSorted(PrefWithDepthList& outSortedPrefs) const;

    // False (and null) for an id not defined or not valid here, or not held.
    bool getPreference(PreferenceId preferenceId, Preference*& rpPreference);
    bool getPreference(PreferenceId preferenceId, const Preference*& rpPreference) const;
    // On success the collection owns the preference; on failure the caller
    // keeps it and the collection is unchanged.
    bool addPreference(Preference* pPreference);
    // Makes the preference named `name` from the table with `value` (the
    // default when refused) and inserts it; a non-empty `parent` must be the
    // table's parent. The attributes are not read: the new preference has the
    // table's flags.
    bool addNewPreference(const std::string& name, const std::string& value, ApiStringMap& attributes,
                          const std::string& parent);
    // Moves a top-level preference to `position` (below the number of
    // top-level preferences); for a child nothing moves and `position`
    // receives its top-level ancestor's position.
    bool movePreference(Preference* pPreference, unsigned int& position);
    // Removes and deletes the preference with all its descendants.
    bool removeAndDeletePreference(const PreferenceId& preferenceId, bool bDontRemoveFromParent);
    // Empties the collection without deleting any preference: the caller
    // becomes responsible for them.
    void removeAllPreferences();
    // "name:value " for each top-level preference, a diagnostic text.
    std::string getString();

    // Every preference valid here with its table defaults and flags, in id
    // order; owned by the caller. Null when a preference cannot be made.
    // A copy of one set kept for the process (built again when the message
    // catalogue changes). Any thread.
    static PreferenceInfo* createDefaultPreferenceInfo();

    static const std::string EmptyString;

protected:
    PreferenceInfoBase();
    PreferenceInfoBase(const PreferenceInfoBase& other);
    PreferenceInfoBase& operator=(const PreferenceInfoBase& other);

private:
    // The set createDefaultPreferenceInfo copies, built from the table.
    static PreferenceInfo* buildDefaultPreferenceInfo();
    // Replaces the contents (deleting what was held) with copies of the
    // other's preferences; children keep their order.
    PreferenceInfoBase& deepCopy(const PreferenceInfoBase& existingPrefInfo);
    void deleteAll();
    void clearPositions();
    void clearById();
    // Hands over the ownership of a preference the collection holds.
    std::unique_ptr<Preference> takeOwnership(const Preference* pPreference);

    PreferenceVector m_ParentPrefPtrVector;
    // The position of each top-level preference in the vector, by id;
    // kNoPosition for the others. Every element of a profile moves one, and
    // an array keeps the renumbering after a move a short loop.
    static constexpr unsigned int kNoPosition = ~0u;
    unsigned int m_ParentPosition[UnknownPreference + 1];
    // Each preference held (children too) in the slot of its id, null for
    // the others: every element of every file looks preferences up, and
    // every profile copies the whole table.
    Preference* m_ById[UnknownPreference + 1];
    unsigned int m_Count = 0;
    // Owns every preference the map holds, in no order: the map is a plain
    // look-up, which a copy of the collection copies whole.
    std::vector<std::unique_ptr<Preference>> m_Owned;
    PreferenceScope m_PreferenceScope;
    std::string m_preferenceHeading;
};
