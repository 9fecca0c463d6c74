/*
 * Compares the purposes a caller asks for with the extended key usages of a certificate, both as
 * dotted OID text. Verify and VerifyMatchOne share the same preparation: requestedEKUs refuses
 * empty input and has parseEKUs split the requirement, with getEKUObjFromStr translating the
 * pieces one by one. They differ only in the comparison, all of the purposes or one of them. An
 * unknown name travels through as an empty string, which the comparisons have to skip.
 */
#include "CommonCrypt/Certificates/CVerifyExtKeyUsage.h"

#include "Common/Logging/CAppLog.h"

// The size is fixed at 11 here and in the header. A removed row must lower both, or the search by
// name would meet a null pszName.
const CVerifyExtKeyUsage::NameToOid CVerifyExtKeyUsage::sm_NameToOidTable[11] = {
    {"serverAuth", "1.3.6.1.5.5.7.3.1"},     {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"codeSign", "1.3.6.1.5.5.7.3.3"},       {"emailProtect", "1.3.6.1.5.5.7.3.4"},
    {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},
    {"ipsecUser", "1.3.6.1.5.5.7.3.7"},      {"timeStamp", "1.3.6.1.5.5.7.3.8"},
    {"OCSPSign", "1.3.6.1.5.5.7.3.9"},       {"dvcs", "1.3.6.1.5.5.7.3.10"},
    {"ikeIntermediate", "1.3.6.1.5.5.8.2.2"},
};

// A text with a dot is taken as an OID and copied without checking its form. Otherwise the name is
// looked up with its case: "serverAuth" gives "1.3.6.1.5.5.7.3.1", while "serverauth" gives an
// empty string and still returns 0.
long CVerifyExtKeyUsage::getEKUObjFromStr(std::string tstrExtKeyUsage, std::string& rtstrTranslatedEKU)
{
    rtstrTranslatedEKU.clear();
    if (tstrExtKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (tstrExtKeyUsage.find('.') != std::string::npos) {
        rtstrTranslatedEKU = tstrExtKeyUsage;
        return 0;
    }
    for (const NameToOid& row : sm_NameToOidTable) {
        if (tstrExtKeyUsage == row.pszName) {
            rtstrTranslatedEKU = row.pszOid;
            break;
        }
    }
    return 0;  // an unknown name stays empty
}

long CVerifyExtKeyUsage::parseEKUs(std::string tstrExtKeyUsage, std::list<std::string>& rltstrExtKeyUsage)
{
    rltstrExtKeyUsage.clear();
    if (tstrExtKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Extended Key usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    size_t start = 0;
    // The last piece sets start to the size plus one, which ends the loop. A trailing comma makes
    // start equal to the size, as in "dvcs," where it becomes 5; that last, empty piece is read
    // and skipped.
    while (start <= tstrExtKeyUsage.size()) {
        size_t comma = tstrExtKeyUsage.find(',', start);
        if (comma == std::string::npos) {
            comma = tstrExtKeyUsage.size();
        }
        const std::string piece = tstrExtKeyUsage.substr(start, comma - start);
        if (!piece.empty()) {
            std::string oid;
            const long rc = getEKUObjFromStr(piece, oid);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CVerifyExtKeyUsage::getEKUObjFromStr", rc);
                return rc;
            }
            // Added even when empty, so the list keeps a place for an unknown name and the
            // comparisons can log it.
            rltstrExtKeyUsage.push_back(oid);
        }
        start = comma + 1;
    }
    return 0;
}

bool CVerifyExtKeyUsage::compareEKU(const std::string& rTestExtKeyUsage,
                                    const std::list<std::string>& rltstrCertExtKeyUsage)
{
    for (const std::string& certEku : rltstrCertExtKeyUsage) {
        if (certEku.empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "Cert EKU object is empty");
            continue;
        }
        if (certEku == rTestExtKeyUsage) {
            return true;
        }
    }
    return false;
}

// Stops at the first purpose the certificate lacks. The order of either list does not matter, nor
// do duplicates.
bool CVerifyExtKeyUsage::compareEKUs(const std::list<std::string>& rltstrTestExtKeyUsage,
                                     const std::list<std::string>& rltstrCertExtKeyUsage)
{
    for (const std::string& test : rltstrTestExtKeyUsage) {
        if (test.empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "Test EKU object is empty");
            continue;
        }
        if (!compareEKU(test, rltstrCertExtKeyUsage)) {
            CAPPLOG_DEBUG(DBG_Error, "EKU not found in certificate: %s", test.c_str());
            return false;
        }
    }
    return true;
}

namespace {

// Both checks first refuse an empty requirement or a certificate without
// extended key usages, then read the requirement as OIDs.
long requestedEKUs(const std::string& tstrExtKeyUsage, const std::list<std::string>& rltstrCertExtKeyUsage,
                   std::list<std::string>& rRequested)
{
    if (tstrExtKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A certificate without usages gets its own code, so a caller can tell it from one whose
    // usages do not fit. This comes before parsing, so it is reported whatever the requirement
    // says.
    if (rltstrCertExtKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "No extended key usage");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    const long rc = CVerifyExtKeyUsage::parseEKUs(tstrExtKeyUsage, rRequested);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CVerifyExtKeyUsage::parseEKU", rc);
    }
    return rc;
}

}  // namespace

// With "serverAuth,ikeIntermediate" and a certificate that lists only "1.3.6.1.5.5.7.3.1", this
// fails on the second purpose, whereas VerifyMatchOne returns 0 on the first.
long CVerifyExtKeyUsage::Verify(std::string tstrExtKeyUsage, const std::list<std::string>& rltstrCertExtKeyUsage)
{
    std::list<std::string> required;
    const long rc = requestedEKUs(tstrExtKeyUsage, rltstrCertExtKeyUsage, required);
    if (rc != 0) {
        return rc;
    }
    if (!compareEKUs(required, rltstrCertExtKeyUsage)) {
        CAPPLOG_DEBUG(DBG_Warning, "Extended key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
    }
    return 0;
}

long CVerifyExtKeyUsage::VerifyMatchOne(std::string tstrExtKeyUsage,
                                        const std::list<std::string>& rltstrCertExtKeyUsage)
{
    std::list<std::string> wanted;
    const long rc = requestedEKUs(tstrExtKeyUsage, rltstrCertExtKeyUsage, wanted);
    if (rc != 0) {
        return rc;
    }
    for (const std::string& test : wanted) {
        if (test.empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "Test EKU object is empty");
            continue;
        }
        if (compareEKU(test, rltstrCertExtKeyUsage)) {
            return 0;
        }
    }
    // The requirement is logged as it was written, so names that translated to nothing show up
    // too.
    CAPPLOG_DEBUG(DBG_Warning, "Unable to find any of the following extended key usages in the certificate: %s",
                  tstrExtKeyUsage.c_str());
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}
