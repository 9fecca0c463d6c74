/*
 * Checks UserAuthenticationTlv, whose attributes travel encrypted, from both ends of the
 * connection. The fixture loads one known symmetric key into a store shared by the whole suite, so
 * that wire bytes can be written down in advance and compared with what the class builds. Frames
 * made by hand pin the format; a table of builders and readers then sends each listed kind of
 * message through encoding and back. The remaining tests cover refusals: a reader used on another
 * kind, an unknown key, oversized or empty values, and constructors called without a factory or
 * callback.
 */
#include "Common/TLV/UserAuthenticationTlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "errors/DATACRYPTErrors.h"
#include "support/CapturedLog.h"
#include "support/IpcFrames.h"

using namespace testsupport;

namespace {

// The symmetric key the tests hand over the way the agent does, so that the
// protected bytes are known in advance: AES-256-ECB under this key, with
// PKCS#7 padding, of the plain values below.
const uint32_t KEY_REF = 0x0A0B0C0D;
const uint8_t KEY[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                         0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                         0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
// 02 00 (the kind, EAP credentials), "u\0" and "pw\0" under KEY.
const Bytes CIPHER_KIND_EAP = {0x70, 0xb9, 0x28, 0xaf, 0x3e, 0x73, 0x3e, 0x6a,
                               0xa9, 0xe9, 0xa4, 0xed, 0x05, 0xf5, 0xf7, 0x10};
// Both texts are encrypted with their terminator and fill a single block: "u\0" is 2 bytes plus 14
// of padding, "pw\0" is 3 plus 13. The plain lengths given to protectedValue must therefore be 2
// and 3, not 1 and 2.
const Bytes CIPHER_U = {0x26, 0xce, 0xf8, 0x09, 0x30, 0x26, 0x94, 0x82,
                        0xb0, 0x96, 0xa8, 0x63, 0xe9, 0x24, 0xdf, 0xda};
const Bytes CIPHER_PW = {0x90, 0x70, 0x24, 0x5d, 0x58, 0x02, 0xf4, 0x1c,
                         0x5c, 0x0a, 0x90, 0x5c, 0x1e, 0xcd, 0x18, 0xa9};

// A protected value: key reference, data-area size (plain + 16), cipher
// length, a zero IV of 16 bytes, the cipher text, then zero filler up to the
// data-area size.
Bytes protectedValue(uint32_t keyRef, size_t plainLength, const Bytes& cipher)
{
    // PKCS#7 adds 1 to 16 bytes, so the cipher text never exceeds plainLength + 16 and the filler
    // size below cannot go negative. For "pw\0" the area is 19, the cipher 16 and the filler 3,
    // which makes 12 + 16 + 19 = 47 bytes in all. No key store is needed here, so frames can be
    // built at namespace scope, before the suite is set up.
    const size_t area = plainLength + 16;
    Bytes filler(area - cipher.size(), 0);
    return join({le(keyRef, 4), le(area, 4), le(cipher.size(), 4), Bytes(16, 0), cipher, filler});
}

// Frames written by hand need this value to compare equal with messages created from
// IpcResponseToReceiveCB() or from a request that holds it.
const uint64_t TO_RECEIVE = ~0ull;  // the answer arrives as an ordinary message

// A client certificate's description: its thumbprint, in store 2.
struct Cert : CCertificateInfoTlv {
    explicit Cert(const std::string& thumbprint)
    {
        SetThumbprint(thumbprint);
        SetCertStore(2);
    }
};

// The key store is static and lives for the whole suite, while GoogleTest makes a new fixture
// object, and with it a new m_log, for each test. A test that changed the active key would
// therefore affect the ones after it.
class UserAuthenticationTlvTest : public ::testing::Test {
protected:
    // Brings the known key in by the store's own import path: the record is encrypted with the
    // store's public key, added, and then made active. The order matters, since each step uses the
    // result of the one before.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(sm_store, nullptr, 0, false));
        unsigned int publicLength = 0;
        // Called for the length alone, with no buffer; publicLength then sizes the sealed buffer
        // below.
        sm_store->GetPublicKey(nullptr, publicLength);
        // The record is the key reference, low byte first, followed by the 32 key bytes: 36 bytes
        // in all. The reference has to be inside it, because AddEncrSymmetricKey reports it back
        // through ref and the check below compares the two.
        Bytes record = join({le(KEY_REF, 4), Bytes(KEY, KEY + sizeof KEY)});
        Bytes sealed(publicLength, 0);  // at least the modulus size
        unsigned int sealedLength = 256;
        ASSERT_EQ(0, sm_store->PublicEncrypt(record.data(), static_cast<unsigned int>(record.size()), sealed.data(),
                                             sealedLength));
        unsigned int ref = 0;
        ASSERT_EQ(0, sm_store->AddEncrSymmetricKey(sealed.data(), sealedLength, ref));
        ASSERT_EQ(KEY_REF, ref);
        // Adding the key is not enough for the tests that build messages: the expected frames name
        // KEY_REF in each value, so this key has to be the one in use for sending.
        ASSERT_EQ(0, sm_store->SetActiveSymmetricKey(ref));
    }
    static void TearDownTestSuite()
    {
        // The pointer is still null if creating the store failed. It is cleared after the release
        // so that no dangling pointer stays behind in the static.
        if (sm_store != nullptr) {
            sm_store->releaseInstance();
            sm_store = nullptr;
        }
    }

    // An answer to the agent's request 7 on return index 3.
    static CIpcResponseInfo agentRequest() { return CIpcResponseInfo(IpcResponseToReceiveCB(), 7, 3); }

    // The message as the agent receives it.
    static std::unique_ptr<UserAuthenticationTlv> roundTrip(const UserAuthenticationTlv& sent)
    {
        // Encodes the message and parses the resulting frame with a second object, so that the
        // getters work on what travelled and not on what the setters stored.
        Frame frame = encode(sent);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one. A missing frame therefore leads to a null result,
        // and callers that go on to use it should test it first.
        EXPECT_TRUE(frame);
        long rc = -1;
        std::unique_ptr<UserAuthenticationTlv> got(
            frame ? new UserAuthenticationTlv(rc, *frame, &CDataCrypt::CreateDataCrypt) : nullptr);
        EXPECT_EQ(0, rc);
        return got;
    }

    // Set by SetUpTestSuite, which runs before the first test; the fixture owns the instance until
    // TearDownTestSuite releases it.
    static CSingletonObfuscationMgr* sm_store;
    CapturedLog m_log;
};

CSingletonObfuscationMgr* UserAuthenticationTlvTest::sm_store = nullptr;

// The EAP answer of the client: every value, the kind included, is a
// protected value under the agreed key; the header carries the request's
// routing and the response bit.
const Bytes EAP_ANSWER_FRAME =
    ipcFrame(24, 0x80 | 12,
             join({tlv(0, protectedValue(KEY_REF, 2, CIPHER_KIND_EAP)), tlv(3, protectedValue(KEY_REF, 2, CIPHER_U)),
                   tlv(4, protectedValue(KEY_REF, 3, CIPHER_PW))}),
             TO_RECEIVE, 7, 3);

TEST_F(UserAuthenticationTlvTest, EapAnswerTravelsAsProtectedValuesOnly)
{
    // Spelled out once: 4 + 46 for the kind, 4 + 46 for "u", 4 + 47 for "pw".
    ASSERT_EQ(38u + 151u, EAP_ANSWER_FRAME.size());
    // Type 0 and length 0x2E = 46 have their high byte first, while the fields inside the value
    // have the low byte first: the key reference 0A0B0C0D appears as 0D 0C 0B 0A, then the area
    // 0x12 = 18 (2 + 16) and the cipher length 0x10 = 16. The zero IV, the cipher text and two
    // filler bytes follow. Writing it out once checks the helpers themselves, on which the other
    // expected frames depend.
    const Bytes kindAttribute = {0x00, 0x00, 0x00, 0x2E, 0x0D, 0x0C, 0x0B, 0x0A, 0x12, 0x00, 0x00, 0x00,
                                 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xb9, 0x28, 0xaf,
                                 0x3e, 0x73, 0x3e, 0x6a, 0xa9, 0xe9, 0xa4, 0xed, 0x05, 0xf5, 0xf7, 0x10,
                                 0x00, 0x00};
    // The attributes start after a header of 38 bytes. The size check above has to come first and
    // be fatal, because std::equal reads 50 bytes from that offset without a bound of its own.
    EXPECT_TRUE(std::equal(kindAttribute.begin(), kindAttribute.end(), EAP_ANSWER_FRAME.begin() + 38));

    long rc = -1;
    CIpcResponseInfo request = agentRequest();
    // The request supplies the routing (7 and 3) and the response bit of the expected frame; the
    // factory supplies the protection for each value.
    UserAuthenticationTlv answer(rc, request, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, answer.SetEapCredentialsResponse("u", "pw"));
    EXPECT_EQ(EAP_ANSWER_FRAME, wireOf(answer));
}

TEST_F(UserAuthenticationTlvTest, ProtectedFrameReadsBackInClear)
{
    Frame frame = received(EAP_ANSWER_FRAME);
    ASSERT_TRUE(frame);
    long rc = -1;
    UserAuthenticationTlv got(rc, *frame, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(got.IsTypeEapCredentials());
    // The 7 comes from the header of the frame, so it is readable without any key.
    EXPECT_EQ(7u, got.m_uiRequestMsgId);
    std::string identity;
    std::string password;
    EXPECT_EQ(0, got.GetEapCredentialsResponse(identity, password));
    EXPECT_EQ("u", identity);
    EXPECT_EQ("pw", password);
}

TEST_F(UserAuthenticationTlvTest, ValuesUnderAnUnknownKeyReadAsNothing)
{
    // This reference was never added to the store. The cipher texts themselves are the valid ones,
    // so the reference alone makes the values unreadable.
    const uint32_t otherRef = 0x01020304;
    Frame frame = received(ipcFrame(24, 12,
                                    join({tlv(0, protectedValue(otherRef, 2, CIPHER_KIND_EAP)),
                                          tlv(3, protectedValue(otherRef, 2, CIPHER_U))})));
    long rc = -1;
    UserAuthenticationTlv got(rc, *frame, &CDataCrypt::CreateDataCrypt);
    // Construction succeeds although no value can be decrypted. The failure shows only on reading:
    // the kind is unreadable, each kind test says no, and the reader stops with TLV_ERROR_UNKNOWN
    // before it touches password.
    ASSERT_EQ(0, rc);
    EXPECT_FALSE(got.IsTypeEapCredentials());
    std::string identity = "x";
    std::string password = "x";
    EXPECT_EQ(TLV_ERROR_UNKNOWN, got.GetEapCredentialsResponse(identity, password));
    EXPECT_EQ("x", password);
}

TEST_F(UserAuthenticationTlvTest, SecretsStayOutOfTheWireAndTheLog)
{
    const std::string secret = "Tr0ub4dor&3-secret";
    long rc = -1;
    CIpcResponseInfo request = agentRequest();
    UserAuthenticationTlv answer(rc, request, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, answer.SetEapCredentialsResponse("alice", secret));
    const Bytes wire = wireOf(answer);
    // std::search returns the end of the range when nothing matches, so equality here means that
    // the password does not occur in the frame.
    EXPECT_EQ(wire.end(), std::search(wire.begin(), wire.end(), secret.begin(), secret.end()));
    // Failure paths log step names and codes, never values.
    std::unique_ptr<UserAuthenticationTlv> got = roundTrip(answer);
    std::string a;
    std::string b;
    std::string c;
    std::string d;
    // The two refusals differ. Request and answer share the EAP kind, so the kind test passes here
    // and the missing prompt attributes give TLV_ERROR_NO_ATTRIBUTE. The aggregate-authentication
    // reader below already fails on the kind and gives TLV_ERROR_UNKNOWN.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetEapCredentialsRequest(a, b, c, d));  // an answer has no prompts
    EXPECT_EQ(TLV_ERROR_UNKNOWN, got->GetAggAuthRequest(a));
    EXPECT_EQ(0, got->GetEapCredentialsResponse(a, b));
    EXPECT_EQ(secret, b);
    EXPECT_TRUE(m_log.has("Trying to process GetAggAuthResponse with a non-AggAuth Tlv"));
    // Must stay last: by now the log has seen the builder, two failed reads and one successful
    // read of the password.
    EXPECT_FALSE(m_log.has(secret));
}

// Every kind: what the builder puts on the wire (types in order, all as
// protected valued attributes) and what the reader at the other end gets.
struct KindCase {
    const char* name;
    std::function<long(UserAuthenticationTlv&)> build;
    // Compared as a sequence, so the order in which a builder adds its attributes is part of the
    // expectation. Type 0 is the kind and comes first in each row.
    std::vector<unsigned short> types;
    // Reads the received message, not the one that was built. Its output variables mostly start
    // with a value other than the expected one, so that a getter which writes nothing is noticed.
    std::function<void(const UserAuthenticationTlv&)> check;
};

// Opaque bytes that stand in turn for data to sign, a signature and a PKCS#7 blob. The accessors
// have to carry them unchanged without parsing them.
const Bytes DATA = {0xDE, 0xAD, 0xBE, 0xEF};

// One row for each way of building a message. The readers take their meaning from the kind and the
// attribute types together, so a new builder needs its own row with the types in the order it adds
// them.
std::vector<KindCase> kindCases()
{
    using U = UserAuthenticationTlv;
    return {
        {"agg-auth request", [](U& m) { return m.SetAggAuthRequest("<config-auth/>"); }, {0, 1},
         [](const U& m) {
             std::string xml;
             EXPECT_TRUE(m.IsTypeAggAuth());
             EXPECT_EQ(0, m.GetAggAuthRequest(xml));
             EXPECT_EQ("<config-auth/>", xml);
         }},
        {"agg-auth answer, certificates asked, banner refused",
         [](U& m) { return m.SetAggAuthResponse("<answer/>", true, false, true); }, {0, 1, 22, 25, 18},
         [](const U& m) {
             std::string xml;
             // Each flag starts as the opposite of what is expected, so all three must be written
             // by the reader. The arguments true, false, true add the types 22, 25 and 18.
             bool cert = false;
             bool banner = true;
             bool aggCert = false;
             EXPECT_EQ(0, m.GetAggAuthResponse(xml, cert, banner, aggCert));
             EXPECT_EQ("<answer/>", xml);
             EXPECT_TRUE(cert);
             EXPECT_FALSE(banner);
             EXPECT_TRUE(aggCert);
             // The marker is a description holding one empty thumbprint.
             std::vector<unsigned char> marker;
             // Once decrypted, the value is itself a small attribute list: type 1 with length 0.
             // The same type with content would be 00 01 00 02 'a' 'b' for the thumbprint "ab".
             EXPECT_EQ(0, m.getVectorValue(22, marker));
             EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x00}), marker);
         }},
        {"agg-auth answer, nothing asked, banner accepted",
         [](U& m) { return m.SetAggAuthResponse("<answer/>", false, true, false); }, {0, 1},
         [](const U& m) {
             std::string xml;
             // The opposite flags add no attribute at all: the message holds just the kind and the
             // text. Absence therefore has a meaning for the reader, which reports no certificates
             // asked and the banner accepted, and still returns 0.
             bool cert = true;
             bool banner = false;
             bool aggCert = true;
             EXPECT_EQ(0, m.GetAggAuthResponse(xml, cert, banner, aggCert));
             EXPECT_FALSE(cert);
             EXPECT_TRUE(banner);
             EXPECT_FALSE(aggCert);
         }},
        {"agg-auth failure", [](U& m) { return m.SetAggAuthFailureResponse(TLV_ERROR_UNEXPECTED); }, {0, 17},
         [](const U& m) {
             // The failure answers of the different kinds all use type 17 for the status, so the
             // kind is what tells them apart.
             long status = 0;
             EXPECT_EQ(0, m.GetAggAuthFailureResponse(status));
             EXPECT_EQ(TLV_ERROR_UNEXPECTED, status);
         }},
        {"EAP request", [](U& m) { return m.SetEapCredentialsRequest("Sign in", "User", "Password", "Again"); },
         {0, 2, 3, 4, 5},
         [](const U& m) {
             // Types 3 and 4 hold the prompts for user and password here, while in the EAP answer
             // they hold the credentials. Both messages have the same kind; the prompts' extra
             // types 2 and 5 are what an answer lacks.
             std::string message, identity, password, verify;
             EXPECT_EQ(0, m.GetEapCredentialsRequest(message, identity, password, verify));
             EXPECT_EQ("Sign in", message);
             EXPECT_EQ("User", identity);
             EXPECT_EQ("Password", password);
             EXPECT_EQ("Again", verify);
         }},
        {"certificate request", [](U& m) { return m.SetCertThumbprintRequest(USER_AUTH_IKE_ECDSA); }, {0, 24},
         [](const U& m) {
             USER_AUTH_METHOD method = USER_AUTH_UNKNOWN;
             EXPECT_TRUE(m.IsTypeCertThumbprint());
             EXPECT_EQ(0, m.GetCertThumbprintRequest(method));
             EXPECT_EQ(USER_AUTH_IKE_ECDSA, method);
         }},
        {"certificate answer", [](U& m) { return m.SetCertThumbprintResponse(Cert("ab12")); }, {0, 22},
         [](const U& m) {
             // The whole description travels as one protected attribute. Thumbprint and store are
             // unpacked from it by CCertificateInfoTlv, so the outer type list shows 22 and no
             // separate store.
             CCertificateInfoTlv info;
             std::string thumbprint;
             uint32_t store = 0;
             EXPECT_EQ(0, m.GetCertThumbprintResponse(info));
             EXPECT_EQ(0, info.GetThumbprint(thumbprint));
             EXPECT_EQ(0, info.GetCertStore(store));
             EXPECT_EQ("ab12", thumbprint);
             EXPECT_EQ(2u, store);
         }},
        {"certificate failure", [](U& m) { return m.SetCertThumbprintFailureResponse(-2); }, {0, 17},
         [](const U& m) {
             // A negative status checks that the sign survives the trip through the protected
             // bytes.
             long status = 0;
             EXPECT_EQ(0, m.GetCertThumbprintFailureResponse(status));
             EXPECT_EQ(-2, status);
         }},
        {"agg-auth certificate request", [](U& m) { return m.SetAggAuthCertThumbprintRequest(); }, {0},
         [](const U& m) { EXPECT_TRUE(m.IsTypeAggAuthCertThumbprint()); }},
        {"agg-auth certificate answer", [](U& m) { return m.SetAggAuthCertThumbprintResponse(Cert("cd34")); },
         {0, 25},
         [](const U& m) {
             // The same description as in the certificate answer, but under type 25, which keeps
             // it apart from type 22 of the ordinary certificate kind.
             CCertificateInfoTlv info;
             std::string thumbprint;
             EXPECT_EQ(0, m.GetAggAuthCertThumbprintResponse(info));
             EXPECT_EQ(0, info.GetThumbprint(thumbprint));
             EXPECT_EQ("cd34", thumbprint);
         }},
        {"agg-auth certificate failure", [](U& m) { return m.SetAggAuthCertThumbprintFailureResponse(-3); },
         {0, 17},
         [](const U& m) {
             long status = 0;
             EXPECT_EQ(0, m.GetAggAuthCertThumbprintFailureResponse(status));
             EXPECT_EQ(-3, status);
         }},
        {"signing request", [](U& m) { return m.SetCertSigningRequest("ab12", 2, DATA, 4); }, {0, 22, 7, 9, 8},
         [](const U& m) {
             // The order on the wire is thumbprint, store, data, hash, that is 22, 7, 9, 8. It
             // follows the parameters of the builder and not the type numbers.
             std::string thumbprint;
             unsigned int store = 0;
             unsigned int hash = 0;
             std::vector<unsigned char> data;
             EXPECT_EQ(0, m.GetCertSigningRequest(thumbprint, store, data, hash));
             EXPECT_EQ("ab12", thumbprint);
             EXPECT_EQ(2u, store);
             EXPECT_EQ(DATA, data);
             EXPECT_EQ(4u, hash);
         }},
        {"signing answer", [](U& m) { return m.SetCertSigningResponse(DATA, Cert("ab12")); }, {0, 9, 22},
         [](const U& m) {
             // The signature uses type 9, the same as the data in the signing request, and comes
             // before the description of the certificate that made it.
             std::vector<unsigned char> signature;
             CCertificateInfoTlv info;
             std::string thumbprint;
             EXPECT_EQ(0, m.GetCertSigningResponse(signature, info));
             EXPECT_EQ(DATA, signature);
             EXPECT_EQ(0, info.GetThumbprint(thumbprint));
             EXPECT_EQ("ab12", thumbprint);
         }},
        {"signing failure", [](U& m) { return m.SetCertSigningFailureResponse(-4); }, {0, 17},
         [](const U& m) {
             long status = 0;
             EXPECT_EQ(0, m.GetCertSigningFailureResponse(status));
             EXPECT_EQ(-4, status);
         }},
        {"authentication complete",
         [](U& m) {
             return m.SetAuthCompleteRequest("token", "id", DATA, "/profile.xml", "c0ffee", "192.0.2.1", "192.0.2.2",
                                             "Welcome");
         },
         {0, 10, 11, 12, 13, 14, 19, 20, 23},
         [](const U& m) {
             // Eight values and the kind give nine attributes. The byte value has type 12, which
             // matters for the next row, where it disappears.
             std::string token, id, uri, hash, primary, secondary, banner;
             std::vector<unsigned char> data;
             EXPECT_EQ(0, m.GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner));
             EXPECT_EQ("token", token);
             EXPECT_EQ("id", id);
             EXPECT_EQ(DATA, data);
             EXPECT_EQ("/profile.xml", uri);
             EXPECT_EQ("c0ffee", hash);
             EXPECT_EQ("192.0.2.1", primary);
             EXPECT_EQ("192.0.2.2", secondary);
             EXPECT_EQ("Welcome", banner);
         }},
        {"authentication complete, empty values",
         [](U& m) { return m.SetAuthCompleteRequest("", "", Bytes(), "", "", "", "", ""); },
         {0, 10, 11, 13, 14, 19, 20, 23},
         [](const U& m) {
             // Empty texts still travel, but the empty byte value does not: type 12 is missing
             // from the list, as a protected value cannot be empty. The reader accepts the gap,
             // returns 0 and empties data, which held one byte before.
             std::string token = "x", id, uri, hash, primary, secondary, banner = "x";
             std::vector<unsigned char> data = {1};
             EXPECT_EQ(0, m.GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner));
             EXPECT_EQ("", token);
             EXPECT_TRUE(data.empty());
             EXPECT_EQ("", banner);
         }},
        {"authentication complete, addresses only",
         [](U& m) { return m.SetAuthCompleteRequest("192.0.2.1", "192.0.2.2"); }, {0, 19, 20},
         [](const U& m) {
             // The overload with two arguments sends just the types 19 and 20 and has its own
             // reader. It shares the kind with the long form, so a receiver cannot tell the two
             // apart by kind.
             std::string primary, secondary;
             EXPECT_EQ(0, m.GetAuthCompleteRequest(primary, secondary));
             EXPECT_EQ("192.0.2.1", primary);
             EXPECT_EQ("192.0.2.2", secondary);
         }},
        {"authentication complete answer", [](U& m) { return m.SetAuthCompleteResponse(0); }, {0, 17},
         [](const U& m) {
             // Starts at -1 because the value expected is 0; a reader that wrote nothing would
             // otherwise pass.
             long result = -1;
             EXPECT_EQ(0, m.GetAuthCompleteResponse(result));
             EXPECT_EQ(0, result);
         }},
        {"server certificate request", [](U& m) { return m.SetServerCertRequest("vpn.example", DATA); }, {0, 21, 22},
         [](const U& m) {
             // Type 22 appears here as well, although this kind carries no CCertificateInfoTlv.
             // What a type number holds depends on the kind, so it must not be read without
             // checking that first.
             std::string address;
             std::vector<unsigned char> pkcs7;
             EXPECT_EQ(0, m.GetServerCertRequest(address, pkcs7));
             EXPECT_EQ("vpn.example", address);
             EXPECT_EQ(DATA, pkcs7);
         }},
        {"server certificate verdict", [](U& m) { return m.SetServerCertResponse(-6); }, {0, 17},
         [](const U& m) {
             long status = 0;
             EXPECT_EQ(0, m.GetServerCertResponse(status));
             EXPECT_EQ(-6, status);
         }},
    };
}

// Runs each row through build, encode, parse and check. Both ends are the same class here, so a
// mistake made alike in writing and reading would go unnoticed; the tests with frames written by
// hand cover that side.
TEST_F(UserAuthenticationTlvTest, EveryKindRoundTripsProtected)
{
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.name);
        long rc = -1;
        UserAuthenticationTlv sent(rc, IpcResponseToReceiveCB(), &CDataCrypt::CreateDataCrypt);
        ASSERT_EQ(0, rc);
        // A builder starts from a clean message, whatever was there.
        ASSERT_EQ(0, sent.SetTypeAsServerCert());
        ASSERT_EQ(0, c.build(sent));
        EXPECT_EQ(c.types, typesOf(sent));
        // A basic value would sit in the clear in the attribute's length field. This checks each
        // attribute by its position, the kind at position 0 included.
        for (unsigned int handle = 0; handle < sent.GetAttributeCount(); ++handle) {
            EXPECT_FALSE(sent.IsBasicValue(handle)) << "attribute " << handle;
        }
        std::unique_ptr<UserAuthenticationTlv> got = roundTrip(sent);
        // Fatal, since the check on the next line dereferences the pointer.
        ASSERT_TRUE(got);
        c.check(*got);
    }
}

TEST_F(UserAuthenticationTlvTest, ReadersRefuseAnotherKind)
{
    using U = UserAuthenticationTlv;
    // One reader call together with the message it must log when the kind is wrong. The text also
    // decides below which message the reader is given.
    struct ReaderCase {
        std::function<long(const U&)> read;
        const char* text;
    };
    std::string s1, s2, s3, s4, s5, s6, s7, s8;
    std::vector<unsigned char> v;
    bool b1, b2, b3;
    long status = 0;
    unsigned int u1 = 0, u2 = 0;
    CCertificateInfoTlv info;
    // Several readers log the same text, and it does not always name the reader that was called:
    // GetAggAuthRequest logs the text about GetAggAuthResponse. The texts are compared as they
    // stand, down to the double space in one of them.
    const char* const aggAuth = "Trying to process GetAggAuthResponse with a non-AggAuth Tlv";
    const char* const thumbprint = "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv";
    const char* const signing = "GetCertSigningResponse not valid for non Cert Signing Tlv";
    const char* const complete = "GetAuthCompleteRequest not valid for non Auth Complete Tlv";
    const ReaderCase readers[] = {
        {[&](const U& m) { return m.GetAggAuthRequest(s1); }, aggAuth},
        {[&](const U& m) { return m.GetAggAuthResponse(s1, b1, b2, b3); }, aggAuth},
        {[&](const U& m) { return m.GetAggAuthFailureResponse(status); }, aggAuth},
        {[&](const U& m) { return m.GetEapCredentialsRequest(s1, s2, s3, s4); },
         "Trying to process GetEapCredentialsRequest with a non-AggAuth Tlv"},
        {[&](const U& m) { return m.GetEapCredentialsResponse(s1, s2); },
         "Trying to process GetEapCredentialsResponse with a non-AggAuth Tlv"},
        {[&](const U& m) { return m.GetCertThumbprintResponse(info); }, thumbprint},
        {[&](const U& m) { return m.GetCertThumbprintFailureResponse(status); }, thumbprint},
        {[&](const U& m) { return m.GetAggAuthCertThumbprintResponse(info); },
         "GetAggAuthCertThumbprintResponse not valid for non agg auth cert thumbprint Tlv"},
        {[&](const U& m) { return m.GetAggAuthCertThumbprintFailureResponse(status); },
         "GetAggAuthCertThumbprintFailureResponse not valid for non agg auth cert thumbprint Tlv"},
        {[&](const U& m) { return m.GetCertSigningRequest(s1, u1, v, u2); },
         "GetCertSigningRequest not valid for non Cert Signing Tlv"},
        {[&](const U& m) { return m.GetCertSigningResponse(v, info); }, signing},
        {[&](const U& m) { return m.GetCertSigningFailureResponse(status); }, signing},
        {[&](const U& m) { return m.GetAuthCompleteRequest(s1, s2, v, s3, s4, s5, s6, s7); }, complete},
        {[&](const U& m) { return m.GetAuthCompleteRequest(s1, s8); }, complete},
        {[&](const U& m) { return m.GetAuthCompleteResponse(status); },
         "GetAuthCompleteResponse not valid for non Auth  Complete Tlv"},
        {[&](const U& m) { return m.GetServerCertRequest(s1, v); },
         "Trying to process GetServerCertRequest with a non-Server Cert Tlv"},
        {[&](const U& m) { return m.GetServerCertResponse(status); },
         "Trying to process GetServerCertResponse with a non-Server Cert Tlv"},
    };
    long rc = -1;
    // Two messages are enough for the whole table, because each reader needs just one message that
    // is not of its own kind.
    U aggAuthRequest(rc, IpcResponseToReceiveCB(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, aggAuthRequest.SetAggAuthRequest("<x/>"));
    U serverCertAnswer(rc, IpcResponseToReceiveCB(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, serverCertAnswer.SetServerCertResponse(0));
    for (const ReaderCase& r : readers) {
        SCOPED_TRACE(r.text);
        // Needed because rows share texts: without it a line logged for an earlier row would
        // satisfy the check for a later one.
        m_log.clear();
        // A message of another kind: the server-certificate readers get an
        // aggregate-authentication one, all others a server-certificate one.
        const std::string text = r.text;
        // The choice rests on the words "Server Cert" in the expected text. A new reader for that
        // kind whose text lacks them would be given a message of its own kind and would not be
        // refused.
        const U& other = text.find("Server Cert") != std::string::npos ? aggAuthRequest : serverCertAnswer;
        EXPECT_EQ(TLV_ERROR_UNKNOWN, r.read(other));
        EXPECT_TRUE(m_log.has(r.text));
    }

    // The certificate request is the one reader with its own answer.
    USER_AUTH_METHOD method = USER_AUTH_IKE_RSA;
    // The output does not survive a refusal here: method goes in as USER_AUTH_IKE_RSA and comes
    // out as USER_AUTH_UNKNOWN, so a caller cannot keep a default in it.
    EXPECT_EQ(TLV_ERROR_UNEXPECTED, serverCertAnswer.GetCertThumbprintRequest(method));
    EXPECT_EQ(USER_AUTH_UNKNOWN, method);
    EXPECT_TRUE(m_log.has("Trying to process GetCertThumbprintRequest with a non-CertThumbprint Tlv"));
    // Reset because the lambdas above captured status by reference and may have changed it. The
    // reader then puts its own error code into the output as well as returning it.
    status = 0;
    EXPECT_EQ(TLV_ERROR_UNKNOWN, serverCertAnswer.GetAggAuthCertThumbprintFailureResponse(status));
    EXPECT_EQ(TLV_ERROR_UNKNOWN, status);
}

// The accessors of the format that no kind of this system uses: a
// certificate in DER (attribute 15) and the thumbprint inside the
// aggregate-authentication certificate info (attribute 25), against frames
// written by hand under the agreed key.
class FormatAccessors : public UserAuthenticationTlv {
public:
    using UserAuthenticationTlv::getAggAuthCertThumbprint;
    using UserAuthenticationTlv::getCertDER;
    using UserAuthenticationTlv::setCertDER;
    using UserAuthenticationTlv::UserAuthenticationTlv;
};

// The DER bytes 30 03 02 01 05, the certificate info 00 01 00 02 'a' 'b'
// (a thumbprint "ab") and the kind 07 00 under KEY.
const Bytes CIPHER_DER = {0x4e, 0x2f, 0xf4, 0x8e, 0x53, 0xe5, 0x26, 0xab,
                          0x31, 0xcd, 0x27, 0xae, 0xf7, 0x23, 0x52, 0x2d};
// Six bytes of plain text, so the frame below passes 6 as the plain length: area 22, one cipher
// block of 16 and 6 bytes of filler. The thumbprint inside the description is counted without a
// terminator, unlike the texts of the message itself.
const Bytes CIPHER_CERTINFO_AB = {0x1f, 0xb4, 0x63, 0x1d, 0xfb, 0x7e, 0xcf, 0x16,
                                  0x0e, 0xce, 0x9a, 0x42, 0x79, 0x41, 0x96, 0x91};
const Bytes CIPHER_KIND_AGGAUTH_CERT = {0x35, 0xfa, 0x02, 0xd4, 0x65, 0xcd, 0x5a, 0xfe,
                                        0x9a, 0xe2, 0xce, 0xa5, 0x63, 0x0b, 0x65, 0xe0};

TEST_F(UserAuthenticationTlvTest, CertificateInDerAndAggAuthThumbprintRoundTrip)
{
    const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x05};
    // The frame has no kind attribute. These accessors work on the attribute alone, unlike the
    // public readers, which test the kind first.
    const Bytes derFrame = ipcFrame(24, 12, tlv(15, protectedValue(KEY_REF, der.size(), CIPHER_DER)), TO_RECEIVE);
    long rc = -1;
    FormatAccessors sent(rc, IpcResponseToReceiveCB(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.setCertDER(der));
    EXPECT_EQ(derFrame, wireOf(sent));
    // The oversized value is refused before the message changes: the count stays at 1 for the
    // certificate set above.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, sent.setCertDER(Bytes(65536, 0x30)));
    EXPECT_EQ(1u, sent.GetAttributeCount());

    Frame frame = received(derFrame);
    ASSERT_TRUE(frame);
    FormatAccessors got(rc, *frame, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    Bytes read = {0xFF};
    EXPECT_EQ(0, got.getCertDER(read));
    EXPECT_EQ(der, read);
    // Starts with old content to show that a missing attribute empties the output instead of
    // leaving it. The same is checked for getCertDER at the end, where read still holds the
    // certificate from the first frame.
    std::string thumbprint = "stale";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.getAggAuthCertThumbprint(thumbprint));
    EXPECT_EQ("", thumbprint);

    // The client's answer naming the certificate for aggregate
    // authentication: the kind 7 and attribute 25.
    const Bytes answerFrame =
        ipcFrame(24, 0x80 | 12,
                 join({tlv(0, protectedValue(KEY_REF, 2, CIPHER_KIND_AGGAUTH_CERT)),
                       tlv(25, protectedValue(KEY_REF, 6, CIPHER_CERTINFO_AB))}),
                 TO_RECEIVE, 7, 3);
    CIpcResponseInfo request = agentRequest();
    FormatAccessors answer(rc, request, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    // A plain description instead of Cert, which would also set the store. CIPHER_CERTINFO_AB
    // covers a thumbprint and nothing else, so a further attribute would change the cipher text
    // and the comparison would fail.
    CCertificateInfoTlv ab;
    ASSERT_EQ(0, ab.SetThumbprint("ab"));
    ASSERT_EQ(0, answer.SetAggAuthCertThumbprintResponse(ab));
    // Compares the builder with the frame written by hand; the same frame is then parsed below, so
    // neither direction relies on the other being right.
    EXPECT_EQ(answerFrame, wireOf(answer));
    Frame answerReceived = received(answerFrame);
    ASSERT_TRUE(answerReceived);
    FormatAccessors agent(rc, *answerReceived, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, agent.getAggAuthCertThumbprint(thumbprint));
    EXPECT_EQ("ab", thumbprint);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, agent.getCertDER(read));
    EXPECT_TRUE(read.empty());
}

TEST_F(UserAuthenticationTlvTest, BuilderFailuresKeepWhatWasAdded)
{
    long rc = -1;
    UserAuthenticationTlv m(rc, IpcResponseToReceiveCB(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);

    // The builder adds the kind, the thumbprint and the store, then fails on the data and stops,
    // so the hash is never added. What remains is a partial message, and a caller has to check the
    // status before sending it.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, m.SetCertSigningRequest("ab12", 2, Bytes(65536, 0x5A), 4));
    EXPECT_EQ((std::vector<unsigned short>{0, 22, 7}), typesOf(m));

    // A protected value cannot be empty.
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m.SetCertSigningResponse(Bytes(), Cert("ab12")));
    // The three attributes of the failed request are gone, since each builder starts anew. The
    // empty signature is the first value after the kind, so nothing but type 0 remains. The error
    // code is that of the encryption layer, passed on unchanged.
    EXPECT_EQ((std::vector<unsigned short>{0}), typesOf(m));

    // A description without any data is refused with the code of CCertificateInfoTlv, again after
    // the kind has been set.
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, m.SetCertThumbprintResponse(CCertificateInfoTlv()));
    EXPECT_EQ((std::vector<unsigned short>{0}), typesOf(m));
}

TEST_F(UserAuthenticationTlvTest, ConstructionNeedsProtectionAndAKind)
{
    // Starts at 0 so that the first error code must have been written by the constructor. Later
    // checks reuse the variable without resetting it.
    long rc = 0;
    CIpcResponseInfo request = agentRequest();
    Frame frame = received(ipcFrame(24, 12, tlvBasic(1, 1)));
    ASSERT_TRUE(frame);
    // The three constructors, for a request, an answer and a received frame, each refuse a null
    // factory. The other arguments are usable, so the factory is the cause.
    UserAuthenticationTlv noFactoryRequest(rc, IpcResponseToReceiveCB(), nullptr);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    UserAuthenticationTlv noFactoryAnswer(rc, request, nullptr);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    UserAuthenticationTlv noFactoryReceived(rc, *frame, nullptr);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);

    m_log.clear();
    // The factory is present this time, so the refusal is due to the null callback. The log was
    // cleared just before, which ties the CIPCTLV entry to this construction.
    UserAuthenticationTlv noCallback(rc, static_cast<IIpcResponseCB*>(nullptr), &CDataCrypt::CreateDataCrypt);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(m_log.has("CIPCTLV"));

    // A message whose only attribute is not the kind answers no to every
    // kind test.
    Frame noKind = received(ipcFrame(24, 12, tlv(1, protectedValue(KEY_REF, 2, CIPHER_U))));
    // The value can be decrypted, as it is under the agreed key; it merely has type 1 instead of
    // 0. Construction still returns 0, so a receiver learns of the missing kind from the tests
    // below and not from rc.
    UserAuthenticationTlv got(rc, *noKind, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    EXPECT_FALSE(got.IsTypeAggAuth());
    EXPECT_FALSE(got.IsTypeEapCredentials());
    EXPECT_FALSE(got.IsTypeCertThumbprint());
    EXPECT_FALSE(got.IsTypeAggAuthCertThumbprint());
    EXPECT_FALSE(got.IsTypeCertSigning());
    EXPECT_FALSE(got.IsTypeAuthComplete());
    EXPECT_FALSE(got.IsTypeServerCert());
}

}  // namespace
