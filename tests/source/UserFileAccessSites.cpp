// Every place under vpn/ that reads the process's own ids, switches or reads a
// thread's file-system identity, reads the environment or names a user's
// home, and every file call in a file that does any of these, is listed by its
// text in user-file-access-sites.txt, each file with the reason its sites are
// right. A new site, or a listed one whose text changed, fails here until
// someone has looked at it and listed it.
//
// Why text and not a count: a count per file passes a new unlink beside a
// removed one, an owner compared with the wrong id in a file that already
// compares owners, and any call the count does not name. A site is the
// statement holding the call, comments dropped and blanks squeezed, so a
// re-indent passes and a changed argument does not.
//
// usage: test_user_file_access_sites <source dir> <site list> [--print]
// --print writes the sites found in the list's form, keeping the listed
// reasons, for a reviewer to compare with the list.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads of the process's ids or a thread's file identity, switches of them,
// the environment, and every name of a user's home (also any SYS_ number of a
// raw syscall, and the literal "HOME").
const std::set<std::string> kIdentity = {
    "geteuid", "getuid", "getegid", "getgid", "getresuid", "getresgid", "getgroups",
    "seteuid", "setuid", "setegid", "setgid", "setresuid", "setresgid", "setreuid", "setregid",
    "setfsuid", "setfsgid", "setgroups",
    "getauxval", "syscall", "AT_UID", "AT_EUID", "AT_GID", "AT_EGID", "AT_SECURE",
    "ThreadFileUid", "ThreadFileGid", "Uid", "Gid", "st_uid", "st_gid",
    "getenv", "secure_getenv", "environ", "__environ", "getlogin", "getlogin_r", "cuserid",
    "getpwuid", "getpwuid_r", "getpwnam", "getpwnam_r", "getpwent", "pw_dir", "pw_uid", "pw_gid",
    "GetUserProgramDataPath", "GetUserDataPath", "GetPreferencePath", "HomeOverride"};

// Calls that reach a file by name or descriptor, when followed by "(" or "{".
const std::set<std::string> kFileCall = {
    "open", "open64", "openat", "openat2", "fopen", "freopen", "creat", "opendir", "fdopendir",
    "unlink", "unlinkat", "remove", "remove_all", "rmdir", "rename", "renameat", "renameat2",
    "mkdir", "mkdirat", "create_directory", "create_directories", "mkstemp", "mkostemp", "mkdtemp",
    "link", "linkat", "symlink", "symlinkat", "copy_file",
    "chown", "fchown", "lchown", "fchownat", "chmod", "fchmod", "fchmodat", "permissions",
    "truncate", "ftruncate", "utime", "utimes", "utimensat", "futimens",
    "stat", "lstat", "fstat", "fstatat", "statx", "access", "faccessat", "euidaccess", "eaccess",
    "realpath", "canonicalize_file_name", "readlink", "readlinkat",
    "ofstream", "ifstream", "fstream"};

// The work's identity: where a scope of the user's identity is taken and
// checked. Sites in a file that already has one of the others.
const std::set<std::string> kScopeWord = {"Scope", "asCacheUser", "Ok"};

bool IsWord(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A statement with the text of its string and character literals taken out:
// a name in a log line's text calls nothing. The home's variable is the one
// literal that counts.
std::string CodeOf(const std::string& line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"' || c == '\'') {
            size_t end = i + 1;
            while (end < line.size() && line[end] != c) {
                end += line[end] == '\\' ? 2 : 1;
            }
            const bool home = c == '"' && line.compare(i, end + 1 - i, "\"HOME\"") == 0;
            out += home ? "\"HOME\"" : std::string(2, c);
            i = end;
            continue;
        }
        out += c;
    }
    return out;
}

bool IsSite(const std::string& line, bool fileCallsToo)
{
    const std::string code = CodeOf(line);
    if (code.find("\"HOME\"") != std::string::npos) {
        return true;
    }
    for (size_t i = 0; i < code.size();) {
        if (!IsWord(code[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < code.size() && IsWord(code[end])) {
            ++end;
        }
        const std::string word = code.substr(i, end - i);
        if (kIdentity.count(word) != 0 || word.compare(0, 4, "SYS_") == 0) {
            return true;
        }
        if (fileCallsToo && kScopeWord.count(word) != 0) {
            return true;
        }
        size_t next = end;
        while (next < code.size() && code[next] == ' ') {
            ++next;
        }
        if (fileCallsToo && next < code.size() && (code[next] == '(' || code[next] == '{') &&
            kFileCall.count(word) != 0) {
            return true;
        }
        i = end;
    }
    return false;
}

// Squeezes blanks: one is kept only between two word characters, so a
// re-spaced or re-wrapped statement reads the same; string and character
// literals are kept whole.
std::string Normalize(const std::string& line)
{
    std::string out;
    bool pendingBlank = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !out.empty() && IsWord(out.back()) && IsWord(c)) {
            out += ' ';
        }
        pendingBlank = false;
        if (c == '"' || c == '\'') {
            size_t end = i + 1;
            while (end < line.size() && line[end] != c) {
                end += line[end] == '\\' ? 2 : 1;
            }
            out.append(line, i, std::min(end + 1, line.size()) - i);
            i = end;
            continue;
        }
        out += c;
    }
    return out;
}

// The file's statements, in order: comments dropped, a line joined with the
// next unless it ends a statement, opens or closes a block (a lambda's body
// gives its own statements), or is a preprocessor directive. Each is led by
// the depth of braces it starts at, "[2] ", so a statement moved out of the
// block that holds a user's scope reads differently.
std::vector<std::string> LogicalLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    int depth = 0;
    int startDepth = 0;
    auto lastSignificant = [&current]() {
        for (auto it = current.rbegin(); it != current.rend(); ++it) {
            if (!std::isspace(static_cast<unsigned char>(*it))) {
                return *it;
            }
        }
        return '\0';
    };
    auto endLine = [&]() {
        std::string n = Normalize(current);
        if (!n.empty()) {
            lines.push_back("[" + std::to_string(startDepth) + "] " + n);
        }
        current.clear();
        startDepth = depth;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') {
                // A backslash at the end continues a line comment.
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
                    ++i;
                }
                ++i;
            }
            --i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
            current += ' ';
            continue;
        }
        if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' && (i == 0 || !IsWord(text[i - 1]))) {
            size_t open = text.find('(', i + 2);
            if (open != std::string::npos) {
                std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
                size_t end = text.find(close, open);
                end = end == std::string::npos ? text.size() : end + close.size();
                current.append(text, i, end - i);
                i = end - 1;
                continue;
            }
        }
        if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            size_t end = i + 1;
            while (end < text.size() && text[end] != c && text[end] != '\n') {
                end += text[end] == '\\' ? 2 : 1;
            }
            end = std::min(end, text.size() - 1);
            current.append(text, i, end - i + 1);
            i = end;
            continue;
        }
        if (c == '\n') {
            char last = lastSignificant();
            bool continued = !current.empty() && current.back() == '\\';
            bool directive = current.find_first_not_of(" \t") != std::string::npos &&
                             current[current.find_first_not_of(" \t")] == '#';
            if (continued || (!directive && last != '\0' && last != ';' && last != '{' && last != '}')) {
                if (continued) {
                    current.pop_back();
                }
                current += ' ';
                continue;
            }
            endLine();
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            depth = std::max(0, depth - 1);
        }
        if (current.find_first_not_of(" \t") == std::string::npos) {
            // A statement starts at the depth before its first character.
            startDepth = c == '}' ? depth + 1 : (c == '{' ? depth - 1 : depth);
        }
        current += c;
    }
    endLine();
    return lines;
}

struct Listed {
    std::string reason;
    std::vector<std::string> sites;  // in the file's order
};

bool ReadList(const std::string& path, std::map<std::string, Listed>& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    std::string file;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.compare(0, 4, "    ") == 0) {
            if (file.empty()) {
                error = path + ":" + std::to_string(number) + ": a site before any file";
                return false;
            }
            out[file].sites.push_back(line.substr(4));
            continue;
        }
        size_t colon = line.find(": ");
        if (colon == std::string::npos || colon + 2 >= line.size()) {
            error = path + ":" + std::to_string(number) + ": a file is listed as \"path: reason\"";
            return false;
        }
        file = line.substr(0, colon);
        if (out.count(file) != 0) {
            error = path + ":" + std::to_string(number) + ": " + file + " is listed twice";
            return false;
        }
        out[file].reason = line.substr(colon + 2);
    }
    return true;
}

std::map<std::string, std::vector<std::string>> FindSites(const fs::path& root)
{
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& entry : fs::recursive_directory_iterator(root / "vpn")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::vector<std::string> lines = LogicalLines(buffer.str());
        bool identity = false;
        for (const auto& line : lines) {
            identity = identity || IsSite(line, false);
        }
        if (!identity) {
            continue;
        }
        auto& sites = found[fs::relative(entry.path(), root).generic_string()];
        for (const auto& line : lines) {
            if (IsSite(line, true)) {
                sites.push_back(line);
            }
        }
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <source dir> <site list> [--print]\n";
        return 2;
    }
    std::map<std::string, Listed> listed;
    std::string error;
    if (!ReadList(argv[2], listed, error)) {
        std::cerr << error << "\n";
        return 2;
    }
    const auto found = FindSites(argv[1]);

    if (argc > 3 && std::string(argv[3]) == "--print") {
        for (const auto& [file, sites] : found) {
            auto it = listed.find(file);
            std::cout << file << ": " << (it == listed.end() ? "WHY?" : it->second.reason) << "\n";
            for (const auto& site : sites) {
                std::cout << "    " << site << "\n";
            }
        }
        return 0;
    }

    std::ostringstream problems;
    for (const auto& [file, sites] : found) {
        auto it = listed.find(file);
        if (it == listed.end()) {
            problems << "\n  " << file
                     << " reads ids or the environment, or names a user's home, and is not listed;"
                        " its sites:";
            for (const auto& site : sites) {
                problems << "\n      " << site;
            }
            continue;
        }
        if (sites == it->second.sites) {
            continue;
        }
        const std::multiset<std::string> now(sites.begin(), sites.end());
        const std::multiset<std::string> before(it->second.sites.begin(), it->second.sites.end());
        std::vector<std::string> added;
        std::vector<std::string> gone;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
        std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(gone));
        if (added.empty() && gone.empty()) {
            size_t at = 0;
            while (sites[at] == it->second.sites[at]) {
                ++at;
            }
            problems << "\n  " << file << ": the sites' order changed, from:\n      " << sites[at];
        }
        for (const auto& site : added) {
            problems << "\n  " << file << ": a new or changed site nobody has looked at:\n      " << site;
        }
        for (const auto& site : gone) {
            problems << "\n  " << file << ": a listed site is no longer there:\n      " << site;
        }
    }
    for (const auto& [file, entry] : listed) {
        if (found.count(file) == 0) {
            problems << "\n  " << file << " is listed but has no site (or does not exist)";
        }
    }
    if (!problems.str().empty()) {
        std::cerr << "Sites that read the process's ids or the environment, name a user's home, or touch a file"
                     " beside them, that nobody has looked at:"
                  << problems.str()
                  << "\nCompare owners with UserFileIdentity::Scope::Uid() or ThreadFileUid() and touch what lies"
                     " under a home only inside a scope of its user; then list the site, with its file's reason,"
                     " in tests/source/user-file-access-sites.txt.\n";
        return 1;
    }
    std::cout << "every site is listed\n";
    return 0;
}
