/*
 * Builds SCEP requests as HTTP/1.0 text, converts binary messages to and from base64, and splits
 * replies in place. make_http_get_string inserts a GET message unchanged, so binary data has to
 * pass through base64_encode and then url_encode first, while a POST body is copied raw.
 * scep_analyze_http_response writes terminators into the reply buffer and leaves the payload
 * pointing inside it, so http_reply_cleanup may run only when the payload is no longer needed.
 */
#include "CommonCrypt/SCEP/ScepHttp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"

namespace {

const int kHttpPort = 80;

const char kMimeCa[] = "application/x-x509-ca-cert";
const char kMimeCaRa[] = "application/x-x509-ca-ra-cert";
const char kMimeRaCa[] = "application/x-x509-ra-ca-certs";
const char kMimePki[] = "application/x-pki-message";
const char kMimeCrl[] = "application/pkix-crl";

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Header names are case-insensitive in HTTP.
bool headerIs(const char* line, size_t length, const char* name)
{
    const size_t nameLength = strlen(name);
    // The line has no terminator of its own, so the length test comes first and keeps the
    // comparison inside it.
    return length >= nameLength && strncasecmp(line, name, nameLength) == 0;
}

// The status code: exactly three digits, as HTTP writes it.
int readStatus(const char* text, size_t length)
{
    if (length != 3) {
        return -1;
    }
    int value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    // "404" grows through 4 and 40 to 404. "099" passes the digit test but gives 99, which is
    // below the lowest HTTP status, so it is refused.
    return value >= 100 ? value : -1;
}

// Leading decimal digits; -1 when there are none or they overflow.
long readLength(const char* text, size_t length)
{
    long value = 0;
    size_t i = 0;
    for (; i < length && isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The limit is 214748363. A value up to that, times ten plus a digit of 9, is at most
        // 2147483639, so the next step fits even where long has 32 bits.
        if (value > (INT32_MAX - 9) / 10) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return i == 0 ? -1 : value;
}

}  // namespace

// The head is assembled as a string and the body is then appended by length, because DER may
// contain zero bytes. For a POST the caller must therefore send http_len bytes and not measure the
// result with strlen. For a GET, message has to be a terminated string and message_len is ignored.
char* make_http_get_string(const scep_ca_info_t* ca_info, const char* op_str, const char* message,
                           size_t message_len, size_t* http_len)
{
    if (ca_info == nullptr || op_str == nullptr || ca_info->host_name == nullptr) {
        return nullptr;
    }
    const bool post =
        strcmp(op_str, "PKIOperation") == 0 && (ca_info->capabilities & SCEP_CAPS_POSTPKIOperation) != 0;
    std::string hostAndPort = ca_info->host_name;
    // Port 0 counts as unset and is left out like 80. With 8080 the text becomes "host:8080", used
    // both in the Host line and in a proxy target.
    if (ca_info->host_port != kHttpPort && ca_info->host_port != 0) {
        hostAndPort += ":" + std::to_string(ca_info->host_port);
    }
    std::string text = post ? "POST " : "GET ";
    if (ca_info->proxy_host != nullptr) {
        // A proxy needs the absolute form of the target.
        text += "http://" + hostAndPort;
    }
    // The path follows the host or the method directly, so cgi_path has to bring its own leading
    // slash.
    text += ca_info->cgi_path != nullptr ? ca_info->cgi_path : SCEP_DEFAULT_CGI_PATH;
    text += "?operation=";
    text += op_str;
    if (!post) {
        text += "&message=";
        text += message != nullptr ? message : "";
    }
    text += " HTTP/1.0\r\nHost: " + hostAndPort + "\r\nContent-Length: " + std::to_string(post ? message_len : 0) +
            "\r\n\r\n";
    const size_t bodyLength = post ? message_len : 0;
    // A POST that announces bytes but has none to copy is refused. A null message with length zero
    // is an empty body and passes.
    if (post && message == nullptr && message_len > 0) {
        return nullptr;
    }
    char* out = static_cast<char*>(malloc(text.size() + bodyLength + 1));
    if (out == nullptr) {
        return nullptr;
    }
    memcpy(out, text.data(), text.size());
    if (bodyLength > 0) {
        memcpy(out + text.size(), message, bodyLength);
    }
    out[text.size() + bodyLength] = '\0';
    if (http_len != nullptr) {
        *http_len = text.size() + bodyLength;
    }
    return out;
}

char* url_encode(const char* s, size_t n)
{
    if (s == nullptr && n > 0) {
        return nullptr;
    }
    // The first pass measures and the second writes, so both must treat the same four characters
    // as escapes or the buffer would be the wrong size. "a+b=" counts 1 + 3 + 1 + 3 = 8 and
    // becomes "a%2Bb%3D". The input is taken by length because base64_encode adds no terminator.
    size_t length = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        length += (c == '\n' || c == '+' || c == '-' || c == '=') ? 3 : 1;
    }
    char* out = static_cast<char*>(malloc(length + 1));
    if (out == nullptr) {
        return nullptr;
    }
    char* p = out;
    for (size_t i = 0; i < n; ++i) {
        const char* code = nullptr;
        switch (s[i]) {
        case '\n': code = "%0A"; break;
        case '+': code = "%2B"; break;
        case '-': code = "%2D"; break;
        case '=': code = "%3D"; break;
        default: *p++ = s[i]; continue;
        }
        memcpy(p, code, 3);
        p += 3;
    }
    *p = '\0';
    return out;
}

scep_status_t base64_encode(const unsigned char* indata, size_t indata_len, char** outdata, size_t* outdata_len)
{
    if (indata == nullptr || outdata == nullptr || outdata_len == nullptr || indata_len > INT32_MAX) {
        return SCEP_STATUS_ERROR;
    }
    *outdata = nullptr;
    *outdata_len = 0;
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (b64 == nullptr || mem == nullptr) {
        BIO_free(b64);
        BIO_free(mem);
        return SCEP_STATUS_ERROR;
    }
    BIO* chain = BIO_push(b64, mem);
    scep_status_t status = SCEP_STATUS_ERROR;
    // The encoder holds back an incomplete group until the flush, which also writes the padding
    // and the last line feed. Without it the end of the text would be missing. Three bytes "abc"
    // give the five characters "YWJj" and a line feed.
    if ((indata_len == 0 || BIO_write(chain, indata, static_cast<int>(indata_len)) == static_cast<int>(indata_len)) &&
        BIO_flush(chain) == 1) {
        char* text = nullptr;
        const long length = BIO_get_mem_data(mem, &text);
        // The text still belongs to the memory BIO, so it is copied before the chain is freed.
        // Empty input produces no text and ends as an error, with the outputs left at null and 0.
        if (length > 0) {
            *outdata = static_cast<char*>(malloc(static_cast<size_t>(length)));
            if (*outdata != nullptr) {
                memcpy(*outdata, text, static_cast<size_t>(length));
                *outdata_len = static_cast<size_t>(length);
                status = SCEP_STATUS_SUCCESS;
            }
        }
    }
    BIO_free_all(chain);
    return status;
}

size_t base64_decode(const char* data, size_t data_len, unsigned char** decoded, size_t* decoded_len)
{
    if (decoded != nullptr) {
        *decoded = nullptr;
    }
    if (decoded_len != nullptr) {
        *decoded_len = 0;
    }
    if (data == nullptr || data_len == 0 || decoded == nullptr || data_len > INT32_MAX) {
        return 0;
    }
    // With its default flags this filter expects text broken into lines, the form that
    // base64_encode writes.
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new_mem_buf(data, static_cast<int>(data_len));
    if (b64 == nullptr || mem == nullptr) {
        BIO_free(b64);
        BIO_free(mem);
        return 0;
    }
    BIO* chain = BIO_push(b64, mem);
    // Decoded text is never longer than three quarters of its input.
    const size_t capacity = data_len / 4 * 3 + 3;
    // For 65 characters, 64 of base64 and a line feed, the capacity is 16 * 3 + 3 = 51, enough for
    // the 48 decoded bytes. The added 3 makes up for the remainder that the division drops.
    unsigned char* out = static_cast<unsigned char*>(malloc(capacity));
    size_t total = 0;
    while (out != nullptr && total < capacity) {
        // One read may deliver only part of the data, so reading goes on until nothing more comes
        // or the buffer is full.
        const int n = BIO_read(chain, out + total, static_cast<int>(capacity - total));
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    BIO_free_all(chain);
    if (out == nullptr || total == 0) {
        free(out);
        return 0;
    }
    *decoded = out;
    if (decoded_len != nullptr) {
        *decoded_len = total;
    }
    return total;
}

// The buffer must come from OpenSSL's allocator and be one byte longer than buffer_size, since
// that extra byte is wiped too. The payload lies inside the buffer and is not freed separately.
// Clearing the record makes a second call harmless.
void http_reply_cleanup(scep_http_reply_t* http)
{
    if (http == nullptr) {
        return;
    }
    if (http->buffer != nullptr) {
        OPENSSL_clear_free(http->buffer, http->buffer_size + 1);
    }
    memset(http, 0, sizeof *http);
}

// As an example, "HTTP/1.0 200 OK", one header line "Content-Type: x" and the body "BODY", with CR
// LF line ends, make 40 bytes. The status line ends at 15, the separator is found at 32, the body
// starts at 36 and the result is 4. An absent record or a size of zero returns -1 without a log
// entry.
int scep_analyze_http_response(scep_http_reply_t* http, scep_operation_t operation)
{
    if (http == nullptr || http->buffer_size == 0) {
        return -1;
    }
    if (http->buffer == nullptr) {
        scep_log(LOG_ERR, "Bad http response (no HTTP/ string).");
        return -1;
    }
    char* const buffer = http->buffer;
    const size_t size = http->buffer_size;
    size_t lineEnd = 0;
    while (lineEnd < size && !isLineEnd(buffer[lineEnd])) {
        ++lineEnd;
    }
    // The separator is looked for from the status line's own end, so a
    // reply without header lines still has a body.
    size_t bodyStart = 0;
    size_t separator = size;
    // The forms are tried in this order and the first one present wins, even if another form
    // occurs earlier in the buffer. CR LF pairs come first, so a double line feed inside the body
    // of such a reply is not mistaken for the separator.
    for (const char* candidate : {"\r\n\r\n", "\n\n", "\n\r\n\r"}) {
        const size_t length = strlen(candidate);
        const void* found = lineEnd < size ? memmem(buffer + lineEnd, size - lineEnd, candidate, length) : nullptr;
        if (found != nullptr) {
            separator = static_cast<size_t>(static_cast<const char*>(found) - buffer);
            bodyStart = separator + length;
            break;
        }
    }
    const size_t statusEnd = lineEnd;
    // This must follow the separator search. In a reply without header lines the separator begins
    // at this very byte, and overwriting it earlier would hide it.
    if (lineEnd < size) {
        buffer[lineEnd] = '\0';
    }
    // The status line may hold a zero byte; it ends at the first one.
    const size_t statusLength = strnlen(buffer, statusEnd);
    if (statusLength > 0) {
        scep_log(LOG_INFO, "Http response is <%.*s>", static_cast<int>(statusLength), buffer);
    }
    const char* space = static_cast<const char*>(memchr(buffer, ' ', statusLength));
    const size_t versionLength = space != nullptr ? static_cast<size_t>(space - buffer) : statusLength;
    if (versionLength == 0 || memmem(buffer, versionLength, "HTTP/", 5) == nullptr) {
        scep_log(LOG_ERR, "Bad http response (no HTTP/ string).");
        return -1;
    }
    // From here on, -1 marks a reply whose status could not be read. A valid code is stored before
    // the remaining checks, so it stays available even when the function later returns -1 for a
    // missing body or a wrong type.
    http->status = -1;
    if (space == nullptr) {
        scep_log(LOG_ERR, "Bad http response (no return code).");
        return -1;
    }
    const char* code = space + 1;
    // In "HTTP/1.0 200 OK" the version takes 8 of 15 characters, which leaves 15 - 8 - 1 = 6 to
    // search. The next space is at offset 3, so the code is "200". Without a second space the code
    // runs to the end of the line.
    const char* codeEnd = static_cast<const char*>(memchr(code, ' ', statusLength - versionLength - 1));
    const size_t codeLength = codeEnd != nullptr ? static_cast<size_t>(codeEnd - code)
                                                 : statusLength - versionLength - 1;
    const int status = readStatus(code, codeLength);
    if (status < 0) {
        scep_log(LOG_ERR, "Bad http response (no return code).");
        return -1;
    }
    http->status = status;
    // A separator still equal to size means that no empty line was found, so there is no place
    // where a body could start.
    if (separator == size || statusEnd + 1 >= size) {
        scep_log(LOG_ERR, "Bad http response (no data).");
        return -1;
    }
    buffer[separator] = '\0';
    scep_log(LOG_INFO, "server returned status code %d", status);

    // Header lines lie between the status line and the separator.
    std::string mime;
    bool haveMime = false;
    long declared = 0;
    // The first byte of the line end is already a zero, so the scan starts after it and skips the
    // line feed of a CR LF pair. Without header lines this position lies beyond the separator and
    // the loop does not run.
    size_t pos = statusEnd + 1;
    if (pos < separator && isLineEnd(buffer[pos])) {
        ++pos;
    }
    while (pos < separator) {
        size_t end = pos;
        while (end < separator && !isLineEnd(buffer[end])) {
            ++end;
        }
        if (end == pos) {
            break;
        }
        const char* line = buffer + pos;
        const size_t length = end - pos;
        scep_log(LOG_INFO, "header info: <%.*s>", static_cast<int>(strnlen(line, length)), line);
        const char* valueSpace = static_cast<const char*>(memchr(line, ' ', length));
        if (valueSpace != nullptr) {
            // The value is what follows the first space: in "Content-Length: 4" it starts at
            // offset 16 and is one character long.
            const char* value = valueSpace + 1;
            const size_t valueLength = length - static_cast<size_t>(value - line);
            if (headerIs(line, length, "Content-Type")) {
                mime.assign(value, strnlen(value, valueLength));
                haveMime = true;
            } else if (headerIs(line, length, "Content-Length")) {
                declared = readLength(value, valueLength);
            }
        }
        pos = end;
        if (pos < separator && isLineEnd(buffer[pos])) {
            ++pos;
        }
        if (pos < separator && isLineEnd(buffer[pos])) {
            ++pos;
        }
    }

    const bool needsMime = operation != SCEP_OPERATION_GETCAPS;
    bool matched = false;
    // Both spellings stand for a reply with CA and RA certificates. They are searched as
    // substrings, so parameters after the type do no harm, and neither contains the plain CA type.
    const bool caRa = mime.find(kMimeCaRa) != std::string::npos || mime.find(kMimeRaCa) != std::string::npos;
    switch (operation) {
    case SCEP_OPERATION_GETCA:
        if (mime.find(kMimeCa) != std::string::npos) {
            http->type = SCEP_MIME_GETCA;
            matched = true;
        } else if (caRa) {
            http->type = SCEP_MIME_GETCA_RA;
            matched = true;
        }
        break;
    case SCEP_OPERATION_GETNEXTCA:
        if (caRa) {
            http->type = SCEP_MIME_GETCA_RA;
            matched = true;
        }
        break;
    case SCEP_OPERATION_GETCRL:
        // Any type is accepted for a CRL, but only the CRL type is recorded in http->type. A reply
        // with no Content-Type at all still fails below, since needsMime holds for this operation.
        if (mime.find(kMimeCrl) != std::string::npos) {
            http->type = SCEP_MIME_PKIX_CRL;
        }
        matched = true;
        break;
    case SCEP_OPERATION_GETCAPS:
        matched = true;
        break;
    default:
        if (mime.find(kMimePki) != std::string::npos) {
            http->type = SCEP_MIME_PKI;
            matched = true;
        }
        break;
    }
    if (needsMime && !haveMime) {
        scep_log(LOG_ERR, "No mime-type found in reply!");
        return -1;
    }
    if (!matched) {
        scep_log(LOG_ERR, "wrong MIME content type");
        return -1;
    }
    if (haveMime && operation != SCEP_OPERATION_GETCAPS) {
        if (http->type == SCEP_MIME_PKI) {
            scep_log(LOG_INFO, "MIME header: %s\n", mime.c_str());
        } else {
            scep_log(LOG_INFO, "MIME header: %s", mime.c_str());
        }
    }
    const size_t bodyLength = size - bodyStart;
    if (bodyLength > INT32_MAX) {
        return -1;
    }
    // The received size decides, and a differing Content-Length is only logged. An absent header
    // and a declared 0 both skip the comparison, while an unreadable number, stored as -1, always
    // differs.
    if (declared != 0 && declared != static_cast<long>(bodyLength)) {
        scep_log(LOG_ERR, "Header Content-Length lied! (payload is %d)", static_cast<int>(bodyLength));
    }
    if (bodyLength == 0) {
        scep_log(LOG_ERR, "WARNING: payload len says it is 0 (this may be OK for some exchanges)");
    }
    // The payload is borrowed from the buffer and may contain zero bytes, so it has to be read by
    // http->bytes. An empty body returns 0, which is not an error.
    http->payload = buffer + bodyStart;
    http->bytes = static_cast<uint32_t>(bodyLength);
    return static_cast<int>(bodyLength);
}
