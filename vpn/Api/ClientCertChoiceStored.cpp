// The client certificate a new connection starts with: the one the user
// preferences name when the certificate API still offers it (a machine
// certificate wins when one is valid), the second certificate they name,
// else the first valid candidate, whose thumbprint the preferences keep.
#include "Api/ClientCertChoice.h"

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/UserPreferences.h"
#include "CertStoreTypes.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "Common/Logging/CAppLog.h"

namespace {

const uint32_t kMachineStores = CERT_STORE_MS_MACHINE | CERT_STORE_PEM_MACHINE | CERT_STORE_MAC_SYSTEM;
// The smart-card machine store counts towards a machine certificate being available, but not as a
// source for a stored match. With a valid certificate only there, a stored thumbprint from the
// user store or from that smart-card store is passed over.
const uint32_t kMachineAvailabilityStores = kMachineStores | CERT_STORE_MS_SMARTCARD_MACHINE;

// Returns 0 for a null candidate or one without a certificate, which matches no store mask.
uint32_t storeOf(const CertObj* cert)
{
    return cert != nullptr && cert->getClientCertificate() != nullptr ? cert->getClientCertificate()->GetStoreType()
                                                                      : 0u;
}

// A valid machine certificate makes the stored choice count only when it
// comes from a machine store.
bool machineCertAvailable(const std::list<CertObj*>& candidates)
{
    for (CertObj* cert : candidates) {
        // The store test must come first: it is false for a null candidate, so the validity call
        // never dereferences one.
        if ((storeOf(cert) & kMachineAvailabilityStores) != 0 && cert->isCertificateValid()) {
            CAPPLOG_DEBUG(DBG_Informational, "Valid machine certificate available on the system.");
            return true;
        }
    }
    return false;
}

// The first candidate that the stored thumbprint names and the machine
// rule allows, or null.
CertObj* storedPreferenceMatch(const std::list<CertObj*>& candidates, const std::string& stored,
                               bool machineAvailable)
{
    for (CertObj* cert : candidates) {
        if (cert == nullptr || cert->getCertThumbprint() != stored) {
            continue;
        }
        if (!machineAvailable) {
            CAPPLOG_DEBUG(DBG_Informational, "Using certificate which matched stored preferences");
            return cert;
        }
        if ((storeOf(cert) & kMachineStores) != 0) {
            CAPPLOG_DEBUG(DBG_Informational, "Using machine store certificate which matched stored preferences");
            return cert;
        }
        // The search goes on, since the same certificate may also sit in a machine store further
        // down the list.
        CAPPLOG_DEBUG(DBG_Informational,
                      "Ignoring certificate which matched stored preferences (not from machine store)");
    }
    return nullptr;
}

CertObj* firstWithThumbprint(const std::list<CertObj*>& candidates, const std::string& thumbprint)
{
    for (CertObj* cert : candidates) {
        if (cert != nullptr && cert->getCertThumbprint() == thumbprint) {
            return cert;
        }
    }
    return nullptr;
}

// The second certificate goes second, after the first one.
void moveToSecondPlace(std::list<CertObj*>& candidates, CertObj* cert)
{
    // Removing first avoids a duplicate entry: A, B, C with C moved becomes A, C, B. If nothing
    // else is left, the certificate becomes the sole entry.
    candidates.remove(cert);
    auto second = candidates.begin();
    if (second != candidates.end()) {
        ++second;
    }
    candidates.insert(second, cert);
}

}  // namespace

bool ClientCertChoice::isThumbprintValid(const std::string& thumbprint)
{
    // The certificate API accepts a thumbprint that one of its client
    // certificates carries; the candidates are exactly those.
    for (CertObj* cert : m_Candidates) {
        if (cert != nullptr && cert->getCertThumbprint() == thumbprint) {
            return true;
        }
    }
    return false;
}

void ClientCertChoice::PreferenceUpdate::applyTo(UserPreferences& user) const
{
    if (clearMultiCertThumbprints) {
        user.setMultiClientCertThumbprints(std::list<std::string>());
    }
    // An unset value leaves the stored thumbprint alone, while a set but empty one overwrites it
    // with an empty string.
    if (clientCertThumbprint) {
        user.setClientCertThumbprint(*clientCertThumbprint);
    }
}

void ClientCertChoice::choose(ConnectIfcData& data, const UserPreferences* user, bool& usingSmartcard,
                              PreferenceUpdate& rUpdate)
{
    CertObj* pick = data.getClientAuthCert();
    bool fromPreferences = false;

    // A certificate already in the data goes before the stored one, which is then not looked up.
    if (!data.hasClientAuthCert() && user != nullptr) {
        pickStored(*user, pick, fromPreferences, usingSmartcard, rUpdate);
    }
    // This runs before the fallback below, so a connection that ends up with the first valid
    // candidate gets no second certificate from the preferences here.
    if (!data.hasAggAuthClientCert() && (pick != nullptr || data.hasClientAuthCert()) &&
        user != nullptr) {
        applyMultiCertPreferences(*user, data, usingSmartcard, rUpdate);
    }

    if (pick == nullptr) {
        if (data.hasClientAuthCert()) {
            pick = data.getClientAuthCert();
        } else if (!m_Candidates.empty()) {
            pick = next(false);
        }
        if (pick != nullptr && user != nullptr) {
            // Replaces the empty thumbprint pickStored may have left in the update; that one
            // survives only when no candidate is valid either.
            rUpdate.clientCertThumbprint = pick->getCertThumbprint();
        }
        fromPreferences = false;
    }

    if (pick == nullptr) {
        data.clearClientAuthCert();
        return;
    }
    if (data.getProtocolType() == PROTOCOL_TYPE_IPSEC) {
        m_Candidates.push_front(pick);
    }
    CAPPLOG_DEBUG(DBG_Informational, "%s%s",
                  fromPreferences ? "Certificate retrieved from preferences:\n"
                                  : "Certificate retrieved from system store:\n",
                  pick->toString().c_str());
    data.setClientAuthCert(pick);
}

void ClientCertChoice::pickStored(const UserPreferences& user, CertObj*& pick, bool& fromPreferences,
                                  bool& usingSmartcard, PreferenceUpdate& rUpdate)
{
    const std::string stored = user.getClientCertThumbprint();
    if (!isThumbprintValid(stored)) {
        // The stored certificate is no longer offered, so its thumbprint is to be emptied; pick
        // stays as it was and choose falls back.
        rUpdate.clientCertThumbprint = std::string();
        return;
    }
    usingSmartcard = false;
    const bool machineAvailable = machineCertAvailable(m_Candidates);
    if (CertObj* match = storedPreferenceMatch(m_Candidates, stored, machineAvailable)) {
        pick = match;
    }
    // The thumbprint is known, yet the machine rule turned down each candidate carrying it. The
    // candidates stay untouched for the fallback.
    if (pick == nullptr) {
        return;
    }
    // Taken out before the validity test because both outcomes need it: a valid pick returns at
    // the front without a second entry, and an invalid one is not offered again by next.
    m_Candidates.remove(pick);
    if (pick->isCertificateValid()) {
        m_Candidates.push_front(pick);
        fromPreferences = true;
    } else {
        pick = nullptr;
    }
}

void ClientCertChoice::applyMultiCertPreferences(const UserPreferences& user, ConnectIfcData& data,
                                                 bool& usingSmartcard, PreferenceUpdate& rUpdate)
{
    usingSmartcard = false;
    // The loop does not stop at a match, so the last usable thumbprint wins. With candidates A, X,
    // Y and stored X then Y, both valid user certificates, the data ends with Y and the order is
    // A, Y, X.
    for (const std::string& thumbprint : user.getMultiClientCertThumbprints()) {
        if (!isThumbprintValid(thumbprint)) {
            continue;
        }
        CertObj* match = firstWithThumbprint(m_Candidates, thumbprint);
        if (match == nullptr) {
            continue;
        }
        if (!match->isCertificateValid()) {
            // One invalid match marks the whole stored list for clearing, but a later thumbprint
            // can still supply the second certificate for this connection.
            rUpdate.clearMultiCertThumbprints = true;
        } else if ((storeOf(match) & kMachineStores) != 0) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "Ignoring certificate which matched stored preferences (not from user store)");
        } else {
            data.setAggAuthClientCert(match);
            CAPPLOG_DEBUG(DBG_Informational, "Using user store certificate which matched stored preferences");
            moveToSecondPlace(m_Candidates, match);
        }
    }
}
