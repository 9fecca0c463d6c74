// Must not compile: without the test seams there is no mode that trusts any
// server certificate.
#include "Common/HttpSession/IHttpSession.h"

int main() { return static_cast<int>(HTTP_CERT_TRUST_ANY); }
