// A VPN profile is a file an administrator writes and the client reads with
// the profile reader. Whatever the bytes, reading them must give entries and
// settings (or a refusal), never a crash, and everything read must survive
// the uses that follow: summaries, certificate criteria, enrollment values,
// trusted-server rules and the merge of several profiles.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/CertificateMatch.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/Preferences/SecureTNDServerList.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Xml/XmlParser.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

namespace {

void useSettings(HostInitSettings& settings)
{
    if (const CertificateMatch* match = settings.getCertificateMatch()) {
        match->dump();
        std::string ku, eku, dn;
        const long rc = match->getFormattedCriteria(ku, eku, dn);
        if (rc == 0) {
            check(!match->hasRefusedRule());
            check(ku.size() <= CertificateMatch::MaxCriteriaLength);
            check(eku.size() <= CertificateMatch::MaxCriteriaLength);
            check(dn.size() <= CertificateMatch::MaxCriteriaLength);
            check(dn == match->getFormattedDistinguishedName());
        } else {
            check(ku.empty() && eku.empty() && dn.empty());
        }
    }
    if (const CertificateEnrollment* enrollment = settings.getCertificateEnrollment()) {
        const int size = enrollment->GetKeySize();
        check(size == 2048 || size == 4096);
        const int days = enrollment->GetExpirationThreshold();
        check(days >= 0 && days <= CertificateEnrollment::MaxExpiryThreshold);
    }
    if (const SecureTNDServerList* list = settings.getSecureTNDServerList()) {
        const std::string text = list->getFormattedPrefValue();
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = text.find(',', start);
            std::string server, hash;
            unsigned short port = 0;
            if (SecureTNDServerList::getTrustedServerDetails(
                    text.substr(start, end == std::string::npos ? std::string::npos : end - start), server, port,
                    hash)) {
                check(!server.empty() && port != 0);
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("profile_reader_fuzz");
    // An exact-size heap copy, so that reading past the input is caught.
    std::unique_ptr<char[]> copy(new char[size]);
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    const std::string text(copy.get(), size);

    XmlProfMgr reader;
    XmlParser parser(&reader);
    if (parser.parseXml(text, true) != 0) {
        return 0;
    }
    std::list<std::unique_ptr<HostProfile>> entries;
    std::unique_ptr<HostInitSettings> settings;
    reader.releaseResults(entries, settings);
    check(settings != nullptr);

    for (std::unique_ptr<HostProfile>& entry : entries) {
        entry->GetDescription();
        HostProfile copied(static_cast<const IHostData&>(*entry));
        check(copied.getHostAddress() == entry->getHostAddress());
        entry.reset();
    }
    useSettings(*settings);

    // The profile merged twice into a default section, with a new merge pass
    // in between, as the profile manager does on a reload.
    HostInitSettings merged;
    merged.mergeWith(*settings);
    merged.mergeWith(*settings);
    useSettings(merged);
    merged.Reset();
    merged.mergeWith(*settings);
    return 0;
}
