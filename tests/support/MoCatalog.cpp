/*
 * PoText() output goes through CompileMo(), which runs msgfmt to place a .mo file in a temporary
 * directory at a path such as MoRelativePath() gives. CatalogueRoot and BoundCatalogue then switch
 * process-wide state, namely an environment variable, the storage-path singleton and the bound
 * catalogues, so two tests must not hold them at the same time in one process.
 */
#include "support/MoCatalog.h"

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Common/Utility/CStoragePath.h"
#include "Common/i18n/MsgCatalog.h"
#include "TestSeams.h"

extern char** environ;

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // Quotes and backslashes are escaped, so a"b becomes "a\"b"; a raw line break passes
        // through unchanged, so entries should not contain one.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string PoText(const PoEntries& entries, const std::string& charset)
{
    // In a PO file the entry with the empty msgid is the header, from which gettext takes the
    // charset.
    std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=" + charset + "\\n\"\n\n";
    for (const auto& entry : entries) {
        po += "msgid " + quoted(entry.first) + "\nmsgstr " + quoted(entry.second) + "\n\n";
    }
    return po;
}

std::string MoRelativePath(const std::string& locale, const std::string& domain)
{
    return locale + "/LC_MESSAGES/" + domain + ".mo";
}

std::string CompileMo(const TempDir& dir, const std::string& relativeMo, const std::string& poText,
                      const std::string& endianness)
{
    const std::string po = dir.write(relativeMo + ".po", poText);
    const std::string mo = dir.file(relativeMo);
    std::filesystem::create_directories(std::filesystem::path(mo).parent_path());
    const std::string order = "--endianness=" + endianness;
    const char* argv[] = {"msgfmt", order.c_str(), "-o", mo.c_str(), po.c_str(), nullptr};
    pid_t pid = 0;
    int status = -1;
    // The order of the tests matters: waitpid() runs only after a successful spawn, and status is
    // decoded only once the child was reaped.
    if (posix_spawnp(&pid, "msgfmt", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "msgfmt failed for " << po;
        return std::string();
    }
    std::filesystem::remove(po);
    return mo;
}

CatalogueRoot::CatalogueRoot()
{
    // The variable is set before Reload() and the singleton is made last, so that it is created
    // over the new root.
    setenv("QUILLON_TEST_INSTALL_ROOT", path().c_str(), 1);
    TestSeams::Reload();
    m_status = CStoragePath::CreateSingletonInstance(m_pPaths, "");
}

CatalogueRoot::~CatalogueRoot()
{
    // An instance is released only if the constructor obtained one.
    if (m_status == 0) {
        m_pPaths->releaseInstance();
    }
    unsetenv("QUILLON_TEST_INSTALL_ROOT");
    TestSeams::Reload();
}

BoundCatalogue::BoundCatalogue(const std::string& locale)
{
    MsgCatalog::initCatalog();
    MsgCatalog::initMsgCatalog(locale);
}

BoundCatalogue::~BoundCatalogue()
{
    MsgCatalog::initCatalog();
    MsgCatalog::initMsgCatalog(std::string());
}
