#pragma once
// Translation of the texts shown to a user. Every such text is written in
// English and is its own catalogue key. Two catalogues are asked in turn: the
// main domain "Glimmerway" under the install root's "l10n" directory and the
// embedded default domain "QuillonDefault" under the interface resources'
// "l10n"; a text neither translates is shown in English.
//
// All catalogue work runs under one process-wide recursive lock, because the
// catalogue reader keeps its state in process-wide buffers.
#include <atomic>
#include <string>

#include "Common/Base/CManualLock.h"
#include "Common/i18n/MsgWithArg.h"

class MsgCatalog {
public:
    virtual ~MsgCatalog() = default;

    // The translation of one text; a null text is logged and gives "".
    static void getMessage(const char* szMessage, std::string& rtstrTranslation);
    // The singular text for a count of 1, the plural text otherwise, translated.
    static void getMessage(const char* szMessage, const char* szMessagePlural, unsigned nPluralForm,
                           std::string& rtstrTranslation);
    // The finished user message: the base text (translated when bTranslate),
    // its arguments substituted, character references decoded. The text is
    // never used as a printf format: "%s" and "%N$s" style conversions take
    // the arguments in order or by number, "%%" is a percent sign, and a
    // conversion without an argument gives an empty text.
    static void getMessage(MsgWithArg& rMessageWArg, std::string& rtstrOutMessage, bool bTranslate);

    static void initMsgCatalog(const std::string& strDeviceLangCode);
    static void init(const std::string& strCatalog, const std::string& strEmbeddedCatalog,
                     std::string strDeviceLangCode);
    static bool setCatalog(const std::string& strCatalog, const std::string& strEmbeddedCatalog);

    // The process locale's language code, e.g. "en_US.UTF-8" gives "en-us".
    static void getLangCode(std::string& rstrLang);
    static void getLocalizationPath(std::string& rPath);
    static void getEmbeddedLocalizationPath(std::string& rPath);

    // printf-style formatting of our own formats, cut at 2047 characters.
    static std::string msgFormat(const char* tszMessage, ...) __attribute__((format(printf, 1, 2)));
    // Decodes numeric character references ("&#38;", "&#x41;").
    static void translateHtmlEntities(std::string& rtstrSource);

    static void setLocalizationPath(const std::string& rPath);
    static void setCurrentLocale(const std::string& rLocale);
    static void setLocalizationDataPtr(void* pData);
    static void* getLocalizationDataPtr();
    static void setLocalizationDataLength(int length);
    static int getLocalizationDataLength();
    static void initCatalog();
    static void unmap();

    // Changes whenever the catalogue setting does (locale, catalogue, paths,
    // data): a translation kept from an earlier generation may be stale.
    static unsigned Generation();

private:
    static void changed();

    static bool sm_bInitialized;
    static std::string sm_strCurrentCatalog;
    static std::string sm_strCurrentLocale;
    static std::string sm_tstrLocalizationPath;
    static void* sm_pLocalizationData;
    static int sm_iLocalizationDataLength;
    static CManualLock sm_bigGettextLock;
    static std::atomic<unsigned> sm_uiGeneration;
};

// True when the first language code is shorter than the second.
bool sortLangCodeByLength(const std::string& first, const std::string& second);
