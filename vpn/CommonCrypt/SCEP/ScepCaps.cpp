#include "CommonCrypt/SCEP/ScepCaps.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"

namespace {

struct CapsWord {
    const char* word;
    scep_caps_t bit;
    const char* name;
};

// Compared in this order, each as leading text of a piece.
const CapsWord kWords[] = {
    {"GetNextCACert", SCEP_CAPS_GetNextCACert, "SCEP_CAPS_GetNextCACert"},
    {"POSTPKIOperation", SCEP_CAPS_POSTPKIOperation, "SCEP_CAPS_POSTPKIOperation"},
    {"CertPolicy", SCEP_CAPS_CertPolicy, "SCEP_CAPS_CertPolicy"},
    {"Renewal", SCEP_CAPS_Renewal, "SCEP_CAPS_Renewal"},
    {"SHA-512", SCEP_CAPS_SHA512, "SCEP_CAPS_SHA512"},
    {"SHA-256", SCEP_CAPS_SHA256, "SCEP_CAPS_SHA256"},
    {"SHA-1", SCEP_CAPS_SHA1, "SCEP_CAPS_SHA1"},
    {"DES3", SCEP_CAPS_DES3, "SCEP_CAPS_DES3"},
    {"AES", SCEP_CAPS_AES, "SCEP_CAPS_AES"},
    {"SCEPStandard", SCEP_CAPS_SCEPStandard, "SCEP_CAPS_SCEPStandard"},
    {"SHA-224", SCEP_CAPS_SHA224, "SCEP_CAPS_SHA224"},
};

}  // namespace

scep_caps_t scep_GetCaps_parse_caps_str(char* capsstr)
{
    scep_caps_t caps = 0;
    // The reply comes over plain HTTP and may be as long as the reply cap
    // allows: a line per word would let it flood the log. Each known word is
    // noted once, the unknown ones are counted and logged in one line.
    size_t unknown = 0;
    if (capsstr != nullptr) {
        char* save = nullptr;
        for (char* piece = strtok_r(capsstr, " \n", &save); piece != nullptr; piece = strtok_r(nullptr, " \n", &save)) {
            bool known = false;
            for (const CapsWord& word : kWords) {
                if (strncmp(piece, word.word, strlen(word.word)) == 0) {
                    if ((caps & word.bit) == 0) {
                        scep_log(LOG_DEBUG, "Found capability: %s", word.name);
                    }
                    caps |= word.bit;
                    known = true;
                    break;
                }
            }
            if (!known) {
                ++unknown;
            }
        }
    }
    if (unknown != 0) {
        scep_log(LOG_ERR, "Ignored %zu unknown capabilit%s", unknown, unknown == 1 ? "y" : "ies");
    }
    if (caps == 0) {
        scep_log(LOG_DEBUG, "No capabilities found");
        return SCEP_CAPS_NONE;
    }
    return caps;
}

char* scep_capsstr_new(scep_caps_t caps)
{
    std::string text;
    for (const CapsWord& word : kWords) {
        if ((caps & word.bit) != 0) {
            text += word.word;
            text += '\n';
        }
    }
    if (text.empty()) {
        return nullptr;
    }
    return strdup(text.c_str());
}
