#pragma once
// How a host entry chooses the client certificate for authentication; part of
// the public client interface.

enum CertAuthMode : int {
    CertAuth_Automatic = 0,
    CertAuth_Disabled = 1,
    CertAuth_Manual = 2,
};
