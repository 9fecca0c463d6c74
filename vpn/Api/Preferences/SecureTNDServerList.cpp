/*
 * Builds a list of trusted servers from parse events and converts between that list and its
 * textual rules. A TrustedHttpsServer start event appends an entry and makes it current; later
 * values go into the field named by the last started element, until the end event clears both. The
 * list owns its entries and the current-entry pointer merely refers to one of them, so copying and
 * clearing have to keep the two in step.
 */
#include "Api/Preferences/SecureTNDServerList.h"

const std::string TrustedHttpsHost::Address = "Address";
const std::string TrustedHttpsHost::Port = "Port";
const std::string TrustedHttpsHost::CertificateHash = "CertificateHash";
const std::string TrustedHttpsHost::TrustedHttpsServer = "TrustedHttpsServer";

const std::string SecureTNDServerList::SecureTNDRuleDelimiter = "!";

namespace {

const unsigned short kDefaultHttpsPort = 443;

}  // namespace

SecureTNDServerList::SecureTNDServerList(const SecureTNDServerList& other) { copyFrom(other); }

SecureTNDServerList& SecureTNDServerList::operator=(const SecureTNDServerList& other)
{
    // Equal lists are either the same object or both without entries, so this test also catches
    // self-assignment; without it, clearing first would destroy the entries about to be copied.
    if (!(*this == other)) {
        clearTrustedHttpHostList();
        copyFrom(other);
    }
    return *this;
}

void SecureTNDServerList::copyFrom(const SecureTNDServerList& other)
{
    ms_ActiveElement = other.ms_ActiveElement;
    m_currTrustedHttpsHost = nullptr;
    for (const auto& host : other.mol_TrustedHttpsHost) {
        mol_TrustedHttpsHost.push_back(std::make_unique<TrustedHttpsHost>(*host));
        // The copy's current entry is its own copy of the source's, so
        // it stays owned by the list.
        if (host.get() == other.m_currTrustedHttpsHost) {
            m_currTrustedHttpsHost = mol_TrustedHttpsHost.back().get();
        }
    }
}

bool SecureTNDServerList::operator==(const SecureTNDServerList& other) const
{
    return ms_ActiveElement == other.ms_ActiveElement && mol_TrustedHttpsHost == other.mol_TrustedHttpsHost;
}

void SecureTNDServerList::setActiveElement(const std::string& name)
{
    ms_ActiveElement = name;
    if (name == TrustedHttpsHost::TrustedHttpsServer) {
        mol_TrustedHttpsHost.push_back(std::make_unique<TrustedHttpsHost>());
        m_currTrustedHttpsHost = mol_TrustedHttpsHost.back().get();
    }
}

void SecureTNDServerList::setActiveElementValue(const std::string& value)
{
    // A value that arrives outside a TrustedHttpsServer element has no entry to go into and is
    // dropped.
    if (ms_ActiveElement.empty() || m_currTrustedHttpsHost == nullptr) {
        return;
    }
    if (ms_ActiveElement == TrustedHttpsHost::Address) {
        m_currTrustedHttpsHost->ms_address = value;
    } else if (ms_ActiveElement == TrustedHttpsHost::Port) {
        m_currTrustedHttpsHost->ms_port = value;
    } else if (ms_ActiveElement == TrustedHttpsHost::CertificateHash) {
        m_currTrustedHttpsHost->ms_certificateHash = value;
    }
}

void SecureTNDServerList::setEndElement(const std::string& name)
{
    if (name == TrustedHttpsHost::TrustedHttpsServer) {
        m_currTrustedHttpsHost = nullptr;
        ms_ActiveElement.clear();
    }
}

void SecureTNDServerList::clearTrustedHttpHostList()
{
    mol_TrustedHttpsHost.clear();
    m_currTrustedHttpsHost = nullptr;
}

std::string SecureTNDServerList::getFormattedPrefValue() const
{
    std::string text;
    bool first = true;
    for (const auto& host : mol_TrustedHttpsHost) {
        if (!first) {
            text += ",";
        }
        first = false;
        text += host->ms_address + SecureTNDRuleDelimiter + host->ms_port + SecureTNDRuleDelimiter +
                host->ms_certificateHash;
    }
    return text;
}

bool SecureTNDServerList::getTrustedServerDetails(const std::string& rule, std::string& server,
                                                  unsigned short& port, std::string& hash)
{
    if (rule.empty()) {
        return false;
    }
    const size_t first = rule.find(SecureTNDRuleDelimiter);
    const size_t last = rule.rfind(SecureTNDRuleDelimiter);
    server = rule.substr(0, first);
    if (server.empty()) {
        return false;
    }
    port = kDefaultHttpsPort;
    // Needs two delimiters with text between them. For a!8443!H first is 1 and last is 6, so
    // characters 2 to 5 are read as 8443; a!!H and a!H keep 443, since last is first + 1 or equal
    // to first.
    if (first != std::string::npos && last > first + 1) {
        // Digits up to the first other character; a number that grows past
        // the port range stops being read and counts as out of range.
        unsigned long number = 0;
        for (size_t i = first + 1; i < last && rule[i] >= '0' && rule[i] <= '9'; ++i) {
            number = number * 10 + static_cast<unsigned long>(rule[i] - '0');
            if (number > 65535) {
                break;
            }
        }
        // A port text of 0, or one that starts with a letter, leaves number at 0 and so keeps the
        // default; 80x gives 80.
        if (number >= 1 && number <= 65535) {
            port = static_cast<unsigned short>(number);
        }
    }
    hash = last == std::string::npos ? rule : rule.substr(last + 1);
    return true;
}
