/*
 * Builds and edits the record that describes a CA server, and answers where to connect and which
 * URL to ask for. A peer starts zeroed, either empty or parsed from a URL, and the setters then
 * replace its texts with heap copies that the record owns until it is destroyed. HTTPS is accepted
 * while parsing but refused when the destination is asked for, so a parsed peer is not necessarily
 * one that can be contacted. Strings handed out by the getters point into the record and end with
 * it or with the next set call.
 */
#include "CommonCrypt/SCEP/ScepPeer.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <openssl/crypto.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"

const char* const SCEP_DEFAULT_CGI_PATH = "/cgi-bin/pkiclient.exe";

namespace {

const int kHttpPort = 80;

// Zeroes the text before freeing it, so a credential does not linger in freed memory. The length
// comes from strlen, so the field must be null or terminated.
void wipeText(char** field)
{
    if (*field != nullptr) {
        OPENSSL_clear_free(*field, strlen(*field));
        *field = nullptr;
    }
}

// A port is decimal digits only, 1 to 65535.
bool readPort(const char* text, int* port)
{
    // Five digits keep value below 100000, so the sum cannot overflow. Leading zeros count:
    // "00080" reads as 80, "000080" is refused.
    if (*text == '\0' || strlen(text) > 5) {
        return false;
    }
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

}  // namespace

scep_ca_info_t* scep_peer_new()
{
    // Zero bytes mean no host, plain HTTP, a direct connection and SCEP_CAPS_UNKNOWN.
    return static_cast<scep_ca_info_t*>(calloc(1, sizeof(scep_ca_info_t)));
}

void scep_peer_destroy(scep_ca_info_t* ca_info)
{
    if (ca_info == nullptr) {
        return;
    }
    // The texts come from OPENSSL_strdup or OPENSSL_strndup and go back through OpenSSL; the
    // record came from calloc and goes to free.
    OPENSSL_free(ca_info->host_name);
    OPENSSL_free(ca_info->cgi_path);
    OPENSSL_free(ca_info->proxy_host);
    wipeText(&ca_info->proxy_username);
    wipeText(&ca_info->proxy_password);
    memset(ca_info, 0, sizeof *ca_info);
    free(ca_info);
}

scep_ca_info_t* scep_url_to_peer(const char* url_input)
{
    if (url_input == nullptr) {
        return nullptr;
    }
    const char* slash = strchr(url_input, '/');
    if (slash == nullptr || slash == url_input) {
        return nullptr;
    }
    const size_t schemeLength = static_cast<size_t>(slash - url_input);
    scep_transport_t transport;
    if (schemeLength >= 5 && strncasecmp(url_input, "http:", 5) == 0) {
        transport = SCEP_TRANSPORT_HTTP;
    } else if (schemeLength >= 6 && strncasecmp(url_input, "https:", 6) == 0) {
        transport = SCEP_TRANSPORT_HTTPS;
    } else {
        scep_log(LOG_ERR, "Unknown transport %.*s", static_cast<int>(schemeLength), url_input);
        return nullptr;
    }
    const char* host = slash + 1;
    if (*host == '/') {
        ++host;
    }
    const char* hostEnd = strchr(host, '/');
    const size_t hostLength = hostEnd != nullptr ? static_cast<size_t>(hostEnd - host) : strlen(host);
    if (hostLength == 0) {
        return nullptr;
    }
    // Only the host part is searched, so an '@' later in the path does not matter.
    if (memchr(host, '@', hostLength) != nullptr) {
        scep_log(LOG_ERR, "username and password encoding in the url is not yet supported.");
        return nullptr;
    }
    char* hostPart = OPENSSL_strndup(host, hostLength);
    scep_ca_info_t* peer = scep_peer_new();
    bool ok = hostPart != nullptr && peer != nullptr;
    int port = kHttpPort;
    if (ok) {
        // The colon splits the text in place: "ca:8080" becomes "ca" and 8080. "ca:" fails because
        // readPort refuses an empty text, and ":80" fails because no name is left.
        char* colon = strchr(hostPart, ':');
        if (colon != nullptr) {
            *colon = '\0';
            // A port that is not plain decimal would connect somewhere the
            // URL does not name.
            ok = readPort(colon + 1, &port);
        }
        ok = ok && hostPart[0] != '\0';
    }
    if (ok) {
        // The host text now belongs to the peer; clearing hostPart keeps the free below from
        // releasing it.
        peer->host_name = hostPart;
        hostPart = nullptr;
        peer->host_port = port;
        peer->transport = transport;
        // A bare "/" counts as no path and leaves cgi_path null, so the default path applies.
        // Otherwise the path is kept with its leading slash.
        if (hostEnd != nullptr && hostEnd[1] != '\0') {
            peer->cgi_path = OPENSSL_strdup(hostEnd);
            ok = peer->cgi_path != nullptr;
        }
    }
    OPENSSL_free(hostPart);
    if (!ok) {
        scep_peer_destroy(peer);
        return nullptr;
    }
    return peer;
}

scep_status_t scep_peer_host_set(scep_ca_info_t* ca_info, const char* hostname, int port)
{
    if (ca_info == nullptr || hostname == nullptr || hostname[0] == '\0') {
        return SCEP_STATUS_ERROR;
    }
    // Copying before freeing means a failed allocation changes nothing, and the caller may pass
    // back the string it got from scep_peer_host_get.
    char* copy = OPENSSL_strdup(hostname);
    if (copy == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    OPENSSL_free(ca_info->host_name);
    ca_info->host_name = copy;
    ca_info->host_port = port == 0 ? kHttpPort : port;
    return SCEP_STATUS_SUCCESS;
}

const char* scep_peer_host_get(const scep_ca_info_t* ca_info, int* port)
{
    if (ca_info == nullptr) {
        return nullptr;
    }
    if (port != nullptr) {
        *port = ca_info->host_port;
    }
    return ca_info->host_name;
}

scep_status_t scep_peer_proxy_set(scep_ca_info_t* ca_info, const char* hostname, int port, const char* user,
                                  const char* password)
{
    if (ca_info == nullptr || hostname == nullptr || hostname[0] == '\0') {
        return SCEP_STATUS_ERROR;
    }
    char* host = OPENSSL_strdup(hostname);
    char* userCopy = user != nullptr && user[0] != '\0' ? OPENSSL_strdup(user) : nullptr;
    char* passwordCopy = password != nullptr && password[0] != '\0' ? OPENSSL_strdup(password) : nullptr;
    // Null copies are ambiguous: the text may not have been given, or its allocation may have
    // failed. Repeating the conditions tells the two apart.
    if (host == nullptr || (user != nullptr && user[0] != '\0' && userCopy == nullptr) ||
        (password != nullptr && password[0] != '\0' && passwordCopy == nullptr)) {
        OPENSSL_free(host);
        wipeText(&userCopy);
        wipeText(&passwordCopy);
        return SCEP_STATUS_ERROR;
    }
    OPENSSL_free(ca_info->proxy_host);
    ca_info->proxy_host = host;
    // The low 16 bits are kept, so the stored port lies within 0 to 65535; scep_get_dest_info
    // later reads 0 as 80.
    ca_info->proxy_port = static_cast<int32_t>(static_cast<uint16_t>(port));
    // Credentials that were not given leave the earlier ones in place, so changing just the proxy
    // host keeps its user and password.
    if (userCopy != nullptr) {
        wipeText(&ca_info->proxy_username);
        ca_info->proxy_username = userCopy;
    }
    if (passwordCopy != nullptr) {
        wipeText(&ca_info->proxy_password);
        ca_info->proxy_password = passwordCopy;
    }
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_peer_transport_set(scep_ca_info_t* ca_info, scep_transport_t type)
{
    if (ca_info == nullptr || type != SCEP_TRANSPORT_HTTP) {
        return SCEP_STATUS_ERROR;
    }
    ca_info->transport = type;
    return SCEP_STATUS_SUCCESS;
}

scep_transport_t scep_peer_transport_get(const scep_ca_info_t* ca_info)
{
    return ca_info != nullptr ? ca_info->transport : SCEP_TRANSPORT_HTTP;
}

scep_status_t scep_peer_timeout_set(scep_ca_info_t* ca_info, uint32_t timeout)
{
    if (ca_info == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    ca_info->timeout = timeout;
    return SCEP_STATUS_SUCCESS;
}

scep_status_t scep_peer_cgi_set(scep_ca_info_t* ca_info, const char* cgi_path)
{
    if (ca_info == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // A null or empty path does not clear the current one.
    if (cgi_path != nullptr && cgi_path[0] != '\0') {
        char* copy = OPENSSL_strdup(cgi_path);
        if (copy != nullptr) {
            OPENSSL_free(ca_info->cgi_path);
            ca_info->cgi_path = copy;
        }
    }
    return ca_info->cgi_path != nullptr ? SCEP_STATUS_SUCCESS : SCEP_STATUS_ERROR;
}

const char* scep_peer_cgi_get(const scep_ca_info_t* ca_info)
{
    return ca_info != nullptr ? ca_info->cgi_path : nullptr;
}

scep_status_t scep_peer_caps_add(scep_ca_info_t* ca_info, scep_caps_t flag)
{
    if (ca_info == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Flags add up over calls: 4 and then 32 gives 36.
    ca_info->capabilities |= flag;
    return SCEP_STATUS_SUCCESS;
}

scep_caps_t scep_peer_caps_get(const scep_ca_info_t* ca_info)
{
    return ca_info != nullptr ? ca_info->capabilities : SCEP_CAPS_UNKNOWN;
}

size_t scep_peer_url_get(const scep_ca_info_t* ca_info, char* url, size_t url_length)
{
    if (ca_info == nullptr || ca_info->host_name == nullptr) {
        return 0;
    }
    char port[16] = "";
    if (ca_info->host_port != kHttpPort) {
        snprintf(port, sizeof port, ":%d", ca_info->host_port);
    }
    const char* path = ca_info->cgi_path != nullptr ? ca_info->cgi_path : SCEP_DEFAULT_CGI_PATH;
    // snprintf returns the length of the whole text even when it was cut, so a result above
    // url_length calls for a larger buffer. Host "ca", port 8080 and path "/x" make 16 characters
    // and return 17.
    const int length = snprintf(url, url != nullptr ? url_length : 0, "http://%s%s%s", ca_info->host_name, port, path);
    return length > 0 ? static_cast<size_t>(length) + 1 : 0;
}

scep_status_t scep_get_dest_info(const scep_ca_info_t* ca_info, const char** hostp, int* portp, uint32_t* timeoutp)
{
    if (ca_info == nullptr || hostp == nullptr || portp == nullptr || timeoutp == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // The library's sockets speak plain HTTP only; an https:// CA sent
    // plain HTTP would expose the exchange the URL asked to protect.
    if (ca_info->transport != SCEP_TRANSPORT_HTTP) {
        scep_log(LOG_ERR, "transport is not HTTP");
        return SCEP_STATUS_ERROR;
    }
    // Host and port come from the same side, so a proxy without a port falls back to 80 and not to
    // the CA's port. The name handed out still belongs to the peer.
    const char* host = ca_info->proxy_host != nullptr ? ca_info->proxy_host : ca_info->host_name;
    int port = ca_info->proxy_host != nullptr ? ca_info->proxy_port : ca_info->host_port;
    if (host == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    *hostp = host;
    *portp = port == 0 ? kHttpPort : port;
    *timeoutp = ca_info->timeout;
    return SCEP_STATUS_SUCCESS;
}
