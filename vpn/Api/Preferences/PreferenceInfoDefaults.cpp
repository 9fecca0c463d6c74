// The default preference set: every preference valid here with its table
// defaults, built once per message-catalogue setting and handed out as
// copies.
#include "Api/Preferences/PreferenceInfo.h"

#include <memory>
#include <mutex>

#include "Common/Logging/CAppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "errors/GLOBALErrors.h"

PreferenceInfo* PreferenceInfoBase::createDefaultPreferenceInfo()
{
    // Every profile, preference file and merge starts from this set, and
    // building it translates every label and option: it is built once per
    // catalogue setting and copied.
    static std::mutex lock;
    // The holder is never destroyed: copies may be made at exit.
    static std::unique_ptr<PreferenceInfo>& pPrototype = *new std::unique_ptr<PreferenceInfo>();
    static unsigned generation = 0;
    std::lock_guard<std::mutex> guard(lock);
    for (int attempt = 0; pPrototype == nullptr || generation != MsgCatalog::Generation(); ++attempt) {
        const unsigned before = MsgCatalog::Generation();
        std::unique_ptr<PreferenceInfo> pBuilt(buildDefaultPreferenceInfo());
        if (pBuilt == nullptr) {
            return nullptr;
        }
        // The first translation sets the catalogue up, which counts as a
        // change: a set built across a change is built once more.
        if (MsgCatalog::Generation() != before && attempt == 0) {
            continue;
        }
        pPrototype = std::move(pBuilt);
        generation = before;
        break;
    }
    return new PreferenceInfo(*pPrototype);
}

PreferenceInfo* PreferenceInfoBase::buildDefaultPreferenceInfo()
{
    std::unique_ptr<PreferenceInfo> pInfo(new PreferenceInfo());
    pInfo->m_Owned.reserve(UnknownPreference);
    for (int i = 0; i < UnknownPreference; ++i) {
        const PreferenceId id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id)) {
            continue;
        }
        std::unique_ptr<Preference> pPreference(PreferenceBase::createPreferenceFromId(id));
        if (pPreference == nullptr) {
            CAPPLOG_RC(DBG_Error, "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER, "preference %d", i);
            return nullptr;
        }
        if (!PreferenceBase::isParentPreference(id)) {
            Preference* pParent = pInfo->m_ById[PreferenceBase::getParentId(id)];
            if (pParent == nullptr) {
                CAPPLOG_DEBUG(DBG_Error, "Unable to add child preference, parent not found");
            } else {
                pParent->addChildPreference(pPreference.get());
            }
        }
        if (pInfo->addPreference(pPreference.get())) {
            pPreference.release();  // held by the collection now
        }
    }
    return pInfo.release();
}
