/*
 * Turns message ids into translations held in catalogue files. The wrb_ functions pick an id by
 * count and end in translate, which builds a locale list, finds the domain's binding and, unless
 * the last successful search matches, walks the list for a file. A file found is read whole into
 * memory, mo_parse fills tables of pointers into that image, and mo_lookup searches them.
 * bindtextdomain must come before a lookup, since an unbound domain yields the id itself. Returned
 * translations point into the image, so they hold only until the binding's catalogue is released.
 */
#include "Common/i18n/MoReader.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "errors/GLOBALErrors.h"

namespace quillon {
namespace {

constexpr uint32_t kMoMagic = 0x950412DEu;
constexpr uint32_t kMoMagicSwapped = 0xDE120495u;
constexpr size_t kMaxName = 4096;  // domains, directories, paths and locale lists
constexpr size_t kHeaderWords = 5;  // magic, revision, count, original table, translation table

// One per domain, linked into State::bindings and never removed, so its address and domainname
// stay valid for the life of the process.
struct domainbinding {
    domainbinding* next = nullptr;
    std::string domainname;
    std::string path;
    // The tables in mohandle.mo point into the bytes at mohandle.addr, so both have to be released
    // together, as unmapit does.
    quillon::mohandle mohandle;
};

// The reader's process-wide state. Allocated once and never destroyed, so a
// translation during static destruction still finds it.
struct State {
    domainbinding* bindings = nullptr;  // newest first
    std::string currentDomainName = "messages";
    std::string lpath;  // locale list of the current lookup
    std::string olpath;  // locale list, domain and category of the last successful search
    std::string odomainname;
    std::string ocname;
    std::string result;  // locale list built from the process locale
};

State& state()
{
    static State* s = new State;
    return *s;
}

// The array index is the category number, which relies on glibc numbering LC_CTYPE as 0 up to
// LC_MESSAGES as 5. LC_ALL, which is 6 there, gives null, and translate then answers the id.
const char* categoryName(int category)
{
    static const char* const names[] = {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"};
    if (category < 0 || category >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
        return nullptr;
    }
    return names[category];
}

// The caller must have checked that offset + 4 lies within the data. memcpy is used because a
// table may start at an offset that is not aligned for a uint32_t.
uint32_t readWord(const char* data, size_t offset, uint32_t magic)
{
    uint32_t v;
    std::memcpy(&v, data + offset, sizeof(v));
    return flip(v, magic);
}

domainbinding* findBinding(const char* domainname)
{
    for (domainbinding* b = state().bindings; b != nullptr; b = b->next) {
        if (b->domainname == domainname) {
            return b;
        }
    }
    return nullptr;
}

// Fills one entry table; every string must end with a NUL inside the image.
bool readTable(const char* data, size_t len, uint32_t magic, uint32_t tableOffset, uint32_t count,
               std::vector<moentry_h>& table, const char** pReason)
{
    // The sum is taken in 64 bits because both values come from the file and could wrap in 32.
    // With tableOffset 28 and count 2 the table ends at 28 + 16 = 44, so len must be at least 44.
    // Once this holds, the 32-bit offsets in the loop cannot wrap either, as mo_parse limits len.
    if (static_cast<uint64_t>(tableOffset) + static_cast<uint64_t>(count) * 8u > len) {
        *pReason = "string table runs past the end of the file";
        return false;
    }
    // The check above also bounds this allocation: an image of at most kMaxMoFileSize bytes has
    // room for no more than 131072 entries of 8 bytes.
    table.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t strLen = readWord(data, tableOffset + 8u * i, magic);
        const uint32_t strOff = readWord(data, tableOffset + 8u * i + 4u, magic);
        // Position of the terminating NUL, again in 64 bits. In an image of 100 bytes, offset 95
        // with length 4 puts it at 99, the last byte, while length 5 gives 100 and is refused.
        const uint64_t nulAt = static_cast<uint64_t>(strOff) + strLen;
        if (nulAt >= len || data[nulAt] != '\0') {
            *pReason = "string without its terminating NUL inside the file";
            return false;
        }
        table[i].len = strLen;
        table[i].off = data + strOff;
    }
    return true;
}

// Works on a binding that holds nothing, since deleting null does nothing. Clearing the parsed
// tables along with the image matters because their pointers dangle once it is freed.
void unmapit(domainbinding* b)
{
    delete[] static_cast<char*>(b->mohandle.addr);
    b->mohandle.addr = nullptr;
    b->mohandle.len = 0;
    mo_clear(b->mohandle.mo);
}

// Reads exactly len bytes from the start of the file; false when it ends
// sooner (it shrank since it was measured) or a read fails.
bool readWhole(int fd, char* data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        // pread may return fewer bytes than asked, so the loop continues from done. A return of 0
        // means the end of the file came before len bytes.
        const ssize_t n = pread(fd, data + done, len - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads and checks one catalogue file into the binding. Catalogues are small
// and read into memory: a mapped file that shrank later would kill the
// process on the next lookup.
bool loadMoFile(domainbinding* b, const char* path)
{
    // A catalogue that cannot be opened or is refused is not logged: the
    // next locale is tried, and the message id is the answer at worst.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const char* reason = nullptr;
    char* addr = nullptr;
    char head[8];
    int verMagic = 0;
    // lookup_mofile has already tested the path, but the file behind it may have been replaced
    // since then, so the open descriptor is tested too.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxMoFileSize) {
        // Size and the first eight bytes are checked before the buffer is allocated, so a file of
        // another kind costs one short read.
        reason = "file too large";
    } else if (pread(fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)) ||
               check_ver_magic(reinterpret_cast<const int*>(head), sizeof(head), &verMagic) != 0) {
        reason = "wrong magic or revision";
    } else {
        const size_t size = static_cast<size_t>(st.st_size);
        addr = new (std::nothrow) char[size != 0 ? size : 1];
        if (addr == nullptr) {
            reason = "out of memory";
        } else if (!readWhole(fd, addr, size)) {
            delete[] addr;
            addr = nullptr;
            reason = "cannot read the file";
        }
    }
    close(fd);
    if (reason == nullptr) {
        // Ownership of the buffer passes to the binding here, before parsing, so that unmapit can
        // free it when mo_parse refuses the image.
        b->mohandle.addr = addr;
        b->mohandle.len = static_cast<size_t>(st.st_size);
        if (mo_parse(addr, b->mohandle.len, b->mohandle.mo, &reason) == 0) {
            return true;
        }
        unmapit(b);
    }
    return false;
}

// Searches the entries of the current locale list for a catalogue of the
// binding. A binding that already holds a catalogue keeps it.
bool lookup_mofile(domainbinding* b, const char* cname, const char* domainname)
{
    State& s = state();
    // Both names become single components of the path, and a slash would change which directory is
    // searched.
    if (std::strchr(cname, '/') != nullptr || std::strchr(domainname, '/') != nullptr) {
        return false;
    }
    // Walks the entries between colons. For "de-de:de", 8 characters long, start goes 0, 6, 9: the
    // entries are "de-de" and "de", and 9 ends the loop.
    size_t start = 0;
    while (start <= s.lpath.size()) {
        size_t end = s.lpath.find(':', start);
        if (end == std::string::npos) {
            end = s.lpath.size();
        }
        const std::string entry = s.lpath.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        // These names mean untranslated text, so the search stops rather than moving on: in
        // "de:C:fr" the entry "fr" is never tried.
        if (entry == "C" || entry == "POSIX") {
            return false;
        }
        if (entry.find('/') != std::string::npos) {
            continue;
        }
        char path[kMaxName];
        const int n = std::snprintf(path, sizeof(path), "%s/%s/%s/%s.mo", b->path.c_str(), entry.c_str(), cname,
                                    domainname);
        // snprintf returns the length it needed, so a value of sizeof(path) or more means the path
        // was cut. A cut path could name a different file, so the entry is skipped.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
            continue;
        }
        struct stat st {};
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (b->mohandle.mo.mo_magic != 0) {
            return true;
        }
        // After bindtextdomain the magic is 0 but the old image is still allocated. It is freed
        // here, before loadMoFile overwrites the pointer.
        unmapit(b);
        if (loadMoFile(b, path)) {
            return true;
        }
    }
    return false;
}

std::string localeListFromProcess()
{
    // A null second argument only queries the current locale and changes nothing.
    const char* current = std::setlocale(LC_ALL, nullptr);
    return mo_locale_list(current != nullptr ? current : "");
}

const char* translate(const char* domainname, const char* key, int category, const char* theLocale)
{
    State& s = state();
    const std::string domain = domainname != nullptr ? domainname : s.currentDomainName;
    const char* cname = categoryName(category);
    if (cname == nullptr) {
        return key;
    }
    bool hasCountry = false;
    if (theLocale != nullptr) {
        s.result = theLocale;
        // Set only for a list passed in by the caller. A list built from the process locale
        // already contains the bare language, so it needs no second try.
        hasCountry = std::strchr(theLocale, '-') != nullptr;
    } else {
        s.result = localeListFromProcess();
    }
    if (s.result.size() >= kMaxName) {
        return key;
    }
    s.lpath = s.result;
    domainbinding* b = findBinding(domain.c_str());
    if (b == nullptr) {
        return key;
    }
    // The magic is part of the test because bindtextdomain and unmapdb reset it without touching
    // the remembered names, which alone would still match.
    const bool cached = b->mohandle.mo.mo_magic != 0 && domain == s.odomainname && s.ocname == cname &&
                        s.lpath == s.olpath;
    if (!cached) {
        // A search that found nothing is not remembered: a catalogue
        // installed later is found by the next lookup.
        if (!lookup_mofile(b, cname, domain.c_str())) {
            if (!hasCountry) {
                return key;
            }
            // Retries with everything from the first hyphen cut off: "de-at" becomes "de".
            // hasCountry guarantees that a hyphen is there, as lpath is still a copy of theLocale.
            s.lpath.erase(s.lpath.find('-'));
            if (!lookup_mofile(b, cname, domain.c_str())) {
                return key;
            }
        }
        s.odomainname = domain;
        s.ocname = cname;
        s.olpath = s.lpath;
    }
    const char* translation = mo_lookup(b->mohandle.mo, key);
    return translation != nullptr ? translation : key;
}

}  // namespace

// The magic as read tells the byte order. With kMoMagicSwapped a count read as 0x03000000 becomes
// 3; with kMoMagic the value is returned unchanged.
unsigned flip(unsigned value, unsigned magic)
{
    return magic == kMoMagicSwapped ? __builtin_bswap32(value) : value;
}

int check_ver_magic(const int* startAddr, int len, int* outVerMagic)
{
    if (startAddr == nullptr || len < 8) {
        return -1;
    }
    uint32_t words[2];
    std::memcpy(words, startAddr, sizeof(words));
    if (words[0] != kMoMagic && words[0] != kMoMagicSwapped) {
        return -1;
    }
    if (outVerMagic != nullptr) {
        *outVerMagic = static_cast<int>(words[0]);
    }
    // The revision is flipped with the magic just read, as it is stored in the same byte order.
    return flip(words[1], words[0]) == 0 ? 0 : -1;
}

// Null and empty text are left alone. The cast to unsigned char is needed because std::tolower is
// undefined for negative values other than EOF.
void tolowercase(char* text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

void mo_clear(mo_h& mo)
{
    mo.mo_magic = 0;
    mo.mo_revision = 0;
    mo.mo_nstring = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not promise.
    std::vector<moentry_h>().swap(mo.mo_otable);
    std::vector<moentry_h>().swap(mo.mo_ttable);
    mo.mo_header = nullptr;
    std::string().swap(mo.mo_charset);
}

STATUSCODE mo_parse(const char* data, size_t len, mo_h& mo, const char** pReason)
{
    const char* reason = nullptr;
    // Lets the code below write a reason without testing for null each time.
    if (pReason == nullptr) {
        pReason = &reason;
    }
    mo_clear(mo);
    int magic = 0;
    // The minimum is 5 * 4 = 20 bytes, which makes the header reads at offsets 8, 12 and 16 valid.
    // The maximum also keeps the cast of len to int in range.
    if (data == nullptr || len < kHeaderWords * 4 || len > kMaxMoFileSize) {
        *pReason = "file too short or too large";
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (check_ver_magic(reinterpret_cast<const int*>(data), static_cast<int>(len), &magic) != 0) {
        *pReason = "wrong magic or revision";
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const uint32_t umagic = static_cast<uint32_t>(magic);
    const uint32_t count = readWord(data, 8, umagic);
    try {
        if (!readTable(data, len, umagic, readWord(data, 12, umagic), count, mo.mo_otable, pReason) ||
            !readTable(data, len, umagic, readWord(data, 16, umagic), count, mo.mo_ttable, pReason)) {
            mo_clear(mo);
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        // The header is the translation of the empty id, which sorts before every other id and so
        // can only be entry 0.
        if (count > 0 && mo.mo_otable[0].len == 0) {
            mo.mo_header = mo.mo_ttable[0].off;
            // strstr and strcspn stop at the NUL that readTable has verified, so they stay inside
            // the image.
            const char* cs = std::strstr(mo.mo_header, "charset=");
            if (cs != nullptr) {
                cs += std::strlen("charset=");
                mo.mo_charset.assign(cs, std::strcspn(cs, "\n"));
            }
        }
    } catch (const std::bad_alloc&) {
        mo_clear(mo);
        *pReason = "out of memory";
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    // Set last: a non-zero magic marks the catalogue as usable for mo_lookup and translate, so
    // both tables have to be filled first.
    mo.mo_magic = umagic;
    mo.mo_revision = 0;
    mo.mo_nstring = count;
    return 0;
}

// Relies on the original strings being sorted in strcmp order, as GNU msgfmt writes them. The
// range still to search is [lo, hi): with 5 strings the first probe is index 2, then 1 or 4.
// strcmp stops at the first NUL, so of an entry holding several strings only the first is compared
// and returned.
const char* mo_lookup(const mo_h& mo, const char* key)
{
    if (mo.mo_magic == 0 || key == nullptr) {
        return nullptr;
    }
    size_t lo = 0;
    size_t hi = mo.mo_nstring;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int cmp = std::strcmp(key, mo.mo_otable[mid].off);
        if (cmp == 0) {
            const moentry_h& t = mo.mo_ttable[mid];
            return (t.len > 0 && t.off[0] != '\0') ? t.off : nullptr;
        }
        if (cmp < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

std::string mo_locale_list(const std::string& name)
{
    std::string rest = name;
    std::string modifier, codeset, country;
    bool hasModifier = false, hasCodeset = false, hasCountry = false;
    // The parts are cut from the right, modifier, codeset, then country, so each search sees only
    // what is left. "de_DE.UTF-8@euro" shrinks to "de_DE.UTF-8", "de_DE" and "de".
    size_t pos = rest.rfind('@');
    if (pos != std::string::npos) {
        hasModifier = true;
        modifier = rest.substr(pos + 1);
        rest.erase(pos);
    }
    pos = rest.rfind('.');
    if (pos != std::string::npos) {
        hasCodeset = true;
        codeset = rest.substr(pos + 1);
        rest.erase(pos);
    }
    pos = rest.rfind('_');
    if (pos != std::string::npos) {
        hasCountry = true;
        country = rest.substr(pos + 1);
        rest.erase(pos);
    }
    const std::string& language = rest;
    // A name such as "C.UTF-8" has a codeset but no country and is returned unchanged as the only
    // entry.
    if (language.empty() || (hasCodeset && !hasCountry)) {
        return name;
    }
    std::vector<std::string> list;
    if (hasCountry && hasCodeset && hasModifier) {
        list.push_back(language + "_" + country + "." + codeset + "@" + modifier);
    }
    if (hasCountry && hasModifier) {
        list.push_back(language + "_" + country + "@" + modifier);
    }
    if (hasModifier) {
        list.push_back(language + "@" + modifier);
    }
    if (hasCountry && hasCodeset) {
        list.push_back(language + "_" + country + "." + codeset);
    }
    // The country form uses a hyphen and lower case, so a plain "de_DE" gives "de-de:de". An empty
    // country is harmless to tolowercase, which stops at the string's NUL.
    if (hasCountry) {
        std::string lowered = country;
        tolowercase(&lowered[0]);
        list.push_back(language + "-" + lowered);
    }
    list.push_back(language);
    std::string joined;
    for (const std::string& item : list) {
        joined += joined.empty() ? item : ":" + item;
    }
    return joined;
}

const char* wrb_dcngettext(const char* domainname, const char* msgid1, const char* msgid2, unsigned long n,
                           int category, const char* theLocale)
{
    // The plural is chosen here, by count alone: 0 and 2 both look up msgid2 as an id of its own,
    // and no plural rule of the catalogue is consulted.
    const char* key = n == 1 ? msgid1 : msgid2;
    if (key == nullptr) {
        return nullptr;
    }
    try {
        return translate(domainname, key, category, theLocale);
    } catch (...) {
        // Allocation failure while building a path or a list: untranslated.
        return key;
    }
}

const char* wrb_gettext(const char* msgid) { return wrb_dcngettext(nullptr, msgid, msgid, 1, LC_MESSAGES, nullptr); }

const char* wrb_gettextl(const char* msgid, const char* theLocale)
{
    return wrb_dcngettext(nullptr, msgid, msgid, 1, LC_MESSAGES, theLocale);
}

const char* wrb_dgettext(const char* domainname, const char* msgid)
{
    return wrb_dcngettext(domainname, msgid, msgid, 1, LC_MESSAGES, nullptr);
}

const char* wrb_dcgettext(const char* domainname, const char* msgid, int category)
{
    return wrb_dcngettext(domainname, msgid, msgid, 1, category, nullptr);
}

const char* wrb_ngettext(const char* msgid1, const char* msgid2, unsigned long n)
{
    return wrb_dcngettext(nullptr, msgid1, msgid2, n, LC_MESSAGES, nullptr);
}

const char* wrb_dngettext(const char* domainname, const char* msgid1, const char* msgid2, unsigned long n)
{
    return wrb_dcngettext(domainname, msgid1, msgid2, n, LC_MESSAGES, nullptr);
}

const char* textdomain(const char* domainname)
{
    State& s = state();
    if (domainname != nullptr) {
        if (std::strlen(domainname) >= kMaxName) {
            return nullptr;
        }
        // The returned pointer refers to this string, so a later call that sets another domain can
        // invalidate it.
        s.currentDomainName = *domainname == '\0' ? "messages" : domainname;
    }
    return s.currentDomainName.c_str();
}

const char* bindtextdomain(const char* domainname, const char* dirname)
{
    // The directory must be absolute, so an empty one is refused as well. A refusal leaves an
    // existing binding and its catalogue as they were.
    if (domainname == nullptr || *domainname == '\0' || dirname == nullptr || *dirname != '/' ||
        std::strlen(domainname) >= kMaxName || std::strlen(dirname) >= kMaxName) {
        return nullptr;
    }
    State& s = state();
    domainbinding* b = findBinding(domainname);
    try {
        if (b == nullptr) {
            b = new domainbinding;
            b->domainname = domainname;
            b->next = s.bindings;
            s.bindings = b;
        }
        b->path = dirname;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The next lookup loads a catalogue again (and releases the old mapping).
    b->mohandle.mo.mo_magic = 0;
    return b->domainname.c_str();
}

const char* bind_textdomain_codeset(const char* /*domainname*/, const char* /*codeset*/) { return nullptr; }

// Does not load anything: the answer stays "" until a lookup has loaded the default domain's
// catalogue. The pointer belongs to that catalogue and is valid only while it stays loaded.
const char* getCharset()
{
    const State& s = state();
    for (const domainbinding* b = s.bindings; b != nullptr; b = b->next) {
        if (b->domainname == s.currentDomainName) {
            if (b->mohandle.addr != nullptr && b->mohandle.mo.mo_magic != 0) {
                return b->mohandle.mo.mo_charset.c_str();
            }
            break;
        }
    }
    return "";
}

// The binding keeps its directory, so the next lookup in the domain can load the file again.
// Translations handed out earlier from this catalogue must no longer be used.
void unmapdb(const char* domainname)
{
    if (domainname == nullptr) {
        return;
    }
    domainbinding* b = findBinding(domainname);
    if (b != nullptr) {
        unmapit(b);
    }
}

}  // namespace quillon
