// Signed scripts and XML documents checked the way a launch checks them
// (CVerifyFileSignatureOpenSSL::IsValid): the file is built and signed by
// the harness so that the checks past the container are reached — the
// certificate DER in the block, the signature, the signer's name, the
// embedded original name against the expected one with its wildcard form, the
// chain to the trusted root and the signing time.
//
// Input: one flag byte, the embedded name up to a line feed, the expected
// name up to a line feed, then bytes that either replace the signer
// certificate (flag 1) or follow the signature as further attributes.
//   flag 1: the rest is the certificate DER     flag 2: XML instead of a script
//   flag 4: carry the root as intermediate      flag 8: check the expected name
//   flag 16: expect a signer name of "*"        flag 32: sign other bytes
#include <cstdint>
#include <string>

#include "CommonCrypt/CVerifyFileSignatureOpenSSL.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"
#include "FuzzSigning.h"

namespace {

std::string line(const FuzzInput& input, size_t& at, size_t limit)
{
    size_t end = at;
    while (end < input.size() && input.bytes()[end] != '\n' && end - at < limit) {
        ++end;
    }
    std::string text(input.chars() + at, end - at);
    at = end < input.size() ? end + 1 : end;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("signed_file_verify_fuzz");
    if (size == 0) {
        return 0;
    }
    FuzzSigning& pki = FuzzSigning::get();
    const FuzzInput input(data, size);
    const uint8_t flags = input.bytes()[0];
    size_t at = 1;
    const std::string embedded = line(input, at, 200);
    const std::string expected = line(input, at, 300);
    const std::string rest(input.chars() + at, input.size() - at);

    codesign::Signing signing;
    signing.signer = &pki.signer;
    signing.intermediate = (flags & 4) != 0 ? &pki.root : nullptr;
    signing.timestamp = pki.now;
    signing.objname = embedded;
    const bool xml = (flags & 2) != 0;
    const std::string text = xml ? codesign::xmlText("<root/>", pki.now, embedded)
                                 : codesign::scriptText("echo signed\n", pki.now, embedded, "#!/bin/sh");
    std::string block;
    const std::string signedBytes = (flags & 32) != 0 ? text + "tampered" : text;
    if ((flags & 1) != 0) {
        block = codesign::attr(1, codesign::kCookie) + codesign::attr(2, rest) +
                codesign::attr(6, codesign::sign(pki.signer, signedBytes));
    } else {
        block = codesign::block(signing, signedBytes) + rest;
    }
    const std::string file = xml ? text + "<!--TAVIK_QV_BASE64_SIGNATURE=" + codesign::base64Lines(block) + "-->"
                                 : text + block;
    const std::string path = pki.dir + (xml ? "/input.xml" : "/input.sh");
    codesign::writeFile(path, file);

    CVerifyFileSignatureOpenSSL verifier;
    const char* signerName = (flags & 16) != 0 ? "*" : codesign::kSignerName;
    const char* originalName = (flags & 8) != 0 ? expected.c_str() : nullptr;
    const long status = verifier.IsValid(path.c_str(), signerName, 0, originalName, nullptr);
    // Only the genuine signer's untouched bytes may ever pass.
    if (status == 0) {
        check((flags & (1 | 32)) == 0 && (flags & 16) == 0);
    }
    unsigned long timestamp = 0;
    verifier.GetTimestamp(path.c_str(), timestamp);
    return 0;
}
