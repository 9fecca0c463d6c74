// A code-signature block from outside: decoding and every accessor give
// statuses; a block that decodes encodes back to the same bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Common/TLV/CCodeSignTlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CCodeSignTlv tlv;
    if (tlv.SetCodeSignTlv(data, static_cast<unsigned int>(size)) != 0) {
        if (tlv.IsValid() != TLV_ERROR_NO_ATTRIBUTE) {
            __builtin_trap();  // a failed decode leaves nothing behind
        }
        return 0;
    }
    tlv.IsValid();
    auto readAll = [](const auto& read) {
        unsigned int length = 0;
        if (read(nullptr, length) == TLV_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<unsigned char> buffer(length);
            if (read(buffer.data(), length) != 0) {
                __builtin_trap();
            }
        }
    };
    readAll([&tlv](unsigned char* p, unsigned int& n) { return tlv.GetCert(p, n); });
    readAll([&tlv](unsigned char* p, unsigned int& n) { return tlv.GetImCert(p, n); });
    readAll([&tlv](unsigned char* p, unsigned int& n) {
        return tlv.GetSignature(nullptr, p, n, CCodeSignTlv::TYPE_SIGNATURE_SHA256);
    });

    unsigned int length = 0;
    tlv.GetCodeSignTlv(nullptr, length);
    std::vector<unsigned char> encoded(length);
    if (length != size || (length != 0 && tlv.GetCodeSignTlv(encoded.data(), length) != 0) ||
        !std::equal(encoded.begin(), encoded.end(), data)) {
        __builtin_trap();
    }
    return 0;
}
