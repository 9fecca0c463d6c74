#pragma once
// The program's User-Agent texts. The gateway exchange sends the API form
// with every request; the single-sign-on prompt gets the SAML fragment.
//
//   QVUserAgent::GenerateUserAgent(QV_USERAGENT_API);  // "Glimmerway Linux_64 1.0.00001"
#include <string>

enum QV_USERAGENT_FORMAT {
    QV_USERAGENT_AGENT = 0,
    QV_USERAGENT_API = 1,
    QV_USERAGENT_DOWNLOADER = 2,
    QV_USERAGENT_SAML_FRAGMENT = 3,
};

class QVUserAgent {
public:
    // Any value outside the enumeration gives "Unknown Glimmerway UserAgent".
    static std::string GenerateUserAgent(QV_USERAGENT_FORMAT eFormat);
};
