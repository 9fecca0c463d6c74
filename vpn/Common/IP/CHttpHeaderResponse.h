#pragma once
// The header of an HTTP response: its status line (protocol word and status
// code) and fields, with the tests the gateway exchange puts to a response.
//
//   CHttpHeaderResponse response;
//   response.set("HTTP/1.1 302 Found\r\nLocation: /a\r\n");
//   response.isRedirect();   // true
//   response.getLocation();  // "/a"
//
// An interim response before the final one (100 Continue and its fields)
// leaves the first status line as the one stored; the fields of both parts
// are kept together.
#include <list>
#include <string>

#include "Common/IP/CHttpHeader.h"

class CHttpHeaderResponse : public CHttpHeader {
public:
    CHttpHeaderResponse() = default;
    ~CHttpHeaderResponse() override = default;

    // False, with version, code and fields untouched, for an empty or
    // oversized block or a first line without protocol word or status code.
    bool set(const std::string& block);
    const std::string& getVersion() const { return m_tstrVersion; }
    const std::string& getResponseCode() const { return m_tstrResponseCode; }
    void setResponseCode(std::string code) { m_tstrResponseCode = std::move(code); }

    // Same length as the code, a lower-case "x" matching any character.
    bool isResponseCode(std::string pattern) const;
    bool isRedirect() const { return isResponseCode("3xx"); }
    bool isRedirectFound() const { return isResponseCode("302"); }
    bool isNotFound() const { return isResponseCode("404"); }
    bool isOk() const { return isResponseCode("200"); }
    // A 407 with at least one Proxy-Authenticate field.
    bool isProxyAuthRequest() const;

    std::list<std::string> getCookies() const { return getFieldValues("Set-cookie"); }
    int getCookieCount() const { return getFieldCount("Set-cookie"); }
    std::string getLocation() const { return getFieldValueUnique("Location"); }
    std::string getContentType() const { return getFieldValueUnique("Content-Type"); }
    int getGenericFieldCount(const std::string& name) const { return getFieldCount(name); }
    std::string getUniqueGenericFieldValue(const std::string& name) const { return getFieldValueUnique(name); }

    // Byte comparisons against lower-case texts.
    bool isContentTypeText() const;
    bool isContentTypeHTML() const;
    bool isContentTypeXML() const;
    bool isContentTypePLAINTEXT() const;
    bool isContentTypePKCS12() const;

    // The response comes from the secure gateway: exactly one
    // X-Brisvane-Version field, or else exactly one X-Aggregate-Auth field.
    // Two fields of a marker leave it unclear which to believe.
    bool hasTavikHeader() const;

    std::list<std::string> getProxyAuthStrings() const { return getFieldValues("Proxy-Authenticate"); }
    // The first word of each challenge, in order, duplicates kept.
    std::list<std::string> getProxyAuthSchemes() const;
    // The text behind the scheme of the first challenge of that scheme
    // (case-sensitive) that has parameters.
    std::string getProxyAuthParams(std::string scheme) const;
    // The realm= value of that challenge, quotes kept.
    std::string getProxyAuthRealm(std::string scheme) const;

private:
    static std::string getHttpVersionFromLine(std::string line);
    static std::string getHttpResponseCodeFromLine(std::string line);

    std::string m_tstrVersion;
    std::string m_tstrResponseCode;
};
