#pragma once
// One linear pass over a document's bytes before libxml2 sees them, for what
// libxml2 itself cannot bound: the number of attributes of one start tag.
// libxml2 compares each attribute of a start tag with every earlier one
// before any callback runs, so a tag with n attributes costs n*n/2 name
// comparisons (120,000 attributes: most of a minute); a receiver's bound
// comes too late. Refusing such a tag here keeps every parse linear in the
// document's size.
//
//   if (const char* why = XmlMarkupScan::Refusal(text, 32)) { refuse(why); }
//
// The scan reads bytes, so it sees the markup the parser will only while an
// ASCII byte stands for its own character: documents in UTF-16, UTF-32,
// EBCDIC or a declared encoding that recodes ASCII (UTF-7) are refused.
#include <cstddef>
#include <string>

namespace XmlMarkupScan {

// Why the document cannot be checked as bytes (see above); null when it can.
const char* EncodingRefusal(const char* data, size_t length);

// Whether no start tag carries more than maxAttributes attributes. Counts
// every "=" of a tag outside its quoted values, from its "<" to the ">" that
// ends it or the next "<" (libxml2 ends a value, and the tag, at any "<"):
// never fewer than the attributes libxml2 takes from that tag. Comments,
// CDATA sections and processing instructions are skipped as libxml2 skips
// them.
bool AttributesWithin(const char* data, size_t length, size_t maxAttributes);

// The encoding refusal, else "an element holds more attributes than an
// element may" past maxAttributes; null when the document may be parsed.
const char* Refusal(const std::string& text, size_t maxAttributes);

}  // namespace XmlMarkupScan
