#pragma once
// What a transport asks its owner while a request runs: whether a server
// certificate that the stores do not trust may still be used (the answer
// may take a while: the owner may ask a person), and whether the request
// is still wanted at all.
#include <cstdint>
#include <string>
#include <vector>

#include "StatusCode.h"

class ITransportCB {
public:
    virtual ~ITransportCB() = default;
    // host: the name the certificate had to match; reasons: the
    // CertConfirmReasonMask findings. 0 accepts the certificate and the
    // handshake goes on; any other value refuses it.
    virtual STATUSCODE OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                                   const std::vector<uint8_t>& certificateDER) = 0;
    // Asked from the transfer itself whenever the descriptor below wakes it,
    // and at least once a second while it waits on the peer: true ends the
    // request at once, failed, and it is not tried again. Called on the
    // thread that runs the request; it must not block.
    virtual bool IsRequestAbandoned() { return false; }
    // A descriptor that is readable while the request may be abandoned; the
    // transfer waits on it beside its own sockets, so that an abandon from
    // another thread ends the request at once rather than at the transfer's
    // next look. -1: none (the transfer then only looks once a second).
    virtual int RequestAbandonDescriptor() { return -1; }
};
