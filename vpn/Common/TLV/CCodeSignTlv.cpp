/*
 * Builds and reads a signature block as a list of typed attributes. The constructor puts the
 * cookie in first, setters append certificates and signatures, and GetCodeSignTlv encodes the
 * whole set. In the other direction SetCodeSignTlv replaces the list, the constructor's cookie
 * included, so IsValid called after loading tells whether the block itself carried one. A
 * signature can be filed under a type looked up from its file's name.
 */
#include "Common/TLV/CCodeSignTlv.h"

#include <cstring>
#include <strings.h>

// The array has one byte more than the text for the terminator, which AddCookie leaves out and
// IsValid does not count.
const char CCodeSignTlv::ms_Cookie[44] = "QUILLON-CODESIGN-CONTAINER-7f3a9c2e51d04b86";
static_assert(sizeof(CCodeSignTlv::ms_Cookie) == 44, "the cookie is 43 characters");

// Several names may share a type: signatures for quillon-cli and quillon-ui both go under type
// 100.
const CCodeSignTlv::FileSignTuple CCodeSignTlv::ms_FileSignTuple[16] = {
    {TYPE_FILE_CLI, "quillon-cli"},
    {TYPE_FILE_CLI, "quillon-ui"},
    {TYPE_FILE_AGENT, "corvexd"},
    {TYPE_FILE_DOWNLOADER, "pkgrelay"},
    {TYPE_FILE_DOWNLOADER, "pkgrelay-cli"},
    {TYPE_FILE_DOWNLOADER_SCRIPT, "pkgrelay.sh"},
    {TYPE_FILE_POSTURE_STUB, "inst.sh"},
    {TYPE_FILE_POSTURE_LIBRARY, "librlm.so"},
    {TYPE_FILE_API_LIBRARY, "libvpnapi.so"},
    {TYPE_FILE_COMMON_LIBRARY, "libvpncommon.so"},
    {TYPE_FILE_COMMON_LIBRARY, "libvpncommoncrypt.so"},
    {TYPE_FILE_INSTALL_SCRIPT, "vpn_install.sh"},
    {TYPE_FILE_UNINSTALL_SCRIPT, "vpn_uninstall.sh"},
    {TYPE_FILE_ARCHIVE, "quillon-linux64.tar.gz"},
    {TYPE_FILE_DISPLAY_NAME, "Quillon VPN Client"},
    {TYPE_FILE_DISPLAY_NAME, "Quillon Downloader"},
};
// Bounds the lookup loop, so it has to change together with the table's size.
const unsigned int CCodeSignTlv::ms_NumFileSignTuple = 16;

CCodeSignTlv::CCodeSignTlv()
{
    AddCookie();
}

CCodeSignTlv::~CCodeSignTlv() = default;

long CCodeSignTlv::GetCodeSignTlv(unsigned char* puBuffer, unsigned int& ruBufLen)
{
    return GetTLV(puBuffer, ruBufLen);
}

long CCodeSignTlv::SetCodeSignTlv(const unsigned char* puBuffer, unsigned int uBufLen)
{
    long rc = SetTLV(puBuffer, uBufLen);
    if (rc != 0) {
        // The base version is named on purpose: this class's Clear would add the cookie again, and
        // a block that failed to decode would then pass IsValid.
        CTLV::Clear();  // a null block fails without touching the list; leave it empty all the same
    }
    return rc;
}

long CCodeSignTlv::SetCodeSignTlv(const CCodeSignTlv& rCodeSignTlv)
{
    if (&rCodeSignTlv == this) {
        return 0;
    }
    return SetTLV(rCodeSignTlv);
}

long CCodeSignTlv::IsValid()
{
    unsigned char cookie[sizeof(ms_Cookie)] = {};
    unsigned int length = sizeof(cookie);
    long rc = GetInfoByType(TYPE_COOKIE, cookie, length, 0);
    if (rc != 0) {
        return rc;
    }
    // The whole cookie and nothing more: a leading part of it (an empty value
    // included) proves nothing.
    if (length != sizeof(ms_Cookie) - 1 || std::memcmp(cookie, ms_Cookie, length) != 0) {
        return TLV_ERROR_UNEXPECTED;
    }
    return 0;
}

long CCodeSignTlv::addValue(TLV_TYPE type, const unsigned char* puValue, unsigned int uLen)
{
    // A value travels with a 16-bit length; a longer one would be cut short.
    if (uLen > 0xFFFF) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    // The length cast loses nothing after the check above; 65536, for example, would have become
    // 0.
    return AddAttribute(static_cast<unsigned short>(type), static_cast<unsigned short>(uLen), puValue);
}

long CCodeSignTlv::GetCert(unsigned char* puCert, unsigned int& ruCertLen)
{
    return GetInfoByType(TYPE_CERTIFICATE, puCert, ruCertLen, 0);
}

long CCodeSignTlv::SetCert(const unsigned char* puCert, unsigned int uCertLen)
{
    return addValue(TYPE_CERTIFICATE, puCert, uCertLen);
}

long CCodeSignTlv::GetImCert(unsigned char* puCert, unsigned int& ruCertLen)
{
    return GetInfoByType(TYPE_IM_CERTIFICATE, puCert, ruCertLen, 0);
}

long CCodeSignTlv::AddImCert(const unsigned char* puCert, unsigned int uCertLen)
{
    return addValue(TYPE_IM_CERTIFICATE, puCert, uCertLen);
}

long CCodeSignTlv::GetSignature(const char* /*pszFile*/, unsigned char* puSignature, unsigned int& ruBufLen,
                                TLV_TYPE type)
{
    // TYPE_INVALID is not resolved from the file name here as it is in SetSignature, so the caller
    // passes the type the signature was stored under.
    return GetInfoByType(type, puSignature, ruBufLen, 0);
}

long CCodeSignTlv::SetSignature(const char* pszFile, const unsigned char* puSignature, unsigned int uBufLen,
                                TLV_TYPE type)
{
    // With an explicit type pszFile is not looked at and may be null. A status of 0 does not prove
    // that a signature was stored, because an unknown file name also ends in 0.
    if (type == TYPE_INVALID) {
        long rc = GetTlvFileTypeFromFile(pszFile, type);
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            return 0;  // not one of the product's own files: nothing to store
        }
        if (rc != 0) {
            return rc;
        }
    }
    return addValue(type, puSignature, uBufLen);
}

long CCodeSignTlv::GetDate(unsigned char* /*puDate*/, unsigned int& /*ruDateLen*/)
{
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CCodeSignTlv::SetDate(const unsigned char* /*puDate*/, unsigned int /*uDateLen*/)
{
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CCodeSignTlv::AddCookie()
{
    return addValue(TYPE_COOKIE, reinterpret_cast<const unsigned char*>(ms_Cookie), sizeof(ms_Cookie) - 1);
}

void CCodeSignTlv::Clear()
{
    // Returns the set to the state the constructor leaves, ready for building a new block.
    CTLV::Clear();
    AddCookie();
}

long CCodeSignTlv::GetTlvFileTypeFromFile(const char* pszFile, TLV_TYPE& type)
{
    if (pszFile == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // Only the part after the last slash counts: /opt/bin/Corvexd is compared as Corvexd and gives
    // TYPE_FILE_AGENT. A path ending in a slash leaves an empty name, which matches no entry.
    const char* pszBase = std::strrchr(pszFile, '/');
    pszBase = pszBase ? pszBase + 1 : pszFile;
    for (unsigned int i = 0; i < ms_NumFileSignTuple; ++i) {
        if (::strcasecmp(pszBase, ms_FileSignTuple[i].pszBaseName) == 0) {
            type = ms_FileSignTuple[i].type;
            return 0;
        }
    }
    // The caller's type is left unchanged when no name matches.
    return TLV_ERROR_NO_ATTRIBUTE;
}
