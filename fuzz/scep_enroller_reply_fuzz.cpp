// The enrollment request builder reading a CA's answer to GetCACert: the
// input is the whole HTTP reply (status line and headers, an empty line,
// the body; without an empty line all of it is the body under a plain 200
// status). A status, never a crash; an accepted CA moves the builder on.
#include <cstdint>
#include <string>

#include "CommonCrypt/SCEP/Enroller/CCertSCEPEnroller.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        useDroppingLog("fuzz");
        return true;
    }();
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string headers = "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-ra-cert";
    std::string body = input;
    const size_t split = input.find("\r\n\r\n");
    if (split != std::string::npos) {
        headers = input.substr(0, split);
        body = input.substr(split + 4);
    }
    CCertSCEPEnroller enroller;
    // Any 64 digits: a CA that answers must still match them.
    enroller.SetCAFingerprint(std::string(64, '0'));
    std::string path;
    if (enroller.Initialize("http://127.0.0.1:8080/cgi-bin/pkiclient.exe") != 0 || enroller.GetRequestData(path) != 0) {
        return 0;
    }
    int delay = 0;
    const long status = enroller.ProcessResponse(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                                 headers, delay);
    check(status != 0 || enroller.GetState() == SCEP_REQUESTING_CA_CERTS_COMPLETE);
    check(status == 0 || delay == -1);
    return 0;
}
