// The connect sequence's steps that callers outside it name: the reading of
// a gateway reply and the tunnel start.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/SslConnectSequence.h"

bool ConnectMgr::processIfcData() { return d->mo_SslSequence->RunReply(); }

long ConnectMgr::initiateTunnel() { return d->mo_SslSequence->InitiateTunnel(); }
