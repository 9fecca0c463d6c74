#pragma once
// The library's own blocking connections to a SCEP server: one TCP
// connection per request and reply, plain HTTP only. Every connect, send,
// read and wait is bounded: by the peer's timeout, or, where that is 0, by
// the library's default bound (SCEP_DEFAULT_TIMEOUT_SECONDS), measured on
// the monotonic clock. A reply is read up to SCEP_MAX_REPLY_BYTES.
#include <cstddef>
#include <cstdint>

#include "CommonCrypt/SCEP/ScepPeer.h"
#include "CommonCrypt/SCEP/ScepTypes.h"

// The bound of a wait given as 0 (scaled by the timeout seam in test
// builds), and the largest reply read: far above a CA bundle or CRL.
const uint32_t SCEP_DEFAULT_TIMEOUT_SECONDS = 60;
const size_t SCEP_MAX_REPLY_BYTES = 8 * 1024 * 1024;

// Milliseconds a wait of `seconds` may take (0: the default bound).
uint64_t scep_wait_bound_ms(uint32_t seconds);

// A connected TCP socket to the IPv4 address of `host`, or -1.
int scep_open_connection(const char* host, int port, uint32_t timeout);
// Bytes sent (all of them unless a send fails).
size_t scep_send_message(int sd, const char* msg, size_t msg_len);
// Reads until the peer closes, into a new buffer that ends with a zero byte;
// the byte count, 0 for an empty reply. A read error ends the reading and
// keeps what came; a reply beyond SCEP_MAX_REPLY_BYTES, or one not ended
// `timeout` seconds (0: the default bound) after the reading began, is
// dropped (0): a cut reply is no reply.
size_t scep_read_response(int sd, char** buffer, uint32_t timeout = 0);
// More than 0 when the socket is readable, 0 after `poll_timeout` seconds
// (0 or less: the default bound), -1 on error.
int scep_wait_for_data(int sd, int poll_timeout);
void scep_close_connection(int* sd);
// Sleeps that many seconds (scaled by the timeout seam in test builds).
void scep_sleep(uint32_t sleep_time_sec);
// Connects to the peer's destination and sends the bytes: the open socket,
// or -1.
int scep_send_msg(const scep_ca_info_t* ca_info, const char* msg, size_t msg_len);
// Sends the terminated request text `msg` and reads the whole reply into
// `http`: SCEP_STATUS_SUCCESS, SCEP_STATUS_ERROR for no reply,
// SCEP_STATUS_NET when the server cannot be reached.
scep_status_t send_msg(const scep_ca_info_t* ca_info, scep_http_reply_t* http, const char* msg);
