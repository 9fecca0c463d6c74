// The enrollment client's import of the issued PKCS#12 after the user's
// consent, and the agent's deletion request.
#include <openssl/crypto.h>

#include "Api/ApiCert.h"
#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/SCEPIfc.h"
#include "Common/Logging/CAppLog.h"
#include "CertStoreTypes.h"
#include "errors/CERTSTOREErrors.h"

long SCEPIfc::handleAgentImportCert(const SCEPTlv& request)
{
    wipeImport();
    // A request whose container or access control cannot be read is no
    // request to answer: it is logged and dropped.
    // An empty container is still a request: it goes the import's way and
    // its failure reaches the agent, which would otherwise wait for ever.
    long status = request.GetP12Data(m_vP12);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPTlv::GetP12Data", status);
        wipeImport();
        return status;
    }
    status = newReply(request, SCEP_TLV_IMPORT_P12);
    if (m_pSCEPTlvRsp == nullptr) {
        wipeImport();
        return status;
    }
    if (status == 0) {
        status = request.GetCertAccessControl(m_certAccessControl);
        if (status != 0) {
            CAPPLOG_ERROR_RC("SCEPTlv::GetCertAccessControl", status);
            wipeImport();
            return status;
        }
    }
    if (status == 0) {
        status = prepareCertImport();
        if (status == 0) {
            return 0;  // the answer follows the user's
        }
        CAPPLOG_ERROR_RC("SCEPIfc::prepareCertImport", status);
        status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    wipeImport();
    CAPPLOG_RETURN_IF_FAILED("SCEPIfc::sendImportCertResponseToAgent", sendImportCertResponseToAgent(status));
    return status;
}

long SCEPIfc::prepareCertImport()
{
    m_clientIfcBase.setOperatingMode(SCEPMode);
    toClient([](ClientHub& client) { client.linuxCertImportWarnUser(); });
    return 0;
}

long SCEPIfc::RefuseImport()
{
    long status = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        status = refuseImport();
    }
    runClientCalls();
    return status;
}

long SCEPIfc::refuseImport()
{
    // Answered or replaced meanwhile: its answer is not this one's to give.
    // An empty container is still an import waiting for its answer.
    SCEP_TLV_TYPE pending = SCEP_TLV_UNKNOWN;
    if (m_pSCEPTlvRsp == nullptr || m_pSCEPTlvRsp->GetMessageType(pending) != 0 || pending != SCEP_TLV_IMPORT_P12) {
        return 0;
    }
    CAPPLOG_RC(DBG_Error, "SCEPIfc::prepareCertImport", SCEPIFC_ERROR_USER_PROMPT_FAILED,
               "The certificate import warning cannot be shown before the client is attached");
    m_clientIfcBase.unsetOperatingMode(SCEPMode);
    wipeImport();
    CAPPLOG_RETURN_IF_FAILED("SCEPIfc::sendImportCertResponseToAgent",
                             sendImportCertResponseToAgent(SCEPIFC_ERROR_BAD_IPC_MESSAGE));
    return 0;
}

long SCEPIfc::processImportCert(bool bImport)
{
    SCEP_TLV_TYPE pending = SCEP_TLV_UNKNOWN;
    if (m_pSCEPTlvRsp == nullptr || m_pSCEPTlvRsp->GetMessageType(pending) != 0 || pending != SCEP_TLV_IMPORT_P12) {
        CAPPLOG_RC(DBG_Error, "SCEPIfc::ProcessImportCert", SCEPIFC_ERROR_NULL_POINTER, "No import is pending");
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    long status = 0;
    if (!bImport) {
        CAPPLOG_DEBUG(DBG_Warning, "Certificate import was declined");
        status = SCEPIFC_ERROR_IMPORT_DECLINED;
    } else {
        notify("Certificate Enrollment - Storing Certificate.", MsgType_Info);
        status = importCert(m_vP12, m_tstrP12Pass, m_tstrStorePass);
        if (status == 0) {
            notify("Certificate Enrollment - Certificate successfully imported.", MsgType_Info);
            CAPPLOG_DEBUG(DBG_Informational, "Certificate import succeeded");
        } else if (status == CERTSTORE_ERROR_BAD_PASSWORD) {
            // Asked again after every wrong password; the answer resumes here.
            m_uiInfoToRequest = INFO_STORE_PW;
            return promptUserForInfo();
        } else if (status == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET) {
            notify("Certificate Enrollment - Certificate import has failed. Please make "
                                              "sure device passcode is enabled and try again.", MsgType_Error);
            toClient([](ClientHub& client) { client.disconnect(); });
        } else {
            notify("Certificate Enrollment - Certificate import has failed.", MsgType_Info);
            CAPPLOG_ERROR_RC("SCEPIfc::importCert", status);
        }
    }
    wipeImport();
    m_tstrStorePass = std::string();
    CAPPLOG_RETURN_IF_FAILED("SCEPIfc::sendImportCertResponseToAgent", sendImportCertResponseToAgent(status));
    return 0;
}

long SCEPIfc::importCert(std::vector<unsigned char>& vP12, std::string& p12Pass, std::string& storePass)
{
    unsigned int allowed = 0;
    if (m_importStoreType == "All" || m_importStoreType == "User") {
        allowed = ImportStoresUser;
    } else if (m_importStoreType == "UserFirefoxNSS") {
        allowed = CERT_STORE_FIREFOX;
    } else if (m_importStoreType == "UserPEMFile") {
        allowed = CERT_STORE_PEM_USER;
    } else {
        CAPPLOG_RC(DBG_Error, "SCEPIfc::importCert", SCEPIFC_ERROR_IMPORT_FAILED, "Unknown import store \"%.64s\"",
                   m_importStoreType.c_str());
        return SCEPIFC_ERROR_IMPORT_FAILED;
    }
    auto cert = std::make_unique<CertObj>(vP12.data(), static_cast<unsigned int>(vP12.size()), p12Pass, storePass,
                                          allowed);
    const long status = cert->getLastStatus();
    if (status != 0) {
        cert.reset();
        if (status != CERTSTORE_ERROR_BAD_PASSWORD) {
            CAPPLOG_ERROR_RC("CertObj::CertObj", status);
        }
        return status;
    }
    // The client interface takes ownership.
    toClient([pCert = cert.release()](ClientHub& client) { client.setEnrollClientCert(pCert); });
    return 0;
}

long SCEPIfc::handleDeleteCertificate(const SCEPTlv& request)
{
    // A deletion is never answered, so it makes no reply of its own: the
    // pending one may still be owed to a request waiting for the user.
    std::string thumbprint;
    CAPPLOG_RETURN_IF_FAILED("SCEPTlv::GetCertThumbprint", request.GetCertThumbprint(thumbprint));
    ApiCert apiCert;
    const long rc = apiCert.DeleteCertificate(thumbprint);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("Apicert::DeleteCertificate", rc);
        return rc;
    }
    return 0;
}
