#pragma once
// The stand-in's record of what it receives: one JSON object per line, every
// value a string. Frames are decoded attribute by attribute with the names of
// the message tables. No key material is ever written: keys of the key
// exchange appear by length only; secrets (cookies, passwords, tokens) and
// protected values appear by length, whether they decrypted, and which of the
// scenario's expected secrets they equal.
//
//   {"seq":"4","event":"frame","client":"1","id":"15","name":"STATE","type":"4",
//    "response":"false","request":"3","routing":"receive","returnIndex":"1","attrs":{}}
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "Common/TLV/CIpcMessage.h"
#include "StatusCode.h"

namespace agentsim {

class ReceiveLog {
public:
    ReceiveLog() = default;
    ~ReceiveLog();
    ReceiveLog(const ReceiveLog&) = delete;
    ReceiveLog& operator=(const ReceiveLog&) = delete;

    // Creates (or empties) the file, readable by its owner only.
    bool open(const std::string& path, std::string& error);
    void setExpectedSecrets(const std::vector<std::string>& secrets) { m_expectedSecrets = secrets; }

    // A record of the event with the given fields.
    void event(const char* name, const std::vector<std::pair<std::string, std::string>>& fields);
    // A frame a client sent, decoded.
    void frame(uint32_t client, const CIpcMessage& rFrame);
    // A client's reading ended (its closing frame, a closed socket, a broken frame).
    void readEnded(uint32_t client, STATUSCODE status);
    // A frame the stand-in sent: header fields only.
    void sent(const CIpcMessage& rFrame, const char* target);

    // The decoded attributes of a frame, as they are logged.
    boost::property_tree::ptree decodeAttributes(const CIpcMessage& rFrame) const;

private:
    void write(boost::property_tree::ptree& record);
    // Index of the expected secret equal to the bytes (a trailing NUL is
    // ignored), or "none".
    std::string matchSecret(const unsigned char* pBytes, unsigned int length) const;
    boost::property_tree::ptree describeSecret(const unsigned char* pBytes, unsigned int length) const;
    boost::property_tree::ptree describeProtected(const unsigned char* pBytes, unsigned int length) const;

    FILE* m_file = nullptr;
    uint64_t m_seq = 0;
    std::vector<std::string> m_expectedSecrets;
};

// The name of a message id without its prefix ("STATE"), or "UNKNOWN".
const char* MessageIdName(unsigned int id);
// "0xFE040010".
std::string StatusText(STATUSCODE status);

}  // namespace agentsim
