#pragma once
// One linear pass over a document's bytes before libxml2 sees them, for what
// libxml2 itself cannot bound: the number of attributes of one start tag.
// libxml2 compares each attribute of a start tag with every earlier one
// before any callback runs (and goes on doing so after an error, with the
// callbacks off), so a tag with n attributes costs n*n/2 name comparisons
// (120,000 attributes: most of a minute); a receiver's bound comes too late.
// Refusing such a tag here keeps every parse linear in the document's size.
//
//   if (const char* why = XmlMarkupScan::Refusal(text, 32)) { refuse(why); }
//
// The count is only as good as the scan's idea of where markup is, so the
// scan follows each construct libxml2 reads as text (the XML declaration,
// comments, processing instructions, CDATA sections) to the very byte where
// libxml2 ends it, and refuses a document whenever it cannot: a construct
// left open, a character inside one at which libxml2 would break it off
// and read the rest as markup, one too long for libxml2 to take whole, a
// DOCTYPE or other "<!" declaration (the reader refuses those anyway).
// Everything refused on these grounds is a document libxml2 itself finds
// not well-formed, or one the reader refuses for its DOCTYPE, with two
// exceptions kept on purpose: a NUL character (libxml2 ends its reading
// there in some places and not in others) and a comment of more than
// 10,000,000 bytes of plain ASCII (which libxml2 does not count).
//
// The scan reads what libxml2 reads: libxml2 itself finds the document's
// encoding (a byte-order mark, UTF-16 or UTF-32 from its first bytes, the
// encoding its XML declaration names) and reads the declaration, and the
// scan follows the UTF-8 that libxml2 parses from there on: the document's
// own bytes, or what libxml2's encoders convert them to. A document whose
// bytes are not the UTF-8 it is read as, whose encoding libxml2 does not
// read, or holding a byte libxml2's encoder refuses, is refused. The text is converted and scanned a piece at a time
// (XmlMarkupText.h), so the scan holds the same few buffers whatever the
// document's size, and refuses a NUL as soon as the piece holding it comes.
#include <cstddef>
#include <string>

#include "Common/Xml/XmlMarkupText.h"

namespace XmlMarkupScan {

// Why [data, data + length) may not be handed to libxml2; null when it may.
// The bytes must be exactly those libxml2 is given, in whatever encoding.
// A start tag counts as many attributes as it has "=" outside its quoted
// values, from its "<" to the ">" that ends it or the next "<" (libxml2 ends
// a value, and the tag, at any "<"): never fewer than the attributes libxml2
// takes from that tag, even where libxml2 reports an error and reads on.
const char* Refusal(const char* data, size_t length, size_t maxAttributes);

// The same, read in pieces of other sizes: the verdict is the same whatever
// the sizes.
const char* Refusal(const char* data, size_t length, size_t maxAttributes, const Pieces& pieces);

// The same for a document text as the reader takes it: its leading blanks
// (space, tab, line feed, carriage return) are dropped before libxml2 sees
// it, so a declaration after blank lines is still one.
const char* Refusal(const std::string& text, size_t maxAttributes);

// For a reader with its own, lower bound on the same text: whether no tag
// holds more than maxAttributes. A text the scan refuses for another reason
// answers true; the reader refuses it with that reason.
bool AttributesWithin(const char* text, size_t length, size_t maxAttributes);

}  // namespace XmlMarkupScan
