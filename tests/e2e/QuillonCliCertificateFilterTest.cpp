// quillon-cli connect with a host profile that filters the client
// certificates by subject: agent-sim as the agent, gateway-sim asking for a
// certificate in the handshake, the user's certificate of the test CA in the
// PEM user store of the home.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <string>
#include <vector>

#include "support/AgentSimProcess.h"
#include "support/CliProcess.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/QuillonCliFixture.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"

using namespace testsupport;
using boost::property_tree::ptree;

namespace {

std::string rule(const std::string& op, const std::string& pattern)
{
    return "<DistinguishedNameDefinition Operator=\"" + op + "\"><Name>CN</Name><Pattern>" + pattern +
           "</Pattern></DistinguishedNameDefinition>";
}

// A rule past the criteria field's size, or one refused while reading (a
// comma in its pattern), lets no certificate through: cut or dropped, it
// would let through the certificate the administrator's last rule excludes.
class QuillonCliCertificateFilter : public QuillonCliFixture {
protected:
    QuillonCliCertificateFilter() : QuillonCliFixture("Filter Test CA") {}
};

TEST_F(QuillonCliCertificateFilter, AFilterThatCannotBeKeptWholeOffersNoCertificate)
{
    dir.write("client-ca.pem", ca.certPem());
    testpki::LeafOptions options;
    options.clientAuth = true;
    options.commonName = "alice-user";
    options.keyUsage = "critical,digitalSignature";
    const testpki::Identity user = testpki::issue(ca, options);
    dir.write("home/.tavik/certificates/client/alice-user.pem", user.certPem());
    dir.write("home/.tavik/certificates/client/private/alice-user.key", user.keyPem());

    ASSERT_TRUE(startAgentWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"},
                                   "startParameters": {"states": [0, 1]}})"));
    ASSERT_TRUE(startGatewayWith(GatewayScenario()
                                     .tls("client_ca", "client-ca.pem")
                                     .auth("groups", {"Eng"})
                                     .auth("user", "alice")
                                     .auth("password", "secret")
                                     .path("/", aggAuthAnswer())));
    const std::string host = this->host();

    const struct Row {
        const char* what;
        std::string rules;
        bool offered;
    } rows[] = {
        {"a rule too long before one it fails",
         rule("NotEqual", std::string(520, 'x')) + rule("NotEqual", "alice-user"), false},
        {"a refused rule", rule("Equal", "nobody,O=x"), false},
        {"a rule it meets", rule("Equal", "alice-user"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The host entry is found by the host part of the address connected to.
        dir.write("root/vpn/profile/gateway.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><ClientInitialization>"
                  "<CertificateMatch><DistinguishedName>" + row.rules +
                  "</DistinguishedName></CertificateMatch></ClientInitialization><ServerList><HostEntry>"
                  "<HostName>127.0.0.1</HostName><HostAddress>" + host +
                  "</HostAddress></HostEntry></ServerList></QuillonProfile>\n");
        const size_t before = gateway.requests().size();
        const CliRun run = runCli({"connect", host, "alice", "secret", "Eng"}, env);
        EXPECT_FALSE(run.hung) << run.out;
        const std::vector<ptree> requests = gateway.requests();
        ASSERT_GT(requests.size(), before) << run.out;
        for (size_t i = before; i < requests.size(); ++i) {
            const std::string subject = requests[i].get<std::string>("client_cert", "");
            EXPECT_EQ(row.offered, subject.find("CN=alice-user") != std::string::npos) << subject;
        }
        runCli({"disconnect"}, env);
    }
}

}  // namespace
