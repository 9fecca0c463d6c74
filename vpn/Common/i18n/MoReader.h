#pragma once
// A small reader of compiled GNU message catalogues (".mo" files) with a
// gettext-style interface. Each text domain is bound to a directory; a
// catalogue is the file "<directory>/<locale>/<category>/<domain>.mo", found by
// trying a list of locale names in order. At most one catalogue per domain is
// loaded at a time.
//
// Not thread-safe: all state is process-wide and unlocked. MsgCatalog, the only
// client, serialises every call under its lock.
//
// The functions named like the C library's live in this namespace so that they
// never stand in for the C library's own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "StatusCode.h"

namespace quillon {

// One string of a catalogue: its length without the terminating NUL and where
// it lies inside the catalogue image.
struct moentry_h {
    size_t len;
    const char* off;
};

// A parsed catalogue. mo_magic is the magic as read (0: no catalogue).
struct mo_h {
    uint32_t mo_magic = 0;
    uint32_t mo_revision = 0;
    uint32_t mo_nstring = 0;
    std::vector<moentry_h> mo_otable;
    std::vector<moentry_h> mo_ttable;
    const char* mo_header = nullptr;
    std::string mo_charset;  // empty: the header names none
};

// A catalogue file read into memory (addr holds its bytes, owned).
struct mohandle {
    void* addr = nullptr;
    size_t len = 0;
    mo_h mo;
};

// Catalogue files larger than this are never loaded.
constexpr size_t kMaxMoFileSize = 0x100000;

// The translation of msgid1 (count 1) or msgid2 (any other count) in a domain
// (null: the default domain), for a category (LC_CTYPE .. LC_MESSAGES) and a
// locale list (null: built from the process locale; entries separated by ":").
// Answers the message id itself when there is no translation.
const char* wrb_dcngettext(const char* domainname, const char* msgid1, const char* msgid2, unsigned long n,
                           int category, const char* theLocale);
const char* wrb_gettext(const char* msgid);
const char* wrb_gettextl(const char* msgid, const char* theLocale);
const char* wrb_dgettext(const char* domainname, const char* msgid);
const char* wrb_dcgettext(const char* domainname, const char* msgid, int category);
const char* wrb_ngettext(const char* msgid1, const char* msgid2, unsigned long n);
const char* wrb_dngettext(const char* domainname, const char* msgid1, const char* msgid2, unsigned long n);

// Sets the default domain (empty: "messages"; null: unchanged) and returns it;
// null for a name of 4096 characters or more.
const char* textdomain(const char* domainname);
// Binds a domain to an absolute directory and forgets its loaded catalogue.
// Returns the domain, or null when refused.
const char* bindtextdomain(const char* domainname, const char* dirname);
// Character sets are never converted: always null.
const char* bind_textdomain_codeset(const char* domainname, const char* codeset);
// The character set named by the default domain's loaded catalogue, or "".
const char* getCharset();
// Releases the loaded catalogue of a domain.
void unmapdb(const char* domainname);

// Checks the first eight bytes of a catalogue: the magic in either byte order
// (stored into *outVerMagic) and revision 0. Returns 0 when both hold, else -1.
int check_ver_magic(const int* startAddr, int len, int* outVerMagic);
// Lower-cases a C string in place.
void tolowercase(char* text);
// A catalogue word as the host reads it: byte-swapped when the catalogue was
// written in the other byte order.
unsigned flip(unsigned value, unsigned magic);

// Checks a whole catalogue image and fills `mo` with its tables; every table
// and string must lie inside the image with its terminating NUL. On failure
// `mo` is cleared, `*pReason` (when given) names the fault and a GLOBAL status
// is returned. The image must outlive `mo`.
STATUSCODE mo_parse(const char* data, size_t len, mo_h& mo, const char** pReason = nullptr);
// Binary search of a message id among the original strings; the translation,
// or null when the id is missing or has no translation.
const char* mo_lookup(const mo_h& mo, const char* key);
// Forgets a parsed catalogue.
void mo_clear(mo_h& mo);
// The locale list searched for a process locale name, most specific first:
// "de_DE.UTF-8@euro" gives
// "de_DE.UTF-8@euro:de_DE@euro:de@euro:de_DE.UTF-8:de-de:de".
std::string mo_locale_list(const std::string& localeName);

}  // namespace quillon
