/*
 * Keeps the description of a certificate as typed attributes in a TLV container and turns the
 * whole set into bytes and back. Copying goes through those bytes: Assign serializes the source
 * and deserializes the result into this object. The accessors come in threes that share one
 * attribute type, where the setter stores, the getter reads and the Has method tells whether the
 * attribute is there. Attributes are independent, so setting one does not fill in or check
 * another.
 */
#include "Common/TLV/CCertificateInfoTlv.h"

#include "Common/Logging/CAppLog.h"

// A constructor cannot return a status, so the caller must look at rStatus before using the copy.
CCertificateInfoTlv::CCertificateInfoTlv(long& rStatus, const CCertificateInfoTlv& rCertInfo)
{
    rStatus = Assign(rCertInfo);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCertificateInfoTlv::Assign", rStatus);
    }
}

// Nothing is changed here until the source has been serialized. A source without data therefore
// fails with CERTIFICATEINFO_ERROR_NO_DATA and leaves this object as it was, whereas a failed
// Deserialize clears it.
long CCertificateInfoTlv::Assign(const CCertificateInfoTlv& rCertInfo)
{
    std::vector<unsigned char> bytes;
    long status = rCertInfo.Serialize(bytes);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::Serialize", status);
    status = Deserialize(bytes);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertificateInfoTlv::Deserialize", status);
    }
    return status;
}

// Works in two passes: the first GetTLV, without a buffer, yields the length, and the second fills
// a buffer of that size. The output is emptied first and stays empty on failure.
long CCertificateInfoTlv::Serialize(std::vector<unsigned char>& rBytes) const
{
    rBytes.clear();
    unsigned int length = 0;
    long status = GetTLV(nullptr, length);
    // An insufficient buffer is the expected answer to the sizing call, so only other errors end
    // it here.
    if (status != 0 && status != TLV_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_ERROR_RC("CTLV::GetTLV", status);
        return status;
    }
    // An object with nothing in it is an error for the writer, although Deserialize accepts empty
    // input.
    if (length == 0) {
        status = CERTIFICATEINFO_ERROR_NO_DATA;
        CAPPLOG_RC(DBG_Error, "CTLV::GetTLV", status, "Data to serialize is empty");
        return status;
    }
    rBytes.resize(length);
    status = GetTLV(rBytes.data(), length);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTLV::GetTLV", status);
        // Drops the sized buffer, so a caller does not take its contents for a valid record.
        rBytes.clear();
    }
    return status;
}

long CCertificateInfoTlv::Deserialize(const std::vector<unsigned char>& rBytes)
{
    // Empty input counts as success and leaves attributes already held in place; it does not clear
    // the object.
    if (rBytes.empty()) {
        return 0;
    }
    long status = TLV_ERROR_INVALID_BUFFER;
    // SetTLV takes a 32-bit length. Without this test a buffer of 4294967301 bytes would be passed
    // on as 5; instead the status stays TLV_ERROR_INVALID_BUFFER.
    if (rBytes.size() <= UINT32_MAX) {
        status = SetTLV(rBytes.data(), static_cast<unsigned int>(rBytes.size()));
    }
    if (status != 0) {
        // A rejected buffer leaves the object empty, so earlier attributes are lost as well and
        // nothing half-read remains.
        Clear();
        CAPPLOG_ERROR_RC("CTLV::SetTLV", status);
    }
    return status;
}

// Needs all four attributes and looks only at their presence. The smartcard flag and the KSP name
// are not consulted, so setting them does not change the answer.
bool CCertificateInfoTlv::IsSmartcardInfoPopulated() const
{
    return HasContainerName() && HasProviderName() && HasProviderType() && HasReaderName();
}

// Text and byte attributes are read with getVariableData, numbers and flags with getFixedData; a
// new accessor has to use the one that fits its value.
long CCertificateInfoTlv::SetThumbprint(const std::string& value) { return SetData(TLV_TYPE_CERT_THUMBPRINT, value); }
long CCertificateInfoTlv::GetThumbprint(std::string& value) const { return getVariableData(TLV_TYPE_CERT_THUMBPRINT, value); }
bool CCertificateInfoTlv::HasThumbprint() const { return HasAttribute(TLV_TYPE_CERT_THUMBPRINT); }

// A 32-bit number, unlike the store attribute for multiple certificate authentication further
// down, which is text under its own type.
long CCertificateInfoTlv::SetCertStore(uint32_t value) { return SetData(TLV_TYPE_CERT_STORE, value); }
long CCertificateInfoTlv::GetCertStore(uint32_t& value) const { return getFixedData(TLV_TYPE_CERT_STORE, value); }
bool CCertificateInfoTlv::HasCertStore() const { return HasAttribute(TLV_TYPE_CERT_STORE); }

// Raw bytes. The Base64 text below is a separate attribute, and neither is derived from the other.
long CCertificateInfoTlv::SetCertPKCS7(const std::vector<uint8_t>& value) { return SetData(TLV_TYPE_CERT_PKCS7, value); }
long CCertificateInfoTlv::GetCertPKCS7(std::vector<uint8_t>& value) const { return getVariableData(TLV_TYPE_CERT_PKCS7, value); }
bool CCertificateInfoTlv::HasCertPKCS7() const { return HasAttribute(TLV_TYPE_CERT_PKCS7); }

long CCertificateInfoTlv::SetContainerName(const std::string& value) { return SetData(TLV_TYPE_CONTAINER_NAME, value); }
long CCertificateInfoTlv::GetContainerName(std::string& value) const { return getVariableData(TLV_TYPE_CONTAINER_NAME, value); }
bool CCertificateInfoTlv::HasContainerName() const { return HasAttribute(TLV_TYPE_CONTAINER_NAME); }

long CCertificateInfoTlv::SetProviderName(const std::string& value) { return SetData(TLV_TYPE_PROVIDER_NAME, value); }
long CCertificateInfoTlv::GetProviderName(std::string& value) const { return getVariableData(TLV_TYPE_PROVIDER_NAME, value); }
bool CCertificateInfoTlv::HasProviderName() const { return HasAttribute(TLV_TYPE_PROVIDER_NAME); }

// Setter and getter share the type unsigned long; change them together, since the value is stored
// and read as a fixed-size one.
long CCertificateInfoTlv::SetProviderType(unsigned long value) { return SetData(TLV_TYPE_PROVIDER_TYPE, value); }
long CCertificateInfoTlv::GetProviderType(unsigned long& value) const { return getFixedData(TLV_TYPE_PROVIDER_TYPE, value); }
bool CCertificateInfoTlv::HasProviderType() const { return HasAttribute(TLV_TYPE_PROVIDER_TYPE); }

// The attribute can be present and false, so HasFromSmartcard does not tell whether the
// certificate came from a smartcard; read the value for that.
long CCertificateInfoTlv::SetFromSmartcard(bool value) { return SetData(TLV_TYPE_CERT_FROM_SMARTCARD, value); }
long CCertificateInfoTlv::GetFromSmartcard(bool& value) const { return getFixedData(TLV_TYPE_CERT_FROM_SMARTCARD, value); }
bool CCertificateInfoTlv::HasFromSmartcard() const { return HasAttribute(TLV_TYPE_CERT_FROM_SMARTCARD); }

long CCertificateInfoTlv::SetReaderName(const std::string& value) { return SetData(TLV_TYPE_READER_NAME, value); }
long CCertificateInfoTlv::GetReaderName(std::string& value) const { return getVariableData(TLV_TYPE_READER_NAME, value); }
bool CCertificateInfoTlv::HasReaderName() const { return HasAttribute(TLV_TYPE_READER_NAME); }

long CCertificateInfoTlv::SetCertStoreMultiCertAuth(const std::string& value) { return SetData(TLV_TYPE_CERT_STORE_MULTI_CERT_AUTH, value); }
long CCertificateInfoTlv::GetCertStoreMultiCertAuth(std::string& value) const { return getVariableData(TLV_TYPE_CERT_STORE_MULTI_CERT_AUTH, value); }
bool CCertificateInfoTlv::HasCertStoreMultiCertAuth() const { return HasAttribute(TLV_TYPE_CERT_STORE_MULTI_CERT_AUTH); }

long CCertificateInfoTlv::SetCertBase64(const std::string& value) { return SetData(TLV_TYPE_CERT_BASE64, value); }
long CCertificateInfoTlv::GetCertBase64(std::string& value) const { return getVariableData(TLV_TYPE_CERT_BASE64, value); }
bool CCertificateInfoTlv::HasCertBase64() const { return HasAttribute(TLV_TYPE_CERT_BASE64); }

long CCertificateInfoTlv::SetCertFormat(const std::string& value) { return SetData(TLV_TYPE_CERT_FORMAT, value); }
long CCertificateInfoTlv::GetCertFormat(std::string& value) const { return getVariableData(TLV_TYPE_CERT_FORMAT, value); }
bool CCertificateInfoTlv::HasCertFormat() const { return HasAttribute(TLV_TYPE_CERT_FORMAT); }

// The signature and its hash algorithm are set separately and nothing here ties them together, so
// a caller that needs both must test both.
long CCertificateInfoTlv::SetCertAuthSignatureBase64(const std::string& value) { return SetData(TLV_TYPE_CERT_AUTH_SIGNATURE_BASE64, value); }
long CCertificateInfoTlv::GetCertAuthSignatureBase64(std::string& value) const { return getVariableData(TLV_TYPE_CERT_AUTH_SIGNATURE_BASE64, value); }
bool CCertificateInfoTlv::HasCertAuthSignatureBase64() const { return HasAttribute(TLV_TYPE_CERT_AUTH_SIGNATURE_BASE64); }

long CCertificateInfoTlv::SetCertAuthSignatureHashAlg(const std::string& value) { return SetData(TLV_TYPE_CERT_AUTH_HASH_ALGORITHM, value); }
long CCertificateInfoTlv::GetCertAuthSignatureHashAlg(std::string& value) const { return getVariableData(TLV_TYPE_CERT_AUTH_HASH_ALGORITHM, value); }
bool CCertificateInfoTlv::HasCertAuthSignatureHashAlg() const { return HasAttribute(TLV_TYPE_CERT_AUTH_HASH_ALGORITHM); }

// As with the smartcard flag, presence and value are two questions: the Has method is about
// presence alone.
long CCertificateInfoTlv::SetCertExchangedViaProtocol(bool value) { return SetData(TLV_TYPE_CERT_EXCHANGED_VIA_PROTOCOL, value); }
long CCertificateInfoTlv::GetCertExchangedViaProtocol(bool& value) const { return getFixedData(TLV_TYPE_CERT_EXCHANGED_VIA_PROTOCOL, value); }
bool CCertificateInfoTlv::HasCertExchangedViaProtocol() const { return HasAttribute(TLV_TYPE_CERT_EXCHANGED_VIA_PROTOCOL); }

long CCertificateInfoTlv::SetKSPName(const std::string& value) { return SetData(TLV_TYPE_KSP_NAME, value); }
long CCertificateInfoTlv::GetKSPName(std::string& value) const { return getVariableData(TLV_TYPE_KSP_NAME, value); }
bool CCertificateInfoTlv::HasKSPName() const { return HasAttribute(TLV_TYPE_KSP_NAME); }
