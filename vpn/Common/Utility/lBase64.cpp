#include "Common/Utility/lBase64.h"

#include <iterator>
#include <string>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/lBitStream.h"
#include "errors/GLOBALErrors.h"

const char* const lBase64::Pad[4] = {"", "", "==", "="};

namespace {

const unsigned char INVALID = 0xFF;

// Character to 6-bit value, INVALID for every other byte. Built at compile
// time, so it is ready for any static initialiser that decodes.
struct ReverseTable {
    unsigned char values[256];
};

constexpr ReverseTable buildReverseTable()
{
    ReverseTable table{};
    for (unsigned char& v : table.values) {
        v = INVALID;
    }
    for (unsigned char value = 0; value < 64; ++value) {
        table.values[static_cast<unsigned char>(lBase64::BCTable[value])] = value;
    }
    return table;
}

constexpr ReverseTable CBTable = buildReverseTable();

}  // namespace

void lBase64::Encode(std::istream& IS, std::ostream& OS, int LineLength)
{
    lIBitStream in(IS);
    unsigned long written = 0;
    int onLine = 0;
    char group = 0;
    int bits = 0;
    while ((bits = in.GetBits(6, group)) == 6) {
        OS.put(BCTable[group & 0x3F]);
        ++written;
        if (LineLength > 0 && ++onLine == LineLength) {
            OS.put('\n');
            OS.flush();
            onLine = 0;
        }
    }
    if (bits > 0) {
        OS.put(BCTable[(group << (6 - bits)) & 0x3F]);
        ++written;
    }
    OS << Pad[written % 4];
}

namespace {

bool isBase64Space(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

long lBase64::Decode(std::istream& IS, std::ostream& OS)
{
    // The whole text is checked before a byte is written, so a refused text
    // leaves nothing half-decoded behind.
    const std::string text((std::istreambuf_iterator<char>(IS)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> values;
    values.reserve(text.size());
    bool padding = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isBase64Space(c)) {
            continue;
        }
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding || CBTable.values[c] == INVALID) {
            CAPPLOG_DEBUG(DBG_Error, "Invalid base64 text: character 0x%02X at offset %zu", c, i);
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        values.push_back(CBTable.values[c]);
    }
    if (values.size() % 4 == 1) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid base64 text: %zu data characters", values.size());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    lOBitStream out(OS);
    const size_t last = values.size() - 1;
    for (size_t i = 0; i < values.size(); ++i) {
        const int pending = static_cast<int>((6 * i) % 8);
        if (i == last && values.size() % 4 != 0) {
            // The final character of a short group only completes the byte
            // under way; its remaining bits are padding.
            out.PutBits(static_cast<char>(values[i] >> (pending - 2)), 8 - pending);
        } else {
            out.PutBits(static_cast<char>(values[i]), 6);
        }
    }
    out.Flush();
    return 0;
}
