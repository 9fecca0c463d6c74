/*
 * Turns a list of digits into a bit mask and checks that a certificate's key-usage value contains
 * the whole mask.
 */
#include "CommonCrypt/Certificates/CVerifyKeyUsage.h"

#include "Common/Logging/CAppLog.h"

long CVerifyKeyUsage::parseKU(std::string tstrKeyUsage, unsigned long& rulKeyUsage)
{
    rulKeyUsage = 0;
    if (tstrKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    size_t start = 0;
    while (true) {
        const size_t comma = tstrKeyUsage.find(',', start);
        const std::string piece =
            tstrKeyUsage.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Exactly one character from 0 to 8 is accepted, so "10", " 1" and an empty piece all
        // fail. The mask then still holds the bits of earlier digits and must not be used.
        if (piece.size() != 1 || piece[0] < '0' || piece[0] > '8') {
            return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
        }
        const int digit = piece[0] - '0';
        // "0,3" gives 0x8000 | 0x04 = 0x8004; a repeated digit changes nothing.
        rulKeyUsage |= digit == 0 ? 0x8000UL : 1UL << (digit - 1);
        if (comma == std::string::npos) {
            return 0;
        }
        start = comma + 1;
    }
}

long CVerifyKeyUsage::Verify(std::string tstrKeyUsage, unsigned long ulCertKeyUsage)
{
    if (tstrKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Required Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (ulCertKeyUsage == 0) {
        CAPPLOG_DEBUG(DBG_Warning, "No certificate Key Usage");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    unsigned long mask = 0;
    const long rc = parseKU(tstrKeyUsage, mask);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CVerifyKeyUsage::parseKU", rc);
        return rc;
    }
    // Comparing with the mask, not with zero, demands all the bits; further bits in the
    // certificate do no harm.
    if ((ulCertKeyUsage & mask) != mask) {
        CAPPLOG_DEBUG(DBG_Warning, "Key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    }
    return 0;
}
