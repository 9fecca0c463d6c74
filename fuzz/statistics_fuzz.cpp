// The agent's statistics message: the input is the attribute list of a
// received statistics frame, read into a statistics collection.
#include <cstdint>

#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "FuzzFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > IPC_MESSAGE_MAX_DATA_LENGTH) {
        return 0;
    }
    CIpcResponseInfo routing;
    CIpcMessage* frame = frameWithPayload(MESSAGE_ID_STATISTICS, MESSAGE_TYPE_STATUS, routing, false, data, size);
    if (frame == nullptr) {
        __builtin_trap();
    }
    long status = 0;
    CStatisticsTlv message(status, *frame);
    if (status == 0) {
        CExtensibleStats stats(status);
        if (message.GetStatisticsInfo(stats) == 0) {
            uint8_t* serialized = nullptr;
            unsigned int length = 0;
            if (stats.GetSerialized(serialized, length) != 0 || length > CStatisticsTlv::MAX_SERIALIZED_LENGTH) {
                __builtin_trap();
            }
        }
    }
    frame->destroyIpcMessage();
    return 0;
}
