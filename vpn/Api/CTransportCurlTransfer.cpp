// One transfer of the gateway transport's easy handle, driven through the
// transport's own multi handle so that the wait for the peer can also watch
// the owner's abandon descriptor. libcurl's easy interface only lets a
// request end from inside its progress callback, which it calls about once
// a second while no byte moves: a cancel would wait for that call. Here the
// wait wakes the moment the owner sets the abandon, and the transfer ends
// there.
#include "Api/CTransportCurlStatic.h"

#include "Common/Logging/CAppLog.h"

namespace {

// How long one wait may last before the owner is asked again even without
// a wake: what libcurl's easy interface waits, so an owner without a
// descriptor (or with a deadline of its own) is asked as often as before.
const int kLongestWaitMs = 1000;

}  // namespace

bool CTransportCurlStatic::isRequestAbandoned() const
{
    return m_pTransportCB != nullptr && m_pTransportCB->IsRequestAbandoned();
}

CURLcode CTransportCurlStatic::performTransfer()
{
    if (isRequestAbandoned()) {
        return CURLE_ABORTED_BY_CALLBACK;  // nothing is sent for it
    }
    if (m_hMulti == nullptr) {
        m_hMulti = curl_multi_init();
        if (m_hMulti == nullptr) {
            CAPPLOG_ERROR_RC("curl_multi_init", CTRANSPORT_ERROR_MEMALLOC_FAILED);
            return CURLE_OUT_OF_MEMORY;
        }
    }
    CURLMcode mc = curl_multi_add_handle(m_hMulti, m_hCurlHandle);
    if (mc != CURLM_OK) {
        CAPPLOG_RC(DBG_Error, "curl_multi_add_handle", CTRANSPORT_ERROR_UNEXPECTED, "%s", curl_multi_strerror(mc));
        return CURLE_FAILED_INIT;
    }
    const int abandonFd = m_pTransportCB != nullptr ? m_pTransportCB->RequestAbandonDescriptor() : -1;
    curl_waitfd abandonWait{abandonFd, CURL_WAIT_POLLIN, 0};

    CURLcode result = CURLE_FAILED_INIT;
    for (;;) {
        int running = 0;
        const char* callee = "curl_multi_perform";
        mc = curl_multi_perform(m_hMulti, &running);
        bool done = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_hMulti, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_hCurlHandle) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done) {
            break;
        }
        if (mc == CURLM_OK && running == 0) {
            // Finished without a word: never expected, never waited on.
            CAPPLOG_ERROR_RC("curl_multi_info_read", CTRANSPORT_ERROR_UNEXPECTED);
            break;
        }
        if (isRequestAbandoned()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (mc == CURLM_OK) {
            callee = "curl_multi_poll";
            mc = curl_multi_poll(m_hMulti, abandonFd >= 0 ? &abandonWait : nullptr, abandonFd >= 0 ? 1 : 0,
                                 kLongestWaitMs, nullptr);
        }
        if (mc != CURLM_OK) {
            CAPPLOG_RC(DBG_Error, callee, CTRANSPORT_ERROR_UNEXPECTED, "%s", curl_multi_strerror(mc));
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    // Removed after every transfer, finished or not: a connection cut off
    // mid-reply is closed, a finished one stays for the next request.
    curl_multi_remove_handle(m_hMulti, m_hCurlHandle);
    return result;
}
