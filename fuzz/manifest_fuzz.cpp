// Installed-files manifests from disk. Whatever a file holds, loading it must
// stay within the file, and the entries it yields must come back unchanged
// after writing them out and loading them again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Common/CInstalledManifestInfo.h"
#include "TestSeams.h"

namespace {

char g_root[] = "/tmp/manifest_fuzz.XXXXXX";

void removeRoot() { rmdir(g_root); }

// The manifest of a private installation root, removed again at exit.
const std::string& manifestPath()
{
    static const std::string path = [] {
        if (mkdtemp(g_root) == nullptr) {
            abort();
        }
        atexit(removeRoot);
        setenv("QUILLON_TEST_INSTALL_ROOT", g_root, 1);
        TestSeams::Reload();
        return std::string(g_root) + "/VPNManifest.dat";
    }();
    return path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || (size != 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        abort();
    }
}

// Entries that the file format can carry: a non-empty id and version.
TStrPairList storable(const TStrPairList& entries)
{
    TStrPairList out;
    for (const auto& entry : entries) {
        if (!entry.first.empty() && !entry.second.empty()) {
            out.push_back(entry);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = manifestPath();
    writeFile(path, data, size);

    CInstalledManifestInfo loaded(WRB_Manifest_Path);
    const TStrPairList entries = loaded.GetInstalledEntries();
    for (const auto& entry : entries) {
        loaded.GetInstalledType(entry.first);
    }
    if (loaded.WriteFile() != 0) {
        abort();
    }
    const CInstalledManifestInfo reloaded(WRB_Manifest_Path);
    if (reloaded.GetInstalledEntries() != storable(entries)) {
        abort();
    }
    remove(path.c_str());
    return 0;
}
