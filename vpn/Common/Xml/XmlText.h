#pragma once
// What an XML 1.0 document can carry as text or as an attribute value: UTF-8
// in its shortest form (no surrogates, nothing past U+10FFFF) of characters
// XML allows, so no C0 control other than tab, line feed and carriage return,
// no NUL and neither U+FFFE nor U+FFFF. A document holding anything else is
// refused by every conforming reader, ours included.
//
//   if (!XmlText::IsCarried(value)) { log and refuse the value }
#include <cstddef>
#include <string>

namespace XmlText {

// The offset of the first byte that starts no carried character, or npos
// when the whole text can be carried.
size_t FirstUncarried(const std::string& text);

inline bool IsCarried(const std::string& text) { return FirstUncarried(text) == std::string::npos; }

// What keeps a value from reading back unchanged as an element's text in a
// file of ours: more bytes than the file's reader takes for it, a byte that
// starts no carried character, or white space only (the reader takes that as
// no value).
enum class ValueFault { None, TooLong, Uncarried, WhiteSpaceOnly };

// The value's fault, and in rOffset the byte it starts at (maxBytes for one
// too long, 0 for white space only).
ValueFault CheckElementValue(const std::string& value, size_t maxBytes, size_t& rOffset);

// The words a caller logs for each fault, as it names its own file.
struct ValueFaultWords {
    const char* tooLong;
    const char* uncarried;
    const char* whiteSpaceOnly;
};

// The caller's words for the fault; nullptr for none.
const char* Describe(ValueFault fault, const ValueFaultWords& words);

// Whether the text is an XML name (of an element or an attribute, a prefix
// and colon allowed): not empty, no NUL, every character one a name takes.
bool IsName(const std::string& name);

}  // namespace XmlText
