// Arguments handed to the local policy generator, the file it writes read
// back by the policy reader. Whatever the arguments hold, the generator
// writes a file the reader takes (never one that fails into the most
// restrictive policy), and the settings it took read back as given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Common/Utility/CStoragePath.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "FuzzInstallRoot.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "TestSeams.h"

namespace {

void setUp() { fuzzsupport::makeInstallRoot("local_policy_generator_fuzz", false); }

// The input as arguments: each is a selector byte (the abbreviation, or with
// the high bit set the raw text), a length byte and that many bytes, up to
// a NUL, as a program's arguments come.
std::vector<std::string> argumentsOf(const uint8_t* data, size_t size,
                                     const std::map<std::string, LocalPolicySetting>& table)
{
    std::vector<std::string> abbreviations;
    for (const auto& row : table) {
        abbreviations.push_back(row.first);
    }
    std::vector<std::string> arguments;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t selector = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        std::string value(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        // A program's argument ends at its first NUL.
        value.resize(std::strlen(value.c_str()));
        if ((selector & 0x80) != 0) {
            arguments.push_back(value);
        } else {
            arguments.push_back(abbreviations[selector % abbreviations.size()] + "=" + value);
        }
    }
    return arguments;
}

std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("local_policy_generator_fuzz");
    setUp();
    XmlLocalQVPolMgr generator;
    std::vector<std::string> arguments = argumentsOf(data, size, generator.GetPolicyTransTable());
    // Handed over as a program's arguments are: an array ending in a null,
    // so an empty list is an array too (the generator refuses a null one).
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    check(generator.GenerateLocalPolicy(argv.data(), static_cast<int>(arguments.size()), true));

    XmlLocalQVPolMgr reader;
    check(reader.LoadLocalGlimmerwayPolicy() == 0);
    const LocalQVPolicyInfo policy = reader.GetLocalPolicyInfo();

    // The first boolean argument of a switch decides it; its value reads
    // back. "fm" stands for every switch the generator writes.
    for (const std::string& argument : arguments) {
        if (argument.compare(0, 3, "fm=") == 0) {
            const std::string value = lower(argument.substr(3));
            if (value == "true" || value == "false") {
                check(policy.UseFIPSMode() == (value == "true"));
                break;
            }
        }
    }
    // Server names read back as the pieces of the first list taken.
    const std::list<std::string>& servers = policy.GetAuthorizedServerList();
    if (!servers.empty()) {
        bool found = false;
        for (const std::string& argument : arguments) {
            if (argument.compare(0, 5, "upal=") != 0) {
                continue;
            }
            std::list<std::string> pieces;
            const std::string value = argument.substr(5);
            size_t start = 0;
            for (;;) {
                const size_t end = value.find_first_of(",;", start);
                const std::string piece =
                    value.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!piece.empty()) {
                    pieces.push_back(piece);
                }
                if (end == std::string::npos) {
                    break;
                }
                start = end + 1;
            }
            if (pieces == servers) {
                found = true;
                break;
            }
        }
        check(found);
    }
    return 0;
}
