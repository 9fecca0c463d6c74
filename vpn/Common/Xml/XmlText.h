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

// Whether the text is an XML name (of an element or an attribute, a prefix
// and colon allowed): not empty, no NUL, every character one a name takes.
bool IsName(const std::string& name);

}  // namespace XmlText
