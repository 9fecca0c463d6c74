#include "Api/ClientCertChoice.h"

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/UserPreferences.h"
#include "CertStoreTypes.h"
#include "Common/Logging/CAppLog.h"

namespace {

// Machine stores are tried first. Among them the Windows machine store goes
// before the Windows smart-card machine store; the PEM machine and Mac
// system stores share the smart card's rank, since nothing orders them
// against it. Everything else keeps the certificate API's order.
int machineRank(uint32_t storeType)
{
    switch (storeType) {
    case CERT_STORE_MS_MACHINE:
        return 0;
    case CERT_STORE_MS_SMARTCARD_MACHINE:
    case CERT_STORE_PEM_MACHINE:
    case CERT_STORE_MAC_SYSTEM:
        return 1;
    default:
        return 2;
    }
}

int rankOf(const CertObj* cert) { return machineRank(cert != nullptr ? cert->GetStoreType() : 0); }

}  // namespace

ClientCertChoice::ClientCertChoice() = default;

ClientCertChoice::~ClientCertChoice() = default;

void ClientCertChoice::replace(std::list<std::shared_ptr<CertObj>> owned)
{
    m_Candidates.clear();
    m_Owners = std::move(owned);
    // A rank with a stable sort keeps one consistent order.
    m_Owners.sort([](const std::shared_ptr<CertObj>& a, const std::shared_ptr<CertObj>& b) {
        return rankOf(a.get()) < rankOf(b.get());
    });
    for (const auto& cert : m_Owners) {
        m_Candidates.push_back(cert.get());
    }
}

void ClientCertChoice::setCandidates(const std::list<CertObj*>& certificates)
{
    m_Candidates = certificates;
    m_Candidates.sort([](CertObj* a, CertObj* b) { return rankOf(a) < rankOf(b); });
}

CertObj* ClientCertChoice::next(bool bRemove)
{
    while (!m_Candidates.empty()) {
        CertObj* first = m_Candidates.front();
        if (first != nullptr) {
            CAPPLOG_DEBUG(DBG_Informational, "%s", first->toString().c_str());
        }
        if (first != nullptr && first->isCertificateValid()) {
            if (bRemove) {
                m_Candidates.pop_front();
            }
            return first;
        }
        CAPPLOG_DEBUG(DBG_Informational, "Certificate not valid, getting next.");
        m_Candidates.pop_front();
    }
    return nullptr;
}

CertObj* ClientCertChoice::keepChosen(CertObj* pChosen)
{
    // The candidates' owners hold it until the next refresh, like the
    // certificates the list came with.
    for (const auto& owned : m_Owners) {
        if (owned.get() == pChosen) {
            return pChosen;
        }
    }
    m_Owners.emplace_back(pChosen);
    return pChosen;
}

CertObj* ClientCertChoice::keepImported(std::unique_ptr<CertObj> imported)
{
    m_Imported = std::move(imported);
    return m_Imported.get();
}

void ClientCertChoice::dropImported() { m_Imported.reset(); }

CertObj* ClientCertChoice::adoptImported(std::unique_ptr<CertObj> imported, ConnectIfcData& data)
{
    releaseImported(data);
    CertObj* kept = keepImported(std::move(imported));
    data.setClientAuthCert(kept);
    return kept;
}

void ClientCertChoice::releaseImported(ConnectIfcData& data)
{
    if (m_Imported == nullptr) {
        return;
    }
    if (data.getClientAuthCert() == m_Imported.get()) {
        data.clearClientAuthCert();
    }
    m_Imported.reset();
}
