#include "Api/ConnectIfcData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/Event/CCEvent.h"
#include "Common/Proxy/ProxyIfc.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "support/CapturedLog.h"

// Reads and writes the record's fields directly, so the tables below can
// check every field, also those without an accessor.
class ConnectIfcDataInspector {
public:
    typedef SecureString<std::string> Secret;

    // Every credential, cookie, token and document field wipes itself.
    static_assert(std::is_same<decltype(ConnectIfcData::ms_ConfigCookie), Secret>::value, "config cookie");
    static_assert(std::is_same<decltype(ConnectIfcData::ms_GroupURLCookie), Secret>::value, "group cookie");
    static_assert(std::is_same<decltype(ConnectIfcData::ms_AuthCookie), Secret>::value, "session cookie");
    static_assert(std::is_same<decltype(ConnectIfcData::ms_ResponseString), Secret>::value, "response body");
    static_assert(std::is_same<decltype(ConnectIfcData::ms_EnrollmentChallengePW), Secret>::value, "challenge");
    static_assert(std::is_same<decltype(ConnectIfcData::m_tstrRLMToken), Secret>::value, "posture token");
    static_assert(std::is_same<decltype(ConnectIfcData::m_tstrRLMTicket), Secret>::value, "posture ticket");
    static_assert(std::is_same<decltype(ConnectIfcData::m_tstrAggAuthRequest), Secret>::value, "request");
    static_assert(std::is_same<decltype(ConnectIfcData::ms_SsoSessionId), Secret>::value, "sso id");
    static_assert(std::is_same<decltype(ConnectIfcData::ms_SsoSessionIdBase64), Secret>::value, "sso id");
    static_assert(std::is_same<CStringMap::mapped_type, Secret>::value, "credential values");

    enum Copy { COPIED, KEPT_BY_COPY };
    enum Reset { RESET, KEPT_BY_RESET };

    struct Field {
        const char* name;
        Copy copy;
        Reset reset;
        // Variant 1 and 2 give values that differ from each other and (where
        // the field has more than two values) from the initial one; for a
        // flag, variant 1 is the non-initial value and variant 2 the initial.
        std::function<void(ConnectIfcData&, int)> set;
        std::function<std::string(const ConnectIfcData&)> read;
        // What reset leaves when that is not the initial value.
        const char* afterReset = nullptr;
    };

    static Field withAfterReset(Field field, const char* value)
    {
        field.afterReset = value;
        return field;
    }

    static CertObj* fakeCert(int variant) { return reinterpret_cast<CertObj*>(uintptr_t(0x1000) * variant); }

    static std::vector<Field> fields()
    {
#define TEXT(f, c, r)                                                                                   \
    Field{#f, c, r, [](ConnectIfcData& d, int v) { d.f = std::string(#f "-") + std::to_string(v); },   \
          [](const ConnectIfcData& d) { return std::string(static_cast<const std::string&>(d.f)); }}
#define FLAG(f, c, r)                                                              \
    Field{#f, c, r,                                                                \
          [](ConnectIfcData& d, int v) {                                           \
              if (v == 1) d.f = !ConnectIfcData().f;                               \
          },                                                                       \
          [](const ConnectIfcData& d) { return std::to_string(d.f ? 1 : 0); }}
#define NUMBER(f, c, r, base)                                                      \
    Field{#f, c, r, [](ConnectIfcData& d, int v) { d.f = (base) + v; },            \
          [](const ConnectIfcData& d) { return std::to_string(static_cast<long long>(d.f)); }}
#define ENUMERATED(f, c, r, a, b)                                                  \
    Field{#f, c, r, [](ConnectIfcData& d, int v) { d.f = v == 1 ? (a) : (b); },    \
          [](const ConnectIfcData& d) { return std::to_string(static_cast<long long>(d.f)); }}
#define POINTER(f, c, r)                                                           \
    Field{#f, c, r, [](ConnectIfcData& d, int v) { d.f = fakeCert(v); },           \
          [](const ConnectIfcData& d) { return std::to_string(reinterpret_cast<uintptr_t>(d.f)); }}
#define ADDRESS(f, c, r)                                                                                \
    Field{#f, c, r,                                                                                     \
          [](ConnectIfcData& d, int v) { ASSERT_EQ(0, d.f.setIPAddress(("192.0.2." + std::to_string(v)).c_str())); }, \
          [](const ConnectIfcData& d) { return std::string(d.f.getIPAddrStr()); }}
#define PEER(f, c, r)                                                                                   \
    Field{#f, c, r,                                                                                     \
          [](ConnectIfcData& d, int v) {                                                                \
              ASSERT_EQ(0, d.f.setURL("https://gw" + std::to_string(v) + ".example:44" + std::to_string(v) + "/p")); \
          },                                                                                            \
          [](const ConnectIfcData& d) {                                                                 \
              return std::to_string(d.f.getProtocol()) + " " + d.f.getHost() + " " + d.f.getPort() + " " + \
                     d.f.getLocation();                                                                 \
          }}

        using D = ConnectIfcData;
        return {
            TEXT(ms_LastError, COPIED, RESET),
            TEXT(ms_ConfigCookie, COPIED, RESET),
            TEXT(ms_GroupURLCookie, COPIED, RESET),
            TEXT(ms_AuthCookie, COPIED, RESET),
            TEXT(ms_AvailableVersion, KEPT_BY_COPY, RESET),
            TEXT(ms_ResponseString, COPIED, RESET),
            TEXT(ms_CertMatchPattern, COPIED, RESET),
            TEXT(ms_EnrollmentCAHref, COPIED, RESET),
            TEXT(ms_EnrollmentChallengePW, KEPT_BY_COPY, RESET),
            ENUMERATED(me_ResponseType, COPIED, RESET, D::Response_Connected, D::Response_RLMFailed),
            ENUMERATED(me_Opcode, COPIED, RESET, D::CONNECTIFCDATA_OP_POST, D::CONNECTIFCDATA_OP_MAX),
            TEXT(ms_ServerCertThumbprint, COPIED, KEPT_BY_RESET),
            TEXT(ms_ServerCertInfo, COPIED, KEPT_BY_RESET),

            FLAG(mb_isClientAuthCertNeeded, KEPT_BY_COPY, RESET),
            FLAG(mb_ClientAuthCertFailed, KEPT_BY_COPY, RESET),
            FLAG(mb_ClientAuthCertAccepted, KEPT_BY_COPY, KEPT_BY_RESET),
            FLAG(mb_FirstMultiClientCertRequestProcessed, KEPT_BY_COPY, KEPT_BY_RESET),
            POINTER(mpo_ClientCert, COPIED, KEPT_BY_RESET),
            TEXT(ms_ClientCertThumbprint, COPIED, KEPT_BY_RESET),

            Field{"mpo_ProxyInfo", COPIED, RESET,
                  [](ConnectIfcData& d, int v) {
                      ProxyIfc* proxy = new ProxyIfc(BasicProxy, false);
                      proxy->setProxyHostData("proxy" + std::to_string(v), "312" + std::to_string(v));
                      d.setProxy(proxy);
                  },
                  [](const ConnectIfcData& d) {
                      return d.mpo_ProxyInfo == nullptr
                                 ? std::string()
                                 : d.mpo_ProxyInfo->getProxyHost() + ":" + d.mpo_ProxyInfo->getProxyPort();
                  }},
            withAfterReset(PEER(m_oPeer, COPIED, RESET), "4   "),  // cleared: not even the "/" path
            PEER(m_oOrigPeerUrl, COPIED, KEPT_BY_RESET),
            ADDRESS(m_peerPrimaryAddr, COPIED, RESET),
            ADDRESS(m_peerSecondaryAddr, COPIED, RESET),
            FLAG(m_bUsePrimaryHostAddr, COPIED, RESET),
            ENUMERATED(m_eVpnTunnelScope, COPIED, RESET, VPN_TUNNEL_SCOPE_USER, VPN_TUNNEL_SCOPE_MACHINE),
            TEXT(m_tstrCachedProxyString, COPIED, RESET),
            FLAG(m_bDetermineProxy, KEPT_BY_COPY, RESET),

            Field{"msm_CredentialsMap", COPIED, RESET,
                  [](ConnectIfcData& d, int v) { d.addCredential("password", ("secret" + std::to_string(v)).c_str()); },
                  [](const ConnectIfcData& d) {
                      std::string all;
                      for (const auto& entry : d.msm_CredentialsMap) {
                          all += entry.first + "=" + static_cast<const std::string&>(entry.second) + ";";
                      }
                      return all;
                  }},
            FLAG(mb_AutomaticReconnect, COPIED, KEPT_BY_RESET),
            FLAG(mb_UseEnrollmentCA, COPIED, KEPT_BY_RESET),
            FLAG(m_bDoSCEPEnroll, KEPT_BY_COPY, RESET),
            ENUMERATED(me_ContentType, COPIED, RESET, ContentType_XML, ContentType_PKCS12),
            Field{"m_pDataBlobBuffer", COPIED, RESET,
                  [](ConnectIfcData& d, int v) {
                      d.setResponseBlob(new uint8_t[3]{uint8_t(v), uint8_t(v + 1), uint8_t(v + 2)});
                      d.setResponseBlobSize(3);
                  },
                  [](const ConnectIfcData& d) {
                      std::string bytes = std::to_string(d.m_DataBlobBufferSize) + ":";
                      for (uint32_t i = 0; d.m_pDataBlobBuffer != nullptr && i < d.m_DataBlobBufferSize; ++i) {
                          bytes += std::to_string(d.m_pDataBlobBuffer[i]) + ",";
                      }
                      return bytes;
                  }},
            TEXT(m_sDestFilePath, COPIED, RESET),

            TEXT(m_tstrRLMToken, COPIED, RESET),
            TEXT(m_tstrRLMTicket, COPIED, RESET),
            TEXT(m_tstrRLMStubUrl, COPIED, RESET),
            TEXT(m_tstrRLMStartUrl, COPIED, RESET),
            TEXT(m_tstrRLMWaitUrl, KEPT_BY_COPY, KEPT_BY_RESET),
            TEXT(m_tstrRlmErrorText, KEPT_BY_COPY, RESET),
            TEXT(m_tstrKelpwatchText, KEPT_BY_COPY, RESET),
            NUMBER(m_bRLMTokenVerified, COPIED, RESET, 0),
            NUMBER(m_bProcessedRLMData, COPIED, RESET, 0),
            NUMBER(m_bVerifyRLMTokenOnly, COPIED, RESET, 0),
            FLAG(m_bUseRlmApi, KEPT_BY_COPY, RESET),
            FLAG(m_bRlmApiInitialized, KEPT_BY_COPY, KEPT_BY_RESET),
            FLAG(m_bUserPromptDisplayed, KEPT_BY_COPY, RESET),
            ENUMERATED(m_eRLMApiState, KEPT_BY_COPY, RESET, D::RLMApiIsActive, D::RLMApiIsFinished),
            NUMBER(m_bRLMEventFired, KEPT_BY_COPY, RESET, 0),

            FLAG(m_bIsGUI, COPIED, KEPT_BY_RESET),
            FLAG(m_bUserCertSelectPrompt, KEPT_BY_COPY, KEPT_BY_RESET),
            NUMBER(m_statusAgentIfcConnect, COPIED, KEPT_BY_RESET, 0xFE360000L),
            NUMBER(m_LastErrorCode, KEPT_BY_COPY, KEPT_BY_RESET, 0xFE370000L),
            FLAG(m_bIsAgentIfcConnectResponse, COPIED, KEPT_BY_RESET),
            NUMBER(m_PID, COPIED, KEPT_BY_RESET, 4000),
            FLAG(m_bIsAgent, KEPT_BY_COPY, KEPT_BY_RESET),
            ADDRESS(m_serverIPAddr, KEPT_BY_COPY, RESET),
            ENUMERATED(m_protocolType, KEPT_BY_COPY, KEPT_BY_RESET, PROTOCOL_TYPE_IPSEC, PROTOCOL_TYPE_UNKNOWN),
            ENUMERATED(m_protocolVersion, KEPT_BY_COPY, RESET, PROTO_VERSION_TLS12, PROTO_VERSION_TLS13),
            ENUMERATED(m_ikeAuthMethod, KEPT_BY_COPY, KEPT_BY_RESET, USER_AUTH_IKE_PSK, USER_AUTH_IKE_RSA),
            TEXT(m_tstrIKEIdentity, KEPT_BY_COPY, KEPT_BY_RESET),
            TEXT(m_tstrAggAuthRequest, COPIED, KEPT_BY_RESET),
            TEXT(m_tstrAggAuthFlag, COPIED, KEPT_BY_RESET),
            TEXT(m_tstrBasePkgURI, KEPT_BY_COPY, KEPT_BY_RESET),
            FLAG(m_bIsStartBeforeLogon, COPIED, KEPT_BY_RESET),
            FLAG(m_bCertAuthTimedOut, KEPT_BY_COPY, RESET),
            FLAG(m_bConnectRequiresProxyWithAlwaysOn, COPIED, RESET),
            FLAG(m_bConnectMightRequireProxyWithAlwaysOn, COPIED, RESET),

            TEXT(ms_SsoSessionId, KEPT_BY_COPY, RESET),
            TEXT(ms_SsoSessionIdBase64, KEPT_BY_COPY, RESET),
            TEXT(ms_SsoSessionIdHash, KEPT_BY_COPY, RESET),
            TEXT(ms_SsoSessionIdHashBase64, KEPT_BY_COPY, KEPT_BY_RESET),
            Field{"m_ssoAuthPollExpireTime", KEPT_BY_COPY, KEPT_BY_RESET,
                  [](ConnectIfcData& d, int v) { d.m_ssoAuthPollExpireTime = CTimeVal(uint64_t(1000) * v); },
                  [](const ConnectIfcData& d) { return std::to_string(d.m_ssoAuthPollExpireTime.GetMilliseconds()); }},
            Field{"m_ssoAuthPollExpireTime", KEPT_BY_COPY, KEPT_BY_RESET,
                  [](ConnectIfcData& d, int v) { d.m_ssoAuthPollExpireTime = uint64_t(5000) * v; },
                  [](const ConnectIfcData& d) { return std::to_string(d.m_ssoAuthPollExpireTime.GetMilliseconds()); }},
            TEXT(m_tstrSsoLoginUrl, KEPT_BY_COPY, RESET),
            TEXT(m_tstrSsoLogoutUrl, KEPT_BY_COPY, KEPT_BY_RESET),
            TEXT(m_tstrSsoLoginFinalUrl, KEPT_BY_COPY, RESET),
            TEXT(m_tstrSsoLogoutFinalUrl, KEPT_BY_COPY, KEPT_BY_RESET),
            TEXT(m_tstrSsoTokenCookieName, KEPT_BY_COPY, RESET),
            TEXT(m_tstrSsoErrorCookieName, KEPT_BY_COPY, RESET),
            TEXT(m_tstrSsoBrowserMode, KEPT_BY_COPY, KEPT_BY_RESET),

            ENUMERATED(m_HashAlgorithm, COPIED, KEPT_BY_RESET, HASH_SHA256, HASH_SHA512),
            TEXT(m_tstrHashAlgorithm, COPIED, KEPT_BY_RESET),
            TEXT(ms_MultiClientCertRequestMessage, COPIED, KEPT_BY_RESET),
            TEXT(ms_MultiClientCertStore, KEPT_BY_COPY, KEPT_BY_RESET),
            NUMBER(m_uiNumUserCertsRequested, KEPT_BY_COPY, KEPT_BY_RESET, 0),
            FLAG(mb_MultipleClientAuthCertConnection, KEPT_BY_COPY, RESET),
            FLAG(mb_isMultipleClientAuthCertNeeded, KEPT_BY_COPY, RESET),
            FLAG(mb_MultipleClientAuthCertFailed, KEPT_BY_COPY, RESET),
            FLAG(mb_MultipleClientAuthCertsAccepted, KEPT_BY_COPY, KEPT_BY_RESET),
            POINTER(mp_AggAuthClientCert, KEPT_BY_COPY, KEPT_BY_RESET),
            Field{"m_lCertificatePins", KEPT_BY_COPY, RESET,
                  [](ConnectIfcData& d, int v) { d.m_lCertificatePins = {"pin" + std::to_string(v), "pinB"}; },
                  [](const ConnectIfcData& d) {
                      std::string all;
                      for (const std::string& pin : d.m_lCertificatePins) {
                          all += pin + ";";
                      }
                      return all;
                  }},
            Field{"m_lCertificatePins", KEPT_BY_COPY, RESET,
                  [](ConnectIfcData& d, int v) { d.SetCertificatePins({"pin-a", "pin-" + std::to_string(v)}); },
                  [](const ConnectIfcData& d) {
                      std::string all;
                      for (const std::string& pin : d.GetCertificatePins()) {
                          all += pin + ";";
                      }
                      return all;
                  }},
            NUMBER(m_authIdleTimeoutSeconds, KEPT_BY_COPY, RESET, 600),

            TEXT(m_tstrPlintPubKey, COPIED, RESET),
            TEXT(m_tstrPlintDHPubKey, COPIED, RESET),
            TEXT(m_tstrSGFriendlyHostName, COPIED, RESET),
        };
#undef TEXT
#undef FLAG
#undef NUMBER
#undef ENUMERATED
#undef POINTER
#undef ADDRESS
#undef PEER
    }

    static void giveEvent(ConnectIfcData& d)
    {
        STATUSCODE status = 0;
        d.m_pRLMEvent.reset(new CCEvent(status, 0, CCEvent::EHT_UNDEFINED, "posture"));
        ASSERT_EQ(0, status);
    }

    static const ProxyIfc* proxyOf(const ConnectIfcData& d) { return d.mpo_ProxyInfo.get(); }
};

namespace {

typedef ConnectIfcDataInspector Inspector;

// Proxy objects protect credentials through the process-wide key store; a
// record copies its proxy, so the store has to exist.
class ConnectIfcDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(m_store, nullptr, 0, false));
        unsigned int ref = 0;
        ASSERT_EQ(0, m_store->GenerateSymmetricKey(ref));
    }
    void TearDown() override { m_store->releaseInstance(); }

    testsupport::CapturedLog m_log;
    CSingletonObfuscationMgr* m_store = nullptr;
};

TEST_F(ConnectIfcDataTest, InitialValues)
{
    const ConnectIfcData record;
    EXPECT_EQ(ConnectIfcData::Response_Failed, record.getResponseType());
    EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_GET, record.getOpcode());
    EXPECT_EQ(ContentType_Unknown, record.getContentType());
    EXPECT_EQ(VPN_TUNNEL_SCOPE_UNDEFINED, record.getVpnTunnelScope());
    EXPECT_EQ(PROTOCOL_TYPE_SSL, record.getProtocolType());
    EXPECT_EQ(0xFE000009L, record.getLastErrorCode());
    EXPECT_EQ("Contact your IT administrator for more assistance.", record.getRlmErrorText());
    EXPECT_EQ("Contact your IT administrator for more assistance.", record.getKelpwatchText());
    EXPECT_EQ(ConnectIfcData::RLMApiIsIdle, record.getRLMApiState());
    EXPECT_EQ(HASH_NONE, record.getHashAlgorithm());
    EXPECT_FALSE(record.hasProxy());
    EXPECT_EQ(nullptr, record.getRLMEvent());
}

// Copy construction and assignment copy exactly the fields marked COPIED;
// every other field keeps the target's value.
TEST_F(ConnectIfcDataTest, CopyTouchesExactlyTheListedFields)
{
    ConnectIfcData source;
    ConnectIfcData target;
    for (const Inspector::Field& field : Inspector::fields()) {
        field.set(source, 1);
        field.set(target, 2);
    }
    ConnectIfcData targetKept;
    for (const Inspector::Field& field : Inspector::fields()) {
        field.set(targetKept, 2);
    }

    target = source;
    const ConnectIfcData constructed(source);
    const ConnectIfcData fresh;
    for (const Inspector::Field& field : Inspector::fields()) {
        SCOPED_TRACE(field.name);
        if (field.copy == Inspector::COPIED) {
            EXPECT_EQ(field.read(source), field.read(target));
            EXPECT_EQ(field.read(source), field.read(constructed));
        } else {
            EXPECT_EQ(field.read(targetKept), field.read(target));
            EXPECT_EQ(field.read(fresh), field.read(constructed));
        }
    }
}

// reset() returns exactly the fields marked RESET to their initial values.
TEST_F(ConnectIfcDataTest, ResetTouchesExactlyTheListedFields)
{
    ConnectIfcData record;
    ConnectIfcData untouched;
    for (const Inspector::Field& field : Inspector::fields()) {
        field.set(record, 1);
        field.set(untouched, 1);
    }
    record.reset();
    const ConnectIfcData fresh;
    for (const Inspector::Field& field : Inspector::fields()) {
        SCOPED_TRACE(field.name);
        if (field.reset == Inspector::RESET) {
            EXPECT_EQ(field.afterReset != nullptr ? field.afterReset : field.read(fresh), field.read(record));
        } else {
            EXPECT_EQ(field.read(untouched), field.read(record));
        }
    }
}

TEST_F(ConnectIfcDataTest, CopyOwnsItsOwnProxyAndBody)
{
    ConnectIfcData* source = new ConnectIfcData;
    ProxyIfc* proxy = new ProxyIfc(BasicProxy, false);
    proxy->setProxyHostData("127.0.0.1", "3128");
    ASSERT_EQ(0, proxy->setProxyUser("alice"));
    ASSERT_EQ(0, proxy->setProxyPswd("proxy-secret"));
    source->setProxy(proxy);
    source->setResponseBlob(new uint8_t[2]{7, 9});
    source->setResponseBlobSize(2);

    ConnectIfcData copy(*source);
    ASSERT_NE(nullptr, copy.getProxy());
    EXPECT_NE(source->getProxy(), copy.getProxy());
    EXPECT_NE(source->getResponseBlob(), copy.getResponseBlob());
    delete source;

    EXPECT_EQ("127.0.0.1", copy.getProxy()->getProxyHost());
    EXPECT_EQ("alice", copy.getProxy()->getProxyUser().GetValue());
    EXPECT_EQ("proxy-secret", copy.getProxy()->getProxyPswd().GetValue());
    ASSERT_EQ(2u, copy.getResponseBlobSize());
    EXPECT_EQ(9, copy.getResponseBlob()[1]);

    // Assigning a record without a proxy leaves the target without one.
    copy = ConnectIfcData();
    EXPECT_FALSE(copy.hasProxy());
    EXPECT_EQ(nullptr, copy.getResponseBlob());
}

// A copy refers to its source's posture event instead of duplicating it; the
// event is freed exactly once, by whichever record lets go of it last (the
// sanitizers catch a double free, a use after free and a leak).
TEST_F(ConnectIfcDataTest, CopySharesThePostureEvent)
{
    auto* source = new ConnectIfcData;
    source->setAuthCookie("session");
    Inspector::giveEvent(*source);
    CCEvent* event = source->getRLMEvent();

    // Assignment: the target's own event is let go of and the source's taken.
    ConnectIfcData target;
    Inspector::giveEvent(target);
    target.setLastError("replaced", 5);
    target = *source;
    EXPECT_EQ(event, target.getRLMEvent());
    EXPECT_EQ("session", target.getAuthCookie());
    EXPECT_EQ("", target.getLastError());

    const ConnectIfcData constructed(*source);
    EXPECT_EQ(event, constructed.getRLMEvent());
    EXPECT_EQ("session", constructed.getAuthCookie());

    // The source going away leaves the copies' event alive and usable.
    delete source;
    EXPECT_EQ(0, target.getRLMEvent()->SetEvent());
    EXPECT_EQ(0, constructed.getRLMEvent()->WaitEvent(0, true, false));

    // Removing it from one record leaves it with the other.
    target.removeRLMEvent();
    EXPECT_EQ(nullptr, target.getRLMEvent());
    EXPECT_EQ(event, constructed.getRLMEvent());

    // A source without an event leaves the target without one.
    ConnectIfcData owner;
    Inspector::giveEvent(owner);
    owner = ConnectIfcData();
    EXPECT_EQ(nullptr, owner.getRLMEvent());
}

TEST_F(ConnectIfcDataTest, SelfAssignmentChangesNothing)
{
    ConnectIfcData record;
    record.setAuthCookie("session-cookie");
    record.addCredential("username", "bob");
    ConnectIfcData& alias = record;
    record = alias;
    EXPECT_EQ("session-cookie", record.getAuthCookie());
    EXPECT_EQ("bob", static_cast<const std::string&>(record.getCredentialValue("username")));
}

TEST_F(ConnectIfcDataTest, CredentialsFirstValueWins)
{
    ConnectIfcData record;
    EXPECT_FALSE(record.hasCredentials());
    record.addCredential("username", "first");
    record.addCredential("password", "pw");
    record.addCredential("username", "second");
    EXPECT_TRUE(record.hasCredentials());
    EXPECT_EQ("first", static_cast<const std::string&>(record.getCredentialValue("username")));
    EXPECT_EQ("", static_cast<const std::string&>(record.getCredentialValue("missing")));

    std::list<std::string> names = {"existing"};
    record.getCredentialNames(names);
    EXPECT_EQ((std::list<std::string>{"existing", "password", "username"}), names);

    CStringMap copy;
    copy.emplace("username", "theirs");
    record.getCredentialMapCopy(copy);
    EXPECT_EQ("theirs", static_cast<const std::string&>(copy["username"]));
    EXPECT_EQ("pw", static_cast<const std::string&>(copy["password"]));

    record.clearCredentialsMap();
    EXPECT_FALSE(record.hasCredentials());
}

// Clearing a secret zeroes the storage it held; setting a new one zeroes the
// old value first. The storage stays with the string, so it can be read.
TEST_F(ConnectIfcDataTest, SecretsAreZeroedWhenClearedOrReplaced)
{
    struct Secret {
        const char* name;
        std::function<void(ConnectIfcData&, const std::string&)> set;
        std::function<const std::string&(const ConnectIfcData&)> get;
        std::function<void(ConnectIfcData&)> clear;
    };
    const std::vector<Secret> secrets = {
        {"session cookie", [](ConnectIfcData& d, const std::string& s) { d.setAuthCookie(s); },
         [](const ConnectIfcData& d) -> const std::string& { return d.getAuthCookie(); },
         [](ConnectIfcData& d) { d.clearAuthCookie(); }},
        {"session cookie by reset", [](ConnectIfcData& d, const std::string& s) { d.setAuthCookie(s); },
         [](const ConnectIfcData& d) -> const std::string& { return d.getAuthCookie(); },
         [](ConnectIfcData& d) { d.reset(); }},
        {"session cookie replaced", [](ConnectIfcData& d, const std::string& s) { d.setAuthCookie(s); },
         [](const ConnectIfcData& d) -> const std::string& { return d.getAuthCookie(); },
         [](ConnectIfcData& d) { d.setAuthCookie(""); }},
        {"config cookie", [](ConnectIfcData& d, const std::string& s) { d.setConfigCookie(s); },
         [](const ConnectIfcData& d) -> const std::string& { return d.getConfigCookie(); },
         [](ConnectIfcData& d) { d.clearConfigCookie(); }},
        {"aggregate-auth request", [](ConnectIfcData& d, const std::string& s) { d.setAggAuthRequest(s); },
         [](const ConnectIfcData& d) -> const std::string& { return d.getAggAuthRequest(); },
         [](ConnectIfcData& d) { d.clearAggAuthData(); }},
        {"sso id", [](ConnectIfcData& d, const std::string& s) { d.setSsoSessionId(s); },
         [](const ConnectIfcData& d) -> const std::string& { return d.getSsoSessionId(); },
         [](ConnectIfcData& d) { d.clearSsoSessionId(); }},
        {"sso id base64", [](ConnectIfcData& d, const std::string& s) { d.setSsoSessionIdBase64(s); },
         [](const ConnectIfcData& d) -> const std::string& { return d.getSsoSessionIdBase64(); },
         [](ConnectIfcData& d) { d.clearSsoSessionIdBase64(); }},
    };
    const std::string value = "a secret long enough to live on the heap, not in the string object";
    for (const Secret& secret : secrets) {
        SCOPED_TRACE(secret.name);
        ConnectIfcData record;
        secret.set(record, value);
        const char* storage = secret.get(record).data();
        ASSERT_EQ(value, secret.get(record));
        secret.clear(record);
        EXPECT_EQ("", secret.get(record));
        ASSERT_EQ(storage, secret.get(record).data());
        EXPECT_EQ(std::string(value.size(), '\0'), std::string(storage, value.size()));
    }
}

TEST_F(ConnectIfcDataTest, OpcodeTakesOnlyGetAndPost)
{
    ConnectIfcData record;
    EXPECT_FALSE(record.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_MIN));
    EXPECT_FALSE(record.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_MAX));
    EXPECT_FALSE(record.setOpcode(static_cast<ConnectIfcData::Operation>(-1)));
    EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_GET, record.getOpcode());
    EXPECT_TRUE(record.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_POST));
    EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_POST, record.getOpcode());
}

TEST_F(ConnectIfcDataTest, DisplayNames)
{
    const std::vector<std::pair<int, std::string>> responseTypes = {
        {0, "failed"},
        {4, "request proxy auth"},
        {8, "RLM stub success"},
        {14, "server cert error"},
        {15, "undefined"},
        {18, "undefined"},
        {19, "not supported by profile settings"},
        {22, "IPv6 connnection not supported"},
        {25, "Captive Portal detected"},
        {27, "Waiting for the authentication."},
        {28, "undefined"},
        {32, "undefined"},
        {33, "connect already pending"},
        {34, "undefined"},
        {40, "undefined"},
        {-1, "undefined"},
    };
    for (const auto& entry : responseTypes) {
        EXPECT_EQ(entry.second, ConnectIfcData::GetResponseTypeString(
                                    static_cast<ConnectIfcData::ResponseType>(entry.first)))
            << entry.first;
    }
    const std::vector<std::pair<int, std::string>> contentTypes = {
        {0, "xml"}, {1, "html"}, {2, "pkcs12"}, {3, "text"}, {4, "unknown"}, {5, "undefined"}, {-1, "undefined"},
    };
    for (const auto& entry : contentTypes) {
        EXPECT_EQ(entry.second, ConnectIfcData::GetContentTypeString(static_cast<ContentType>(entry.first)))
            << entry.first;
    }
}

TEST_F(ConnectIfcDataTest, PostureDataAndMultipleCertificateRequest)
{
    ConnectIfcData record;
    record.setRLMToken("token");
    record.setRLMTicket("ticket");
    record.setRLMStubUrl("/stub");
    record.setRLMWaitUrl("/wait");
    EXPECT_TRUE(record.hasRLMToken());
    EXPECT_FALSE(record.hasRLMData());  // no start location yet
    record.setRLMStartUrl("/start");
    EXPECT_TRUE(record.hasRLMData());
    record.clearRLMData();
    EXPECT_FALSE(record.hasRLMToken());
    EXPECT_EQ("", record.getRLMStartUrl());
    EXPECT_EQ("/wait", record.getRLMWaitUrl());

    record.setRlmErrorText("scan failed");
    record.resetRlmErrorText();
    EXPECT_EQ("Contact your IT administrator for more assistance.", record.getRlmErrorText());

    record.setMultiClientCertRequestMessage("sign me");
    record.setHashAlgorithm(HASH_SHA256);
    record.setMultipleClientAuthCertsAccepted(true);
    record.setAuthIdleTimeoutSeconds(30);
    record.setClientAuthCertAccepted();
    record.clearMultiClientCertRequestInfo();
    EXPECT_FALSE(record.hasMultiClientCertRequestMessage());
    EXPECT_EQ(HASH_NONE, record.getHashAlgorithm());
    EXPECT_FALSE(record.getMultipleClientAuthCertsAccepted());
    EXPECT_EQ(0u, record.getAuthIdleTimeoutSeconds());
    EXPECT_FALSE(record.getClientAuthCertAccepted());
}

TEST_F(ConnectIfcDataTest, LastErrorAndProxyOwnership)
{
    ConnectIfcData record;
    record.setLastError("broken", 0xFE36000BL);
    record.setLastError(nullptr, 0xFE36000CL);
    EXPECT_EQ("", record.getLastError());
    EXPECT_EQ(0xFE36000CL, record.getLastErrorCode());

    ProxyIfc* proxy = new ProxyIfc(NTLMProxy, false);
    record.setProxy(proxy);
    record.setProxy(proxy);  // the same object again must not free it
    EXPECT_EQ(proxy, record.getProxy());
    EXPECT_EQ(NTLMProxy, record.getProxy()->getProxyType());
    record.setProxy(new ProxyIfc(BasicProxy, false));
    EXPECT_EQ(BasicProxy, record.getProxy()->getProxyType());
    record.clearProxy();
    EXPECT_FALSE(record.hasProxy());

    // Handing the record its own body again must not free it.
    uint8_t* body = new uint8_t[4]{1, 2, 3, 4};
    record.setResponseBlob(body);
    record.setResponseBlobSize(4);
    record.setResponseBlob(body);
    EXPECT_EQ(body, record.getResponseBlob());
    EXPECT_EQ(4, record.getResponseBlob()[3]);
    record.clearResponseBlob();
    EXPECT_EQ(nullptr, record.getResponseBlob());
    EXPECT_EQ(0u, record.getResponseBlobSize());
}

}  // namespace
