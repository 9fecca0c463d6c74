/*
 * Checks the host name and FQDN tests in two ways: against a table of names with fixed answers,
 * and against the regular expressions kept here as a reference. Both tests send their names
 * through one comparing helper, which fails fatally at the first difference. The wide search goes
 * from all short strings over a small alphabet, through label and name lengths around the limits,
 * to pseudo-random text. A fatal failure leaves the helper but not its caller, so the search loops
 * ask for it themselves and stop.
 */
#include "Common/Utility/HostNameSyntax.h"

#include <boost/regex.hpp>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "Common/Utility/CURIUtility.h"

namespace {

// The regular expressions the two checks replaced, kept here as the oracle:
// the byte loop must accept exactly what they accepted.
bool oldHostName(const std::string& rName)
{
    // Static, so the pattern is compiled once for well over a hundred thousand names. The
    // lookahead limits the name to 253 bytes, not counting one final dot. A label is one byte, or
    // a first byte, up to 61 inner ones and a last one, 63 in all, with no hyphen at either end.
    static const boost::regex pattern(
        "(?=.{1,253}\\.?$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?",
        boost::regex::perl);
    return boost::regex_match(rName, pattern);
}

bool oldFqdn(const std::string& rName)
{
    // Needs 4 to 253 bytes in all, one or more labels of up to 63 bytes that each end in a dot,
    // and a top label of 2 to 63 letters. That leaves no room for a final dot.
    static const boost::regex pattern(
        "(?=^.{4,253}$)(^((?!-)[a-zA-Z0-9-]{0,62}[a-zA-Z0-9]\\.)+[a-zA-Z]{2,63}$)", boost::regex::perl);
    return boost::regex_match(rName, pattern);
}

std::string printable(const std::string& rName)
{
    std::string out;
    // Unsigned, so that a byte such as 0xe9 is passed on as 233 and printed with two digits; as a
    // negative char it would widen to ffffffe9.
    for (const unsigned char c : rName) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two digits and the closing NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + " (" + std::to_string(rName.size()) + " bytes)";
}

void expectSameAsOld(const std::string& rName)
{
    // ASSERT rather than EXPECT, because callers look for a fatal failure to end their loops.
    ASSERT_EQ(oldHostName(rName), HostNameSyntax::IsHostName(rName)) << "host name " << printable(rName);
    ASSERT_EQ(oldFqdn(rName), HostNameSyntax::IsFqdn(rName)) << "FQDN " << printable(rName);
}

// Labels of the given lengths joined by dots; the last label is all letters
// (so it may end an FQDN), the others hold digits and an inner hyphen where
// they are long enough.
std::string joined(const std::vector<size_t>& rLengths)
{
    std::string name;
    for (size_t i = 0; i < rLengths.size(); ++i) {
        if (i != 0) {
            name += '.';
        }
        // Lengths {3, 2} give "7-7.qq". A length of 0 gives an empty label, and so a leading,
        // doubled or final dot.
        std::string label(rLengths[i], i + 1 == rLengths.size() ? 'q' : '7');
        // Three is the shortest label in which the second byte is neither the first nor the last.
        if (label.size() >= 3 && i + 1 != rLengths.size()) {
            label[1] = '-';
        }
        name += label;
    }
    return name;
}

}  // namespace

TEST(HostNameSyntaxTest, AcceptedAndRefusedNames)
{
    const std::string l63(63, 'a');
    const std::string l64(64, 'a');
    // 3 x 63 + 3 dots = 192; a 61-byte label makes 253, a 62-byte one 254.
    const std::string n253 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b');
    const std::string n254 = l63 + "." + l63 + "." + l63 + "." + std::string(62, 'b');
    // 192 bytes as above, then 58 letters and ".co" make 253; 59 letters make 254.
    const std::string f253 = l63 + "." + l63 + "." + l63 + "." + std::string(58, 'b') + ".co";
    const std::string f254 = l63 + "." + l63 + "." + l63 + "." + std::string(59, 'b') + ".co";
    // Names are std::string so that they can hold a NUL; the two rows with one pass the length 16,
    // as a bare literal would end at the NUL. The literal with the two-byte letter is split
    // because the c after it would otherwise be read as part of the hex escape.
    struct Case {
        std::string name;
        bool hostName;
        bool fqdn;
    } cases[] = {
        {"vpn.example.com", true, true},
        {"VPN.Example.COM", true, true},
        {"localhost", true, false},
        {"a", true, false},
        {"a.", true, false},
        {"x.io", true, true},
        {"a.b", true, false},  // a one-letter top label
        {"vpn.example.com.", true, false},
        {"vpn.example.com..", false, false},
        {"", false, false},
        {".", false, false},
        {".com", false, false},
        {"a..com", false, false},
        {"-a.com", false, false},
        {"a-.com", false, false},
        {"a--b.com", true, true},
        {"a.-b.com", false, false},
        {"123", true, false},
        {"1.2.3.4", true, false},
        {"1.example.com", true, true},
        {"example.c0m", true, false},
        {"example.co-m", true, false},
        {"xn--bcher-kva.example", true, true},
        {"shop.xn--p1ai", true, false},  // a punycode top label is not letters only
        {"b\xc3\xbc" "cher.example", false, false},
        {"a_b.example.com", false, false},
        {"_srv.example.com", false, false},
        {"a b.com", false, false},
        {"a\tb.com", false, false},
        {"vpn.example.com\n", false, false},
        {"\nvpn.example.com", false, false},
        {std::string("vpn\0.example.com", 16), false, false},
        {std::string("vpn.example.com\0", 16), false, false},
        {"vpn.example.com:443", false, false},
        {"[::1]", false, false},
        {"::1", false, false},
        {"fe80::1%eth0", false, false},
        {l63 + ".com", true, true},
        {l64 + ".com", false, false},
        {"com." + l63, true, true},  // a top label of the longest length
        {"com." + l64, false, false},
        {n253, true, true},
        {n253 + ".", true, false},
        {n254, false, false},
        {n254 + ".", false, false},
        {f253, true, true},
        {f254, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hostName, HostNameSyntax::IsHostName(c.name)) << printable(c.name);
        EXPECT_EQ(c.fqdn, HostNameSyntax::IsFqdn(c.name)) << printable(c.name);
        // The URI helper has to give the same answer as IsFqdn for the whole table.
        EXPECT_EQ(c.fqdn, CURIUtility::ValidateFQDN(c.name)) << printable(c.name);
        // Runs the table through the expressions too, so a wrong expectation in a row cannot go
        // unnoticed.
        expectSameAsOld(c.name);
    }
}

// Every string of up to five bytes over an alphabet holding each class the
// checks tell apart, then the lengths around every bound, then random text.
TEST(HostNameSyntaxTest, AgreesWithTheOldExpressions)
{
    const std::string alphabet("aZ0-._\n\0\xe9", 10);
    // Holds all strings of the current length. Each round checks them and then extends each one by
    // each byte of the alphabet: 1, 10, 100 and so on up to 100000 strings at length 5.
    std::vector<std::string> level{""};
    for (int length = 0; length <= 5; ++length) {
        std::vector<std::string> next;
        for (const std::string& s : level) {
            expectSameAsOld(s);
            if (HasFatalFailure()) {
                return;
            }
            if (length < 5) {
                for (const char c : alphabet) {
                    next.push_back(s + c);
                }
            }
        }
        level.swap(next);
    }

    // Zero makes empty labels, and 62 to 64 lie around the label limit. With two labels of 63 in
    // front, the whole-name limit is reached as well: 63 + 63 + 60 + 61 + 2 and four dots are 253.
    const size_t lengths[] = {0, 1, 2, 3, 60, 61, 62, 63, 64, 65};
    for (const size_t a : lengths) {
        for (const size_t b : lengths) {
            for (const size_t c : lengths) {
                for (const std::vector<size_t>& parts : {std::vector<size_t>{a, b}, std::vector<size_t>{a, b, c},
                                                         std::vector<size_t>{63, 63, a, b, c}}) {
                    const std::string name = joined(parts);
                    expectSameAsOld(name);
                    // A final dot is allowed in a host name but not in an FQDN, a digit spoils the
                    // letters-only top label, and a leading hyphen spoils both.
                    expectSameAsOld(name + ".");
                    expectSameAsOld(name + "9");
                    expectSameAsOld("-" + name);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
    // Whole names of 250 to 256 bytes, with and without a final dot.
    for (size_t last = 55; last <= 63; ++last) {
        const std::string name = joined({63, 63, 63, last});
        expectSameAsOld(name);
        expectSameAsOld(name + ".");
        // Same total as the name above, but with a two-letter top label. For last = 61 both have
        // 253 bytes: 189 + 61 and three dots, or 189 + 58 + 2 and four dots.
        expectSameAsOld(joined({63, 63, 63, last - 3, 2}));
    }

    std::mt19937 generator(61);
    const std::string bytes("abyzABYZ0189-.-._\x7f\x80\xff \n\r\0", 25);
    // The upper bound is inclusive, hence the minus one.
    std::uniform_int_distribution<size_t> pick(0, bytes.size() - 1);
    std::uniform_int_distribution<size_t> length(0, 300);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < 50000; ++i) {
        std::string name;
        const size_t n = length(generator);
        // Mostly well-formed bytes, so that long names get past the first label.
        for (size_t k = 0; k < n; ++k) {
            const int p = percent(generator);
            // Values 0 to 84 take a letter or digit by position, 85 to 91 a dot, and 92 to 99 a
            // byte from the mixed set: 85, 7 and 8 percent.
            name += p < 85 ? "abc9"[k % 4] : p < 92 ? '.' : bytes[pick(generator)];
        }
        expectSameAsOld(name);
        if (HasFatalFailure()) {
            return;
        }
    }
}
