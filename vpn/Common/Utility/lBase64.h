#pragma once
// Base64 (RFC 4648 alphabet, "=" padding) between standard streams.
#include <istream>
#include <ostream>

#include "StatusCode.h"

class lBase64 {
public:
    // Writes the base64 text of every byte of IS. A positive LineLength puts a
    // line feed after each LineLength characters of full groups.
    static void Encode(std::istream& IS, std::ostream& OS, int LineLength);

    // Writes the bytes of the base64 text in IS. White space is skipped;
    // padding may only end the text. Any other character, data after padding
    // or a lone trailing character refuses the whole text with
    // GLOBAL_ERROR_BAD_PARAMETER before anything is written.
    static long Decode(std::istream& IS, std::ostream& OS);

    static constexpr char BCTable[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char* const Pad[4];
};
