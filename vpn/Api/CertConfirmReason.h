#pragma once
// The reasons an application may be shown for a server certificate that did
// not verify cleanly; each stands for one finding bit of the stores.
enum CertConfirmReason {
    CertConfirmReason_Unspecified = 0,
    CertConfirmReason_NameMismatch = 1,
    CertConfirmReason_Expired = 2,
    CertConfirmReason_NotValidYet = 3,
    CertConfirmReason_UntrustedSource = 4,
    CertConfirmReason_InvalidUse = 5,
    CertConfirmReason_Revoked = 6,
    CertConfirmReason_Malformed = 7,
    CertConfirmReason_NotFipsCompliant = 8,
    CertConfirmReason_InvalidateDate = 9,
    CertConfirmReason_SignatureAlgorithm = 10,
    CertConfirmReason_KeySize = 11
};
