#pragma once
// The HTTP/1.0 text of SCEP requests and the analysis of a reply.
//
// A GET request, byte for byte (a proxy gets the absolute target
// "http://host[:port]/path?..."; the port is written unless it is 80):
//
//   GET /cgi-bin/pkiclient.exe?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\n
//   Host: 192.0.2.7:8080\r\n
//   Content-Length: 0\r\n
//   \r\n
//
// A POST (PKIOperation to a CA announcing POSTPKIOperation) has the target
// "...?operation=PKIOperation", the body's length and the DER body after the
// empty line.
#include <cstddef>
#include <cstdint>

#include "CommonCrypt/SCEP/ScepPeer.h"
#include "CommonCrypt/SCEP/ScepTypes.h"

// A new malloc'ed request text (terminated; a POST body follows the headers
// as it is) and its length in `http_len`; none when memory runs out.
char* make_http_get_string(const scep_ca_info_t* ca_info, const char* op_str, const char* message,
                           size_t message_len, size_t* http_len);
// A new text of the bytes with line feed, "+", "-" and "=" written as
// %0A, %2B, %2D and %3D, every other byte as it is.
char* url_encode(const char* s, size_t n);
// Base64 with a line feed after every 64 characters and at the end, no
// terminator, in a new malloc'ed buffer.
scep_status_t base64_encode(const unsigned char* indata, size_t indata_len, char** outdata, size_t* outdata_len);
// The bytes of such text in a new malloc'ed buffer; returns (and stores)
// their count, 0 on failure.
size_t base64_decode(const char* data, size_t data_len, unsigned char** decoded, size_t* decoded_len);

// Releases (wiping) the reply buffer and empties the record.
void http_reply_cleanup(scep_http_reply_t* http);
// Takes the reply apart in place: status (not judged here: callers decide
// what they accept), MIME type checked for the operation, body. Returns the
// body length, or -1 for a malformed reply or an unexpected type.
int scep_analyze_http_response(scep_http_reply_t* http, scep_operation_t operation);
