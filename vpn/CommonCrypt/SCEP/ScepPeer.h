#pragma once
// The SCEP server a client talks to: host, port, path, proxy, time limit and
// the capabilities it announced.
//
//   scep_ca_info_t* peer = scep_url_to_peer("http://192.0.2.7/cgi-bin/pkiclient.exe");
//   scep_peer_timeout_set(peer, 30);
//   ...
//   scep_peer_destroy(peer);   // proxy credentials are wiped
#include <cstddef>
#include <cstdint>

#include "CommonCrypt/SCEP/ScepTypes.h"

enum scep_transport_t : int32_t {
    SCEP_TRANSPORT_HTTP = 0,
    SCEP_TRANSPORT_HTTPS = 1,
};

// Bits of a capability set. The last three are RFC 8894's words a CA may
// announce; they are recognised rather than reported as unknown.
enum scep_caps_type_t : uint32_t {
    SCEP_CAPS_UNKNOWN = 0,  // not asked yet
    SCEP_CAPS_NONE = 1,     // asked, none offered
    SCEP_CAPS_GetNextCACert = 2,
    SCEP_CAPS_POSTPKIOperation = 4,
    SCEP_CAPS_Renewal = 8,
    SCEP_CAPS_SHA512 = 16,
    SCEP_CAPS_SHA256 = 32,
    SCEP_CAPS_SHA1 = 64,
    SCEP_CAPS_DES3 = 128,
    SCEP_CAPS_CertPolicy = 256,
    SCEP_CAPS_AES = 512,
    SCEP_CAPS_SCEPStandard = 1024,
    SCEP_CAPS_SHA224 = 2048,
};
typedef uint32_t scep_caps_t;

enum SCEP_MIME_TYPE : int32_t {
    SCEP_MIME_NONE = 0,
    SCEP_MIME_GETCA = 1,
    SCEP_MIME_GETCA_RA = 3,
    SCEP_MIME_PKI = 5,
    SCEP_MIME_PKIX_CRL = 6,
};

struct scep_ca_info_t {
    char* host_name;
    int32_t host_port;  // 80 by default
    scep_transport_t transport;
    char* proxy_host;  // none: direct
    int32_t proxy_port;
    char* proxy_username;  // kept, never sent by the library; wiped on release
    char* proxy_password;
    char* cgi_path;     // none: "/cgi-bin/pkiclient.exe"
    uint32_t timeout;   // seconds for each connection; 0: the library's default bound
    scep_caps_t capabilities;
};

// One HTTP exchange: the whole reply (followed by one zero byte) and, after
// scep_analyze_http_response, its status, type and body.
struct scep_http_reply_t {
    int32_t type;  // SCEP_MIME_TYPE
    int32_t status;
    char* buffer;
    size_t buffer_size;
    char* payload;  // into buffer
    uint32_t bytes;
};

extern const char* const SCEP_DEFAULT_CGI_PATH;

// A peer from "http://host[:port][/path]" (or https, which is recorded but
// never spoken by the library's own sockets); none for a malformed URL.
scep_ca_info_t* scep_url_to_peer(const char* url_input);
scep_ca_info_t* scep_peer_new();
void scep_peer_destroy(scep_ca_info_t* ca_info);
scep_status_t scep_peer_host_set(scep_ca_info_t* ca_info, const char* hostname, int port);
const char* scep_peer_host_get(const scep_ca_info_t* ca_info, int* port);
scep_status_t scep_peer_proxy_set(scep_ca_info_t* ca_info, const char* hostname, int port, const char* user,
                                  const char* password);
scep_status_t scep_peer_transport_set(scep_ca_info_t* ca_info, scep_transport_t type);
scep_transport_t scep_peer_transport_get(const scep_ca_info_t* ca_info);
scep_status_t scep_peer_timeout_set(scep_ca_info_t* ca_info, uint32_t timeout);
scep_status_t scep_peer_cgi_set(scep_ca_info_t* ca_info, const char* cgi_path);
const char* scep_peer_cgi_get(const scep_ca_info_t* ca_info);
scep_status_t scep_peer_caps_add(scep_ca_info_t* ca_info, scep_caps_t flag);
scep_caps_t scep_peer_caps_get(const scep_ca_info_t* ca_info);
// Writes "http://host[:port]path" into `url` (cut and terminated when
// short); returns the full length plus one, 0 for nothing. A null `url`
// only measures.
size_t scep_peer_url_get(const scep_ca_info_t* ca_info, char* url, size_t url_length);
// Where the library's socket connects (the proxy when one is set) and its
// time limit. Only plain HTTP peers have a destination: an https:// CA is
// never sent plain HTTP.
scep_status_t scep_get_dest_info(const scep_ca_info_t* ca_info, const char** hostp, int* portp, uint32_t* timeoutp);
