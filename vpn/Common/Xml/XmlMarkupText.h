#pragma once
// The text libxml2 parses after a document's XML declaration, in the UTF-8
// it reads, handed to a reader a piece at a time: what the markup scan reads.
//
// libxml2 itself finds the encoding (a byte-order mark, UTF-16 or UTF-32
// from the first bytes, the encoding the declaration names) and reads the
// declaration, on a copy of the document's first bytes only: as many as its
// reading of the declaration needs, found by reading again with more when
// its reading came near the end of what it was given. From there on the
// text is the document's own bytes where libxml2 reads them as they are,
// else what libxml2's own encoder (the one it chose, with the state it has
// reached) makes of the rest of the document, converted a piece at a time
// with a character cut at a piece's end carried to the next, as libxml2
// converts the rest at once. A byte the encoder refuses anywhere refuses the
// document; a character the document ends inside is dropped as libxml2
// drops it. The memory this takes stays the same whatever the document's
// size.
#include <cstddef>
#include <functional>

namespace XmlMarkupScan {

// The sizes the text is read in. The defaults suit every reader; others
// change nothing but where the pieces begin and end.
struct Pieces {
    // Bytes of the document libxml2 first reads its declaration from.
    size_t prefixBytes = 16 << 10;
    // Bytes of the document converted, or handed on as they are, at a time.
    size_t pieceBytes = 64 << 10;
};

// The refusal of a text that holds no markup.
extern const char* const kNoMarkup;

// Called with each piece of the text in order; null to go on, or a refusal
// that ends the reading. A piece may end inside a UTF-8 sequence.
typedef std::function<const char*(const char* begin, const char* end)> TextReader;

// Hands the text of [data, data + length) to `reader`: null once all of it
// was handed on, or why libxml2 reads nothing of the document past its start
// (no markup, an encoding or declaration it cannot read), or that its
// encoder refuses a byte of it, or the reader's refusal.
const char* ReadLibxml2Text(const char* data, size_t length, const Pieces& pieces, const TextReader& reader);

}  // namespace XmlMarkupScan
