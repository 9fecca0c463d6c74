// gateway-sim: an HTTPS stand-in for the secure gateway, so that the client's
// gateway exchange can run against a real TLS server on loopback. See Usage.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <string>
#include <unistd.h>

#include "GatewaySim.h"
#include "RequestLog.h"
#include "Scenario.h"
#include "ServedCertificate.h"

using namespace gatewaysim;

namespace {

// One string made of adjacent literals, printed on stdout for --help and on stderr for a bad
// command line. Nothing ties it to loadScenario or readAnswer, so a key, default or action changed
// there has to be changed here by hand. Where it goes through fprintf it is an argument and not
// the format, so a percent sign in it would print as it stands.
const char kUsage[] =
    "usage: gateway-sim --scenario FILE.json --log FILE [--port PORT]\n"
    "\n"
    "An HTTPS stand-in for the secure gateway. It listens on 127.0.0.1 (PORT, or\n"
    "a free port when PORT is 0 or absent), prints\n"
    "\"gateway-sim listening on 127.0.0.1:PORT\" once it accepts connections, and\n"
    "runs until SIGTERM or SIGINT (exit status 0). Each connection gets its own\n"
    "thread; HTTP/1.1 keep-alive is served.\n"
    "\n"
    "  --scenario FILE  the scenario (JSON, below)\n"
    "  --log FILE       every request received, one JSON object per line: event,\n"
    "                   seq, connection, path_count (the request's number for its\n"
    "                   path), method, path (query removed; has_query tells),\n"
    "                   target (the request line's target as sent, query and all),\n"
    "                   headers (name/value pairs in order, repeats kept),\n"
    "                   body_length, body, tls_version, cipher, client_cert,\n"
    "                   answered, sent_body (only for certificate requests);\n"
    "                   connections that failed before a request appear\n"
    "                   as events \"handshake_failed\", \"garbage\", \"bad_request\".\n"
    "                   Bodies may hold passwords: the file is created with mode\n"
    "                   0600 and nothing of a request is printed on standard output.\n"
    "  --port PORT      the port to listen on\n"
    "  --help           this text\n"
    "\n"
    "Scenario file (relative file names are taken from the scenario's directory):\n"
    "  {\n"
    "    \"plain_http\": false,           true: plain HTTP, no TLS (tls not needed)\n"
    "    \"tls\": {\n"
    "      \"cert\": \"server.pem\",         PEM: server certificate, then its chain\n"
    "      \"key\": \"server.key\",          PEM private key (required, as cert)\n"
    "      \"min_version\": \"1.2\",         \"1.0\", \"1.1\", \"1.2\" or \"1.3\"\n"
    "      \"max_version\": \"1.3\",\n"
    "      \"ciphers\": \"\",                OpenSSL cipher list for TLS 1.2 and below\n"
    "      \"ciphersuites\": \"\",           OpenSSL TLS 1.3 suite list\n"
    "      \"sigalgs\": \"\",                signature algorithms, e.g. \"RSA+SHA1\"\n"
    "      \"security_level\": 2,          0 allows the weak versions and SHA-1\n"
    "      \"client_sigalgs\": \"\",         what a client certificate may sign with\n"
    "      \"client_ca\": \"ca.pem\",        ask for a client certificate; the CA\n"
    "                                     names sent and the trust come from here\n"
    "      \"require_client_cert\": false,\n"
    "      \"client_ca_after_cert_request\": false, true: client_ca is asked for\n"
    "                                     only by connections opened after a\n"
    "                                     client-cert-request document was sent\n"
    "      \"garbage_instead_of_tls\": false  answer every connection with junk\n"
    "      \"handshake_fault\": \"\"          after the client's first handshake bytes:\n"
    "                                     \"reset\", \"close\" or \"stall\" (hold it)\n"
    "    },\n"
    "    \"auth\": {                        the built-in aggregate-auth exchange\n"
    "      \"user\": \"user\", \"password\": \"password\",\n"
    "      \"groups\": [\"General\"],          the group list of the login form\n"
    "      \"group_list\": true,             false: the login form has no group list\n"
    "      \"session_token\": \"...\",        in the complete reply\n"
    "      \"session_cookie\": \"...\",       Set-Cookie quorvel= on success\n"
    "      \"config_cookie\": \"...\",        Set-Cookie quorvelc= on success\n"
    "      \"banner\": \"\",\n"
    "      \"no_form\": false,               the init is answered complete at once (a\n"
    "                                     session without a login form or group list)\n"
    "      \"server_cert_hash\": \"...\",     vpn-base-config of the complete reply; by\n"
    "                                     default the SHA-1 thumbprint of tls.cert's\n"
    "                                     certificate (upper-case hexadecimal)\n"
    "      \"optional_modules\": \"\",\n"
    "      \"profile_uri\": \"\",             the manifest's user profile (none when empty)\n"
    "      \"profile_hash\": \"\",\n"
    "      \"base_package_uri\": \"\",       the client package's place (none when empty)\n"
    "      \"token_pages\": [\"next_tokencode\"], a one-time-token exchange: the login\n"
    "                                     form is the token's main page (type \"sdi\"),\n"
    "                                     the right answer leads through these pages\n"
    "                                     (next_passcode, next_tokencode, syspin,\n"
    "                                     userpin, pin) to complete; an empty value\n"
    "                                     gets the page again with an error\n"
    "      \"syspin\": \"73910468\",         the PIN a syspin page assigns\n"
    "      \"sso_login\": \"https://.../{session}\", a browser sign-on: the login form is\n"
    "                                     sso-login with this address, sso-logout\n"
    "                                     and sso-hash-algorithm elements\n"
    "      \"sso_logout\": \"\", \"sso_hash_algorithms\": [\"sha256\"],\n"
    "      \"sso_pending\": 0,                auth-poll gets auth-pending this many\n"
    "                                     times, then complete\n"
    "      \"sso_embedded\": false,           an embedded login (sso-v2-login and an\n"
    "                                     input of type sso) instead\n"
    "      \"cert_request\": \"\",            \"client-cert-request\": an init from a\n"
    "                                     connection without a client certificate\n"
    "                                     gets that element instead of the form;\n"
    "                                     \"multiple-client-cert-request\": every\n"
    "                                     init gets that element (with\n"
    "                                     cert-authenticated when the handshake\n"
    "                                     presented a certificate), and an\n"
    "                                     auth-reply with client-cert-chain gets\n"
    "                                     the login form; the log's sent_body holds\n"
    "                                     the document that asked\n"
    "      \"hash_algorithms\": [\"sha256\"],  the hash-algorithm children offered\n"
    "      \"enrollment_ca\": \"/ca\",         the login form offers the gateway's\n"
    "                                     enrollment CA at this address (answer it\n"
    "                                     with a PKCS#12 body_file and content_type\n"
    "                                     \"application/x-pkcs12\"),\n"
    "      \"client_cert_hash\": \"\",         the complete reply's client certificate hash\n"
    "      \"posture\": {\"token\": \"t\",      the login form's reply demands a posture\n"
    "        \"ticket\": \"...\",              assessment: kelp-watch-token, -ticket,\n"
    "        \"base_uri\": \"/+TVKOE+\",       -base-uri and (when set) -wait-uri\n"
    "        \"wait_uri\": \"\",\n"
    "        \"valid\": true}               the verdict of the posture_wait page\n"
    "    },\n"
    "    \"paths\": {                       answers per path (query removed)\n"
    "      \"/\": {\"action\": \"aggauth\"},\n"
    "      \"/retry\": [ANSWER, ANSWER],      the n-th request gets the n-th answer;\n"
    "                                     the last one repeats\n"
    "      \"/CACHE/rlmhome/paths.txt\": {\"body\": \"...\", \"content_type\": \"text/plain\"}\n"
    "    },\n"
    "    \"default\": ANSWER                 paths without a script (else 404)\n"
    "  }\n"
    "\n"
    "ANSWER (every key optional):\n"
    "  {\"status\": 200, \"reason\": \"OK\", \"body\": \"text\", \"content_type\": \"text/html\",\n"
    "   \"headers\": {\"Name\": \"value\"} or [[\"Name\", \"value\"], ...],\n"
    "   \"location\": \"https://other.test:{port}/\",   a Location header (redirects);\n"
    "                 {port} becomes the simulator's own port\n"
    "   \"gateway_marker\": true,   false leaves out \"X-Brisvane-Version: 1\"\n"
    "   \"close\": false,           close the connection after this answer\n"
    "   \"delay_ms\": 0,            wait this long after the request before answering\n"
    "                             (a slow or distant gateway)\n"
    "   \"action\": \"\"}             one of:\n"
    "     \"aggauth\"       answer a config-auth POST: init gets an auth-request with\n"
    "                     the group list and a username/password form; auth-reply\n"
    "                     with the right user and password gets complete with the\n"
    "                     session token and both cookies, a wrong one the form\n"
    "                     again with an error; logout gets complete; else hello\n"
    "     \"error\"         a config-auth document with a top-level error\n"
    "     \"posture_wait\"  the posture wait page: 302 to \"/\" when auth.posture.valid\n"
    "                     is set and the request carries the cookie rlmhome=TOKEN,\n"
    "                     else 200 with a waiting page\n"
    "     \"malformed_xml\" a config-auth document cut off in the middle\n"
    "     \"empty\"         close the connection without any reply\n"
    "     \"stall\"         never answer; hold the connection until the client leaves\n"
    "     \"reset\"         reset the connection without any reply\n"
    "     \"cut_body\"      the headers and half the body announced, then close\n"
    "     \"stall_body\"    the headers and half the body announced, then hold it\n"
    "     \"huge_header\"   add a header line of huge_header_bytes (default 200000)\n"
    "     \"filler\"        a body of filler_bytes \"a\" bytes; without filler_bytes, a\n"
    "                     chunked body that never ends (until the client leaves)\n"
    "   \"body_file\": \"f\"       the body is the bytes of this file (beside the scenario)\n"
    "\n"
    "Example: gateway-sim --scenario demo/scenario.json --log /tmp/requests.jsonl\n";

// Carries the stop request from the signal handler to sim.run: onSignal writes to [1], run is
// given [0]. It has file scope because a handler receives nothing but the signal number.
int g_stopPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed. Locking,
// allocating or printing here could deadlock with the code it interrupted, so anything more
// belongs after sim.run.
void onSignal(int)
{
    // The write end is non-blocking, so with a full pipe the write fails instead of hanging the
    // handler, and the bytes already waiting still carry the request. The negation counts as a use
    // of the result, which quiets the compiler's warning about ignoring it.
    const char byte = 0;
    (void)!write(g_stopPipe[1], &byte, 1);
}

// Makes a relative name independent of the directory the program is started from. With
// "demo/scenario.json", "server.pem" becomes "demo/server.pem".
std::string besideScenario(const std::string& scenarioPath, const std::string& file)
{
    // An empty name means that the setting is absent and has to stay empty: "demo/" as
    // clientCaFile would read as a wish for client certificates. Absolute names are kept as they
    // are.
    if (file.empty() || file[0] == '/') {
        return file;
    }
    // In "demo/scenario.json" the slash is at index 4, so substr(0, 5) keeps "demo/" with its
    // slash. A scenario path without a slash lies in the current directory, and the file name
    // needs no prefix.
    const size_t slash = scenarioPath.rfind('/');
    return slash == std::string::npos ? file : scenarioPath.substr(0, slash + 1) + file;
}

}  // namespace

// Exit status 2 means a command line, scenario or certificate that cannot be used; 1 means that
// the log, the pipe or the server could not be set up; 0 follows --help or a normal stop. The
// steps build on each other: names are resolved before the certificate is read, and the signal
// handlers are in place before the server starts.
int main(int argc, char** argv)
{
    std::string scenarioPath;
    std::string logPath;
    // Stays 0 without --port, which asks for a free port. The type is wider than a port so that
    // the range check sees the number before it is narrowed.
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Handled ahead of the check for a value, as the one option that takes none. It ends the
        // program at once, even when required options are missing.
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "gateway-sim: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        // Steps over the value, so that the loop's own increment lands on the next option: with
        // "--log f --port 0", i goes from 1 to 2 here and then to 3. An option given twice keeps
        // its last value.
        const std::string value = argv[++i];
        if (arg == "--scenario") {
            scenarioPath = value;
        } else if (arg == "--log") {
            logPath = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            // strtol sets errno on overflow but never resets it, so an old value would make a good
            // port look bad.
            errno = 0;
            port = std::strtol(value.c_str(), &end, 10);
            // strtol alone would accept "-1", "+80", " 80" and the front of "80x"; the digits-only
            // test refuses them all, which also rules out negative numbers. A number too long for
            // a long is caught through errno. 65535 passes and 65536 does not.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || errno != 0 ||
                port > 65535) {
                std::fprintf(stderr, "gateway-sim: bad port \"%s\"\n", value.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "gateway-sim: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // Both files are required. An empty value, as in --log "", is treated like a missing option.
    if (scenarioPath.empty() || logPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    Scenario scenario;
    // Shared by the steps below; it is read only right after one of them has failed.
    std::string error;
    if (!loadScenario(scenarioPath, scenario, error)) {
        std::fprintf(stderr, "gateway-sim: scenario %s: %s\n", scenarioPath.c_str(), error.c_str());
        return 2;
    }
    // Has to come before the thumbprint below, which opens certFile. In a plain HTTP run the names
    // may be empty and then stay so.
    scenario.tls.certFile = besideScenario(scenarioPath, scenario.tls.certFile);
    scenario.tls.keyFile = besideScenario(scenarioPath, scenario.tls.keyFile);
    scenario.tls.clientCaFile = besideScenario(scenarioPath, scenario.tls.clientCaFile);
    for (auto& path : scenario.paths) {
        // Taken by reference, since the resolved name must end up in the scenario that the
        // simulator is given.
        for (Answer& answer : path.second) {
            answer.bodyFile = besideScenario(scenarioPath, answer.bodyFile);
        }
    }
    // The order of the tests matters, because the last one does the work and writes into
    // serverCertHash. Plain HTTP stops at the first test and keeps the placeholder; a hash from
    // the scenario, even an empty one, stops at the second. Otherwise the placeholder is replaced
    // by the 40 digits of the served certificate.
    if (!scenario.plainHttp && !scenario.auth.serverCertHashGiven &&
        !servedCertificateThumbprint(scenario.tls.certFile, scenario.auth.serverCertHash, error)) {
        std::fprintf(stderr, "gateway-sim: tls.cert: %s\n", error.c_str());
        return 2;
    }

    // Opened only after the scenario has proved usable, because opening truncates: a mistake in
    // the scenario leaves the previous run's log intact. It is declared before sim, so it is
    // destroyed after it.
    RequestLog log;
    if (!log.open(logPath, error)) {
        std::fprintf(stderr, "gateway-sim: log %s\n", error.c_str());
        return 1;
    }
    // Created before the handlers are installed, so that a signal never finds the descriptors
    // still at -1. O_NONBLOCK applies to both ends, so a read from the empty pipe returns at once
    // too; O_CLOEXEC keeps the pipe out of any program started by exec.
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("gateway-sim: pipe");
        return 1;
    }
    // The braces zero the structure, sa_flags included. Without SA_RESTART, a blocking call that
    // one of these signals interrupts can return with EINTR.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection the client has closed raises SIGPIPE, which would end the whole
    // process by default. Ignored, it leaves the write to fail with EPIPE. Clients leaving early
    // is normal here, as with the endless "filler" body.
    signal(SIGPIPE, SIG_IGN);

    // Initialises OpenSSL explicitly, with default options, before the simulator is built.
    OPENSSL_init_ssl(0, nullptr);
    GatewaySim sim(scenario, log);
    // The cast loses nothing, since the option check has kept port between 0 and 65535.
    if (!sim.start(static_cast<uint16_t>(port), error)) {
        std::fprintf(stderr, "gateway-sim: %s\n", error.c_str());
        return 1;
    }
    // Printed only once start has succeeded, so a test script can wait for this line before it
    // connects. The number comes from sim because port is still 0 when a free one was asked for.
    std::printf("gateway-sim listening on 127.0.0.1:%u\n", static_cast<unsigned>(sim.port()));
    // When stdout is a pipe or a file it is fully buffered, and without the flush the line could
    // stay unseen for as long as run lasts, leaving a waiting script stuck.
    std::fflush(stdout);
    // Holds the main thread here while the simulator serves. It gets the read end of the pipe, the
    // one that a byte from onSignal arrives on.
    sim.run(g_stopPipe[0]);
    // Reached when run returns, which gives the exit status 0 that the usage text promises for
    // SIGTERM and SIGINT.
    return 0;
}
