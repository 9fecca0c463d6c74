// Plain GET requests to the secure gateway beside the authentication
// dialogue: ending the gateway session (logout), finding the directory of the
// client package the gateway offers (the package probe), and fetching the
// package's version file and the downloader script.
#include "Api/ConnectIfc.h"


#include "Api/CTransport.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/URL.h"
#include "errors/CTRANSPORTErrors.h"

namespace {

// The side requests share one route: getBaseURL derives the package directory from the record,
// getPackageURL probes the gateway until a directory for this platform answers, and the fetches
// add their file to the result and go through sendRequest. Logout uses the base without an image
// number and skips the probe. Callers get the outcome both as a return value and as the record's
// last error. The fetches need an authenticated state; logout needs the configuration cookie.
const char kIndexPage[] = "/index.html";
const char kPlatformDirectory[] = "/Linux_64";
const char kUpdateFile[] = "/binaries/update.txt";
const char kDownloaderFile[] = "/binaries/pkgrelay.sh";
const char kLogoutPath[] = "/logout";
const char kConfigCookiePrefix[] = "quorvelc=";

// The three timeouts are in seconds and are handed to sendRequest; the probes of getPackageURL do
// not set one of their own.
const int kLogoutTimeoutSeconds = 30;
const int kUpdateFileTimeoutSeconds = 8;
const int kDownloaderTimeoutSeconds = 180;

// The gateway may keep answering 404 for the platform directory of every
// image, or answer with a success that is neither 200 nor a redirect; the
// probe gives up after this many rounds with an empty package URL.
const int kMaxPackageProbes = 10;

// base followed by tail, with one "/" where they meet.
std::string joinPath(const std::string& base, const char* tail)
{
    // "/pkg/" and "/index.html" give "/pkg/index.html". No slash is put in when both sides lack
    // one, so a tail has to begin with "/", as the constants above do.
    if (!base.empty() && base.back() == '/' && tail[0] == '/') {
        return base + (tail + 1);
    }
    return base + tail;
}

bool usesDirectConnection(const ConnectIfcData& data)
{
    return !data.hasProxy() || data.getProxy()->getProxyType() == NoProxy;
}

// The text after an entry's key, trailing slashes removed.
std::string entryValue(const std::string& entry)
{
    // The caller has already matched the key, so a colon is present. "bu:/pkg/" gives "/pkg", and
    // "bu:/" gives an empty text, which the caller rejects.
    std::string value = entry.substr(entry.find(':') + 1);
    ConnectIfc::TrimSlashes(value);
    return value;
}

}  // namespace

// Removes every slash at the end, not just one. An empty text, or one of slashes only, ends up
// empty.
void ConnectIfc::TrimSlashes(std::string& rText)
{
    const size_t last = rText.find_last_not_of('/');
    rText.erase(last == std::string::npos ? 0 : last + 1);
}

// Reads the image number from the last directory of a URL: "/pkg/3/index.html" loses its file
// name, and "3" is what follows the last slash then left. It returns 0 when there are fewer than
// two slashes or no leading digit. The argument is taken by value because it is cut down here.
int ConnectIfc::GetPackageSlot(std::string tstrPackageURL)
{
    size_t slash = tstrPackageURL.rfind('/');
    if (slash == std::string::npos) {
        return 0;
    }
    tstrPackageURL.erase(slash);
    slash = tstrPackageURL.rfind('/');
    if (slash == std::string::npos) {
        return 0;
    }
    // Digits only, no sign or blanks; a number too large for a slot is none.
    int slot = 0;
    for (size_t i = slash + 1; i < tstrPackageURL.size(); ++i) {
        const char c = tstrPackageURL[i];
        if (c < '0' || c > '9') {
            break;
        }
        // Checked before multiplying, so slot cannot overflow: the largest result is 999999, and
        // one more digit after a six-digit number gives 0.
        if (slot > 99999) {
            return 0;
        }
        slot = slot * 10 + (c - '0');
    }
    return slot;
}

// incr and bWithImageURI matter only for the cookie. Under aggregate authentication the gateway's
// package URI is used as it is, and the result does not change from one probe round to the next.
std::string ConnectIfc::getBaseURL(ConnectIfcData& rConnectIfcData, int incr, bool bWithImageURI)
{
    if (rConnectIfcData.isAggAuthEnabled()) {
        return getBaseURLFromAggConfig(rConnectIfcData);
    }
    return getBaseURLFromCfgCookie(rConnectIfcData, incr, bWithImageURI);
}

std::string ConnectIfc::getBaseURLFromAggConfig(ConnectIfcData& rConnectIfcData)
{
    URL url;
    url.setHost(rConnectIfcData.getHost());
    if (rConnectIfcData.hasPort()) {
        url.setPort(rConnectIfcData.getPort());
    }
    const std::string& uri = rConnectIfcData.getBasePkgURI();
    if (!uri.empty() && uri.back() != '/') {
        // The trailing slash is written back to the record, so this getter changes its argument.
        // An empty URI stays empty.
        rConnectIfcData.setBasePkgURI(uri + "/");
    }
    // Asked for again because the record may have been changed just above.
    url.setLocation(rConnectIfcData.getBasePkgURI());
    return url.getURL(URL::URLPROTOCOL_HTTPS);
}

// Reads "&"-separated entries from the configuration cookie: "bu:" is the base path, "iu:" the
// one-digit image number. With "bu:/pkg/&iu:1", incr 2 and the image wanted, the path is "/pkg/3";
// without the image it is "/pkg".
std::string ConnectIfc::getBaseURLFromCfgCookie(ConnectIfcData& rConnectIfcData, int incr, bool bWithImageURI)
{
    URL url;
    if (!rConnectIfcData.hasConfigCookie() || !rConnectIfcData.hasHost()) {
        return url.getURL(URL::URLPROTOCOL_HTTPS);
    }
    const SecureString<std::string> cookie(rConnectIfcData.getConfigCookie());
    const std::string& text = cookie;
    std::string baseURI;
    std::string imageURI;
    bool haveBase = false;
    bool haveImage = false;
    size_t start = 0;
    // Stops as soon as both entries are found. Until then a later valid entry replaces an earlier
    // one of the same key.
    while (!(haveBase && haveImage) && start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string entry = text.substr(start, end - start);
        if (entry.compare(0, 3, "bu:") == 0) {
            const std::string value = entryValue(entry);
            // A base that is not an absolute path is passed over, as if the entry were missing.
            if (!value.empty() && value[0] == '/') {
                baseURI = value;
                haveBase = true;
            }
        } else if (entry.compare(0, 3, "iu:") == 0) {
            const std::string value = entryValue(entry);
            // Exactly one digit is accepted, which is what makes the arithmetic on imageURI[0]
            // below valid.
            if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
                imageURI = value;
                haveImage = true;
            }
        }
        start = end + 1;
    }

    std::string path = baseURI;
    if (bWithImageURI && haveImage) {
        // At most four characters; a longer number is cut.
        path += "/" + std::to_string(incr + (imageURI[0] - '0')).substr(0, 4);
    }
    url.setHost(rConnectIfcData.getHost());
    if (rConnectIfcData.hasPort()) {
        url.setPort(rConnectIfcData.getPort());
    }
    url.setLocation(path);
    return url.getURL(URL::URLPROTOCOL_HTTPS);
}

// Returns the directory of the client package, or an empty text. Empty does not always mean an
// error: the last error is 0 when the gateway offers no package or the probing just found none.
// Each round asks for the index page first and then for the platform directory, and both must
// answer before the directory is accepted.
std::string ConnectIfc::getPackageURL(ConnectIfcData& rConnectIfcData)
{
    std::string result;
    STATUSCODE status = 0;
    if (m_oTransport == nullptr) {
        status = CONNECTIFC_ERROR_UNKNOWN;
    } else if (m_eConnState != CONNECTIFC_STATE_AUTHENTICATED) {
        status = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (hasCookie(COOKIE_TYPE_AUTH) && m_oTransport->GetHost() != rConnectIfcData.getHost()) {
        status = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getPackageURL", status);
        rConnectIfcData.setLastError(TranslateStatusCode(status), status);
        return result;
    }
    // The gateway has already said that there is no package, so nothing is asked. This is not an
    // error, hence the status 0.
    if (rConnectIfcData.isAggAuthEnabled() && !rConnectIfcData.IsRemotePackageAvailable()) {
        rConnectIfcData.setLastError(TranslateStatusCode(0), 0);
        return result;
    }

    // The transport may still be set up for the POST of the authentication dialogue. The probes
    // are GETs, and a request text left over would end up in their URL.
    status = m_oTransport->SetUseHttpGet(true);
    if (status == 0) {
        status = m_oTransport->SetRequestString(std::string());
    }
    if (status == 0 && rConnectIfcData.hasProxy()) {
        status = rConnectIfcData.getProxy()->getProxyType() == NoProxy ? m_oTransport->SetNoProxy()
                                                                       : m_oTransport->SetProxy(rConnectIfcData.getProxy());
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport", status);
        rConnectIfcData.setLastError(TranslateStatusCode(status), status);
        return result;
    }
    // The probes go without the user's certificate.
    m_oTransport->SetClientCert(nullptr);

    // Added to the image number from the cookie: 0 asks for the image the gateway named, 1 for the
    // one after it.
    int increment = 0;
    // The count goes up on every continue as well, so rounds that repeat a directory are limited
    // just like those that move on.
    for (int probe = 0;; ++probe) {
        if (probe == kMaxPackageProbes) {
            CAPPLOG_DEBUG(DBG_Warning, "No client package found in %d image directories", kMaxPackageProbes);
            break;
        }
        const std::string base = getBaseURL(rConnectIfcData, increment, true);
        if (base.empty()) {
            break;
        }
        // A URL the transport refuses (gateway text in the cookie's path)
        // ends the probe with the transport's status.
        status = m_oTransport->SetPeerURL(joinPath(base, kIndexPage), true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetPeerURL", status);
            break;
        }
        // Checked in each round before anything is sent; through a proxy the address is not
        // needed.
        if (usesDirectConnection(rConnectIfcData)) {
            if (rConnectIfcData.getActiveHostAddr().isZero()) {
                status = CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
                CAPPLOG_ERROR_RC("ConnectIfc::getPackageURL", status);
                break;
            }
            m_oTransport->SetPeerAddress(rConnectIfcData.getActiveHostAddr());
        }
        const STATUSCODE cookieStatus = m_oTransport->SetQuorvelCookie(rConnectIfcData.getAuthCookie());
        // A session cookie that cannot be set is only logged. The request still goes out, and the
        // gateway's answer decides.
        if (cookieStatus != 0) {
            CAPPLOG_RC(DBG_Warning, "CTransport::SetQuorvelCookie", cookieStatus, nullptr);
        }
        populatePlintHeader(rConnectIfcData.GetPlintPubKey(), rConnectIfcData.GetPlintDHPubKey());
        status = m_oTransport->SendRequest();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SendRequest", status);
            break;
        }
        if (m_oTransport->GetResponseHeader().isRedirect()) {
            CAPPLOG_DEBUG(DBG_Warning,
                          "Redirect encountered after authentication. This indicates the secure gateway did not "
                          "receive a valid credential.\nCheck the security settings in Internet Explorer; they "
                          "may be set too high.");
            const std::string location = m_oTransport->GetResponseHeader().getLocation();
            const int slot = GetPackageSlot(location);
            // The redirect names an image by its absolute number, while getBaseURL adds to the one
            // in the cookie. For a redirect to image 3, increment becomes 2, and with "iu:1" the
            // URL built is again that of image 3.
            increment = slot - 1;
            // The redirect is followed only if it leads exactly to the index page we would build
            // ourselves for that image. Any other target ends the probe with an empty result and
            // status 0. The location itself is never requested; the next round builds its own URL.
            if (slot != 0 && location == joinPath(getBaseURL(rConnectIfcData, increment, true), kIndexPage)) {
                continue;
            }
            break;
        }

        status = m_oTransport->SetPeerURL(joinPath(base, kPlatformDirectory), true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetPeerURL", status);
            break;
        }
        populatePlintHeader(rConnectIfcData.GetPlintPubKey(), rConnectIfcData.GetPlintDHPubKey());
        status = m_oTransport->SendRequest();
        // The transport reports a 404 as an error, but here it only means that this image has no
        // directory for the platform. The status is cleared so that running out of rounds is not
        // reported as a failed request.
        if (status == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && m_oTransport->GetResponseHeader().isNotFound()) {
            ++increment;
            status = 0;
            continue;
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SendRequest", status);
            break;
        }
        if (m_oTransport->GetResponseHeader().isRedirect()) {
            break;
        }
        if (!m_oTransport->GetResponseHeader().isOk()) {
            // Neither an error nor a 200: the same image is asked again, as increment is
            // unchanged.
            continue;
        }
        // The directory itself is set and read back, so the result has the form the transport
        // gives it, without the platform part of the last probe. Nothing is sent for it.
        status = m_oTransport->SetPeerURL(base, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetPeerURL", status);
            break;
        }
        result = m_oTransport->GetPeerURL();
        break;
    }
    rConnectIfcData.setLastError(TranslateStatusCode(status), status);
    return result;
}

// Ends the session with one request and follows at most one redirect. The host check comes first
// so that the configuration cookie goes only to the host the transport is already talking to. On
// failure the response type is set to failed; on success it is left as it was.
STATUSCODE ConnectIfc::requestLogout(ConnectIfcData& rConnectIfcData)
{
    STATUSCODE status = 0;
    if (m_oTransport == nullptr) {
        status = CONNECTIFC_ERROR_NOT_INITIALIZED;
    } else if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (rConnectIfcData.getHost() != m_oTransport->GetHost()) {
        status = CONNECTIFC_ERROR_HOST_CHANGED;
    } else if (!rConnectIfcData.hasConfigCookie()) {
        status = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::requestLogout", status);
    } else {
        SecureString<std::string> cookie(kConfigCookiePrefix);
        cookie += rConnectIfcData.getConfigCookie();
        // Added as a header for this request; sendRequest does not touch it, so it has to be
        // removed again below.
        status = m_oTransport->AddRequestHeader("Cookie", cookie, false);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::AddRequestHeader", status);
        }
    }
    // Reached with status 0 only if the header was added, so the removal below always takes out
    // the cookie added here and not some other header.
    if (status == 0) {
        status = sendRequest(rConnectIfcData, joinPath(getBaseURL(rConnectIfcData, 0, false), kLogoutPath),
                             kLogoutTimeoutSeconds, false, true, std::string());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
        }
        // The configuration cookie is for this request alone, whatever its
        // outcome: it must not travel with a later request or a redirect.
        const STATUSCODE removed = m_oTransport->RemoveLastFromRequestHeader("Cookie");
        if (removed != 0) {
            CAPPLOG_ERROR_RC("CTransport::RemoveLastFromRequestHeader", removed);
            // The first error is the one reported; a failed removal counts only if the request
            // itself succeeded.
            if (status == 0) {
                status = removed;
            }
        }
    }
    if (status == 0 && m_oTransport->GetResponseHeader().isRedirect()) {
        const std::string location = m_oTransport->GetResponseHeader().getLocation();
        // Stored without its query; the request goes where the gateway said.
        rConnectIfcData.setURL(location.substr(0, location.find('?')));
        // The session cookie belongs to the gateway's origin, not to another
        // host, port or scheme the gateway sends us to.
        long parsed = 0;
        const URL target(parsed, location);
        long parsedCurrent = 0;
        const URL current(parsedCurrent, m_oTransport->GetPeerURL());
        if (parsed == 0 && !target.getHost().empty() &&
            (parsedCurrent != 0 || OriginOf(target) != OriginOf(current))) {
            status = m_oTransport->ClearCookieOption();
            if (status != 0) {
                CAPPLOG_ERROR_RC("CTransport::ClearCookieOption", status);
            }
        }
        // If the cookies could not be cleared, the redirect is not followed and the logout is
        // reported as failed.
        if (status == 0) {
            status = sendRequest(rConnectIfcData, location, kLogoutTimeoutSeconds, false, true, std::string());
            if (status != 0) {
                CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
            }
        }
    }
    if (status != 0) {
        rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
        rConnectIfcData.setLastError(TranslateStatusCode(status), status);
        return status;
    }
    rConnectIfcData.setLastError(nullptr, 0);
    return 0;
}

// Locates the package and fetches its version file into the record. The response type starts as
// failed and changes only after a successful request, so every early exit reports a failure
// without further steps.
STATUSCODE ConnectIfc::getUpdateFileContent(ConnectIfcData& rConnectIfcData)
{
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    STATUSCODE status = CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (m_bHttpNotAllowed) {
        status = CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    } else if (m_oTransport == nullptr) {
        // the initial status
    } else if (m_eConnState != CONNECTIFC_STATE_AUTHENTICATED) {
        status = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (!rConnectIfcData.isAggAuthEnabled() && !rConnectIfcData.hasConfigCookie()) {
        status = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    } else if (!rConnectIfcData.isAggAuthEnabled() && hasCookie(COOKIE_TYPE_AUTH) &&
               m_oTransport->GetHost() != rConnectIfcData.getHost()) {
        status = CONNECTIFC_ERROR_HOST_CHANGED;
    } else {
        // getPackageURL writes its own last error into the record; the one set at the end of this
        // method replaces it.
        const std::string package = getPackageURL(rConnectIfcData);
        if (package.empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "Unable to locate Update file");
            status = CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND;
        } else {
            CAPPLOG_DEBUG(DBG_Informational, "Update file located");
            status = sendRequest(rConnectIfcData, joinPath(package, kUpdateFile), kUpdateFileTimeoutSeconds, false,
                                 true, std::string());
            if (status != 0) {
                CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
            } else {
                // The record is given the package's index page and not the address of the version
                // file just fetched.
                rConnectIfcData.setURL(joinPath(package, kIndexPage));
                rConnectIfcData.setResponseType(ConnectIfcData::Response_UpdateFileSuccess);
                if (m_oTransport->GetResponseHeader().isContentTypeText()) {
                    const auto body = m_oTransport->GetResponseData();
                    // The length is passed explicitly because the body is raw bytes with a size. A
                    // null body becomes an empty text.
                    const SecureString<std::string> text(reinterpret_cast<const char*>(body.first),
                                                         body.first != nullptr ? body.second : 0);
                    rConnectIfcData.setResponseString(text);
                }
                convertContentTypeToXML(rConnectIfcData);
            }
        }
    }
    // A missing package is an expected outcome and has already been logged as a warning, so it is
    // not logged as an error too.
    if (status != 0 && status != CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND) {
        CAPPLOG_ERROR_RC("ConnectIfc::getUpdateFileContent", status);
    }
    rConnectIfcData.setLastError(TranslateStatusCode(status), status);
    return status;
}

// Fetches the downloader script straight into the file named in the record. The checks are those
// for the version file, plus the destination path. Success needs both a completed request and a
// 200 answer.
STATUSCODE ConnectIfc::getDownloader(ConnectIfcData& rConnectIfcData)
{
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    STATUSCODE status = 0;
    if (m_oTransport == nullptr) {
        status = CONNECTIFC_ERROR_NOT_INITIALIZED;
    } else if (m_eConnState != CONNECTIFC_STATE_AUTHENTICATED) {
        status = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!rConnectIfcData.hasHost()) {
        status = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (rConnectIfcData.getDestFilePath().empty()) {
        status = CONNECTIFC_ERROR_FILE_NOT_SPECIFIED;
    } else if (!rConnectIfcData.isAggAuthEnabled() && !rConnectIfcData.hasConfigCookie()) {
        status = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    } else if (!rConnectIfcData.isAggAuthEnabled() && hasCookie(COOKIE_TYPE_AUTH) &&
               m_oTransport->GetHost() != rConnectIfcData.getHost()) {
        status = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    std::string package;
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getDownloader", status);
    } else {
        package = getPackageURL(rConnectIfcData);
        if (package.empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "ConnectIfc::getPackageURL() is empty, unable to locate downloader");
            status = CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND;
        } else {
            CAPPLOG_DEBUG(DBG_Informational, "Downloader located");
            // The file is attached only after getPackageURL has finished. Its probes send requests
            // through the same transport, and their answers must not end up in the destination
            // file.
            if (!m_oTransport->SetFileDownloader(rConnectIfcData.getDestFilePath())) {
                status = CONNECTIFC_ERROR_FILE_OPEN_FAILED;
                CAPPLOG_ERROR_RC("CTransport::SetFileDownloader", status);
            } else {
                status = sendRequest(rConnectIfcData, joinPath(package, kDownloaderFile), kDownloaderTimeoutSeconds,
                                     false, true, std::string());
                if (status != 0) {
                    CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
                }
            }
        }
        if (status == 0) {
            // Closed before success is reported, so whoever acts on the response type finds the
            // file no longer held open here.
            m_oTransport->CloseFileDownloader();
            if (isCertAuthFailedCookieSet()) {
                rConnectIfcData.setResponseType(ConnectIfcData::Response_RequestClientCert);
            }
            // A redirect also counts as a completed request, so the answer itself has to be
            // checked. On a 200 the success type replaces a certificate request set just above.
            if (m_oTransport->GetResponseHeader().isOk()) {
                rConnectIfcData.setURL(joinPath(package, kIndexPage));
                rConnectIfcData.setResponseType(ConnectIfcData::Response_DownloaderSuccess);
                CAPPLOG_DEBUG(DBG_Informational, "Downloader downloaded");
            } else {
                status = CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED;
                CAPPLOG_ERROR_RC("ConnectIfc::getDownloader", status);
            }
        }
    }
    // Covers the paths that failed after the file was attached; a later request must not write
    // into it. The transport may be missing here, since that is one of the errors that lead to
    // this point.
    if (m_oTransport != nullptr) {
        m_oTransport->CloseFileDownloader();
    }
    rConnectIfcData.setLastError(TranslateStatusCode(status), status);
    return status;
}
