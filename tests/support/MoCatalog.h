#pragma once
// Message catalogues for tests, compiled by the real msgfmt (gettext).
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

class CStoragePath;

using PoEntries = std::vector<std::pair<std::string, std::string>>;

// PO text with a header naming `charset` and one msgid/msgstr pair per entry.
std::string PoText(const PoEntries& entries, const std::string& charset = "UTF-8");

// "<locale>/LC_MESSAGES/<domain>.mo", the place of a catalogue under its
// directory.
std::string MoRelativePath(const std::string& locale, const std::string& domain);

// Compiles `poText` with msgfmt into dir/relativeMo (directories created) in
// the given byte order ("little" or "big"); returns the full path. Fails the
// running test (and returns "") when msgfmt fails.
std::string CompileMo(const TempDir& dir, const std::string& relativeMo, const std::string& poText,
                      const std::string& endianness = "little");

// A temporary install root for catalogue tests: the install-root seam points
// at it and the storage-path singleton is made over it; both are undone when
// the object goes away, before the directory is removed.
class CatalogueRoot : public TempDir {
public:
    CatalogueRoot();
    ~CatalogueRoot();
    // The status of making the storage paths (0 when they were made).
    long status() const { return m_status; }

private:
    CStoragePath* m_pPaths = nullptr;
    long m_status = -1;
};

// The message catalogues bound to the catalogue root that is current (its
// "l10n") for a locale while the object lives. The catalogue keeps its first
// binding until it is told to start again, and a test program run whole has
// bound it in an earlier test: this starts again, so the test's own binding
// is made. When the object goes the catalogues are bound once more for the
// environment's language, so that no translation of the test's outlives it.
// Destroy it before the catalogue root.
class BoundCatalogue {
public:
    explicit BoundCatalogue(const std::string& locale);
    ~BoundCatalogue();
    BoundCatalogue(const BoundCatalogue&) = delete;
    BoundCatalogue& operator=(const BoundCatalogue&) = delete;
};
