#pragma once
// The thumbprint a gateway announces for itself: the SHA-1 of the DER form of
// the certificate it serves, upper-case hexadecimal, as the complete reply's
// vpn-base-config carries it. Announcing the served one by default lets a
// test see a client hand on a hash that differs from the real certificate.
#include <string>

namespace gatewaysim {

// The thumbprint of the first certificate in the PEM file; false, with the
// reason, when the file holds none.
bool servedCertificateThumbprint(const std::string& pemFile, std::string& thumbprint, std::string& error);

}  // namespace gatewaysim
