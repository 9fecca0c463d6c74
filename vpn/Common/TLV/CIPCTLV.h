#pragma once
// The body of one IPC message: an attribute list that also knows its message
// id and type and the routing triple that pairs an answer with its request.
// It builds the frame to send from its attributes and is built from a received
// frame. With a value-protection object every value is held and sent only in
// protected form (basic values included, as two-byte valued attributes) and
// is restored on each read, so the lookups of the codec see plain values.
//
// Value kinds the message classes use (all valued attributes except the first):
//   basic value      16 bits in the attribute header
//   32/64-bit value  4 or 8 bytes, host byte order
//   byte flag        1 byte, 0 or 1
//   string           the text and one NUL
//   wide string      32-bit characters and a 32-bit zero
//   bytes            as given
//
// Readers of outside bytes take what a peer may send and never read past a
// value: a fixed-width value shorter than its field fills only its own (low)
// bytes, a longer one is refused; a string without its terminator loses its
// last byte to the terminator the reader forces there.
//
// The routing value of the header is carried as an opaque number; nothing here
// ever calls through it.
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CTLV.h"
#include "IDataCrypt.h"
#include "IpcMessageIds.h"
#include "errors/TLVErrors.h"

class CIPCTLV : public CTLV, public CIpcResponseInfo {
public:
    // Largest value that may join a message and still fit its frame with the
    // optional size check: the frame limit less the header and one attribute
    // header.
    static const unsigned int MAX_ATTRIBUTE_SPACE = IPC_MESSAGE_MAX_LENGTH - IPC_MESSAGE_HEADER_LENGTH - 4;

    // A message that expects no answer.
    CIPCTLV(long& rStatus, IPC_MESSAGE_ID messageId, IPC_MESSAGE_TYPE messageType,
            IDataCrypt::PFDataCryptCreate pfDataCryptCreate = nullptr);
    // A request whose answer goes to the callback; a null callback is refused
    // with TLV_ERROR_BAD_PARAMETER before the factory runs.
    CIPCTLV(long& rStatus, IPC_MESSAGE_ID messageId, IPC_MESSAGE_TYPE messageType, IIpcResponseCB* pIpcResponseCB,
            IDataCrypt::PFDataCryptCreate pfDataCryptCreate = nullptr);
    // The answer to a received request: its routing is copied and the frame is
    // marked as a response.
    CIPCTLV(long& rStatus, IPC_MESSAGE_ID messageId, IPC_MESSAGE_TYPE messageType,
            CIpcResponseInfo& rIpcResponseInfo, IDataCrypt::PFDataCryptCreate pfDataCryptCreate = nullptr);
    // A received frame: id, type (without the response bit) and routing from
    // its header, attributes decoded from its payload. Neither the id nor the
    // type is checked here.
    CIPCTLV(long& rStatus, const CIpcMessage& rIpcMessage,
            IDataCrypt::PFDataCryptCreate pfDataCryptCreate = nullptr);
    ~CIPCTLV() override;

    CIPCTLV(const CIPCTLV&) = delete;
    CIPCTLV& operator=(const CIPCTLV&) = delete;

    IPC_MESSAGE_ID GetMessageId() const { return m_messageId; }
    IPC_MESSAGE_TYPE GetMessageType() const { return m_messageType; }
    bool IsResponseMessage() const { return m_bResponseMessage; }

    // A new frame holding this message; the caller releases it with
    // CIpcMessage::destroyIpcMessage. On failure rIpcMessagePtr is null.
    long getIpcMessage(CIpcMessage*& rIpcMessagePtr) const;

    // Reads through the protection when there is one. A null buffer is a size
    // query whatever capacity comes with it.
    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                      unsigned char* buffer) const override;
    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const override;
    // Refused with TLV_ERROR_NOT_IMPLEMENTED under protection: no plain copy
    // exists to point into.
    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                      const unsigned char** value) const override;

    // Every add goes through the protecting path.
    long AddAttribute(unsigned short type, unsigned short length, const unsigned char* buffer) override;
    long AddAttribute(unsigned short type, unsigned short value) override;
    // With bCheckIpcMessageLimit an attribute that would make the frame too
    // large is refused with TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED.
    long AddAttribute(unsigned short type, unsigned short length, const unsigned char* buffer,
                      bool bCheckIpcMessageLimit);

    long addStringValue(unsigned short type, const std::string& value);
    long addStringValue(unsigned short type, const std::wstring& value);
    long addVectorValue(unsigned short type, const std::vector<unsigned char>& value);
    // Bytes as given. More than 65535 are refused with
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, a null pointer with a non-zero length
    // with TLV_ERROR_BAD_PARAMETER.
    long addBytesValue(unsigned short type, const unsigned char* pData, unsigned int length);

    // The index-th attribute of the type. The output is emptied first and stays
    // empty on any failure; an absent attribute gives TLV_ERROR_NO_ATTRIBUTE.
    long getStringValue(unsigned int type, std::string& value, unsigned int index = 0) const;
    long getStringValue(unsigned int type, std::wstring& value, unsigned int index = 0) const;
    long getVectorValue(unsigned int type, std::vector<unsigned char>& value, unsigned int index = 0) const;

protected:
    // TLV_ERROR_NO_MORE_DATA is the codec's end marker, not a failure.
    static long filterStatus(long status) { return status == TLV_ERROR_NO_MORE_DATA ? 0 : status; }

    // True when the message's id is one of the list.
    bool hasIdIn(std::initializer_list<IPC_MESSAGE_ID> ids) const;
    // The check a message class makes after a successful construction: a
    // refusal becomes TLV_ERROR_BAD_PARAMETER.
    static void refuseUnless(long& rStatus, bool accepted)
    {
        if (rStatus == 0 && !accepted) {
            rStatus = TLV_ERROR_BAD_PARAMETER;
        }
    }

    // A fixed-width value in host byte order (integers, enumerations with a
    // fixed underlying type).
    template <class T>
    long addFixedValue(unsigned short type, const T& value)
    {
        static_assert(std::is_trivially_copyable<T>::value && !std::is_same<T, bool>::value,
                      "byte flags go through addByteFlag");
        return filterStatus(
            AddAttribute(type, sizeof(T), reinterpret_cast<const unsigned char*>(&value), false));
    }

    // Reads the index-th attribute of the type into value. A value stored with
    // more bytes gives TLV_ERROR_INSUFFICIENT_BUFFER and leaves value
    // unchanged; one stored with fewer fills only that many of value's low
    // bytes (host order), the others keep what they held.
    template <class T>
    long getFixedValue(unsigned int type, T& value, unsigned int index = 0) const
    {
        static_assert(std::is_trivially_copyable<T>::value && !std::is_same<T, bool>::value,
                      "byte flags go through getByteFlag");
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first bytes of a value are its low bytes");
        unsigned char raw[sizeof(T)];
        unsigned int length = sizeof(T);
        const long status = filterStatus(GetInfoByType(type, raw, length, index));
        if (status != 0) {
            return status;
        }
        memcpy(&value, raw, length < sizeof(T) ? length : sizeof(T));
        return 0;
    }

    // A C string up to its first NUL, stored with the NUL straight from the
    // caller's memory (no intermediate copy of what may be a credential).
    // Null is refused with TLV_ERROR_BAD_PARAMETER, 65535 characters or more
    // with TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long addCStringValue(unsigned short type, const char* value);

    long addByteFlag(unsigned short type, bool value);
    // One byte, any non-zero value true; a longer value is refused as by
    // getFixedValue, an empty one leaves value as it was.
    long getByteFlag(unsigned int type, bool& value, unsigned int index = 0) const;

    // A basic value; value is unchanged when the read fails.
    long getBasicValue(unsigned int type, unsigned short& value, unsigned int index = 0) const;
    // The same into an enumeration, a flag (non-zero true) or another
    // integer; value is unchanged when the read fails.
    template <class T>
    long getBasicAs(unsigned int type, T& value, unsigned int index = 0) const
    {
        unsigned short raw = 0;
        const long status = getBasicValue(type, raw, index);
        if (status == 0) {
            value = static_cast<T>(raw);
        }
        return status;
    }
    // The same, but value is zero (false, the first enumerator) when the read
    // fails.
    template <class T>
    long getBasicOrZero(unsigned int type, T& value, unsigned int index = 0) const
    {
        value = T();
        return getBasicAs(type, value, index);
    }

private:
    long createDataCrypt(IDataCrypt::PFDataCryptCreate pfDataCryptCreate);
    long encodedSize(unsigned int& size) const;
    long addProtected(unsigned short type, const unsigned char* buffer, unsigned int length,
                      bool bCheckIpcMessageLimit, unsigned int currentSize);
    // Restores the protected value at the handle into buffer (capacity in
    // length); reports the plain length.
    long readProtected(unsigned int handle, unsigned short& type, unsigned short& length,
                       unsigned char* buffer) const;
    // Reads the index-th valued attribute of the type into a new zeroed-on-
    // release buffer of its exact length.
    long readValue(unsigned int type, unsigned int index, std::vector<unsigned char>& value) const;
    // A narrow or wide text up to its first terminator.
    template <class Char>
    long getText(unsigned int type, std::basic_string<Char>& value, unsigned int index) const;

    const IPC_MESSAGE_ID m_messageId;
    const IPC_MESSAGE_TYPE m_messageType;
    const bool m_bResponseMessage;
    IDataCrypt* m_pDataCrypt = nullptr;
};
