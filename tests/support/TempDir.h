#pragma once
// A private directory under $TMPDIR (or /tmp) made with mkdtemp, removed with
// everything in it when the object goes away. One made by a death test's
// process of its own is removed when the test process ends.
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes `content` to path()/name (creating parent directories) and
    // returns the full path.
    std::string write(const std::string& name, const std::string& content) const;
    // The whole content of a file; empty when it cannot be read.
    static std::string read(const std::string& fullPath);

private:
    std::string m_path;
};
