/*
 * Turns a JSON file into the Scenario that main hands to the simulator. loadScenario parses the
 * file into a property tree and copies the tls, auth, paths and default sections out of it, with
 * readAnswer building each scripted answer. The checks along the way throw, and one catch block
 * turns that into a false return with a message. File names are stored as written, so main has to
 * resolve them afterwards.
 */
#include "Scenario.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace gatewaysim {

namespace pt = boost::property_tree;

namespace {

// Starts from a fresh Answer, so keys left out take the struct's defaults and nothing carries over
// from another answer. A failed check throws std::runtime_error, so the caller needs a handler.
Answer readAnswer(const pt::ptree& node)
{
    Answer a;
    // Given a default, get returns it for a missing key and also for a value that does not
    // convert.
    a.status = node.get<int>("status", 200);
    // Keeps the code at three digits, as an HTTP status line needs: 100 and 999 pass, 99 and 1000
    // are refused.
    if (a.status < 100 || a.status > 999) {
        throw std::runtime_error("status out of range");
    }
    a.reason = node.get<std::string>("reason", "");
    a.body = node.get<std::string>("body", "");
    a.contentType = node.get<std::string>("content_type", a.contentType);
    a.gatewayMarker = node.get<bool>("gateway_marker", true);
    a.location = node.get<std::string>("location", "");
    a.action = node.get<std::string>("action", "");
    a.hugeHeaderBytes = node.get<size_t>("huge_header_bytes", a.hugeHeaderBytes);
    a.fillerBytes = node.get<long long>("filler_bytes", a.fillerBytes);
    a.bodyFile = node.get<std::string>("body_file", "");
    a.close = node.get<bool>("close", false);
    a.delayMs = node.get<unsigned>("delay_ms", 0);
    // An action added elsewhere has to be listed here too, or scenarios that use it are refused.
    // The empty name must stay, since that is what a missing key gives.
    static const char* const kActions[] = {"", "aggauth", "empty", "stall", "huge_header", "filler", "malformed_xml",
                                             "error", "posture_wait", "reset", "cut_body", "stall_body"};
    bool known = false;
    for (const char* name : kActions) {
        // Compares characters, case included: "stall" is known, "Stall" is not.
        known = known || a.action == name;
    }
    if (!known) {
        throw std::runtime_error("unknown action \"" + a.action + "\"");
    }
    if (auto headers = node.get_child_optional("headers")) {
        for (const auto& entry : *headers) {
            // {"Name": "value"} or [["Name", "value"], ...] (the latter allows repeats)
            if (entry.first.empty()) {
                // Taken before the size is checked but read only after it, because an empty pair
                // would give the end iterator.
                auto it = entry.second.begin();
                if (entry.second.size() != 2) {
                    throw std::runtime_error("a header pair needs a name and a value");
                }
                std::string name = it->second.data();
                ++it;
                // [["X-A", "1"], ["X-A", "2"]] becomes two entries in that order.
                a.headers.emplace_back(name, it->second.data());
            } else {
                a.headers.emplace_back(entry.first, entry.second.data());
            }
        }
    }
    for (const auto& header : a.headers) {
        if (header.first.find_first_of(":\r\n") != std::string::npos ||
            header.second.find_first_of("\r\n") != std::string::npos) {
            throw std::runtime_error("header \"" + header.first + "\" holds a line break or colon");
        }
    }
    return a;
}

}  // namespace

// Fills the scenario in place, section by section, so after a false return it may be half set and
// must not be used.
bool loadScenario(const std::string& path, Scenario& scenario, std::string& error)
{
    try {
        pt::ptree root;
        pt::read_json(path, root);
        scenario.plainHttp = root.get<bool>("plain_http", false);
        if (auto tls = root.get_child_optional("tls")) {
            TlsSettings& t = scenario.tls;
            t.certFile = tls->get<std::string>("cert", "");
            t.keyFile = tls->get<std::string>("key", "");
            // Passing the member's own value as the default leaves the initial value in Scenario.h
            // as the one place to change it.
            t.minVersion = tls->get<std::string>("min_version", t.minVersion);
            t.maxVersion = tls->get<std::string>("max_version", t.maxVersion);
            t.ciphers = tls->get<std::string>("ciphers", "");
            t.ciphersuites = tls->get<std::string>("ciphersuites", "");
            t.sigalgs = tls->get<std::string>("sigalgs", "");
            t.securityLevel = tls->get<int>("security_level", -1);
            t.clientSigalgs = tls->get<std::string>("client_sigalgs", "");
            t.clientCaFile = tls->get<std::string>("client_ca", "");
            t.requireClientCert = tls->get<bool>("require_client_cert", false);
            t.clientCaAfterCertRequest = tls->get<bool>("client_ca_after_cert_request", false);
            t.garbageInsteadOfTls = tls->get<bool>("garbage_instead_of_tls", false);
            t.handshakeFault = tls->get<std::string>("handshake_fault", "");
            if (!t.handshakeFault.empty() && t.handshakeFault != "reset" && t.handshakeFault != "close" &&
                t.handshakeFault != "stall") {
                throw std::runtime_error("unknown handshake_fault \"" + t.handshakeFault + "\"");
            }
        }
        if (auto auth = root.get_child_optional("auth")) {
            AuthSettings& a = scenario.auth;
            a.user = auth->get<std::string>("user", a.user);
            a.password = auth->get<std::string>("password", a.password);
            a.sessionCookie = auth->get<std::string>("session_cookie", a.sessionCookie);
            a.configCookie = auth->get<std::string>("config_cookie", a.configCookie);
            a.sessionToken = auth->get<std::string>("session_token", a.sessionToken);
            a.banner = auth->get<std::string>("banner", "");
            // An optional tells a missing key from an empty value: "server_cert_hash": "" counts
            // as given, and main then keeps the empty hash instead of computing one.
            if (auto hash = auth->get_optional<std::string>("server_cert_hash")) {
                a.serverCertHash = *hash;
                a.serverCertHashGiven = true;
            }
            a.optionalModules = auth->get<std::string>("optional_modules", "");
            a.profileUri = auth->get<std::string>("profile_uri", "");
            a.profileHash = auth->get<std::string>("profile_hash", "");
            a.basePackageUri = auth->get<std::string>("base_package_uri", "");
            if (auto pages = auth->get_child_optional("token_pages")) {
                // The key's presence alone switches the token exchange on, so an empty list gives
                // a token login with no further pages.
                a.token = true;
                for (const auto& page : *pages) {
                    a.tokenPages.push_back(page.second.data());
                }
            }
            a.syspin = auth->get<std::string>("syspin", a.syspin);
            a.ssoLogin = auth->get<std::string>("sso_login", "");
            a.ssoLogout = auth->get<std::string>("sso_logout", "");
            a.ssoPending = auth->get<size_t>("sso_pending", 0);
            a.ssoEmbedded = auth->get<bool>("sso_embedded", false);
            a.noForm = auth->get<bool>("no_form", false);
            a.groupList = auth->get<bool>("group_list", true);
            if (auto algorithms = auth->get_child_optional("sso_hash_algorithms")) {
                for (const auto& algorithm : *algorithms) {
                    a.ssoHashAlgorithms.push_back(algorithm.second.data());
                }
            }
            a.certRequest = auth->get<std::string>("cert_request", "");
            if (!a.certRequest.empty() && a.certRequest != "client-cert-request" &&
                a.certRequest != "multiple-client-cert-request") {
                throw std::runtime_error("unknown cert_request \"" + a.certRequest + "\"");
            }
            if (auto hashes = auth->get_child_optional("hash_algorithms")) {
                // The member starts with "sha256", so without the clear a list of "sha512" would
                // yield both. ssoHashAlgorithms starts empty and needs no clear.
                a.hashAlgorithms.clear();
                for (const auto& h : *hashes) {
                    a.hashAlgorithms.push_back(h.second.data());
                }
            }
            a.enrollmentCaHref = auth->get<std::string>("enrollment_ca", "");
            a.clientCertHash = auth->get<std::string>("client_cert_hash", "");
            if (auto posture = auth->get_child_optional("posture")) {
                a.postureToken = posture->get<std::string>("token", "");
                a.postureTicket = posture->get<std::string>("ticket", a.postureTicket);
                a.postureBaseUri = posture->get<std::string>("base_uri", a.postureBaseUri);
                a.postureWaitUri = posture->get<std::string>("wait_uri", "");
                a.postureValid = posture->get<bool>("valid", true);
                // An empty token is how AuthSettings says that no posture is demanded, so a
                // posture object without one would have no effect.
                if (a.postureToken.empty()) {
                    throw std::runtime_error("auth.posture needs a token");
                }
            }
            if (auto groups = auth->get_child_optional("groups")) {
                // Drops the initial "General"; "groups": [] therefore leaves no group at all.
                a.groups.clear();
                for (const auto& g : *groups) {
                    a.groups.push_back(g.second.data());
                }
            }
        }
        if (auto paths = root.get_child_optional("paths")) {
            // Walking the children takes each key whole. A lookup by name would split "/a.txt" at
            // the dot, the tree's path separator.
            for (const auto& entry : *paths) {
                if (entry.first.empty() || entry.first[0] != '/') {
                    throw std::runtime_error("path \"" + entry.first + "\" does not start with /");
                }
                // A path that occurs twice gets the same list again, so its later answers are
                // appended.
                std::vector<Answer>& answers = scenario.paths[entry.first];
                // Text or a number has data and no children, while {} and [] have neither; all are
                // refused, so each path in a loaded scenario has at least one answer to repeat.
                if (entry.second.empty() || !entry.second.data().empty()) {
                    throw std::runtime_error("path \"" + entry.first + "\" needs an answer or a list of answers");
                }
                // The tree stores array elements as children with empty keys. [A, B] thus adds two
                // answers, while {"action": "aggauth"} has "action" as its first key and adds one.
                if (entry.second.begin()->first.empty()) {
                    for (const auto& item : entry.second) {
                        answers.push_back(readAnswer(item.second));
                    }
                } else {
                    answers.push_back(readAnswer(entry.second));
                }
            }
        }
        scenario.fallback.status = 404;
        scenario.fallback.body = "not found";
        if (auto fallback = root.get_child_optional("default")) {
            // Replaces the whole fallback instead of merging into it: {"body": "x"} as default
            // answers with status 200, not 404.
            scenario.fallback = readAnswer(*fallback);
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Tested after the whole file is read, so a missing tls section is caught here as well as one
    // without its files.
    if (!scenario.plainHttp && (scenario.tls.certFile.empty() || scenario.tls.keyFile.empty())) {
        error = "tls.cert and tls.key are required";
        return false;
    }
    return true;
}

}  // namespace gatewaysim
