#pragma once
// Subject names from text: "/CN=alice/O=Example+OU=Unit" gives two relative
// distinguished names, the second holding O and OU. A backslash takes the
// next character literally; unknown types and empty values are skipped
// with a log line.
#include <openssl/x509.h>

// A new name, or null for a malformed text.
X509_NAME* scep_x509_name_create(const char* subject);
// A new name with one CN entry.
X509_NAME* scep_x509_cn_name_create(const char* common_name);
