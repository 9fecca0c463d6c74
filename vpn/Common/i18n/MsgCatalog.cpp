#include "Common/i18n/MsgCatalog.h"

#include <clocale>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Base/SecureString.h"
#include "Common/i18n/MoReader.h"
#include "errors/CSTORAGEPATHErrors.h"

bool MsgCatalog::sm_bInitialized = false;
std::string MsgCatalog::sm_strCurrentCatalog;
std::string MsgCatalog::sm_strCurrentLocale;
std::string MsgCatalog::sm_tstrLocalizationPath;
void* MsgCatalog::sm_pLocalizationData = nullptr;
int MsgCatalog::sm_iLocalizationDataLength = 0;
CManualLock MsgCatalog::sm_bigGettextLock(500);
std::atomic<unsigned> MsgCatalog::sm_uiGeneration{0};

unsigned MsgCatalog::Generation() { return sm_uiGeneration.load(std::memory_order_acquire); }

void MsgCatalog::changed() { sm_uiGeneration.fetch_add(1, std::memory_order_acq_rel); }

namespace {

const char kMainCatalog[] = "Glimmerway";
const char kEmbeddedCatalog[] = "QuillonDefault";
const char kLocalizationDir[] = "l10n";
constexpr size_t kMaxFormatted = 2047;  // a formatted message is cut here
constexpr size_t kMaxArguments = 10;  // further arguments are ignored

// Zeroes a string's storage before it is emptied.
void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

void decodeReferences(std::string& rtstrSource, bool bPercentLiteral);

// Reads the "N$" position of a conversion into rPosition (0 when N names no
// argument we pass). False when the run of digits and "$" after the "%" is not
// exactly digits followed by one "$": the conversion then takes the next
// argument in order.
bool positionOf(const std::string& run, size_t& rPosition)
{
    rPosition = 0;
    if (run.size() < 2 || run.back() != '$') {
        return false;
    }
    size_t position = 0;
    for (size_t i = 0; i + 1 < run.size(); ++i) {
        if (run[i] < '0' || run[i] > '9') {
            return false;
        }
        // Saturate: any position above the passed arguments means "none".
        position = position > kMaxArguments ? position : position * 10 + static_cast<size_t>(run[i] - '0');
    }
    rPosition = position;
    return true;
}

// Our own substitution of the arguments into a message text. The text may
// come from the agent, the gateway or a catalogue, so it is never handed to
// printf: a conversion is "%" followed by any digits and "$" and one more
// character; "%N$..." takes argument N, any other conversion the next one in
// order; "%%" is a percent sign; a conversion without an argument gives "".
void substitute(const std::string& text, const std::vector<const char*>& args, std::string& out)
{
    out.clear();
    out.reserve(kMaxFormatted + 1);
    size_t nextInOrder = 0;
    auto append = [&out](const char* piece, size_t length) {
        const size_t room = kMaxFormatted - out.size();
        out.append(piece, length < room ? length : room);
    };
    for (size_t i = 0; i < text.size() && out.size() < kMaxFormatted;) {
        if (text[i] != '%') {
            append(&text[i], 1);
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            append("%", 1);
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && (text[j] == '$' || (text[j] >= '0' && text[j] <= '9'))) {
            ++j;
        }
        if (j >= text.size()) {
            // No conversion character: the rest is plain text.
            append(&text[i], text.size() - i);
            break;
        }
        size_t position = 0;
        if (!positionOf(text.substr(i + 1, j - i - 1), position)) {
            position = ++nextInOrder;
        }
        if (position >= 1 && position <= args.size() && args[position - 1] != nullptr) {
            append(args[position - 1], std::strlen(args[position - 1]));
        }
        i = j + 1;
    }
}

// The "l10n" directory under the install root (or under `overridePath` when
// set), or under the interface resources; "" without the storage paths.
void localizationDir(bool bResources, const std::string& overridePath, std::string& rPath)
{
    rPath.clear();
    CInstanceSmartPtr<CStoragePath> pStoragePath(CStoragePath::acquireInstance());
    if (!pStoragePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return;
    }
    if (bResources) {
        rPath = pStoragePath->GetUIResourcesPath();
    } else {
        rPath = overridePath.empty() ? pStoragePath->GetMainPath() : overridePath;
    }
    rPath += kLocalizationDir;
}

}  // namespace

void MsgCatalog::getMessage(const char* szMessage, std::string& rtstrTranslation)
{
    getMessage(szMessage, szMessage, 1, rtstrTranslation);
}

void MsgCatalog::getMessage(const char* szMessage, const char* szMessagePlural, unsigned nPluralForm,
                            std::string& rtstrTranslation)
{
    CAutoLock lock(sm_bigGettextLock);
    rtstrTranslation.clear();
    if (szMessage == nullptr || szMessagePlural == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Error getting the translated message. NULL pointer.");
        return;
    }
    if (*szMessage == '\0' || *szMessagePlural == '\0') {
        return;
    }
    if (!sm_bInitialized) {
        initMsgCatalog(std::string());
        sm_bInitialized = true;
    }
    const char* answer = quillon::wrb_dcngettext(nullptr, szMessage, szMessagePlural, nPluralForm, LC_MESSAGES,
                                                 sm_strCurrentLocale.c_str());
    if (std::strcmp(answer, szMessage) == 0) {
        answer = quillon::wrb_dcngettext(kEmbeddedCatalog, szMessage, szMessagePlural, nPluralForm, LC_MESSAGES,
                                         sm_strCurrentLocale.c_str());
    }
    rtstrTranslation = answer;
}

void MsgCatalog::getMessage(MsgWithArg& rMessageWArg, std::string& rtstrOutMessage, bool bTranslate)
{
    rtstrOutMessage.clear();
    if (rMessageWArg.isMessageEmpty()) {
        return;
    }
    std::string text;
    if (bTranslate) {
        getMessage(rMessageWArg.getMessage(), text);
    } else {
        text = rMessageWArg.getMessage();
    }
    // The catalogue's references are decoded before the arguments go in, so
    // that an argument is shown as it is and can never add a reference (a
    // line end, say) of its own.
    if (rMessageWArg.m_lsArguments.empty()) {
        translateHtmlEntities(text);
        rtstrOutMessage = text;
        wipe(text);
        return;
    }
    decodeReferences(text, true);
    std::vector<const char*> args;
    for (const auto& argument : rMessageWArg.m_lsArguments) {
        if (args.size() == kMaxArguments) {
            break;
        }
        args.push_back(argument.c_str());
    }
    std::string formatted;
    substitute(text, args, formatted);
    wipe(text);
    rtstrOutMessage = formatted;
    wipe(formatted);
}

void MsgCatalog::initMsgCatalog(const std::string& strDeviceLangCode)
{
    init(kMainCatalog, kEmbeddedCatalog, strDeviceLangCode);
}

void MsgCatalog::init(const std::string& strCatalog, const std::string& strEmbeddedCatalog,
                      std::string strDeviceLangCode)
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    if (strDeviceLangCode.empty()) {
        getLangCode(strDeviceLangCode);
    }
    sm_bInitialized = true;
    if (!setCatalog(strCatalog, strEmbeddedCatalog)) {
        CAPPLOG_DEBUG(DBG_Error, "Error setting the translation catalog %s.", strCatalog.c_str());
    }
    sm_strCurrentLocale = strDeviceLangCode;
    CAPPLOG_DEBUG(DBG_Informational, "initialized catalog: %s with locale: %s", strCatalog.c_str(),
                  sm_strCurrentLocale.c_str());
}

bool MsgCatalog::setCatalog(const std::string& strCatalog, const std::string& strEmbeddedCatalog)
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    if (strCatalog == sm_strCurrentCatalog) {
        return true;
    }
    sm_strCurrentCatalog = strCatalog;
    std::setlocale(LC_ALL, "");

    std::string directory;
    getLocalizationPath(directory);
    quillon::bindtextdomain(strCatalog.c_str(), directory.c_str());
    quillon::textdomain(strCatalog.c_str());
    if (!strEmbeddedCatalog.empty()) {
        getEmbeddedLocalizationPath(directory);
        quillon::bindtextdomain(strEmbeddedCatalog.c_str(), directory.c_str());
    }

    std::string charset = quillon::getCharset();
    if (charset.empty()) {
        quillon::wrb_gettext("DummyMessageToForceMessageCatSetup");
        charset = quillon::getCharset();
        if (charset.empty()) {
            return true;
        }
    }
    if (charset == "utf-8") {
        CAPPLOG_DEBUG(DBG_Informational, "The character set is utf-8.");
        return true;
    }
    CAPPLOG_DEBUG(DBG_Error, "The specified character set <%s> is unsupported.", charset.c_str());
    return false;
}

void MsgCatalog::getLangCode(std::string& rstrLang)
{
    try {
        rstrLang = std::locale("").name();
    } catch (const std::exception& e) {
        CAPPLOG_DEBUG(DBG_Error, "%s", e.what());
    }
    for (char& c : rstrLang) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t dot = rstrLang.find('.');
    if (dot != std::string::npos) {
        rstrLang.erase(dot);
        for (char& c : rstrLang) {
            if (c == '_') {
                c = '-';
            }
        }
    }
}

void MsgCatalog::getLocalizationPath(std::string& rPath)
{
    CAutoLock lock(sm_bigGettextLock);
    localizationDir(false, sm_tstrLocalizationPath, rPath);
}

void MsgCatalog::getEmbeddedLocalizationPath(std::string& rPath)
{
    CAutoLock lock(sm_bigGettextLock);
    localizationDir(true, std::string(), rPath);
}

std::string MsgCatalog::msgFormat(const char* tszMessage, ...)
{
    if (tszMessage == nullptr) {
        return std::string();
    }
    char buffer[kMaxFormatted + 1];
    va_list args;
    va_start(args, tszMessage);
    const int needed = std::vsnprintf(buffer, sizeof(buffer), tszMessage, args);
    va_end(args);
    if (needed < 0) {
        buffer[0] = '\0';
    }
    std::string result(buffer);
    explicit_bzero(buffer, result.size());
    return result;
}

namespace {

// A reference is "&#" and decimal digits, or "&#x" and hexadecimal digits,
// then ";", for a byte from 1 to 255. Anything else between "&#" and ";" (a
// sign, a blank, no digits, a value beyond one byte or zero) is malformed.
bool readReference(const std::string& rNumber, unsigned char& rByte)
{
    size_t start = 0;
    bool hex = false;
    if (!rNumber.empty() && (rNumber[0] == 'x' || rNumber[0] == 'X')) {
        hex = true;
        start = 1;
    }
    if (start >= rNumber.size()) {
        return false;
    }
    unsigned int value = 0;
    for (size_t i = start; i < rNumber.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rNumber[i]);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c)) {
            return false;
        }
        value = value * (hex ? 16u : 10u) +
                static_cast<unsigned int>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        if (value > 255) {
            return false;
        }
    }
    if (value == 0) {
        return false;
    }
    rByte = static_cast<unsigned char>(value);
    return true;
}

// Decodes the references of a text; a malformed one leaves the whole text as
// it was. With bPercentLiteral a decoded '%' is written "%%", so that it
// stays a percent sign when the arguments are substituted afterwards.
void decodeReferences(std::string& rtstrSource, bool bPercentLiteral)
{
    std::string work = rtstrSource;
    for (;;) {
        const size_t amp = work.find("&#");
        if (amp == std::string::npos) {
            break;
        }
        const size_t semi = work.find(';', amp + 2);
        if (semi == std::string::npos) {
            break;
        }
        std::string number = work.substr(amp + 2, semi - amp - 2);
        unsigned char byte = 0;
        const bool valid = readReference(number, byte);
        wipe(number);
        if (!valid) {
            wipe(work);
            return;
        }
        const size_t count = bPercentLiteral && byte == '%' ? 2 : 1;
        work.replace(amp, semi - amp + 1, count, static_cast<char>(byte));
    }
    rtstrSource = work;
    wipe(work);
}

}  // namespace

void MsgCatalog::translateHtmlEntities(std::string& rtstrSource)
{
    decodeReferences(rtstrSource, false);
}

void MsgCatalog::setLocalizationPath(const std::string& rPath)
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    sm_tstrLocalizationPath = rPath;
}

void MsgCatalog::setCurrentLocale(const std::string& rLocale)
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    sm_strCurrentLocale = rLocale;
}

void MsgCatalog::setLocalizationDataPtr(void* pData)
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    sm_pLocalizationData = pData;
}

void* MsgCatalog::getLocalizationDataPtr()
{
    CAutoLock lock(sm_bigGettextLock);
    return sm_pLocalizationData;
}

void MsgCatalog::setLocalizationDataLength(int length)
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    sm_iLocalizationDataLength = length;
}

int MsgCatalog::getLocalizationDataLength()
{
    CAutoLock lock(sm_bigGettextLock);
    return sm_iLocalizationDataLength;
}

void MsgCatalog::initCatalog()
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    sm_strCurrentCatalog.clear();
}

void MsgCatalog::unmap()
{
    CAutoLock lock(sm_bigGettextLock);
    changed();
    quillon::unmapdb(sm_strCurrentCatalog.c_str());
}

bool sortLangCodeByLength(const std::string& first, const std::string& second) { return first.size() < second.size(); }
