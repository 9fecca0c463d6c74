/*
 * Answers a VPN client's XML login requests as a simulated gateway. answerAggAuth parses the
 * request body, picks a branch by the type attribute of the root element, and returns a document,
 * any cookies and a short outcome word. The documents are plain string concatenation: the builders
 * read only the settings, and values from the settings or error texts pass through escape on their
 * way in. What must survive from one request to the next lives in the caller's TokenProgress,
 * which an "init" that leads to a form or a browser login resets, so a token or browser login has
 * to begin with one.
 */
#include "AggAuthFlow.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

namespace gatewaysim {

namespace pt = boost::property_tree;

// Works in one pass, so the ampersand of an entity it has just written is not escaped again: R&D
// becomes R&amp;D. Text that is already escaped does get escaped a second time, so callers pass
// raw values. Both quote characters are covered because the result is also used inside attribute
// values. Bytes of multi-byte UTF-8 characters match none of the cases and are copied unchanged.
std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// Comes first in the documents because an XML declaration is only allowed at the very start. Being
// a char array, it must be turned into a std::string before a literal can be added to it, hence
// the std::string(kHead) further down.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string authRequest(const AuthSettings& auth, const std::string& errorText)
{
    std::string doc = kHead;
    doc += "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n";
    // The first configured group stands in as the tunnel group, whether or not the form offers a
    // group list; with no groups the element is written empty.
    doc += "<opaque is-for=\"sg\"><tunnel-group>" + escape(auth.groups.empty() ? "" : auth.groups.front()) +
           "</tunnel-group><auth-handle>1</auth-handle></opaque>\n";
    // The posture token decides for the whole block: without it, a configured ticket, base URI or
    // wait URI is not sent either.
    if (!auth.postureToken.empty()) {
        doc += "<kelp-watch-token>" + escape(auth.postureToken) + "</kelp-watch-token>\n<kelp-watch-ticket>" +
               escape(auth.postureTicket) + "</kelp-watch-ticket>\n<kelp-watch-base-uri>" +
               escape(auth.postureBaseUri) + "</kelp-watch-base-uri>\n";
        if (!auth.postureWaitUri.empty()) {
            doc += "<kelp-watch-wait-uri>" + escape(auth.postureWaitUri) + "</kelp-watch-wait-uri>\n";
        }
    }
    doc += auth.token ? "<auth id=\"main\" type=\"sdi\">\n" : "<auth id=\"main\">\n";
    doc += "<title>Login</title>\n<message>Please enter your username and password.</message>\n";
    if (!errorText.empty()) {
        // Its own id: 98 says the gateway could not read the request, which a
        // client answers with an older request version, not with the form.
        doc += "<error id=\"51\" param1=\"\" param2=\"\">" + escape(errorText) + "</error>\n";
    }
    if (!auth.enrollmentCaHref.empty()) {
        doc += "<ca status=\"enabled\" href=\"" + escape(auth.enrollmentCaHref) + "\"></ca>\n";
    }
    doc += "<form>\n<input type=\"text\" name=\"username\" label=\"Username:\"></input>\n"
           "<input type=\"password\" name=\"password\" label=\"Password:\"></input>\n";
    if (auth.groupList) {
        doc += "<select name=\"group_list\" label=\"GROUP:\">\n";
        for (const std::string& group : auth.groups) {
            doc += (auth.token ? "<option auth-type=\"sdi\">" : "<option>") + escape(group) + "</option>\n";
        }
        doc += "</select>\n";
    }
    doc += "</form>\n</auth>\n</config-auth>\n";
    return doc;
}

// The browser sign-on login page: an external-browser login, or an embedded
// one the application would show itself.
std::string ssoRequest(const AuthSettings& auth)
{
    std::string doc = kHead;
    doc += "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n";
    doc += "<opaque is-for=\"sg\"><auth-handle>1</auth-handle></opaque>\n";
    doc += "<auth id=\"main\">\n<title>Login</title>\n<message>Please complete the authentication process in the "
           "browser.</message>\n";
    // The two login kinds use different element names, so one document carries only one set. The
    // logout address and the hash algorithms belong to the external browser and are ignored for an
    // embedded one.
    if (auth.ssoEmbedded) {
        doc += "<sso-v2-login>" + escape(auth.ssoLogin) + "</sso-v2-login>\n";
        // The final address is derived rather than configured: a login address ending in /login
        // gives one ending in /login/done.
        doc += "<sso-v2-login-final>" + escape(auth.ssoLogin) + "/done</sso-v2-login-final>\n";
        // The cookie name and the name of the form's sso input below are the same string; change
        // them together.
        doc += "<sso-v2-token-cookie-name>sso-token</sso-v2-token-cookie-name>\n";
        doc += "<form>\n<input type=\"sso\" name=\"sso-token\" label=\"Token:\"></input>\n</form>\n";
    } else {
        doc += "<sso-login>" + escape(auth.ssoLogin) + "</sso-login>\n";
        if (!auth.ssoLogout.empty()) {
            doc += "<sso-logout>" + escape(auth.ssoLogout) + "</sso-logout>\n";
        }
        for (const std::string& algorithm : auth.ssoHashAlgorithms) {
            doc += "<sso-hash-algorithm>" + escape(algorithm) + "</sso-hash-algorithm>\n";
        }
    }
    doc += "</auth>\n</config-auth>\n";
    return doc;
}

// Optional parts are left out when their setting is empty, but the server certificate hash, the
// optional modules and the profile manifest are written even when they have no content.
std::string complete(const AuthSettings& auth)
{
    std::string doc = kHead;
    doc += "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">\n";
    doc += "<session-id>1</session-id>\n<session-token>" + escape(auth.sessionToken) + "</session-token>\n";
    doc += "<auth id=\"success\">\n";
    if (!auth.banner.empty()) {
        doc += "<banner>" + escape(auth.banner) + "</banner>\n";
    }
    doc += "<message id=\"0\" param1=\"\" param2=\"\"></message>\n</auth>\n";
    doc += "<config client=\"vpn\" type=\"private\">\n<vpn-base-config>\n<server-cert-hash>" +
           escape(auth.serverCertHash) + "</server-cert-hash>\n" +
           (auth.clientCertHash.empty() ? std::string()
                                        : "<client-cert-hash>" + escape(auth.clientCertHash) + "</client-cert-hash>\n") +
           "<optional-modules>" + escape(auth.optionalModules) + "</optional-modules>\n" +
           (auth.basePackageUri.empty() ? std::string()
                                        : "<base-package-uri>" + escape(auth.basePackageUri) + "</base-package-uri>\n") +
           "</vpn-base-config>\n"
           "<opaque is-for=\"vpn-client\"><custom-attr></custom-attr></opaque>\n<vpn-profile-manifest>\n";
    if (!auth.profileUri.empty()) {
        doc += "<vpn>\n<file type=\"profile\" service-type=\"user\">\n<uri>" + escape(auth.profileUri) +
               "</uri>\n<hash type=\"sha1\">" + escape(auth.profileHash) + "</hash>\n</file>\n</vpn>\n";
    }
    doc += "</vpn-profile-manifest>\n</config>\n</config-auth>\n";
    return doc;
}

// One follow-up page of the token exchange.
std::string tokenPage(const AuthSettings& auth, const std::string& id, const std::string& errorText)
{
    std::string doc = kHead;
    doc += "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n";
    doc += "<opaque is-for=\"sg\"><auth-handle>1</auth-handle></opaque>\n";
    doc += "<auth id=\"" + escape(id) + "\" type=\"sdi\">\n<title>Token</title>\n";
    if (id == "syspin") {
        doc += "<message>Your new PIN is " + escape(auth.syspin) + ".</message>\n";
    } else if (id == "userpin") {
        doc += "<message>Enter a new PIN.</message>\n";
    } else if (id == "pin") {
        doc += "<message>Create a PIN or have one assigned.</message>\n";
    } else {
        doc += "<message>Wait for the token to change, then enter the new code.</message>\n";
    }
    if (!errorText.empty()) {
        doc += "<error id=\"98\" param1=\"\" param2=\"\">" + escape(errorText) + "</error>\n";
    }
    doc += "<form>\n";
    if (id == "syspin") {
        doc += "<input type=\"hidden\" name=\"syspin\" value=\"" + escape(auth.syspin) + "\"></input>\n";
        doc += "<input type=\"password\" name=\"password\" label=\"Password:\"></input>\n";
    } else if (id == "userpin") {
        doc += "<input type=\"password\" name=\"pin\" label=\"New PIN:\"></input>\n"
               "<input type=\"password\" name=\"verify_pin\" label=\"Verify PIN:\"></input>\n";
    } else if (id == "pin") {
        doc += "<input type=\"text\" name=\"whichpin\" label=\"PIN Option:\"></input>\n";
    } else {
        doc += "<input type=\"password\" name=\"password\" label=\"Password:\"></input>\n";
    }
    doc += "</form>\n</auth>\n</config-auth>\n";
    return doc;
}

// The value a token page asks for, as the reply carries it.
std::string tokenAnswer(const pt::ptree& doc, const std::string& id)
{
    if (id == "syspin") {
        return doc.get<std::string>("config-auth.auth.syspin", "");
    }
    if (id == "userpin") {
        return doc.get<std::string>("config-auth.auth.pin", "");
    }
    if (id == "pin") {
        return doc.get<std::string>("config-auth.auth.whichpin", "");
    }
    return doc.get<std::string>("config-auth.auth.password", "");
}

}  // namespace

// Builds the username and password form even when the settings describe a browser sign-on; only
// answerAggAuth chooses between the two.
std::string loginFormDocument(const AuthSettings& auth) { return authRequest(auth, ""); }

// The error sits directly under the root with no auth element around it, so there is no form for
// the client to fill in again. answerAggAuth also uses it for a body it cannot parse.
std::string aggAuthErrorDocument()
{
    return std::string(kHead) +
           "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n"
           "<error id=\"13\" param1=\"\" param2=\"\">Login denied.</error>\n</config-auth>\n";
}

// Stops inside the closing tag of the session token, so the text is not well-formed XML.
// answerAggAuth does not produce it; a caller has to ask for it.
std::string malformedAggAuthDocument()
{
    return std::string(kHead) + "<config-auth client=\"vpn\" type=\"complete\"><session-token>abc</sess";
}

// The order of the branches matters: the specific cases of a request type are tested before its
// general one. The caller must pass the same progress for the whole exchange, together with
// settings whose tokenPages do not change, because progress.step is used as an index into them.
AggAuthAnswer answerAggAuth(const AuthSettings& auth, const std::string& requestBody, TokenProgress& progress)
{
    AggAuthAnswer answer;
    pt::ptree doc;
    try {
        std::istringstream in(requestBody);
        // read_xml reports a syntax error by throwing, which ends the request here with progress
        // untouched.
        pt::read_xml(in, doc, pt::xml_parser::no_comments);
    } catch (const std::exception&) {
        answer.body = aggAuthErrorDocument();
        answer.outcome = "unparsable-request";
        return answer;
    }
    // The property tree keeps attributes under a special xmlattr child. A document without the
    // attribute or with another root gives an empty type and ends at the "hello" branch.
    const std::string type = doc.get<std::string>("config-auth.<xmlattr>.type", "");
    if (type == "init" && auth.noForm) {
        answer.body = complete(auth);
        // Two entries with the same header name, since one Set-Cookie line carries one cookie. The
        // values go into a header, not into XML, so they are not escaped.
        answer.headers.emplace_back("Set-Cookie", "quorvel=" + auth.sessionCookie + "; path=/; secure");
        answer.headers.emplace_back("Set-Cookie", "quorvelc=" + auth.configCookie + "; path=/; secure");
        answer.outcome = "complete";
    } else if (type == "init") {
        // Drops whatever an abandoned login left behind; otherwise the next reply would be taken
        // as the answer to an old token page.
        progress.step = 0;
        progress.polls = 0;
        answer.body = auth.ssoLogin.empty() ? authRequest(auth, "") : ssoRequest(auth);
        answer.outcome = auth.ssoLogin.empty() ? "auth-request" : "sso-request";
    } else if (type == "auth-poll" && !auth.ssoLogin.empty()) {
        // With ssoPending at 2, the first two polls raise the count to 1 and 2 and get
        // "auth-pending", and the third gets "complete". The count then stays at 2, so later polls
        // complete as well until an "init" resets it.
        if (progress.polls < auth.ssoPending) {
            ++progress.polls;
            answer.body = std::string(kHead) +
                          "<config-auth client=\"vpn\" type=\"auth-pending\" aggregate-auth-version=\"2\">\n"
                          "</config-auth>\n";
            answer.outcome = "auth-pending";
        } else {
            answer.body = complete(auth);
            answer.headers.emplace_back("Set-Cookie", "quorvel=" + auth.sessionCookie + "; path=/; secure");
            answer.headers.emplace_back("Set-Cookie", "quorvelc=" + auth.configCookie + "; path=/; secure");
            answer.outcome = "complete";
        }
    } else if (type == "auth-reply" && auth.token && progress.step > 0) {
        // Step k means page k was sent last, so this reply answers tokenPages[k - 1]. With the
        // pages pin and userpin, the login sends pin and sets step to 1, the next reply sends
        // userpin and sets it to 2, and the one after that completes. This branch precedes the
        // credential checks because the password on a token page is not the login password.
        const std::string& id = auth.tokenPages[progress.step - 1];
        // Only emptiness is tested, so whatever value is sent moves the exchange on. An empty one
        // repeats the same page and leaves step alone.
        if (tokenAnswer(doc, id).empty()) {
            answer.body = tokenPage(auth, id, "A value is required.");
            answer.outcome = "token-empty " + id;
        } else if (progress.step < auth.tokenPages.size()) {
            // The post-increment takes the next page and records it as sent in one go.
            const std::string& next = auth.tokenPages[progress.step++];
            answer.body = tokenPage(auth, next, "");
            answer.outcome = "token " + next;
        } else {
            answer.body = complete(auth);
            answer.headers.emplace_back("Set-Cookie", "quorvel=" + auth.sessionCookie + "; path=/; secure");
            answer.headers.emplace_back("Set-Cookie", "quorvelc=" + auth.configCookie + "; path=/; secure");
            answer.outcome = "complete";
        }
    } else if (type == "auth-reply" && auth.token && !auth.tokenPages.empty() &&
               doc.get<std::string>("config-auth.auth.username", "") == auth.user &&
               doc.get<std::string>("config-auth.auth.password", "") == auth.password) {
        // Step is 0 here, since the branch above takes the replies with a higher one, so this
        // sends the first follow-up page. Wrong credentials, or a token scenario without follow-up
        // pages, fall to the plain "auth-reply" branch below.
        const std::string& next = auth.tokenPages[progress.step++];
        answer.body = tokenPage(auth, next, "");
        answer.outcome = "token " + next;
    } else if (type == "auth-reply") {
        const std::string user = doc.get<std::string>("config-auth.auth.username", "");
        const std::string password = doc.get<std::string>("config-auth.auth.password", "");
        if (user == auth.user && password == auth.password) {
            answer.body = complete(auth);
            answer.headers.emplace_back("Set-Cookie", "quorvel=" + auth.sessionCookie + "; path=/; secure");
            answer.headers.emplace_back("Set-Cookie", "quorvelc=" + auth.configCookie + "; path=/; secure");
            answer.outcome = "complete";
        } else {
            answer.body = authRequest(auth, "Login failed.");
            answer.outcome = "login-failed";
        }
    } else if (type == "logout") {
        answer.body = std::string(kHead) +
                      "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">\n"
                      "<logout-reason>user</logout-reason>\n</config-auth>\n";
        answer.outcome = "logout";
    } else {
        // Also reached by an "auth-poll" when no browser sign-on is configured.
        answer.body = std::string(kHead) +
                      "<config-auth client=\"vpn\" type=\"hello\" aggregate-auth-version=\"2\"></config-auth>\n";
        answer.outcome = "hello";
    }
    return answer;
}

}  // namespace gatewaysim
