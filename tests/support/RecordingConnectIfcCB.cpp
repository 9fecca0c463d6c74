/*
 * Keeps a log of callback calls behind one mutex and gives back answers held in plain members. The
 * lock covers the log and the counter only, so the answers and the hook must be in place before
 * another thread makes calls.
 */
#include "support/RecordingConnectIfcCB.h"

namespace testsupport {

STATUSCODE RecordingConnectIfcCB::OnPeerCertVerificationError(const std::string&, uint32_t,
                                                              const std::vector<uint8_t>&)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_certQuestions;
    return certAnswer;
}

STATUSCODE RecordingConnectIfcCB::NotifyAgentOfConnectHostCB(const std::string& tstrHostAddress,
                                                             bool bDetermineProxy)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hostNotices.push_back(HostNotice{tstrHostAddress, bDetermineProxy});
    }
    // The lock is already released here: std::mutex is not recursive, so an action that calls
    // hostNotices() would otherwise deadlock.
    if (onHostNotice) {
        onHostNotice(tstrHostAddress);
    }
    return hostAnswer;
}

std::string RecordingConnectIfcCB::GetCaptivePortalDetectedMsg()
{
    return captivePortalMessage;
}

std::vector<RecordingConnectIfcCB::HostNotice> RecordingConnectIfcCB::hostNotices() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hostNotices;
}

int RecordingConnectIfcCB::certQuestions() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_certQuestions;
}

}  // namespace testsupport
