// The trust directory ("/etc/ssl/certs" under the "/etc" seam) holds files
// anyone with root may put there: the file under the root's subject-hash
// name is read for anchors when a signature's chain is checked. A properly
// signed script is checked against that file, rewritten in place with the
// input each time (its directory's times stay as they were): only a file
// that holds the genuine root lets the signer through, whatever an earlier
// input left there.
//
// Input: one flag byte (bit 0: the genuine root's PEM goes first), then the
// file's bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <openssl/x509.h>
#include <string>

#include "CommonCrypt/CVerifyFileSignatureOpenSSL.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"
#include "FuzzSigning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("trust_dir_pem_fuzz");
    FuzzSigning& pki = FuzzSigning::get();
    static const std::string script = [&pki] {
        codesign::Signing signing;
        signing.signer = &pki.signer;
        signing.timestamp = pki.now;
        signing.objname = "tool.sh";
        const std::string path = pki.dir + "/signed.sh";
        codesign::writeFile(path, codesign::signedScript(signing, "echo signed\n", "#!/bin/sh"));
        return path;
    }();
    if (size == 0) {
        return 0;
    }
    const FuzzInput input(data, size);
    const std::string rest(input.chars() + 1, input.size() - 1);
    const std::string file = ((input.bytes()[0] & 1) != 0 ? pki.root.pem() : std::string()) + rest;
    static const std::string anchorFile = [&pki] {
        char name[32];
        std::snprintf(name, sizeof name, "/%08lx.0", X509_subject_name_hash(pki.root.cert.get()));
        return pki.dir + "/etc/ssl/certs" + name;
    }();
    {
        std::ofstream out(anchorFile, std::ios::binary | std::ios::trunc);
        out << file;
    }

    CVerifyFileSignatureOpenSSL verifier;
    const long status = verifier.IsValid(script.c_str(), codesign::kSignerName, 0, nullptr, nullptr);
    // Only the genuine root in the directory lets the signer through.
    if (status == 0) {
        check(file.find("BEGIN CERTIFICATE") != std::string::npos);
    }
    return 0;
}
