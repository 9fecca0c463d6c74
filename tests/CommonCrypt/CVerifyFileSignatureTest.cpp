// File-signature verification with a test PKI made here: an ELF file, a bash
// script and an XML document signed by a code-signing certificate under a
// trusted root are accepted; every fault is refused with its own status and
// log line.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/CVerifyFileSignatureCollective.h"
#include "CommonCrypt/CVerifyFileSignatureOpenSSL.h"
#include "errors/GLOBALErrors.h"
#include "errors/TLVErrors.h"
#include "support/CaptureLogger.h"
#include "support/CodeSigningKit.h"
#include "support/TempDir.h"

namespace {

// Read once, when the program starts, so that certificate periods, signing times and expected
// timestamps all count from the same instant. Tests compare timestamps for equality, which a fresh
// clock reading in each place would break.
const time_t kNow = std::time(nullptr);
const time_t kDay = 86400;

bool logged(const testsupport::CaptureStore& store, const std::string& text) { return store.has(text); }

// Builds a fresh three-level PKI, log capture and verifier for each test. Members are initialised
// in declaration order and several use earlier ones: log needs logStatus and logs, intermediate
// needs root, and signer needs intermediate. Keep that order when adding members.
class VerifyFileSignatureTest : public ::testing::Test {
protected:
    TempDir dir;
    // Shared between the capture logger and the test, so a test can clear it before a call and
    // then search what that call logged.
    std::shared_ptr<testsupport::CaptureStore> logs = std::make_shared<testsupport::CaptureStore>();
    long logStatus = 0;
    CAppLog log{logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(logs)};

    // The periods are nested: the intermediate runs from 5 days ago to 365 days ahead, the signer
    // from 1 day ago to 30 days ahead. The default signing time kNow lies inside both, while kNow
    // - 2 * kDay lies inside the intermediate's period but before the signer's.
    codesign::Identity root = codesign::makeRoot("Quillon Test Root");
    codesign::Identity intermediate = codesign::issue(root, "Quillon Test Signing CA", true, kNow - 5 * kDay,
                                                      kNow + 365 * kDay);
    codesign::Identity signer =
        codesign::issue(intermediate, codesign::kSignerName, false, kNow - kDay, kNow + 30 * kDay);

    CVerifyFileSignatureOpenSSL verifier;

    // A skip here also keeps the test body from running, so without root rights the tests of this
    // fixture are skipped, not failed.
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the machine store trusts only a root-owned directory";
        }
        // Installs the root alone. The intermediate has to reach the verifier inside the signature
        // block, which is what the case without an intermediate relies on.
        codesign::trustRoots(dir.file("etc"), {&root});
    }

    // Gives a complete, acceptable description of a signature, from which a test spoils one field
    // at a time. It holds the addresses of the identities, not copies, so an identity passed as
    // who must outlive the use of the result. A null who means the fixture's own signer.
    codesign::Signing signing(const codesign::Identity* who = nullptr, uint64_t timestamp = kNow)
    {
        codesign::Signing s;
        s.signer = who ? who : &signer;
        s.intermediate = &intermediate;
        s.timestamp = timestamp;
        s.objname = "tool.sh";
        return s;
    }
    // Returns the full path, because the verifier opens files by path and some expected log lines
    // contain it.
    std::string put(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.file(name);
        codesign::writeFile(path, bytes, 0755);
        return path;
    }
    std::string script(const codesign::Signing& s) { return codesign::signedScript(s, "echo ok\nexit 0\n"); }
};

}  // namespace

// Each file kind must pass under several forms of the same question: exact signer name, another
// spelling of the name with a time limit and a file name, and no signer name at all.
TEST_F(VerifyFileSignatureTest, AcceptsSignedElfScriptAndXml)
{
    const codesign::Signing s = signing();
    const codesign::Identity rsaSigner =
        codesign::issue(intermediate, codesign::kSignerName, false, kNow - kDay, kNow + 30 * kDay, true);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"tool", codesign::signedElf(s, dir.path())},
        {"tool.sh", script(s)},
        {"tool.xml", codesign::signedXml(s, "<config><item>1</item></config>")},
        {"tool-rsa.sh", script(signing(&rsaSigner))},
    };
    // The description embeds "tool.sh" whatever the file is called on disk, so tool-rsa.sh is
    // still accepted under the expected name "tool".
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        const std::string path = put(f.first, f.second);
        logs->clear();
        EXPECT_EQ(0, verifier.IsValid(path.c_str(), codesign::kSignerName, 0, nullptr, nullptr));
        EXPECT_TRUE(logged(*logs, "Code-signing verification succeeded. File (" + path + ")"));
        // The earliest accepted time equals the signing time here, so the limit is inclusive. The
        // refusal test uses kNow + 1 for the other side of the boundary.
        EXPECT_EQ(0, verifier.IsValid(path.c_str(), "TAVIK SYSTEMS, INC.", kNow, "tool", nullptr));
        // The cast selects the overload taking one C string rather than the list. A null signer
        // name places no demand on the name, though the file is still expected to verify.
        EXPECT_EQ(0, verifier.IsValid(path.c_str(), static_cast<const char*>(nullptr), 0, nullptr, nullptr));
        unsigned long ts = 0;
        EXPECT_EQ(0, verifier.GetTimestamp(path.c_str(), ts));
        EXPECT_EQ(static_cast<unsigned long>(kNow), ts);
    }
}

// Each refused case differs from an acceptable file in the point under test, and must give both
// the expected status and a log line naming the step that refused it. Checking the log line
// separates faults that share a status.
TEST_F(VerifyFileSignatureTest, RefusesEveryFaultWithItsOwnStatus)
{
    const codesign::Identity otherRoot = codesign::makeRoot("Unknown Root");
    const codesign::Identity otherCa =
        codesign::issue(otherRoot, "Unknown Signing CA", true, kNow - 5 * kDay, kNow + 365 * kDay);
    // Carries the expected common name, so a refusal must come from its chain, whose root is not
    // installed, and not from the name comparison.
    const codesign::Identity impostor =
        codesign::issue(otherCa, codesign::kSignerName, false, kNow - kDay, kNow + 30 * kDay);
    // A chain under the trusted root's and CA's names, made with other keys.
    const codesign::Identity forgedRoot = codesign::makeRoot("Quillon Test Root");
    // Names alone would link this CA to the installed root, but the installed root's key did not
    // sign it. Hence the chain policy status is expected, unlike the untrusted status for a root
    // whose name is unknown.
    const codesign::Identity forgedCa =
        codesign::issue(forgedRoot, "Quillon Test Signing CA", true, kNow - 5 * kDay, kNow + 365 * kDay);
    const codesign::Identity forger =
        codesign::issue(forgedCa, codesign::kSignerName, false, kNow - kDay, kNow + 30 * kDay);
    // Valid from 30 to 10 days ago. A signing time 5 days ago is refused and one 20 days ago is
    // accepted, although the certificate has expired by now in both cases. The accepted case
    // relies on the signing time being held against the signer's own period, since the
    // intermediate starts only 5 days ago.
    const codesign::Identity expired =
        codesign::issue(intermediate, codesign::kSignerName, false, kNow - 30 * kDay, kNow - 10 * kDay);
    // The expected name, then a NUL and more: a C-string comparison sees only
    // the expected name.
    const codesign::Identity hiddenTail = codesign::issue(
        intermediate, std::string(codesign::kSignerName) + std::string("\0.example", 9), false, kNow - kDay,
        kNow + 30 * kDay);

    std::string changed = script(signing());
    // Turns "echo ok" into "echo Kk". The length stays the same, so the length field and the start
    // of the block still fit and the signature comparison is what has to fail.
    changed[changed.find("echo ok") + 5] = 'K';
    std::string changedElf = codesign::signedElf(signing(), dir.path());
    // Flips a single bit and leaves the file size alone.
    changedElf[100] ^= 0x01;

    codesign::Signing untrusted = signing(&impostor);
    // signing() points at the fixture's intermediate even for another signer, so the matching CA
    // has to be set by hand for each foreign chain.
    untrusted.intermediate = &otherCa;
    codesign::Signing forged = signing(&forger);
    forged.intermediate = &forgedCa;
    codesign::Signing withoutIntermediate = signing();
    withoutIntermediate.intermediate = nullptr;
    codesign::Signing withoutCookie = signing();
    withoutCookie.withCookie = false;
    const std::string part = codesign::scriptText("exit 0\n", kNow, "tool.sh");
    // Assembled attribute by attribute because the certificate and the signing key must disagree:
    // the block carries the good signer's certificate and chain, but the signature is made with
    // the impostor's key.
    const std::string wrongKeyFile = part + codesign::attr(1, codesign::kCookie) +
                                     codesign::attr(2, signer.der()) + codesign::attr(3, intermediate.der()) +
                                     codesign::attr(6, codesign::sign(impostor, part));
    const std::string emptySignature = part + codesign::attr(1, codesign::kCookie) +
                                       codesign::attr(2, signer.der()) + codesign::attr(6, "");

    // A killDate of 0 sets no earliest signing time, and a null version asks for no version check.
    // An expected status of 0 marks an accepted file, whose logLine must appear as well.
    struct Case {
        const char* what;
        std::string file;
        const char* signerName;
        unsigned long killDate;
        const char* version;
        long expected;
        const char* logLine;
    };
    const Case cases[] = {
        {"script changed after signing", changed, codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "COpenSSLCertificate::VerifyBufferSignature"},
        {"ELF changed after signing", changedElf, codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "COpenSSLCertificate::VerifyBufferSignature"},
        {"signature made with another key", wrongKeyFile, codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "COpenSSLCertificate::VerifyBufferSignature"},
        {"wrong signer name", script(signing()), "Someone Else, Inc.", 0, nullptr,
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, "Common name does not match."},
        {"signer name with a hidden tail", script(signing(&hiddenTail)), codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, "Common name does not match."},
        {"chain to an untrusted root", script(untrusted), codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
         "An unrecoverable error has been encountered with the code signing certificate"},
        {"chain forged under the trusted names", script(forged), codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, "CCertHelper::VerifyServerCertificate"},
        {"intermediate missing from the block", script(withoutIntermediate), codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
         "An unrecoverable error has been encountered with the code signing certificate"},
        {"signed before the certificate's validity", script(signing(nullptr, kNow - 2 * kDay)),
         codesign::kSignerName, 0, nullptr, CERTIFICATE_ERROR_INVALID_TIMESTAMP,
         "COpenSSLCertificate::VerifySignDate"},
        {"signed after the certificate expired", script(signing(&expired, kNow - 5 * kDay)), codesign::kSignerName,
         0, nullptr, CERTIFICATE_ERROR_INVALID_TIMESTAMP, "COpenSSLCertificate::VerifySignDate"},
        {"signed while the now expired certificate was valid", script(signing(&expired, kNow - 20 * kDay)),
         codesign::kSignerName, 0, nullptr, 0, "Code-signing verification succeeded."},
        {"signed one second before the earliest accepted time", script(signing()), codesign::kSignerName,
         static_cast<unsigned long>(kNow) + 1, nullptr, CERTIFICATE_ERROR_INVALID_TIMESTAMP,
         "Timestamp predates valid epoch"},
        {"block without cookie", script(withoutCookie), codesign::kSignerName, 0, nullptr,
         CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV, "does not contain a valid code sign TLV"},
        {"unsigned script", part, codesign::kSignerName, 0, nullptr, TLV_ERROR_NO_ATTRIBUTE,
         "CCodeSignTlv::GetSignature"},
        {"empty signature", emptySignature, codesign::kSignerName, 0, nullptr, CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV,
         "CCodeSignTlv::GetSignature"},
        {"version check asked", script(signing()), codesign::kSignerName, 0, "1.0",
         VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED, "File version check not implemented on this platform."},
        {"not a signable file", "plain text\n", codesign::kSignerName, 0, nullptr, GLOBAL_ERROR_UNKNOWN,
         "ExtractTLV_File"},
    };
    // Every case is written under the same name, so a differing verdict comes from the content or
    // the arguments and not from the path. Clearing the log first keeps a line from an earlier
    // case from satisfying this one.
    for (const Case& c : cases) {
        const std::string path = put("case", c.file);
        logs->clear();
        EXPECT_EQ(c.expected, verifier.IsValid(path.c_str(), c.signerName, c.killDate, nullptr, c.version))
            << c.what;
        EXPECT_TRUE(logged(*logs, c.logLine)) << c.what;
        // The case signed while its certificate was valid is accepted and does log success, so it
        // is exempt from this check.
        if (c.expected != 0) {
            EXPECT_FALSE(logged(*logs, "Code-signing verification succeeded.")) << c.what;
        }
    }
}

// The same verifier object checks the same file twice, and only the mode of the certificate
// directory changes in between. The first call proves that the chain is complete, so the refusal
// can be put down to the group write permission.
TEST_F(VerifyFileSignatureTest, TrustAnchorsCountOnlyFromARootControlledDirectory)
{
    const std::string path = put("tool.sh", script(signing()));
    ASSERT_EQ(0, verifier.IsValid(path.c_str(), codesign::kSignerName, 0, nullptr, nullptr));
    ASSERT_EQ(0, ::chmod(dir.file("etc/ssl/certs").c_str(), 0775));
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              verifier.IsValid(path.c_str(), codesign::kSignerName, 0, nullptr, nullptr));
}

TEST_F(VerifyFileSignatureTest, SignerListsAndOriginalNames)
{
    const std::string path = put("tool.sh", script(signing()));
    const char* pszPath = path.c_str();
    // One matching entry is enough, wherever it stands in the list. An empty list, as in the next
    // call, sets no condition on the signer, like a null name.
    EXPECT_EQ(0, verifier.IsValid(pszPath, std::vector<const char*>{"Other", codesign::kSignerName}, 0, nullptr,
                                  nullptr));
    EXPECT_EQ(0, verifier.IsValid(pszPath, std::vector<const char*>{}, 0, nullptr, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              verifier.IsValid(pszPath, std::vector<const char*>{"Other"}, 0, nullptr, nullptr));
    // List entries are compared as plain text, so a wildcard does not match the signer's name.
    for (const char* pattern : {"*", "?", "*.*"}) {
        EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
                  verifier.IsValid(pszPath, std::vector<const char*>{pattern}, 0, nullptr, nullptr))
            << pattern;
    }

    // Embedded name "tool.sh".
    struct Case {
        // The name the caller asks for. It must equal the embedded name in full or without its
        // extension: "tool" and "tool.sh" pass for "tool.sh", while the prefix "too", another
        // extension and another letter case are refused.
        const char* expected;
        long status;
    };
    const Case cases[] = {
        {"tool", 0}, {"tool.sh", 0}, {"tool.bin", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"too", CERTIFICATE_ERROR_VERIFY_NAME_FAILED}, {"TOOL", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        // Expected names are literal: a "*" is no pattern.
        {"*", CERTIFICATE_ERROR_VERIFY_NAME_FAILED}, {"t*", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"*.sh", CERTIFICATE_ERROR_VERIFY_NAME_FAILED}, {"tool*", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"tool.*", CERTIFICATE_ERROR_VERIFY_NAME_FAILED}, {"?ool", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, verifier.IsValid(pszPath, codesign::kSignerName, 0, c.expected, nullptr)) << c.expected;
    }
    logs->clear();
    // The reverse of the "tool.bin" case above: the stems agree and only the extensions differ.
    // The log must report the embedded name first and the expected one last.
    codesign::Signing binary = signing();
    binary.objname = "tool.bin";
    const std::string binPath = put("tool.bin", script(binary));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
              verifier.IsValid(binPath.c_str(), codesign::kSignerName, 0, "tool.sh", nullptr));
    EXPECT_TRUE(logged(*logs, "Embedded original filename (tool.bin) in file " + binPath + " does not match tool.sh."));
}

// The collective must pass on its verifiers' answers, both acceptance and the specific refusal
// status, and must not accept anything when it has no verifier to ask.
TEST_F(VerifyFileSignatureTest, CollectiveAsksItsVerifiers)
{
    // Signed an hour ago, which is inside the signer's period yet distinct from kNow, so a
    // timestamp taken from the clock instead of the file would show up.
    const std::string path = put("tool.sh", script(signing(nullptr, kNow - 3600)));
    CVerifyFileSignatureCollective collective;
    EXPECT_EQ(0, collective.IsValid(path.c_str(), codesign::kSignerName, 0, nullptr, nullptr));
    EXPECT_EQ(0, collective.IsValid(path.c_str(), std::vector<const char*>{codesign::kSignerName}, 0, nullptr,
                                    nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              collective.IsValid(path.c_str(), "Other", 0, nullptr, nullptr));
    unsigned long ts = 0;
    EXPECT_EQ(0, collective.GetTimestamp(path.c_str(), ts));
    EXPECT_EQ(static_cast<unsigned long>(kNow - 3600), ts);

    // Derives from the collective to reach its list of verifiers and empty it after the base
    // constructor has run.
    struct EmptyCollective : CVerifyFileSignatureCollective {
        EmptyCollective() { m_listVerifyFileSign.clear(); }
    } empty;
    EXPECT_EQ(CERTIFICATE_ERROR_UNKNOWN, empty.IsValid(path.c_str(), codesign::kSignerName, 0, nullptr, nullptr));
    // An empty signer list is accepted by a real verifier, so this shows that the lack of
    // verifiers decides the outcome first.
    EXPECT_EQ(CERTIFICATE_ERROR_UNKNOWN,
              empty.IsValid(path.c_str(), std::vector<const char*>{}, 0, nullptr, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_NO_TIMESTAMP, empty.GetTimestamp(path.c_str(), ts));
    // ts still held kNow - 3600 from the successful call above, so this proves that a failed call
    // resets the output to 0.
    EXPECT_EQ(0ul, ts);
}

namespace {

// Yields ten characters for values up to 0xffffffff, for example 314 becomes "0x0000013a". Callers
// depend on that width when they overwrite a ten-character field in place.
std::string hex32(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lx", value);
    return text;
}

// The text with its "BASH_BASE_SIZE=" field set to its own length.
std::string withOwnLength(std::string text)
{
    // The prefix is 15 characters long, so this is the first character of the value. The field
    // must be present with a ten-character placeholder: replacing ten characters by ten leaves the
    // size unchanged, so the length written in stays true.
    const size_t at = text.find("BASH_BASE_SIZE=") + 15;
    text.replace(at, 10, hex32(text.size()));
    return text;
}

}  // namespace

// Alters how the length field is spelled, or where fields stand, while the numbers could still be
// read as valid. Such files must be refused even though a tolerant parser would find the same
// values in them.
TEST_F(VerifyFileSignatureTest, VerifiesTheBytesOnDiskExactly)
{
    // A signed part whose length field holds a letter, so that a change of
    // letter case is a change of spelling.
    std::string body = "exit 0\n";
    // Each "#" adds one byte, so the length soon reaches a digit from a to f; 0x130, for example,
    // needs ten of them to become 0x13a.
    while (hex32(codesign::scriptText(body, kNow, "tool.sh").size()).find_first_of("abcdef") == std::string::npos) {
        body += "#";
    }
    const codesign::Signing s = signing();
    const std::string part = codesign::scriptText(body, kNow, "tool.sh");
    // Made over the untouched part and reused for each respelled file, so the signature still
    // belongs to the canonical spelling.
    const std::string blk = codesign::block(s, part);
    const size_t field = part.find("BASH_BASE_SIZE=") + 15;
    const std::string canonical = hex32(part.size());
    std::string digits = canonical.substr(2);
    // Drops the leading zeros: "0x0000013a" gives the digits "0000013a" and the shortest form
    // "13a".
    const std::string shortest = digits.substr(digits.find_first_not_of('0'));
    // Expects exactly ten characters. A text of another length would move the block and make the
    // length field wrong, and the case would then test something other than spelling.
    auto respelled = [&](const std::string& text) {
        std::string file = part + blk;
        file.replace(field, 10, text);
        return file;
    };
    // With a length of 0x13a this ends up as "0x0000013A". The prefix is put back to a small x
    // below because the capital X has a case of its own, and each case should change one thing.
    std::string upper = canonical;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    upper[1] = 'x';
    // Fills short spellings up to ten characters before they are cut: "0x13a" gets five blanks,
    // and "0x13a ;id" gets one.
    std::string pad(10, ' ');

    // Fields that start in the signed part and run into the block: read up
    // to the first blank they would hold a valid time and name.
    const std::string nameField = "tool.sh" + std::string(249, ' ');
    // Room for "0x", 16 digits and the terminating NUL, 19 bytes in all.
    char timeField[24];
    std::snprintf(timeField, sizeof(timeField), "0x%016lx", static_cast<unsigned long>(kNow));
    // The text ends after 11 characters of the time field, ten from hex32 and a blank, where the
    // full field has 18. The other 7 would have to come from the block. Its length field is
    // correct, so that is not the reason for refusal.
    const std::string timeRunsOn = withOwnLength("#!/bin/bash\n# BASH_BASE_SIZE=0x00000000 TAVIK_QV_OBJNAME=" +
                                                 nameField + "\nexit 0\n# TAVIK_QV_TIMESTAMP=" + hex32(kNow) + " ");

    // A signed part without a length field of its own, the field standing
    // in the block.
    const std::string bare =
        "#!/bin/bash\n# TAVIK_QV_TIMESTAMP=" + std::string(timeField) + " TAVIK_QV_OBJNAME=" + nameField + "\nexit 0\n";
    // The block is signed over bare and states the right length for it, so the place of the length
    // field is the only thing wrong.
    codesign::Signing fieldInBlock = signing();
    fieldInBlock.extra.push_back({5, "BASH_BASE_SIZE=" + hex32(bare.size()) + " "});
    // Here the name field comes last: 8 of its 256 characters lie in the signed part and the rest
    // would reach into the block.
    const std::string nameRunsOn = withOwnLength("#!/bin/bash\n# BASH_BASE_SIZE=0x00000000 TAVIK_QV_TIMESTAMP=" +
                                                 std::string(timeField) + "\nexit 0\n# TAVIK_QV_OBJNAME=tool.sh ");

    struct Case {
        const char* what;
        std::string file;
        long expected;
    };
    const Case cases[] = {
        {"length field with a capital X", respelled("0X" + digits), GLOBAL_ERROR_UNKNOWN},
        {"length field in capital letters", respelled(upper), GLOBAL_ERROR_UNKNOWN},
        {"length field without 0x", respelled((digits + pad).substr(0, 10)), GLOBAL_ERROR_UNKNOWN},
        {"shortest length field", respelled(("0x" + shortest + pad).substr(0, 10)), GLOBAL_ERROR_UNKNOWN},
        {"length field followed by a command", respelled(("0x" + shortest + " ;id" + pad).substr(0, 10)),
         GLOBAL_ERROR_UNKNOWN},
        {"length field only in the block", bare + codesign::block(fieldInBlock, bare), GLOBAL_ERROR_UNKNOWN},
        {"attribute of an undefined type before the block", part + codesign::attr(50, "\nid\n") + blk,
         TLV_ERROR_INVALID_BUFFER},
        {"time field running into the block", timeRunsOn + codesign::block(s, timeRunsOn), GLOBAL_ERROR_UNKNOWN},
        {"name field running into the block", nameRunsOn + codesign::block(s, nameRunsOn), GLOBAL_ERROR_UNKNOWN},
    };
    // Proves that the unaltered part and block are accepted with the same arguments. Without this,
    // the refusals below could come from a mistake in the test data.
    ASSERT_EQ(0, verifier.IsValid(put("case", part + blk).c_str(), codesign::kSignerName, 0, "tool.sh", nullptr));
    for (const Case& c : cases) {
        const std::string path = put("case", c.file);
        logs->clear();
        EXPECT_EQ(c.expected, verifier.IsValid(path.c_str(), codesign::kSignerName, 0, "tool.sh", nullptr))
            << c.what;
        EXPECT_FALSE(logged(*logs, "Code-signing verification succeeded.")) << c.what;
    }
}

TEST_F(VerifyFileSignatureTest, ReadsTheFileThroughOneOpen)
{
    // Every open of the path is a chance for its target to change between
    // the parts of the check: there must be exactly one.
    const std::string path = put("tool.sh", script(signing()));
    // Non-blocking, so that the read loop below ends with an error once the queue is empty instead
    // of waiting for more events. The watch is set after the file is written, which keeps the
    // test's own open out of the count.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: identical events in a row would be merged.
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    // Asks for the time limit, the file name and the signer together, so that each check needing
    // the file's content takes part in the count.
    EXPECT_EQ(0, verifier.IsValid(path.c_str(), codesign::kSignerName, kNow, "tool", nullptr));
    int opens = 0;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(struct inotify_event) char events[4096];
    // One read can return several events of varying size, so each step advances by the header plus
    // the len bytes that follow it. The comparison with 0 turns the mask into 0 or 1: an open
    // followed by a close adds 1 in total.
    for (ssize_t n; (n = ::read(watch, events, sizeof(events))) > 0;) {
        for (char* p = events; p < events + n; p += sizeof(struct inotify_event) +
                                                     reinterpret_cast<struct inotify_event*>(p)->len) {
            opens += (reinterpret_cast<struct inotify_event*>(p)->mask & IN_OPEN) != 0;
        }
    }
    ::close(watch);
    EXPECT_EQ(1, opens);
}
