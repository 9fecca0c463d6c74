/*
 * Tests how proxy settings and credentials are kept, shown in a prompt, read back and passed on
 * through TLV argument sets. Credentials go in as plain text, are held as protected bytes, and
 * come out again through a plain holder or as the protected bytes themselves. The fixture supplies
 * the process-wide key store these steps depend on, so a test calls makeKeyStore before it stores
 * a credential, unless the lack of a store is what it tests. A captured log shows what is reported
 * and that names and passwords stay out of it. Two tests also watch released memory for plain
 * text.
 */
#include "Common/Proxy/ProxyIfc.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <string>
#include <vector>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CStartParameters.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "Common/TLV/CIpcMessage.h"
#include "support/CapturedLog.h"
#include "support/ReleaseWatch.h"

// What a proxy object holds of its credentials.
class ProxyIfcInspector {
public:
    // Returns the held bytes as they are, where getProxyUser would decrypt them first. Building
    // the string from iterators keeps zero bytes inside the protected value, so a search with find
    // covers its whole length.
    static std::string heldUser(const ProxyIfc& proxy)
    {
        return std::string(proxy.m_encryptedProxyUser.begin(), proxy.m_encryptedProxyUser.end());
    }
    static std::string heldPassword(const ProxyIfc& proxy)
    {
        return std::string(proxy.m_encryptedProxyPassword.begin(), proxy.m_encryptedProxyPassword.end());
    }
    static bool isAgentRequest(const ProxyIfc& proxy) { return proxy.isAgentRequest(); }
};

namespace {

// The plain bytes behind a protected value, terminator included.
std::string plainBytes(const uint8_t* pData, uint32_t size)
{
    long status = 0;
    CDataCrypt crypto(status);
    unsigned char* pPlain = nullptr;
    unsigned int length = 0;
    // The constructor reports failure through status, so that is tested first and the || skips the
    // decrypt on a failed object. The marker text equals none of the expected values, so a failed
    // decrypt ends in a failed comparison and is not mistaken for an empty credential.
    if (status != 0 || crypto.DecryptDataAlloc(pData, size, pPlain, length) != 0) {
        return "<unreadable>";
    }
    // The copy is made by length, not up to the first zero, so the terminator stays visible to the
    // caller. It has to be taken before the next line gives the buffer back.
    std::string plain(reinterpret_cast<const char*>(pPlain), length);
    crypto.CryptMemFree(pPlain, true);
    return plain;
}

// The process-wide key store the credentials are protected with, as the IPC
// thread makes it after the key exchange.
class ProxyIfcTest : public ::testing::Test {
protected:
    // Call this before a test stores a credential. A failing ASSERT leaves only this helper, so
    // the calling test body still runs on after it.
    void makeKeyStore()
    {
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(m_store, nullptr, 0, false));
        unsigned int ref = 0;
        ASSERT_EQ(0, m_store->GenerateSymmetricKey(ref));
    }
    void TearDown() override
    {
        // The pointer is null in tests that made no store. The release matters because the store
        // belongs to the process, not to the fixture: NoKeyStoreRefusesCredentials must find none,
        // whichever tests ran before it. Proxies are locals of the test bodies, so they are
        // already gone when this runs.
        if (m_store != nullptr) {
            m_store->releaseInstance();
        }
    }

    testsupport::CapturedLog m_log;
    CSingletonObfuscationMgr* m_store = nullptr;
};

TEST_F(ProxyIfcTest, CredentialsRoundTripAndCopiesAreIndependent)
{
    makeKeyStore();
    // Made with new so that it can be destroyed before the copy is read. If the copy shared
    // buffers with the original, the checks after the delete would read freed memory.
    ProxyIfc* proxy = new ProxyIfc(BasicProxy, false);
    proxy->setProxyHostData("127.0.0.1", "3128");
    proxy->setProxyRealm("\"corp\"");
    proxy->setProxyMessage("Proxy authentication required");
    EXPECT_TRUE(proxy->isCryptoEnabled());
    EXPECT_EQ("", proxy->getProxyUser().GetValue());
    ASSERT_EQ(0, proxy->setProxyUser("alice"));
    // The password has a colon, a space and a two-byte UTF-8 letter, so it shows that the text is
    // carried as bytes and not split or converted. The escape \xB6 ends there only because r is
    // not a hex digit; a letter from a to f in its place would become part of the escape.
    ASSERT_EQ(0, proxy->setProxyPswd("pa:ss w\xC3\xB6rd"));
    EXPECT_EQ("alice", proxy->getProxyUser().GetValue());
    EXPECT_EQ("pa:ss w\xC3\xB6rd", proxy->getProxyPswd().GetValue());
    // Only the protected form is held, and it covers the terminating zero
    // the agent reads the text up to.
    EXPECT_FALSE(ProxyIfcInspector::heldUser(*proxy).empty());
    EXPECT_EQ(std::string::npos, ProxyIfcInspector::heldUser(*proxy).find("alice"));
    EXPECT_EQ(std::string::npos, ProxyIfcInspector::heldPassword(*proxy).find("pa:ss"));
    const uint8_t* pUser = proxy->getEncryptedProxyUser();
    ASSERT_NE(nullptr, pUser);
    // The length 6 takes in the five letters and the literal's terminating zero. A plain "alice"
    // would compare as five characters and fail.
    EXPECT_EQ(std::string("alice", 6), plainBytes(pUser, proxy->getEncryptedProxyUserSize()));

    const ProxyIfc copy(*proxy);
    delete proxy;
    EXPECT_EQ(BasicProxy, copy.getProxyType());
    EXPECT_FALSE(ProxyIfcInspector::isAgentRequest(copy));
    EXPECT_EQ("127.0.0.1", copy.getProxyHost());
    EXPECT_EQ("3128", copy.getProxyPort());
    // Host and port are stored as two values and joined with a colon when asked for together.
    EXPECT_EQ("127.0.0.1:3128", copy.getProxyHostData());
    EXPECT_EQ("\"corp\"", copy.getProxyRealm());
    EXPECT_EQ("Proxy authentication required", copy.getProxyMessage());
    EXPECT_EQ("alice", copy.getProxyUser().GetValue());
    EXPECT_EQ("pa:ss w\xC3\xB6rd", copy.getProxyPswd().GetValue());
    // Neither the user name nor the password ever reaches the log.
    EXPECT_EQ(0u, m_log.count());
}

// An empty text still stores a protected value; a credential never set
// travels to the agent as the protected empty text.
// The plain holder is the one place a credential stands in clear: every
// buffer it lets go of, by assignment, growth or its end, is wiped first.
TEST_F(ProxyIfcTest, PlainCredentialHoldersAreWipedWhenReleased)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    makeKeyStore();
    // At 41 characters the text is too long for the string's internal buffer in the common
    // standard libraries, so its copies lie on the heap, where a free hook can see them go.
    const std::string secret = "proxy-password-longer-than-a-short-string";
    ProxyIfc proxy(BasicProxy, false);
    proxy.setProxyHostData("127.0.0.1", "3128");
    ASSERT_EQ(0, proxy.setProxyPswd(secret));
    {
        testsupport::ReleaseWatch watch(secret);
        {
            UnprotectedCredential read = proxy.getProxyPswd();
            // Comparing inside ASSERT_TRUE keeps the text out of gtest's failure message;
            // ASSERT_EQ would print both values.
            ASSERT_TRUE(read.GetValue() == secret);
            UnprotectedCredential copy(read);
            // Each step makes the holder drop or reuse a buffer in a different way. The text grows
            // from 41 to 66 characters, then to 132 by appending itself, where the source is the
            // very buffer being replaced. It then shrinks to a short text and takes the full one
            // again.
            copy += "-and-more-to-make-it-grow";
            copy += copy;
            copy = "short";
            copy = read;
            read = nullptr;
            UnprotectedCredential grown("x");
            // Appending is tried from another holder and from a bare character pointer, since both
            // make the buffer grow while it holds the secret.
            grown += copy;
            grown += copy.c_str();
        }
        // Read only after the inner block has ended, so the buffers let go by the holders'
        // destructors are counted too.
        EXPECT_EQ(0, watch.copies());
    }
}

// A holder given its own text keeps it.
TEST(UnprotectedCredential, AssignedItsOwnTextKeepsIt)
{
    UnprotectedCredential credential("secret");
    // The argument points into the holder's own buffer. An assignment that wiped the old text
    // before copying the new one would read back zeros, so the copy has to come first.
    credential = credential.c_str();
    EXPECT_TRUE(credential.GetValue() == "secret");
}

// Handing credentials on (into the downloader's arguments, out of the start
// parameters) takes plain working copies; none is let go of unwiped.
TEST_F(ProxyIfcTest, TransferWorkingCopiesAreWiped)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    makeKeyStore();
    const std::string user = "proxy-user-name-longer-than-a-short-string";
    const std::string secret = "proxy-password-longer-than-a-short-string";
    const std::string authority = "proxy-authority-longer-than-a-short-string";
    ProxyIfc proxy(NTLMProxy, false);
    proxy.setProxyHostData("px.test", "3128");
    ASSERT_EQ(0, proxy.setProxyUser(user));
    ASSERT_EQ(0, proxy.setProxyPswd(secret));
    ASSERT_EQ(0, proxy.setProxyAuthority(authority));
    long status = 0;
    // Emptying a string writes over its first byte only: the watch looks for
    // the rest of each text.
    for (const std::string& text : {user, secret, authority}) {
        testsupport::ReleaseWatch watch(text.substr(1));
        // This object is still alive when the count is read, so the count covers working copies
        // dropped during the transfer and the read, not the values the arguments still hold.
        CDnldrArgsTlv fresh(status);
        ASSERT_EQ(0, proxy.transferToDnldrArgsTlv(fresh));
        std::string carried;
        ASSERT_EQ(0, fresh.GetProxyPassword(carried));
        EXPECT_TRUE(carried == secret);
        // The test's own plain copy is wiped as well, so that it does not go back to the heap
        // readable when the string ends.
        OPENSSL_cleanse(&carried[0], carried.size());
        EXPECT_EQ(0, watch.copies()) << text;
    }

    // Protected values from the agent for user and password, the authority
    // in clear.
    CStartParameters params(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, params.SetProxyHost("px.test"));
    // The size and pointer getters may be evaluated in either order here. That does no harm,
    // because the user was set above and its protected value already exists; for a credential
    // never set, the size is zero until the pointer has been asked for.
    ASSERT_EQ(0, params.SetProxyEnUser(static_cast<unsigned short>(proxy.getEncryptedProxyUserSize()),
                                       proxy.getEncryptedProxyUser()));
    ASSERT_EQ(0, params.SetProxyEnPswd(static_cast<unsigned short>(proxy.getEncryptedProxyPswdSize()),
                                       proxy.getEncryptedProxyPswd()));
    ASSERT_EQ(0, params.SetProxyAuthority(authority));
    for (const std::string& text : {user, secret, authority}) {
        testsupport::ReleaseWatch watch(text.substr(1));
        {
            // The inner block ends this proxy before the count is read, so what its destructor
            // releases is included. Each round repeats the whole transfer but looks for one of the
            // three texts.
            ProxyIfc taken(BasicProxy, false);
            ASSERT_EQ(0, taken.transferFromStartParams(params));
            EXPECT_TRUE(taken.getProxyPswd().GetValue() == secret);
            EXPECT_TRUE(taken.getProxyAuthority().GetValue() == authority);
        }
        EXPECT_EQ(0, watch.copies()) << text;
    }
}

TEST_F(ProxyIfcTest, EmptyTextsAreProtectedValuesToo)
{
    makeKeyStore();
    ProxyIfc proxy(NTLMProxy, true);
    ASSERT_EQ(0, proxy.setProxyUser("bob"));
    ASSERT_EQ(0, proxy.setProxyPswd(""));
    EXPECT_EQ("bob", proxy.getProxyUser().GetValue());
    // The holder is empty although the protected size is not zero, because the protected value
    // still covers the terminator. Use the plain text, not the protected size, to tell whether a
    // credential is empty.
    EXPECT_TRUE(proxy.getProxyPswd().empty());
    EXPECT_NE(0u, proxy.getEncryptedProxyPswdSize());
    // A second set replaces the first value: the read gives "carol", with nothing left of "bob".
    ASSERT_EQ(0, proxy.setProxyUser("carol"));
    EXPECT_EQ("carol", proxy.getProxyUser().GetValue());

    // The authority was never set, so its size starts at zero. Asking for the pointer creates the
    // protected empty text, and the size is non-zero from then on. Callers must therefore fetch
    // the pointer before the size.
    EXPECT_EQ(0u, proxy.getEncryptedProxyAuthoritySize());
    const uint8_t* pAuthority = proxy.getEncryptedProxyAuthority();
    ASSERT_NE(nullptr, pAuthority);
    ASSERT_NE(0u, proxy.getEncryptedProxyAuthoritySize());
    EXPECT_EQ(std::string(1, '\0'), plainBytes(pAuthority, proxy.getEncryptedProxyAuthoritySize()));
    // The starting "x" shows that a successful read overwrites the output. The single decrypted
    // zero byte is taken as the terminator, so the result is empty, while a size of zero is
    // refused as a bad parameter even with a valid pointer.
    std::string plain = "x";
    EXPECT_EQ(0, ProxyIfc::getUnencryptedProxyString(proxy.getEncryptedProxyAuthoritySize(), pAuthority, plain));
    EXPECT_EQ("", plain);
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, ProxyIfc::getUnencryptedProxyString(0, pAuthority, plain));
    proxy.setProxyType(KerberosProxy);
    EXPECT_EQ(KerberosProxy, proxy.getProxyType());
}

// Without a key store there is nothing to protect credentials with: they are
// refused with a status and a log line, never kept in clear.
TEST_F(ProxyIfcTest, NoKeyStoreRefusesCredentials)
{
    ProxyIfc proxy(BasicProxy, false);
    proxy.setProxyHostData("127.0.0.1", "8080");
    EXPECT_FALSE(proxy.isCryptoEnabled());
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, proxy.setProxyUser("alice"));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, proxy.setProxyPswd("secret"));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, proxy.setProxyAuthority("CORP"));
    EXPECT_TRUE(proxy.getProxyUser().empty());
    EXPECT_TRUE(proxy.getProxyPswd().empty());
    // With a store, this getter would make a protected empty text for an unset password. Without
    // one it cannot, so it returns null and the size stays zero; callers have to expect the null.
    EXPECT_EQ(nullptr, proxy.getEncryptedProxyPswd());
    EXPECT_EQ(0u, proxy.getEncryptedProxyPswdSize());
    EXPECT_TRUE(m_log.has("proxy credentials for 127.0.0.1 not kept"));
    EXPECT_FALSE(m_log.has("secret"));
    EXPECT_FALSE(m_log.has("alice"));
}

// Protected values name the key they were made with; once the store has
// forgotten it, reading them fails with a log line and yields nothing.
TEST_F(ProxyIfcTest, UnreadableCredentialsYieldEmptyText)
{
    makeKeyStore();
    ProxyIfc proxy(BasicProxy, false);
    ASSERT_EQ(0, proxy.setProxyUser("alice"));
    ASSERT_EQ(0, proxy.setProxyPswd("secret"));
    // The store itself stays, and only its keys go. The proxy still holds its protected bytes, so
    // this reaches the failure on reading, unlike the test above, where nothing could be stored.
    m_store->DeleteSymmetricKeys();
    EXPECT_TRUE(proxy.getProxyUser().empty());
    // The two spaces are intended: the host name goes between them, and this proxy was never given
    // one.
    EXPECT_TRUE(m_log.has("proxy credentials for  unreadable"));
    EXPECT_FALSE(m_log.has("secret"));
}

TEST_F(ProxyIfcTest, QualifiedUserOnlyForNtlmWithAnAuthority)
{
    makeKeyStore();
    // The authority is put in front of the user, with a backslash, in just one of the four cases:
    // NTLM with a non-empty authority. The second row sets an empty authority, which is stored as
    // a protected value but still counts as none.
    const struct {
        ProxyType type;
        const char* authority;
        const char* expected;
    } cases[] = {
        {NTLMProxy, "CORP", "CORP\\alice"},
        {NTLMProxy, "", "alice"},
        {BasicProxy, "CORP", "alice"},
        {KerberosProxy, "CORP", "alice"},
    };
    for (const auto& c : cases) {
        ProxyIfc proxy(c.type, false);
        ASSERT_EQ(0, proxy.setProxyUser("alice"));
        ASSERT_EQ(0, proxy.setProxyAuthority(c.authority));
        EXPECT_EQ(c.expected, proxy.getProxyQualifiedUser().GetValue()) << c.type << " " << c.authority;
    }
}

// One prompt field in a form that can be compared, used both for the expected rows and for what
// fieldsOf reads from a prompt.
struct Field {
    std::string name;
    std::string label;
    PromptType type;
    std::string value;
};

std::vector<Field> fieldsOf(const ConnectPromptInfo& prompt)
{
    std::vector<Field> fields;
    // The fields keep the order of the prompt's list, so the comparison by index also checks the
    // order in which they were added.
    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        fields.push_back({entry->getPromptName(), entry->getPromptLabel(), entry->getPromptType(),
                          entry->getTrueValue()});
    }
    return fields;
}

TEST_F(ProxyIfcTest, PromptFieldsByType)
{
    makeKeyStore();
    // The realm line appears only when there is a realm, and the authority field only for NTLM.
    // With an empty host the label becomes "Proxy Credentials" and the port still follows its
    // colon, giving "Proxy Credentials:8080". Kerberos and NoProxy get no fields, though all
    // credentials are set.
    const struct {
        ProxyType type;
        std::string host;
        std::string realm;
        std::vector<Field> fields;
    } cases[] = {
        {BasicProxy,
         "px.test",
         "corp",
         {{"proxyhostdata", "Proxy Server:   px.test:8080", Prompt_Header, ""},
          {"proxyrealm", "Proxy Realm:    corp", Prompt_Header, ""},
          {"proxyuser", "Proxy User:", Prompt_Input, "alice"},
          {"proxypswd", "Proxy Password:", Prompt_Password, "pw"}}},
        {BasicProxy,
         "",
         "",
         {{"proxyhostdata", "Proxy Credentials:8080", Prompt_Header, ""},
          {"proxyuser", "Proxy User:", Prompt_Input, "alice"},
          {"proxypswd", "Proxy Password:", Prompt_Password, "pw"}}},
        {NTLMProxy,
         "px.test",
         "",
         {{"proxyhostdata", "Proxy Server:   px.test:8080", Prompt_Header, ""},
          {"proxyuser", "Proxy User:", Prompt_Input, "alice"},
          {"proxypswd", "Proxy Password:", Prompt_Password, "pw"},
          {"proxyauthority", "Domain/Authority:", Prompt_Input, "CORP"}}},
        {KerberosProxy, "px.test", "corp", {}},
        {NoProxy, "px.test", "corp", {}},
    };
    for (const auto& c : cases) {
        ProxyIfc proxy(c.type, true);
        proxy.setProxyHostData(c.host, "8080");
        proxy.setProxyRealm(c.realm);
        ASSERT_EQ(0, proxy.setProxyUser("alice"));
        ASSERT_EQ(0, proxy.setProxyPswd("pw"));
        ASSERT_EQ(0, proxy.setProxyAuthority("CORP"));
        ConnectPromptInfo prompt("Submit");
        // This entry is in none of the expected rows, so the size check fails unless
        // setConnectPromptInfo clears the old entries first. The test hands the new entry to the
        // prompt and does not delete it.
        prompt.addPromptEntry(new PromptEntry("stale", "Stale:", Prompt_Input, "x", PromptEntryBase::EmptyLabelValues));
        proxy.setConnectPromptInfo(prompt);
        const std::vector<Field> fields = fieldsOf(prompt);
        // ASSERT is needed here, because the loop below indexes both lists by the same counter.
        ASSERT_EQ(c.fields.size(), fields.size()) << c.type;
        for (size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(c.fields[i].name, fields[i].name);
            EXPECT_EQ(c.fields[i].label, fields[i].label);
            EXPECT_EQ(c.fields[i].type, fields[i].type);
            EXPECT_EQ(c.fields[i].value, fields[i].value);
        }
        // These values are checked for each type, so message, button and prompt type are set even
        // where no field is added. The agent flag follows the true given to the constructor; the
        // proxy after the loop is made with false.
        EXPECT_EQ("Please enter the requested proxy credentials.", prompt.getMessage());
        EXPECT_TRUE(prompt.isAgentRequest());
        EXPECT_EQ("Continue", prompt.getSubmitButtonName());
        EXPECT_EQ(PROXY, prompt.getConnectPromptType());
    }
    // A message already in the set is kept.
    ProxyIfc proxy(BasicProxy, false);
    ConnectPromptInfo prompt("Submit");
    prompt.setMessage("Proxy at the branch office");
    proxy.setConnectPromptInfo(prompt);
    EXPECT_EQ("Proxy at the branch office", prompt.getMessage());
    EXPECT_FALSE(prompt.isAgentRequest());
}

// Answers are taken by exact field name; a field that is not there changes
// nothing.
TEST_F(ProxyIfcTest, AnswersReadBackByExactName)
{
    makeKeyStore();
    // In the second row the names differ only in case, so both answers are ignored and the old
    // values remain. The third changes the password alone. The fourth has just the names of the
    // header lines, which are not read back.
    const struct {
        std::vector<std::pair<std::string, std::string>> answers;
        const char* user;
        const char* password;
        const char* authority;
    } cases[] = {
        {{{"proxyuser", "bob"}, {"proxypswd", "s3cret"}, {"proxyauthority", "EAST"}}, "bob", "s3cret", "EAST"},
        {{{"ProxyUser", "mallory"}, {"PROXYPSWD", "x"}}, "alice", "old", "CORP"},
        {{{"proxypswd", "only-the-password"}}, "alice", "only-the-password", "CORP"},
        {{{"proxyhostdata", "h"}, {"proxyrealm", "r"}}, "alice", "old", "CORP"},
    };
    for (const auto& c : cases) {
        ProxyIfc proxy(NTLMProxy, false);
        ASSERT_EQ(0, proxy.setProxyUser("alice"));
        ASSERT_EQ(0, proxy.setProxyPswd("old"));
        ASSERT_EQ(0, proxy.setProxyAuthority("CORP"));
        ConnectPromptInfo prompt("Submit");
        for (const auto& answer : c.answers) {
            PromptEntry* entry =
                new PromptEntry(answer.first, "", Prompt_Input, "", PromptEntryBase::EmptyLabelValues);
            entry->setValue(answer.second);
            prompt.addPromptEntry(entry);
        }
        proxy.transferFromConnectPromptInfo(prompt);
        EXPECT_EQ(c.user, proxy.getProxyUser().GetValue());
        EXPECT_EQ(c.password, proxy.getProxyPswd().GetValue());
        EXPECT_EQ(c.authority, proxy.getProxyAuthority().GetValue());
    }
}

TEST_F(ProxyIfcTest, DownloaderArgumentsCarryTheTypeOnlyWithARealm)
{
    makeKeyStore();
    // The proxy is NTLM in both rounds. With "corp" both realm and type are written; with the
    // empty realm neither is, so a reader of the arguments cannot count on finding a type.
    for (const std::string realm : {"corp", ""}) {
        ProxyIfc proxy(NTLMProxy, false);
        proxy.setProxyHostData("px.test", "3128");
        proxy.setProxyRealm(realm);
        ASSERT_EQ(0, proxy.setProxyUser("alice"));
        ASSERT_EQ(0, proxy.setProxyPswd("pw"));
        long status = 0;
        CDnldrArgsTlv args(status);
        ASSERT_EQ(0, status);
        ASSERT_EQ(0, proxy.transferToDnldrArgsTlv(args));
        std::string text;
        EXPECT_EQ(0, args.GetProxyHost(text));
        EXPECT_EQ("px.test", text);
        EXPECT_EQ(0, args.GetProxyPort(text));
        EXPECT_EQ("3128", text);
        EXPECT_EQ(0, args.GetProxyUser(text));
        EXPECT_EQ("alice", text);
        EXPECT_EQ(0, args.GetProxyPassword(text));
        EXPECT_EQ("pw", text);
        EXPECT_EQ(0, args.GetProxyMessage(text));
        // No message was set on this proxy, so the default text travels in its place.
        EXPECT_EQ("Please enter the requested proxy credentials.", text);
        // No authority stored: none travels.
        EXPECT_NE(0, args.GetProxyAuthority(text));
        // The value 99 is neither of the results looked for, so a getter that reported success
        // without writing the type would fail the comparison with NTLMProxy.
        unsigned short type = 99;
        if (realm.empty()) {
            EXPECT_NE(0, args.GetProxyRealm(text));
            EXPECT_NE(0, args.GetProxyType(type));
        } else {
            EXPECT_EQ(0, args.GetProxyRealm(text));
            EXPECT_EQ(realm, text);
            EXPECT_EQ(0, args.GetProxyType(type));
            EXPECT_EQ(NTLMProxy, type);
        }
    }
}

// Protected values come first, then plain ones for what is still empty;
// an absent attribute counts as empty.
TEST_F(ProxyIfcTest, StartParametersProtectedFirstThenPlain)
{
    makeKeyStore();
    ProxyIfc source(BasicProxy, false);
    ASSERT_EQ(0, source.setProxyUser("enc-user"));
    const uint8_t* pUser = source.getEncryptedProxyUser();
    ASSERT_NE(nullptr, pUser);

    long status = 0;
    CStartParameters params(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, params.SetProxyHost("px.test"));
    ASSERT_EQ(0, params.SetProxyPort("3128"));
    ASSERT_EQ(0, params.SetProxyType(NTLMProxy));
    // The user is given in both forms and the password only in plain. The checks below therefore
    // expect "enc-user" to win over "plain-user", and "plain-pw" to be taken because no protected
    // password came with it.
    ASSERT_EQ(0, params.SetProxyEnUser(static_cast<unsigned short>(source.getEncryptedProxyUserSize()), pUser));
    ASSERT_EQ(0, params.SetProxyUser("plain-user"));
    ASSERT_EQ(0, params.SetProxyPswd("plain-pw"));

    ProxyIfc proxy(BasicProxy, false);
    ASSERT_EQ(0, proxy.transferFromStartParams(params));
    EXPECT_EQ("px.test:3128", proxy.getProxyHostData());
    EXPECT_EQ(NTLMProxy, proxy.getProxyType());
    EXPECT_EQ("", proxy.getProxyRealm());
    EXPECT_EQ("Please enter the requested proxy credentials.", proxy.getProxyMessage());
    EXPECT_EQ("enc-user", proxy.getProxyUser().GetValue());
    EXPECT_EQ("plain-pw", proxy.getProxyPswd().GetValue());
    EXPECT_TRUE(proxy.getProxyAuthority().empty());

    // From outside, a protected text need not carry its terminator, and a
    // type need not be one this program knows.
    long rc = 0;
    CDataCrypt crypto(rc);
    ASSERT_EQ(0, rc);
    unsigned char* pBare = nullptr;
    unsigned int bareSize = 0;
    // The length 3 leaves out the literal's terminating zero, so the protected text has no
    // terminator for the reader to find.
    ASSERT_EQ(0, crypto.EncryptDataAlloc(reinterpret_cast<const unsigned char*>("abc"), 3, pBare, bareSize));
    std::string bare;
    EXPECT_EQ(0, ProxyIfc::getUnencryptedProxyString(bareSize, pBare, bare));
    EXPECT_EQ("abc", bare);
    CStartParameters odd(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, odd.SetProxyHost("px.test"));
    ASSERT_EQ(0, odd.SetProxyType(9));
    ASSERT_EQ(0, odd.SetProxyEnPswd(static_cast<unsigned short>(bareSize), pBare));
    // The buffer is freed before the transfer reads the parameters, which relies on the set
    // holding its own copy of the bytes. The buffer has to go back through the object that
    // allocated it.
    crypto.CryptMemFree(pBare, false);
    // It starts as NTLM so that the result shows a change: the unknown type 9 turns into
    // BasicProxy and does not leave the old type in place.
    ProxyIfc fromOdd(NTLMProxy, false);
    ASSERT_EQ(0, fromOdd.transferFromStartParams(odd));
    EXPECT_EQ(BasicProxy, fromOdd.getProxyType());
    EXPECT_EQ("abc", fromOdd.getProxyPswd().GetValue());

    // Without a host nothing is taken.
    CStartParameters noHost(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, noHost.SetProxyUser("ignored"));
    // The call still returns 0 without a host, so success does not mean that something was taken.
    // The Kerberos type and the empty user show that the proxy was left alone.
    ProxyIfc untouched(KerberosProxy, false);
    ASSERT_EQ(0, untouched.transferFromStartParams(noHost));
    EXPECT_EQ(KerberosProxy, untouched.getProxyType());
    EXPECT_TRUE(untouched.getProxyUser().empty());
}

}  // namespace
