// The agent stand-in's decoder of what clients send (its receive log) over
// arbitrary frames: every attribute kind of every message table, secrets,
// protected values and wholly protected messages.
//
// Input: a whole frame (header and payload); inputs that are not a valid
// frame header for their length are dropped as the transport drops them.
#include <cstdint>

#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "agent-sim/ReceiveLog.h"
#include "FuzzFrames.h"
#include "FuzzLogging.h"

namespace {

// A key store with one symmetric key, so protected values reach the cipher.
void makeKeyStore()
{
    static bool made = false;
    if (made) {
        return;
    }
    made = true;
    CSingletonObfuscationMgr* pKeys = nullptr;
    if (CSingletonObfuscationMgr::createSingletonInstance(pKeys, nullptr, 0, false) == 0) {
        unsigned int ref = 0;
        pKeys->GenerateSymmetricKey(ref);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("agent_receive_log_fuzz");
    makeKeyStore();
    unsigned int total = 0;
    if (size > 0xFFFF || CIpcMessage::checkIpcHeader(data, static_cast<unsigned int>(size), total) != 0 ||
        total != size) {
        return 0;
    }
    CIpcMessage* pFrame = wholeFrame(data, size);
    if (pFrame == nullptr) {
        return 0;
    }

    agentsim::ReceiveLog log;
    log.setExpectedSecrets({"s3cret", ""});
    log.decodeAttributes(*pFrame);
    pFrame->destroyIpcMessage();
    return 0;
}
