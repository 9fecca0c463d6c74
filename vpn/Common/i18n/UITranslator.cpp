/*
 * Passes each text to the message catalogue and keeps the result in the object, so threads sharing
 * one translator would overwrite each other's last translation; the returned string is an
 * independent copy.
 */
#include "Common/i18n/UITranslator.h"

#include "Common/i18n/MsgCatalog.h"

const std::string UITranslator::Connect = "Connect";
const std::string UITranslator::NotAvailable = "Not Available";
const std::string UITranslator::ErrorSavingPreferences =
    "Error saving preferences. Please retry, or restart Tavik Quillon.";
const std::string UITranslator::ClientNameVersion = "Tavik Quillon Version ";
const std::string UITranslator::None = "None";
const std::string UITranslator::SessionDisconnectNone = "None";

std::string UITranslator::translate(const std::string& originalText)
{
    MsgCatalog::getMessage(originalText.c_str(), m_lastTranslation);
    return m_lastTranslation;
}
