/*
 * Parses header text into a multimap keyed by lower-cased name and answers lookups from it. Whole
 * blocks and single lines both pass through splitFieldLine, so they are trimmed and checked alike,
 * while a separate name and value get the same treatment in addField. Lookups lower-case the name
 * they are given, which is what makes them blind to case.
 */
#include "Common/IP/CHttpHeader.h"

#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

std::string MakeLowercase(std::string text)
{
    // Only A-Z: the C locale's table, without depending on the process's locale.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

CHttpHeader::~CHttpHeader()
{
    clear();
}

void CHttpHeader::TrimWhiteSpace(std::string& text)
{
    const char* const blanks = " \r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // For " a b \r" the first kept character is at 1 and the last at 3: erasing from 4 leaves " a
    // b", and erasing one character in front leaves "a b". The blank inside stays.
    text.erase(text.find_last_not_of(blanks) + 1);
    text.erase(0, first);
}

std::list<std::string> CHttpHeader::SplitWords(const std::string& text, char separator)
{
    std::list<std::string> words;
    size_t pos = 0;
    for (;;) {
        const size_t next = text.find(separator, pos);
        if (next == std::string::npos) {
            // Text that ends in a separator leaves pos at its size, so no empty last word is
            // added; empty text gives an empty list.
            if (pos < text.size()) {
                words.push_back(text.substr(pos));
            }
            return words;
        }
        // Two separators in a row give an empty word: "a  b" split at blanks becomes "a", "", "b".
        words.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
}

bool CHttpHeader::splitFieldLine(std::string line, std::string& rName, std::string& rValue)
{
    // Lines are cut at the newline alone, so this also removes the carriage return that ends each
    // line of a CRLF block.
    TrimWhiteSpace(line);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    rName = line.substr(0, colon);
    TrimWhiteSpace(rName);
    rName = MakeLowercase(rName);
    // Everything behind the first colon: a Location URL keeps its port.
    rValue = line.substr(colon + 1);
    TrimWhiteSpace(rValue);
    return !rName.empty() && !rValue.empty();
}

bool CHttpHeader::set(const std::string& block)
{
    if (block.empty()) {
        return false;
    }
    if (block.size() > MAX_HEADER_BLOCK_LENGTH) {
        CAPPLOG_RC(DBG_Error, "CHttpHeader::set", GLOBAL_ERROR_BAD_PARAMETER,
                   "header block of %zu bytes refused, more than %zu", block.size(), MAX_HEADER_BLOCK_LENGTH);
        return false;
    }
    // Fields are collected aside and swapped in at the end, so the old ones stay until the whole
    // block has been read.
    TstrTstrMMap fields;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find('\n', pos);
        if (end == std::string::npos) {
            end = block.size();
        }
        std::string name, value;
        // A status line such as "HTTP/1.1 200 OK" has no colon and drops out here, as does an
        // empty line, which does not end the parsing.
        if (splitFieldLine(block.substr(pos, end - pos), name, value)) {
            fields.emplace(std::move(name), std::move(value));
        }
        // After a last line without a newline, end is the block's size, so pos moves past it and
        // the loop ends.
        pos = end + 1;
    }
    // A block without a single usable line still replaces the old fields, leaving none, and counts
    // as success.
    m_mmapHttpHeader.swap(fields);
    return true;
}

bool CHttpHeader::addField(std::string name, std::string value)
{
    TrimWhiteSpace(name);
    TrimWhiteSpace(value);
    if (name.empty() || value.empty()) {
        return false;
    }
    m_mmapHttpHeader.emplace(MakeLowercase(name), value);
    return true;
}

bool CHttpHeader::addField(std::string line)
{
    std::string name, value;
    if (!splitFieldLine(line, name, value)) {
        return false;
    }
    m_mmapHttpHeader.emplace(std::move(name), std::move(value));
    return true;
}

bool CHttpHeader::removeField(std::string name)
{
    TrimWhiteSpace(name);
    if (name.empty()) {
        return false;
    }
    // Erasing by key removes all entries of that name and returns how many there were.
    return m_mmapHttpHeader.erase(MakeLowercase(name)) > 0;
}

int CHttpHeader::getFieldCount(const std::string& name) const
{
    // The name is lower-cased but not trimmed, unlike in removeField, so callers pass it without
    // surrounding blanks.
    return static_cast<int>(m_mmapHttpHeader.count(MakeLowercase(name)));
}

std::string CHttpHeader::getFieldValueUnique(const std::string& name) const
{
    if (name.empty()) {
        return std::string();
    }
    const auto range = m_mmapHttpHeader.equal_range(MakeLowercase(name));
    // The empty range is tested first because std::next must not be applied to the map's end,
    // where an unmatched name can lead.
    if (range.first == range.second || std::next(range.first) != range.second) {
        return std::string();  // none, or several and no telling which one counts
    }
    return range.first->second;
}

std::list<std::string> CHttpHeader::getFieldValues(const std::string& name) const
{
    std::list<std::string> values;
    if (name.empty()) {
        return values;
    }
    const auto range = m_mmapHttpHeader.equal_range(MakeLowercase(name));
    for (auto it = range.first; it != range.second; ++it) {
        values.push_back(it->second);
    }
    return values;
}
