#pragma once
// The fields of one HTTP header block, by name without regard to case.
// Several fields of one name all stay, in the order they were added; names
// are stored lower-cased (A-Z only) and names and values without leading or
// trailing blanks and carriage returns. No stored name or value is empty.
//
//   CHttpHeader header;
//   header.set("Set-Cookie: a=1\r\nset-cookie: b=2\r\n");
//   header.getFieldValues("Set-Cookie");  // {"a=1", "b=2"}
//
// Lines are never joined (no folded fields) and a line without a colon is
// skipped. A block larger than MAX_HEADER_BLOCK_LENGTH is refused with a log
// line; nothing a real server sends through the HTTP library comes near it.
#include <cstddef>
#include <list>
#include <map>
#include <string>

typedef std::multimap<std::string, std::string> TstrTstrMMap;

// A copy with A-Z mapped to a-z; every other byte stays.
std::string MakeLowercase(std::string text);

class CHttpHeader {
public:
    static const size_t MAX_HEADER_BLOCK_LENGTH = 1024 * 1024;

    CHttpHeader() = default;
    virtual ~CHttpHeader();

    // Replaces all fields by those of the block; false (fields untouched) for
    // an empty or oversized block only.
    bool set(const std::string& block);
    bool addField(std::string name, std::string value);
    // One "name: value" line.
    bool addField(std::string line);
    // Removes every field of the name; true when one was removed.
    bool removeField(std::string name);

    int getFieldCount(const std::string& name) const;
    // The value when exactly one field has the name, else empty text.
    std::string getFieldValueUnique(const std::string& name) const;
    std::list<std::string> getFieldValues(const std::string& name) const;
    bool empty() const { return m_mmapHttpHeader.empty(); }
    void clear() { m_mmapHttpHeader.clear(); }

protected:
    // Removes leading and trailing blanks and carriage returns (not tabs).
    static void TrimWhiteSpace(std::string& text);
    // Splits at every separator; the piece after the last separator counts
    // only when it is not empty.
    static std::list<std::string> SplitWords(const std::string& text, char separator);

private:
    // A trimmed line split into a folded name and a value at its first
    // colon; false when either part is empty or there is no colon.
    static bool splitFieldLine(std::string line, std::string& rName, std::string& rValue);

    TstrTstrMMap m_mmapHttpHeader;
};
