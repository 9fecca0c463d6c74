#pragma once
// The description of one certificate that travels, serialized, as the value of
// one attribute of a parent message: thumbprint, store, chain, smart-card and
// key-provider details, and the data of multiple-certificate authentication.
//
// Serialized form: the attributes back to back, each as big-endian type,
// big-endian length and the value (texts without terminator, integers in host
// order, bools as one byte). Setters append; readers see the first value.
#include <cstdint>
#include <string>
#include <vector>

#include "Common/TLV/CSmartTLV.h"
#include "errors/CERTIFICATEINFOErrors.h"

class CCertificateInfoTlv : public CSmartTLV {
public:
    enum TLVTYPE : unsigned int {
        TLV_TYPE_CERT_THUMBPRINT = 1,
        TLV_TYPE_CERT_STORE = 2,
        TLV_TYPE_CERT_PKCS7 = 3,
        TLV_TYPE_CONTAINER_NAME = 4,
        TLV_TYPE_PROVIDER_NAME = 5,
        TLV_TYPE_PROVIDER_TYPE = 6,
        TLV_TYPE_CERT_FROM_SMARTCARD = 7,
        TLV_TYPE_SMARTCARD_GUID = 8,
        TLV_TYPE_READER_NAME = 9,
        TLV_TYPE_CERT_STORE_MULTI_CERT_AUTH = 10,
        TLV_TYPE_CERT_BASE64 = 11,
        TLV_TYPE_CERT_FORMAT = 12,
        TLV_TYPE_CERT_AUTH_SIGNATURE_BASE64 = 13,
        TLV_TYPE_CERT_AUTH_HASH_ALGORITHM = 14,
        TLV_TYPE_CERT_EXCHANGED_VIA_PROTOCOL = 15,
        TLV_TYPE_KSP_NAME = 16,
        TLV_TYPE_MAX = 17,
    };

    CCertificateInfoTlv() = default;
    CCertificateInfoTlv(long& rStatus, const CCertificateInfoTlv& rCertInfo);
    ~CCertificateInfoTlv() override = default;
    CCertificateInfoTlv& operator=(const CCertificateInfoTlv&) = delete;

    // Becomes a copy of the source; left as it was when the source cannot be
    // serialized.
    long Assign(const CCertificateInfoTlv& rCertInfo);
    // CERTIFICATEINFO_ERROR_NO_DATA for a description without attributes.
    long Serialize(std::vector<unsigned char>& rBytes) const;
    // An empty vector changes nothing; malformed bytes leave no attributes.
    long Deserialize(const std::vector<unsigned char>& rBytes);

    // True when container name, provider name, provider type and reader name
    // are all present.
    bool IsSmartcardInfoPopulated() const;

    long SetThumbprint(const std::string& value);
    long GetThumbprint(std::string& value) const;
    bool HasThumbprint() const;
    long SetCertStore(uint32_t value);
    long GetCertStore(uint32_t& value) const;
    bool HasCertStore() const;
    long SetCertPKCS7(const std::vector<uint8_t>& value);
    long GetCertPKCS7(std::vector<uint8_t>& value) const;
    bool HasCertPKCS7() const;
    long SetContainerName(const std::string& value);
    long GetContainerName(std::string& value) const;
    bool HasContainerName() const;
    long SetProviderName(const std::string& value);
    long GetProviderName(std::string& value) const;
    bool HasProviderName() const;
    long SetProviderType(unsigned long value);
    long GetProviderType(unsigned long& value) const;
    bool HasProviderType() const;
    long SetFromSmartcard(bool value);
    long GetFromSmartcard(bool& value) const;
    bool HasFromSmartcard() const;
    long SetReaderName(const std::string& value);
    long GetReaderName(std::string& value) const;
    bool HasReaderName() const;
    long SetCertStoreMultiCertAuth(const std::string& value);
    long GetCertStoreMultiCertAuth(std::string& value) const;
    bool HasCertStoreMultiCertAuth() const;
    long SetCertBase64(const std::string& value);
    long GetCertBase64(std::string& value) const;
    bool HasCertBase64() const;
    long SetCertFormat(const std::string& value);
    long GetCertFormat(std::string& value) const;
    bool HasCertFormat() const;
    long SetCertAuthSignatureBase64(const std::string& value);
    long GetCertAuthSignatureBase64(std::string& value) const;
    bool HasCertAuthSignatureBase64() const;
    long SetCertAuthSignatureHashAlg(const std::string& value);
    long GetCertAuthSignatureHashAlg(std::string& value) const;
    bool HasCertAuthSignatureHashAlg() const;
    long SetCertExchangedViaProtocol(bool value);
    long GetCertExchangedViaProtocol(bool& value) const;
    bool HasCertExchangedViaProtocol() const;
    long SetKSPName(const std::string& value);
    long GetKSPName(std::string& value) const;
    bool HasKSPName() const;
};
