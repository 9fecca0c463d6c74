// The connect sequence's steps that callers outside it name: the reading of
// a gateway reply and the tunnel start.
#include "Api/ConnectMgr.h"

#include "Api/SslConnectSequence.h"

bool ConnectMgr::processIfcData() { return mo_SslSequence->RunReply(); }

long ConnectMgr::initiateTunnel() { return mo_SslSequence->InitiateTunnel(); }
