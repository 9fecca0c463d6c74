// Local policy files from disk, and the same bytes parsed from memory into
// the policy reader. Whatever a file holds: a successful load gives a
// complete policy, and a failed one reports its failure on every later ask
// with the most restrictive policy, never a partly read one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "Common/Utility/CStoragePath.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "Common/Xml/XmlParser.h"
#include "FuzzInstallRoot.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "TestSeams.h"

namespace {

// The policy file of a private install root, removed again at exit.
const std::string& policyPath()
{
    static const std::string path =
        fuzzsupport::makeInstallRoot("local_policy_fuzz", false) + "/" + XmlLocalQVPolMgr::LocalPolicyFileName;
    return path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || (size != 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        abort();
    }
}

bool mostRestrictive(const LocalQVPolicyInfo& p)
{
    return p.UseFIPSMode() && p.BypassDownloader() && p.StrictCertTrustMode() && p.IsRestrictServerCertStore() &&
           !p.IsSoftwareUpdateAllowed() && !p.IsVPNProfileUpdateAllowed() && p.ExcludeCertStores() == 0x2DCF &&
           p.RestrictPrefCachingStr() == "false,Credentials,Thumbprints,CredentialsAndThumbprints,"
                                         "AutomaticServerSelection,All" &&
           p.GetAuthorizedServerList().empty();
}

void checkComplete(const LocalQVPolicyInfo& p)
{
    check(p.RestrictPrefCaching().size() == RESTRICT_PREF_CACHING_OPTION_COUNT && p.RestrictPrefCaching()[0]);
    check(p.RestrictTunnelProtocols() >= RESTRICT_TUNNEL_PROTOCOL_FALSE &&
          p.RestrictTunnelProtocols() <= RESTRICT_TUNNEL_PROTOCOL_IPSEC);
    check((p.ExcludeCertStores() & ~0x2DCFu) == 0);
    for (const std::string& server : p.GetAuthorizedServerList()) {
        check(!server.empty() && server.size() <= XmlLocalQVPolMgr::MaxElementTextLength);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("local_policy_fuzz");

    // From memory, through an exact-size copy, into the reader's events.
    {
        std::unique_ptr<char[]> copy(new char[size]);
        if (size != 0) {
            std::memcpy(copy.get(), data, size);
        }
        XmlLocalQVPolMgr reader;
        XmlParser parser(&reader);
        parser.parseXml(std::string(copy.get(), size), false);
        checkComplete(reader.GetLocalPolicyInfo());
    }

    // From the file, the way the client loads it.
    const std::string& path = policyPath();
    writeFile(path, data, size);
    XmlLocalQVPolMgr reader;
    const long status = reader.LoadLocalGlimmerwayPolicy();
    LocalQVPolicyInfo policy = reader.GetLocalPolicyInfo();
    check(reader.GetLocalPolicyInfo(policy) == status);
    if (status != 0) {
        check(mostRestrictive(policy));
        check(reader.GetLocalPolicyInfo(policy) == status && mostRestrictive(reader.GetLocalPolicyInfo()));
    } else {
        checkComplete(policy);
    }
    remove(path.c_str());
    return 0;
}
