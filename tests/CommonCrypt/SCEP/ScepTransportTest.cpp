// The peer record, the HTTP/1.0 request bytes, the reply analysis and the
// library's own sockets against a loopback responder that misbehaves on
// request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommonCrypt/SCEP/scep.h"
#include "ScepTestKit.h"
#include "TestSeams.h"
#include "support/ScepResponder.h"

namespace {

using testsupport::ScepHttpAnswer;
using testsupport::ScepResponder;

struct PeerFree {
    void operator()(scep_ca_info_t* p) const { scep_peer_destroy(p); }
};
typedef std::unique_ptr<scep_ca_info_t, PeerFree> PeerPtr;

// Takes ownership of the text and frees it after copying. The length is explicit because a POST
// body may hold zero bytes, and a null text becomes an empty string, so a failed call shows up as
// a mismatch and not as a crash.
std::string takeText(char* text, size_t length)
{
    std::string out(text != nullptr ? text : "", text != nullptr ? length : 0);
    free(text);
    return out;
}

// For a refused URL the expected host, port, path and transport are not looked at, since there is
// no peer to compare.
struct UrlRow {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;  // null: unset
    scep_transport_t transport;
    // Null means that no log message is checked for the row.
    const char* logged;
};

TEST(ScepPeerUrl, ParsesAndRefuses)
{
    testsupport::CaptureStore& log = scepkit::library();
    // A missing port becomes 80 for http, and a lone slash after the host leaves the path unset.
    // The port rows matter because a plain strtol would read both 80x and +80 as 80, and 65536 cut
    // to 16 bits is 0.
    const UrlRow rows[] = {
        {"http://ca.example/cgi-bin/pkiclient.exe", true, "ca.example", 80, "/cgi-bin/pkiclient.exe",
         SCEP_TRANSPORT_HTTP, nullptr},
        {"https://ca.example:8443", true, "ca.example", 8443, nullptr, SCEP_TRANSPORT_HTTPS, nullptr},
        {"HTTP://192.0.2.7:8080/scep?x=1", true, "192.0.2.7", 8080, "/scep?x=1", SCEP_TRANSPORT_HTTP, nullptr},
        {"http:/192.0.2.7/", true, "192.0.2.7", 80, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        {"ftp://ca.example/", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, "Unknown transport ftp:"},
        {"http://user:pw@ca.example/", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP,
         "username and password encoding in the url is not yet supported."},
        {"http:///path", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        {"ca.example", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        {"/ca.example", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        // Ports are plain decimal 1..65535; anything else would reach
        // another port than the URL names.
        {"http://ca.example:80x/", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        {"http://ca.example:+80/", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        {"http://ca.example:65536/", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        {"http://ca.example:/", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
        {"http://:80/", false, nullptr, 0, nullptr, SCEP_TRANSPORT_HTTP, nullptr},
    };
    for (const UrlRow& row : rows) {
        log.clear();
        PeerPtr peer(scep_url_to_peer(row.url));
        // Stops the test on a mismatch, because the checks below read through the peer pointer.
        ASSERT_EQ(peer != nullptr, row.ok) << row.url;
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.has(row.logged)) << row.url;
        }
        if (!row.ok) {
            continue;
        }
        int port = 0;
        EXPECT_STREQ(scep_peer_host_get(peer.get(), &port), row.host) << row.url;
        EXPECT_EQ(port, row.port) << row.url;
        EXPECT_EQ(peer->transport, row.transport) << row.url;
        if (row.path == nullptr) {
            EXPECT_EQ(scep_peer_cgi_get(peer.get()), nullptr) << row.url;
        } else {
            EXPECT_STREQ(scep_peer_cgi_get(peer.get()), row.path) << row.url;
        }
    }
}

TEST(ScepPeer, SettersAndUrlText)
{
    scepkit::library();
    PeerPtr peer(scep_peer_new());
    EXPECT_EQ(scep_peer_host_set(peer.get(), "", 0), SCEP_STATUS_ERROR);
    EXPECT_EQ(scep_peer_host_set(peer.get(), "192.0.2.7", 0), SCEP_STATUS_SUCCESS);
    // Port 0 in the setter stands for the HTTP default.
    EXPECT_EQ(peer->host_port, 80);
    EXPECT_EQ(scep_peer_cgi_set(peer.get(), ""), SCEP_STATUS_ERROR);
    // The setter refuses HTTPS, although parsing an https URL does record that transport in the
    // peer.
    EXPECT_EQ(scep_peer_transport_set(peer.get(), SCEP_TRANSPORT_HTTPS), SCEP_STATUS_ERROR);
    EXPECT_EQ(scep_peer_transport_set(peer.get(), SCEP_TRANSPORT_HTTP), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(scep_peer_caps_add(peer.get(), SCEP_CAPS_SHA256), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(scep_peer_caps_get(peer.get()), static_cast<scep_caps_t>(SCEP_CAPS_SHA256));

    char url[64];
    // The return value counts the terminator: 38 characters plus 1 is 39. Port 80 is left out of
    // the text and the unset path is filled with the default one.
    EXPECT_EQ(scep_peer_url_get(peer.get(), url, sizeof url), strlen("http://192.0.2.7/cgi-bin/pkiclient.exe") + 1);
    EXPECT_STREQ(url, "http://192.0.2.7/cgi-bin/pkiclient.exe");
    scep_peer_host_set(peer.get(), "192.0.2.7", 8080);
    scep_peer_cgi_set(peer.get(), "/scep");
    char shortBuffer[12];
    // Returns the size needed, 26 + 1 = 27, even though the buffer is too small. The 12 bytes
    // receive 11 characters and a terminator.
    EXPECT_EQ(scep_peer_url_get(peer.get(), shortBuffer, sizeof shortBuffer), strlen("http://192.0.2.7:8080/scep") + 1);
    EXPECT_STREQ(shortBuffer, "http://192.");
    // With no buffer the call just reports the size, so a caller can measure first and allocate
    // afterwards.
    EXPECT_EQ(scep_peer_url_get(peer.get(), nullptr, 0), strlen("http://192.0.2.7:8080/scep") + 1);

    // The connection goes to the proxy when one is set.
    const char* host = nullptr;
    int port = 0;
    // Starts at 1 so that the 0 expected below proves the value was written; no timeout was set on
    // this peer.
    uint32_t timeout = 1;
    // An empty proxy host is refused and leaves the peer without a proxy, so connections would
    // still go to the CA itself.
    EXPECT_EQ(scep_peer_proxy_set(peer.get(), "", 3128, "u", "p"), SCEP_STATUS_ERROR);
    EXPECT_EQ(peer->proxy_host, nullptr);
    ASSERT_EQ(scep_peer_proxy_set(peer.get(), "192.0.2.9", 3128, "user", "secret"), SCEP_STATUS_SUCCESS);
    ASSERT_EQ(scep_get_dest_info(peer.get(), &host, &port, &timeout), SCEP_STATUS_SUCCESS);
    EXPECT_STREQ(host, "192.0.2.9");
    EXPECT_EQ(port, 3128);
    EXPECT_EQ(timeout, 0u);
}

// An https:// CA is never contacted as plain HTTP: nothing reaches the
// server, and the exchange ends without a result.
TEST(ScepPeer, HttpsUrlIsNeverSentAsPlainHttp)
{
    testsupport::CaptureStore& log = scepkit::library();
    testsupport::ScepCa ca;
    ScepResponder server(ca);
    // The URL names the port of a running responder, so a request wrongly sent in plain HTTP would
    // arrive there and be recorded.
    PeerPtr peer(scep_url_to_peer(("https://127.0.0.1:" + std::to_string(server.port()) + "/").c_str()));
    ASSERT_NE(peer, nullptr);
    const char* host = nullptr;
    int port = 0;
    uint32_t timeout = 0;
    EXPECT_EQ(scep_get_dest_info(peer.get(), &host, &port, &timeout), SCEP_STATUS_ERROR);
    EXPECT_TRUE(log.has("transport is not HTTP"));
    EXPECT_EQ(scep_exchange_GetCaCert(peer.get(), nullptr), nullptr);
    // UNKNOWN says that the capabilities could not be asked for, which differs from the NONE
    // recorded after an empty answer.
    EXPECT_EQ(scep_exchange_GetCaps(peer.get(), nullptr), static_cast<scep_caps_t>(SCEP_CAPS_UNKNOWN));
    EXPECT_TRUE(server.requests().empty());
}

// The message and the expected bytes are std::string because the DER body contains a zero byte,
// where a C string would end.
struct RequestRow {
    const char* name;
    const char* proxy;  // null: direct
    int port;
    const char* path;
    scep_caps_t caps;
    const char* op;
    std::string message;
    std::string expected;
};

TEST(ScepHttpRequest, BytesAsWritten)
{
    scepkit::library();
    // The explicit length 5 keeps the final zero byte; without it the string would stop after four
    // bytes.
    const std::string der("\x30\x03\x02\x01\x00", 5);
    // Port 80 is left out of the Host line and of the proxy form, while 8080 appears in both. A
    // proxy changes the request target to a full URL. POST needs both the capability and
    // PKIOperation: the message then moves from the query to the body, and Content-Length gives
    // its 5 bytes.
    const RequestRow rows[] = {
        {"GetCACert default", nullptr, 80, nullptr, 0, "GetCACert", "CAIdentifier",
         "GET /cgi-bin/pkiclient.exe?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\n"
         "Host: 192.0.2.7\r\n"
         "Content-Length: 0\r\n"
         "\r\n"},
        {"port and path", nullptr, 8080, "/scep/pkiclient", 0, "GetCACaps", "ca1",
         "GET /scep/pkiclient?operation=GetCACaps&message=ca1 HTTP/1.0\r\n"
         "Host: 192.0.2.7:8080\r\n"
         "Content-Length: 0\r\n"
         "\r\n"},
        {"through a proxy", "192.0.2.9", 8080, nullptr, 0, "GetCACert", "CAIdentifier",
         "GET http://192.0.2.7:8080/cgi-bin/pkiclient.exe?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\n"
         "Host: 192.0.2.7:8080\r\n"
         "Content-Length: 0\r\n"
         "\r\n"},
        {"POST with the raw body", nullptr, 80, nullptr, SCEP_CAPS_POSTPKIOperation, "PKIOperation", der,
         "POST /cgi-bin/pkiclient.exe?operation=PKIOperation HTTP/1.0\r\n"
         "Host: 192.0.2.7\r\n"
         "Content-Length: 5\r\n"
         "\r\n" +
             der},
        {"POST through a proxy", "192.0.2.9", 80, nullptr, SCEP_CAPS_POSTPKIOperation, "PKIOperation", der,
         "POST http://192.0.2.7/cgi-bin/pkiclient.exe?operation=PKIOperation HTTP/1.0\r\n"
         "Host: 192.0.2.7\r\n"
         "Content-Length: 5\r\n"
         "\r\n" +
             der},
        {"POST only for PKIOperation", nullptr, 80, nullptr, SCEP_CAPS_POSTPKIOperation, "GetCACaps", "CAIdentifier",
         "GET /cgi-bin/pkiclient.exe?operation=GetCACaps&message=CAIdentifier HTTP/1.0\r\n"
         "Host: 192.0.2.7\r\n"
         "Content-Length: 0\r\n"
         "\r\n"},
    };
    for (const RequestRow& row : rows) {
        // A fresh peer per row keeps a path, proxy or capability from carrying over into the next
        // one.
        PeerPtr peer(scep_peer_new());
        scep_peer_host_set(peer.get(), "192.0.2.7", row.port);
        if (row.path != nullptr) {
            scep_peer_cgi_set(peer.get(), row.path);
        }
        if (row.proxy != nullptr) {
            // The proxy's own address and port decide where to connect and do not show up in the
            // request bytes.
            scep_peer_proxy_set(peer.get(), row.proxy, 3128, nullptr, nullptr);
        }
        peer->capabilities = row.caps;
        size_t length = 0;
        char* text = make_http_get_string(peer.get(), row.op, row.message.data(), row.message.size(), &length);
        EXPECT_EQ(takeText(text, length), row.expected) << row.name;
    }
}

TEST(ScepHttpRequest, OperationTextsAndGetPkiOperation)
{
    scepkit::library();
    PeerPtr peer(scep_peer_new());
    scep_peer_host_set(peer.get(), "192.0.2.7", 0);
    // The requests in this test are GETs to one peer, so they differ just in the operation and
    // message between head and tail.
    const std::string tail = " HTTP/1.0\r\nHost: 192.0.2.7\r\nContent-Length: 0\r\n\r\n";
    const std::string head = "GET /cgi-bin/pkiclient.exe?operation=";
    // A null identifier is replaced by the text CAIdentifier; the next call shows a given one
    // going in unchanged.
    char* t = scep_GetCaCert_create_msg(peer.get(), nullptr);
    EXPECT_EQ(takeText(t, t ? strlen(t) : 0), head + "GetCACert&message=CAIdentifier" + tail);
    t = scep_GetNextCaCert_create_msg(peer.get(), "ca-2");
    EXPECT_EQ(takeText(t, t ? strlen(t) : 0), head + "GetNextCACert&message=ca-2" + tail);
    t = scep_GetCaps_create_msg(peer.get(), nullptr);
    EXPECT_EQ(takeText(t, t ? strlen(t) : 0), head + "GetCACaps&message=CAIdentifier" + tail);
    t = scep_GetCRL_light_create_msg(peer.get(), nullptr);
    EXPECT_EQ(takeText(t, t ? strlen(t) : 0), head + "GetCRL&message=CAIdentifier" + tail);

    // 48 bytes of 0xFB encode as 16 times "+/v7" (one full line) and a
    // line feed: the GET query carries "+" and the line feed URL-coded and
    // "/" as it is.
    const std::vector<unsigned char> message(48, 0xFB);
    size_t length = 0;
    // The peer has no POST capability, so the message travels in the query as base64 that is then
    // URL-coded, and Content-Length stays 0.
    t = scep_pkcs_create_msg(peer.get(), message.data(), message.size(), &length);
    std::string line;
    // Three bytes of 0xFB split into the 6-bit values 62, 63, 47 and 59, which are +, /, v and 7.
    // The 48 bytes make 16 such groups, or 64 characters before coding.
    for (int i = 0; i < 16; ++i) {
        line += "%2B/v7";
    }
    EXPECT_EQ(takeText(t, length), head + "PKIOperation&message=" + line + "%0A" + tail);
}

TEST(ScepHttpEncoding, UrlEncodeAndBase64)
{
    scepkit::library();
    // The slash stays as it is, while even the hyphen is coded. The row with a zero byte shows
    // that the given length ends the input, not the first zero.
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"a+b=c\nd/e", "a%2Bb%3Dc%0Ad/e"},
        {"-", "%2D"},
        {"", ""},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const auto& row : rows) {
        char* encoded = url_encode(row.in.data(), row.in.size());
        ASSERT_NE(encoded, nullptr);
        // The function returns no length, so the expected size is used for the comparison, and the
        // terminator at that position shows that nothing follows.
        EXPECT_EQ(std::string(encoded, row.out.size()), row.out);
        EXPECT_EQ(encoded[row.out.size()], '\0');
        free(encoded);
    }

    // 49 bytes: one full line of 64 characters and a second line, each
    // ended by a line feed, no terminator counted.
    std::vector<unsigned char> bytes(49);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the low 8 bits, so values wrap from i = 37 on: 259 becomes 3.
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    char* text = nullptr;
    size_t textLength = 0;
    ASSERT_EQ(base64_encode(bytes.data(), bytes.size(), &text, &textLength), SCEP_STATUS_SUCCESS);
    const std::string encoded(text, textLength);
    free(text);
    // The first 48 bytes fill a line of 64 characters, the last byte takes 4 with padding, and two
    // line feeds bring the total to 70.
    EXPECT_EQ(encoded.size(), 64u + 1 + 4 + 1);
    EXPECT_EQ(encoded[64], '\n');
    EXPECT_EQ(encoded.back(), '\n');
    // The first six bytes are 0, 7, 14, 21, 28 and 35. The first three give AAcO and the next
    // three FRwj.
    EXPECT_EQ(encoded.substr(0, 8), "AAcOFRwj");
    unsigned char* decoded = nullptr;
    size_t decodedLength = 0;
    // The decoder accepts the line feeds that the encoder adds and reports the size both as its
    // result and through the last argument.
    EXPECT_EQ(base64_decode(encoded.data(), encoded.size(), &decoded, &decodedLength), bytes.size());
    ASSERT_EQ(decodedLength, bytes.size());
    EXPECT_EQ(std::vector<unsigned char>(decoded, decoded + decodedLength), bytes);
    free(decoded);
    EXPECT_EQ(base64_decode("!!!!\n", 5, &decoded, &decodedLength), 0u);
    // The pointer still held the block freed above, so null proves that a failed decode resets it
    // and a caller cannot free it twice.
    EXPECT_EQ(decoded, nullptr);
}

struct ReplyRow {
    const char* name;
    std::string reply;
    scep_operation_t operation;
    int length;  // -1: refused
    // Checked for refused replies too: 0 stays when the HTTP/ prefix is missing, -1 marks an
    // unreadable code, and a code that was read survives a later refusal.
    int status;
    int type;
    std::string body;
    const char* logged;
};

// The analysis takes a reply apart; it never judges the status code.
TEST(ScepHttpReply, Analysis)
{
    testsupport::CaptureStore& log = scepkit::library();
    const std::string pki = "\x30\x80\x01\x02";
    // The body size comes from the bytes received and not from Content-Length: with 10 announced
    // and 4 + 8 sent, the result is 12 and the mismatch is just logged. Enrollment, GetCACert and
    // GetNextCACert insist on a fitting content type, while capabilities and CRL replies pass
    // without one. The status code does not affect acceptance, as the 500 row shows.
    const ReplyRow rows[] = {
        {"CR LF", "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\n\r\n" + pki, SCEP_OPERATION_ENROLL,
         4, 200, SCEP_MIME_PKI, pki, "MIME header: application/x-pki-message"},
        {"LF only", "HTTP/1.0 200 OK\nContent-Type: application/x-pki-message\nServer: x\n\n" + pki,
         SCEP_OPERATION_ENROLL, 4, 200, SCEP_MIME_PKI, pki, nullptr},
        {"header names in any case", "HTTP/1.1 200 OK\r\ncontent-type: application/x-x509-ca-cert\r\n\r\nDER",
         SCEP_OPERATION_GETCA, 3, 200, SCEP_MIME_GETCA, "DER", nullptr},
        {"CA and RA", "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-ra-cert\r\n\r\nP7",
         SCEP_OPERATION_GETCA, 2, 200, SCEP_MIME_GETCA_RA, "P7", nullptr},
        {"RA and CA spelling", "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ra-ca-certs\r\n\r\nP7",
         SCEP_OPERATION_GETNEXTCA, 2, 200, SCEP_MIME_GETCA_RA, "P7", nullptr},
        {"Content-Length larger than the body",
         "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\nContent-Length: 10\r\n\r\n" + pki +
             "12345678",
         SCEP_OPERATION_ENROLL, 12, 200, SCEP_MIME_PKI, pki + "12345678", "Header Content-Length lied! (payload is 12)"},
        {"Content-Length smaller than the body",
         "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\nContent-Length: 99\r\n\r\n" + pki,
         SCEP_OPERATION_ENROLL, 4, 200, SCEP_MIME_PKI, pki, "Header Content-Length lied! (payload is 4)"},
        {"500 with a pkiMessage", "HTTP/1.0 500 Internal\r\nContent-Type: application/x-pki-message\r\n\r\n" + pki,
         SCEP_OPERATION_ENROLL, 4, 500, SCEP_MIME_PKI, pki, nullptr},
        {"capabilities need no type", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nSHA-256\n", SCEP_OPERATION_GETCAPS, 8, 200,
         SCEP_MIME_NONE, "SHA-256\n", nullptr},
        {"no header lines", "HTTP/1.0 200 OK\r\n\r\nAES\n", SCEP_OPERATION_GETCAPS, 4, 200, SCEP_MIME_NONE, "AES\n",
         nullptr},
        {"CRL of another type", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nx", SCEP_OPERATION_GETCRL, 1, 200,
         SCEP_MIME_NONE, "x", nullptr},
        {"empty body", "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\n\r\n", SCEP_OPERATION_ENROLL, 0,
         200, SCEP_MIME_PKI, "", "WARNING: payload len says it is 0"},
        {"plain HTML for GetCACert", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>", SCEP_OPERATION_GETCA,
         -1, 200, SCEP_MIME_NONE, "", "wrong MIME content type"},
        {"pkiMessage for GetNextCACert",
         "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n\r\nDER", SCEP_OPERATION_GETNEXTCA, -1, 200,
         SCEP_MIME_NONE, "", "wrong MIME content type"},
        {"no type", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + pki, SCEP_OPERATION_ENROLL, -1, 200, SCEP_MIME_NONE, "",
         "No mime-type found in reply!"},
        {"type without a space", "HTTP/1.0 200 OK\r\nContent-Type:application/x-pki-message\r\n\r\n" + pki,
         SCEP_OPERATION_ENROLL, -1, 200, SCEP_MIME_NONE, "", "No mime-type found in reply!"},
        {"no HTTP/", "HTTQ/1.0 200 OK\r\n\r\nx", SCEP_OPERATION_GETCAPS, -1, 0, SCEP_MIME_NONE, "",
         "Bad http response (no HTTP/ string)."},
        {"no status code", "HTTP/1.0\r\n\r\nx", SCEP_OPERATION_GETCAPS, -1, -1, SCEP_MIME_NONE, "",
         "Bad http response (no return code)."},
        {"status with junk", "HTTP/1.0 200x OK\r\n\r\nx", SCEP_OPERATION_GETCAPS, -1, -1, SCEP_MIME_NONE, "",
         "Bad http response (no return code)."},
        {"status re-spelled", "HTTP/1.0 +20 OK\r\n\r\nx", SCEP_OPERATION_GETCAPS, -1, -1, SCEP_MIME_NONE, "",
         "Bad http response (no return code)."},
        {"status of letters", "HTTP/1.0 abc OK\r\n\r\nx", SCEP_OPERATION_GETCAPS, -1, -1, SCEP_MIME_NONE, "",
         "Bad http response (no return code)."},
        {"header line without an end", "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message",
         SCEP_OPERATION_ENROLL, -1, 200, SCEP_MIME_NONE, "", "Bad http response (no data)."},
        {"status line alone", "HTTP/1.0 200 OK", SCEP_OPERATION_GETCAPS, -1, 200, SCEP_MIME_NONE, "",
         "Bad http response (no data)."},
    };
    for (const ReplyRow& row : rows) {
        log.clear();
        scep_http_reply_t http{};
        // Allocated with malloc because http_reply_cleanup releases the buffer. The extra byte is
        // for the terminator and is not counted in buffer_size.
        http.buffer = static_cast<char*>(malloc(row.reply.size() + 1));
        memcpy(http.buffer, row.reply.data(), row.reply.size());
        http.buffer[row.reply.size()] = '\0';
        http.buffer_size = row.reply.size();
        http.status = 0;
        EXPECT_EQ(scep_analyze_http_response(&http, row.operation), row.length) << row.name;
        EXPECT_EQ(http.status, row.status) << row.name;
        // A refused reply has no payload to compare, so type and body are read for accepted ones
        // alone.
        if (row.length >= 0) {
            EXPECT_EQ(http.type, row.type) << row.name;
            EXPECT_EQ(std::string(http.payload, http.bytes), row.body) << row.name;
        }
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.has(row.logged)) << row.name;
        }
        http_reply_cleanup(&http);
        // Cleanup also clears the pointer, so the record does not keep an address that was freed.
        EXPECT_EQ(http.buffer, nullptr);
    }
    // A record without a buffer is refused rather than read.
    scep_http_reply_t empty{};
    EXPECT_EQ(scep_analyze_http_response(&empty, SCEP_OPERATION_GETCAPS), -1);
}

class ScepSockets : public ::testing::Test {
protected:
    void SetUp() override { scepkit::library(); }
    // The timeout is in seconds, and 0 selects the library's default bound.
    PeerPtr peerFor(const ScepResponder& server, uint32_t timeout)
    {
        PeerPtr peer(scep_url_to_peer(server.url().c_str()));
        scep_peer_timeout_set(peer.get(), timeout);
        return peer;
    }
    // Held by the fixture so that it outlives the responders, which are local to the test bodies.
    testsupport::ScepCa ca;
};

TEST_F(ScepSockets, SendMsgReadsTheWholeReply)
{
    ScepResponder server(ca);
    server.setCaps("SHA-256\nAES\n");
    PeerPtr peer = peerFor(server, 5);
    scep_http_reply_t http{};
    // Connects, sends the text and collects the reply until the peer closes; the analysis is a
    // separate step on the filled record.
    ASSERT_EQ(send_msg(peer.get(), &http, "GET /cgi-bin/pkiclient.exe?operation=GetCACaps&message=x HTTP/1.0\r\n\r\n"),
              SCEP_STATUS_SUCCESS);
    // SHA-256 and a line feed are 8 bytes, AES and a line feed are 4, which makes 12.
    EXPECT_EQ(scep_analyze_http_response(&http, SCEP_OPERATION_GETCAPS), 12);
    EXPECT_EQ(std::string(http.payload, http.bytes), "SHA-256\nAES\n");
    http_reply_cleanup(&http);
    // Must hold before the first element is read below.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].operation, "GetCACaps");
}

TEST_F(ScepSockets, SlowPeerIsReadToTheEnd)
{
    ScepResponder server(ca);
    ScepHttpAnswer slow;
    slow.behaviour = ScepHttpAnswer::Slow;
    slow.body = testsupport::Bytes(1000, 'x');
    slow.pauseMs = 5;
    server.answerWith("GetCACaps", slow);
    PeerPtr peer = peerFor(server, 0);
    scep_http_reply_t http{};
    ASSERT_EQ(send_msg(peer.get(), &http, "GET /?operation=GetCACaps HTTP/1.0\r\n\r\n"), SCEP_STATUS_SUCCESS);
    // The full 1000 bytes show that reading goes on to the peer's close and does not stop at the
    // data that happens to arrive first.
    EXPECT_EQ(scep_analyze_http_response(&http, SCEP_OPERATION_GETCAPS), 1000);
    http_reply_cleanup(&http);
}

struct HostileRow {
    const char* name;
    ScepHttpAnswer answer;
    uint32_t timeout;
};

// The default arguments let a row name just the bytes its behaviour needs; Raw with nothing given
// sends no byte at all.
ScepHttpAnswer behaving(ScepHttpAnswer::Behaviour behaviour, testsupport::Bytes body = {}, testsupport::Bytes raw = {})
{
    ScepHttpAnswer answer;
    answer.behaviour = behaviour;
    answer.body = body;
    answer.raw = raw;
    return answer;
}

// Each ends with a status, in the time the peer's bound allows.
TEST_F(ScepSockets, HostilePeersEndWithAStatus)
{
    testsupport::CaptureStore& log = scepkit::library();
    const std::string unended = "HTTP/1.0 200 OK\r\nContent-Type: text/plain";
    // Peers that would keep the connection open get a bound of 1 second so that the test ends
    // soon. The others finish without it, by going one byte over the cap or by closing, and use 0.
    const HostileRow rows[] = {
        {"body beyond the cap", behaving(ScepHttpAnswer::Normal, testsupport::Bytes(SCEP_MAX_REPLY_BYTES + 1, 'A')), 0},
        {"never closing", behaving(ScepHttpAnswer::NeverClose), 1},
        {"silent", behaving(ScepHttpAnswer::Silent), 1},
        {"header line without an end, never closing",
         behaving(ScepHttpAnswer::NeverClose, {}, testsupport::Bytes(unended.begin(), unended.end())), 1},
        {"closes without a byte", behaving(ScepHttpAnswer::Raw), 0},
    };
    for (const HostileRow& row : rows) {
        log.clear();
        // A new responder for each row, so no answer or recorded request carries over.
        ScepResponder server(ca);
        server.answerWith("GetCACaps", row.answer);
        PeerPtr peer = peerFor(server, row.timeout);
        scep_http_reply_t http{};
        // The connection itself succeeded, so the result is the general error and not the network
        // status.
        EXPECT_EQ(send_msg(peer.get(), &http, "GET /?operation=GetCACaps HTTP/1.0\r\n\r\n"), SCEP_STATUS_ERROR)
            << row.name;
        // What was read before the failure is released and not handed over, which is why the loop
        // needs no http_reply_cleanup.
        EXPECT_EQ(http.buffer, nullptr) << row.name;
        EXPECT_TRUE(log.has("No reply received.")) << row.name;
        // The capability exchange records the empty answer as no capabilities.
        scep_ca_info_t* p = peer.get();
        EXPECT_EQ(scep_exchange_GetCaps(p, nullptr), static_cast<scep_caps_t>(SCEP_CAPS_NONE)) << row.name;
    }
    // A header line cut by the peer's close is read, then refused by the analysis.
    ScepResponder server(ca);
    server.answerWith("GetCACaps", behaving(ScepHttpAnswer::Raw, {}, testsupport::Bytes(unended.begin(), unended.end())));
    PeerPtr peer = peerFor(server, 0);
    scep_http_reply_t http{};
    // These are the same bytes as in the row that never closes, but here the close completes the
    // read. Reading does not judge the content, so the call succeeds and the analysis has to
    // refuse the reply.
    ASSERT_EQ(send_msg(peer.get(), &http, "GET /?operation=GetCACaps HTTP/1.0\r\n\r\n"), SCEP_STATUS_SUCCESS);
    EXPECT_EQ(scep_analyze_http_response(&http, SCEP_OPERATION_GETCAPS), -1);
    http_reply_cleanup(&http);
}

// A peer timeout of 0 is the library's default bound (scaled by the
// timeout seam), not a wait for ever.
TEST_F(ScepSockets, ZeroTimeoutIsTheDefaultBound)
{
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.02", 1);
    // The seam takes up the new environment value on Reload, so setting the variable is not
    // enough.
    TestSeams::Reload();
    // 1200 ms at a scale of 0.02 means a default bound of 60000 ms. An explicit timeout is not
    // scaled: 3 seconds stay 3000 ms.
    EXPECT_EQ(scep_wait_bound_ms(0), 1200u);
    EXPECT_EQ(scep_wait_bound_ms(3), 3000u);
    ScepResponder server(ca);
    server.answerWith("GetCACaps", behaving(ScepHttpAnswer::Silent));
    PeerPtr peer = peerFor(server, 0);
    int sd = scep_send_msg(peer.get(), "GET /?operation=GetCACaps HTTP/1.0\r\n\r\n", 39);
    ASSERT_GE(sd, 0);
    // A result of 0 means that the bound passed without data; the descriptor is still open and has
    // to be closed below.
    EXPECT_EQ(scep_wait_for_data(sd, 0), 0);
    char* buffer = nullptr;
    EXPECT_EQ(scep_read_response(sd, &buffer, 0), 0u);
    EXPECT_EQ(buffer, nullptr);
    scep_close_connection(&sd);
    EXPECT_EQ(sd, -1);
    // The first close set the descriptor to -1, so a second call has nothing to close and leaves
    // it at -1.
    scep_close_connection(&sd);
    // The scale applies to the whole process, so it is removed and reloaded to give later tests
    // the normal bound.
    unsetenv("QUILLON_TEST_TIMEOUT_SCALE");
    TestSeams::Reload();
}

TEST_F(ScepSockets, UnreachableServerIsANetworkStatus)
{
    testsupport::CaptureStore& log = scepkit::library();
    int port = 0;
    {
        // The responder lives just for this block. Its port was free to use a moment ago and has
        // no listener once the block ends, so connecting is refused.
        ScepResponder server(ca);
        port = server.port();
    }
    PeerPtr peer(scep_peer_new());
    scep_peer_host_set(peer.get(), "127.0.0.1", port);
    scep_http_reply_t http{};
    // A failed connect has its own status, apart from the general error given when a connected
    // peer sends no reply.
    EXPECT_EQ(send_msg(peer.get(), &http, "GET / HTTP/1.0\r\n\r\n"), SCEP_STATUS_NET);
    EXPECT_TRUE(log.has("cannot connect socket: "));
    EXPECT_EQ(scep_exchange_GetCaps(peer.get(), nullptr), static_cast<scep_caps_t>(SCEP_CAPS_UNKNOWN));
    // Port 0 is no valid destination, and the failure comes back as -1 in place of a descriptor.
    EXPECT_EQ(scep_open_connection("127.0.0.1", 0, 1), -1);
}

}  // namespace
