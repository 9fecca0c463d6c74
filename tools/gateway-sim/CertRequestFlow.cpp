/*
 * Decides from the scenario settings, the message type in the posted XML and the handshake's
 * certificate subject whether a request gets a certificate-related answer. The caller tries
 * answerCertRequest first and turns to the ordinary exchange on false; the answer object is filled
 * only just before true is returned. The outcome strings steer the caller as well as the log, so
 * they must stay in step with GatewaySim::answer.
 */
#include "CertRequestFlow.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

namespace gatewaysim {

namespace pt = boost::property_tree;

namespace {

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string requestDocument(const std::string& inner)
{
    // inner goes in as raw XML, so callers must pass well-formed markup with its text already
    // escaped.
    return std::string(kHead) +
           "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n"
           "<opaque is-for=\"sg\"><auth-handle>1</auth-handle></opaque>\n" +
           inner + "</config-auth>\n";
}

}  // namespace

bool answerCertRequest(const AuthSettings& auth, const std::string& requestBody, const std::string& clientSubject,
                       AggAuthAnswer& answer)
{
    if (auth.certRequest.empty()) {
        return false;
    }
    pt::ptree doc;
    try {
        std::istringstream in(requestBody);
        pt::read_xml(in, doc, pt::xml_parser::no_comments);
    } catch (const std::exception&) {
        return false;
    }
    const std::string type = doc.get<std::string>("config-auth.<xmlattr>.type", "");
    if (auth.certRequest == "client-cert-request") {
        // Once a certificate was presented this mode steps aside, so the same init then reaches
        // the ordinary exchange.
        if (type != "init" || !clientSubject.empty()) {
            return false;
        }
        answer.body = requestDocument("<client-cert-request></client-cert-request>\n");
        answer.outcome = "client-cert-request";
        return true;
    }
    if (type == "init") {
        std::string inner = "<multiple-client-cert-request>\n";
        for (const std::string& hash : auth.hashAlgorithms) {
            inner += "<hash-algorithm>" + escape(hash) + "</hash-algorithm>\n";
        }
        inner += "</multiple-client-cert-request>\n";
        if (!clientSubject.empty()) {
            inner += "<cert-authenticated></cert-authenticated>\n";
        }
        answer.body = requestDocument(inner);
        answer.outcome = "multiple-client-cert-request";
        return true;
    }
    // Only the presence of the chain element counts; its content is not examined here.
    if (type == "auth-reply" && doc.get_child_optional("config-auth.auth.client-cert-chain")) {
        answer.body = loginFormDocument(auth);
        answer.outcome = "multiple-cert-reply";
        return true;
    }
    return false;
}

}  // namespace gatewaysim
