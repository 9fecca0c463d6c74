// The enrollment client against agent-sim sending enrollment messages: the
// subject name built from the profile with the user's answers, the CA
// password, the progress notices, the import of the agent's PKCS#12 after
// the user's consent, the days a certificate has left, and hostile
// messages. Every row runs one agent-sim scenario; the replies are read
// from its receive log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "JsonPropertyTree.h"
#include "Api/CertObj.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "PublicClientFixture.h"
#include "support/AnsweringApp.h"
#include "support/AgentSimProcess.h"
#include "support/OpenSslCommand.h"
#include "support/OwnProcess.h"

using namespace publicclient;
namespace pt = boost::property_tree;

namespace {

const char kAgentP12Password[] = "Hx4mq";
const char kHost[] = "vpn.example.com";

std::vector<unsigned char> bytesOfHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string nameText(const std::string& hex)
{
    const std::vector<unsigned char> der = bytesOfHex(hex);
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (name == nullptr) {
        return "(undecodable)";
    }
    char buffer[512];
    X509_NAME_oneline(name, buffer, sizeof buffer);
    X509_NAME_free(name);
    return buffer;
}

// What the application does with the enrollment's questions: fills the
// prompt fields it has answers for and submits, answers the import warning,
// and checks the certificate it is handed by signing with it.
class EnrollApp : public testsupport::AnsweringApp<SeenApp> {
public:
    EnrollApp() { answerEvery({}); }
    ~EnrollApp() override { detach(); }

    // Every prompt set is submitted, with these values in the fields it holds.
    void answerEvery(const std::map<std::string, std::string>& values)
    {
        testsupport::PromptAnswer row;
        for (const auto& value : values) {
            row.fill.push_back({value.first, {value.second}});
        }
        answers = {row};
    }
    int importAnswer = -1;  // -1: never answers, 0: declines, 1: accepts
    // Prompts kept unanswered: the last one stays pending for answerHeld.
    bool holdPrompts = false;
    std::string signedWith;  // thumbprint of the certificate handed over, once it signed

    std::vector<std::string> prompts()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_prompts;
    }

protected:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::string fields;
        for (PromptEntry* entry : prompt.getListPromptEntry()) {
            fields += (fields.empty() ? "" : ",") + entry->getPromptName();
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_prompts.push_back(fields + " | " + prompt.getMessage() + " | " + prompt.getSubmitButtonName());
            if (holdPrompts) {
                m_held = &prompt;  // the pending set, until it is submitted
                return;
            }
        }
        answer(prompt);
    }
    void linuxCertImportWarnUser() override
    {
        add("import warning");
        if (importAnswer >= 0) {
            linuxCertImportWarnUserResponse(importAnswer == 1);
        }
    }
    void setEnrollClientCert(CertObj* pCert) override
    {
        std::unique_ptr<CertObj> owned(pCert);
        std::vector<unsigned char> signature;
        if (pCert->HashAndSignData({'e', 'n', 'r', 'o', 'l', 'l'}, signature, HASH_SHA256) == 0 &&
            !signature.empty()) {
            std::lock_guard<std::mutex> guard(m_lock);
            signedWith = pCert->getCertThumbprint();
            m_signature = signature;
        }
    }

public:
    bool holding()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held != nullptr;
    }
    // Fills the held prompt's field and submits it (on the events' thread).
    void answerHeld(const std::string& field, const std::string& value)
    {
        PromptEntry* entry = m_held != nullptr ? m_held->getPromptEntry(field) : nullptr;
        ASSERT_NE(nullptr, entry);
        entry->setValue(value);
        m_held = nullptr;
        UserSubmit();
    }
    std::vector<unsigned char> signature()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_signature;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_prompts;
    std::vector<unsigned char> m_signature;
    ConnectPromptInfo* m_held = nullptr;
};

// One enrollment message as the scenario gives it.
struct Push {
    int kind = -1;
    int infoRequest = -1;
    int notification = -1;
    std::string sgHost;
    std::string profileName;
    std::string thumbprint;
    std::string p12File;
    int accessControl = -1;
    int repeat = 1;
};

Push enrollAttributes(const std::string& host = kHost)
{
    Push p;
    p.kind = 2;
    p.infoRequest = 1;
    p.sgHost = host;
    return p;
}

Push expiry(const std::string& thumbprint)
{
    Push p;
    p.kind = 2;
    p.infoRequest = 2;
    p.thumbprint = thumbprint;
    return p;
}

Push display(int notification)
{
    Push p;
    p.kind = 1;
    p.notification = notification;
    return p;
}

Push import(const std::string& file)
{
    Push p;
    p.kind = 3;
    p.p12File = file;
    p.accessControl = 0;
    return p;
}

// A reply the client sent, as the receive log shows it.
struct Reply {
    std::string kind;
    std::string status;
    std::string distName;  // hex
    std::string caPass;    // index of the expected secret it equals, "" none
    std::string expiry;
};

class SCEPIfcTest : public PublicClientTest {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_SYS_ROOT", (root.path() + "/sys").c_str(), 1);
        PublicClientTest::SetUp();
        makeIdentity();
    }
    void TearDown() override
    {
        PublicClientTest::TearDown();
        unsetenv("QUILLON_TEST_SYS_ROOT");
        TestSeams::Reload();
    }

    // A CA, a client certificate of two days under it, and the agent's
    // PKCS#12 of both: protected with the agent's password, with another
    // one, and garbage.
    void makeIdentity()
    {
        const std::string d = root.path() + "/pki/";
        ASSERT_EQ(0, mkdir(d.c_str(), 0700));
        root.write("pki/ext.cnf", "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n");
        const std::vector<std::vector<std::string>> steps = {
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days",
             "30", "-subj", "/CN=Enrollment Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "user.key", "-out", d + "user.csr", "-subj",
             "/CN=alice"},
            {"x509", "-req", "-in", d + "user.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-set_serial", "7",
             "-days", "2", "-extfile", d + "ext.cnf", "-out", d + "user.pem"},
            {"pkcs12", "-export", "-inkey", d + "user.key", "-in", d + "user.pem", "-certfile", d + "ca.pem",
             "-passout", std::string("pass:") + kAgentP12Password, "-out", d + "agent.p12"},
            {"pkcs12", "-export", "-inkey", d + "user.key", "-in", d + "user.pem", "-passout", "pass:not-the-agents",
             "-out", d + "other.p12"},
        };
        for (const auto& step : steps) {
            const testsupport::CommandResult result = testsupport::runOpenssl(step);
            ASSERT_EQ(0, result.exitStatus) << step[0] << ": " << result.output;
        }
        root.write("pki/garbage.p12", std::string(3000, '\x5a'));
        root.write("pki/empty.p12", "");
        const testsupport::CommandResult fp =
            testsupport::runOpenssl({"x509", "-in", d + "user.pem", "-noout", "-fingerprint", "-sha1"});
        const size_t eq = fp.output.find('=');
        ASSERT_NE(std::string::npos, eq);
        for (char c : fp.output.substr(eq + 1)) {
            if (isxdigit(static_cast<unsigned char>(c))) {
                thumbprint += static_cast<char>(toupper(static_cast<unsigned char>(c)));
            }
        }
        ASSERT_EQ(40u, thumbprint.size());
    }

    // The profile: an enrollment section with these subject elements, the
    // challenge-password flag and import store, and one host.
    void writeProfile(const std::string& subject, bool challenge, const std::string& store = "All")
    {
        root.write("vpn/profile/corp.xml",
                   std::string("<?xml version=\"1.0\"?>\n<QuillonProfile><ClientInitialization><CertificateEnrollment>"
                               "<CertificateImportStoreLinux>") +
                       store + "</CertificateImportStoreLinux><CAURL PromptForChallengePW=\"" +
                       (challenge ? "true" : "false") + "\">http://ca.example.com/scep</CAURL><CertificateSCEP>" +
                       subject +
                       "</CertificateSCEP></CertificateEnrollment></ClientInitialization><ServerList><HostEntry>"
                       "<HostName>vpn.example.com</HostName><HostAddress>vpn.example.com</HostAddress></HostEntry>"
                       "</ServerList></QuillonProfile>\n");
    }
    void writeDefaultUser(const std::string& user)
    {
        root.write("home/.vpn/.glimmerway", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>"
                                            "<DefaultUser>" +
                                                user + "</DefaultUser></GlimmerwayPreferences>\n");
    }
    void writeMachineSerial(const std::string& serial)
    {
        root.write("sys/devices/virtual/dmi/id/product_serial", serial + "\n");
    }

    // Starts agent-sim sending these enrollment messages after the first state.
    void startAgentSending(const std::vector<Push>& pushes, const std::string& state = "disconnected")
    {
        pt::ptree scenario;
        pt::ptree list;
        for (const Push& p : pushes) {
            pt::ptree scep;
            scep.put("kind", p.kind);
            scep.put("infoRequest", p.infoRequest);
            scep.put("notification", p.notification);
            scep.put("sgHost", p.sgHost);
            scep.put("profileName", p.profileName);
            scep.put("thumbprint", p.thumbprint);
            scep.put("p12File", p.p12File);
            scep.put("accessControl", p.accessControl);
            scep.put("repeat", p.repeat);
            pt::ptree item;
            item.put("kind", "scep");
            item.add_child("scep", scep);
            list.push_back({"", item});
        }
        scenario.add_child("afterFirstState", list);
        pt::ptree secrets;
        for (const char* secret : {"otp-4711"}) {
            pt::ptree s;
            s.put("", secret);
            secrets.push_back({"", s});
        }
        scenario.add_child("expectedSecrets", secrets);
        std::ostringstream json;
        pt::write_json(json, scenario);
        root.write("scenario.json", json.str());
        startAgentWith({"--scenario", root.path() + "/scenario.json", "--state", state});
    }

    // Delivers events until the client has sent `count` replies (and a
    // little longer for the notices), then returns them in order.
    std::vector<Reply> runUntilAnswered(EnrollApp& app, size_t count)
    {
        const auto giveUp = std::chrono::steady_clock::now() + waitLimit();
        std::vector<Reply> replies;
        while (replies.size() < count && std::chrono::steady_clock::now() < giveUp) {
            app.ProcessEvents();
            replies.clear();
            for (const pt::ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
                if (r.get("event", "") != "frame" || r.get("name", "") != "SCEP") {
                    continue;
                }
                Reply reply;
                reply.kind = r.get("attrs.scepKind", "");
                reply.status = r.get("attrs.scepStatus", "");
                reply.distName = r.get("attrs.distName", "");
                reply.caPass = r.get("attrs.caPass.matches", "");
                reply.expiry = r.get("attrs.certExpiry", "");
                if (r.get_child_optional("attrs.scepStatus#1") || r.get_child_optional("attrs.caPass#1") ||
                    r.get_child_optional("attrs.distName#1")) {
                    reply.kind += " repeated";
                }
                replies.push_back(reply);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Notices queued before the last reply are delivered now.
        for (int n = 0; n < 20; ++n) {
            app.ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return replies;
    }

    std::string thumbprint;
};

// CN=alice as a Name: SEQUENCE { SET { SEQUENCE { 2.5.4.3, UTF8String "alice" } } }.
const char kCnAlice[] = "3010310e300c06035504030c05616c696365";

TEST_F(SCEPIfcTest, EnrollmentAttributes)
{
    struct Row {
        const char* label;
        const char* subject;  // profile elements
        const char* defaultUser;
        const char* serial;  // machine serial; null: none
        bool challenge;
        std::map<std::string, std::string> answers;
        std::vector<std::string> prompts;  // prompt field names, in order of prompting
        const char* status;
        const char* name;  // subject of a successful reply, as text
        const char* caPass;
    } rows[] = {
        {"default user", "<Name_CN>%USER%</Name_CN>", "alice", nullptr, false, {}, {}, "0x0", "/CN=alice", ""},
        {"no default user, answered", "<Name_CN>%USER%</Name_CN>", "", nullptr, false, {{"username", "alice"}},
         {"username"}, "0x0", "/CN=alice", ""},
        {"no default user, empty answer", "<Name_CN>%USER%</Name_CN>", "", nullptr, false, {{"username", ""}},
         {"username"}, "0xFE6E000E", "", ""},
        {"machine id", "<Name_CN>%USER%</Name_CN><Department_OU>%MACHINEID%</Department_OU>", "alice", "SN-42",
         false, {}, {}, "0x0", "/CN=alice/OU=SN-42", ""},
        {"machine id missing", "<Name_CN>%USER%</Name_CN><Department_OU>%MACHINEID%</Department_OU>", "alice", nullptr,
         false, {}, {}, "0xFE6E0011", "", ""},
        {"placeholder twice", "<Name_CN>%USER%-%USER%</Name_CN>", "alice", nullptr, false, {}, {}, "0x0",
         "/CN=alice-%USER%", ""},
        {"challenge password", "<Name_CN>%USER%</Name_CN>", "alice", nullptr, true, {{"challengepw", "otp-4711"}},
         {"challengepw"}, "0x0", "/CN=alice", "0"},
        {"both asked at once", "<Name_CN>%USER%</Name_CN>", "", nullptr, true,
         {{"username", "alice"}, {"challengepw", "otp-4711"}}, {"username,challengepw"}, "0x0", "/CN=alice", "0"},
        {"challenge left empty", "<Name_CN>%USER%</Name_CN>", "alice", nullptr, true, {{"challengepw", ""}},
         {"challengepw"}, "0xFE6E000E", "", ""},
        // 65,536 bytes cannot be a common name: no element, no subject. The
        // preferences file remembers no name that long, so the user types it.
        {"65,536-byte user name", "<Name_CN>%USER%</Name_CN>", "", nullptr, false,
         {{"username", std::string(65536, 'u')}}, {"username"}, "0xFE6E000A", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        store->clear();
        writeProfile(row.subject, row.challenge);
        writeDefaultUser(row.defaultUser);
        unlink((root.path() + "/sys/devices/virtual/dmi/id/product_serial").c_str());
        if (row.serial != nullptr) {
            writeMachineSerial(row.serial);
        }
        startAgentSending({enrollAttributes()});
        EnrollApp app;
        app.answerEvery(row.answers);
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        const std::vector<Reply> replies = runUntilAnswered(app, 1);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ("2", replies[0].kind);
        EXPECT_EQ(row.status, replies[0].status);
        if (*row.name != '\0') {
            EXPECT_EQ(row.name, nameText(replies[0].distName));
        } else {
            EXPECT_EQ("", replies[0].distName);
        }
        EXPECT_EQ(row.caPass, replies[0].caPass);
        std::vector<std::string> fields;
        for (const std::string& p : app.prompts()) {
            fields.push_back(p.substr(0, p.find(" | ")));
        }
        EXPECT_EQ(row.prompts, fields);
        if (std::string(row.label) == "default user") {
            EXPECT_EQ(kCnAlice, replies[0].distName);
        }
        if (!row.prompts.empty()) {
            EXPECT_NE(std::string::npos,
                      app.prompts()[0].find(" | Please enter the required data for enrollment.  If CA Password prompt "
                                            "is present enter the Challenge Password required by the CA. | Enroll"));
        }
        // The challenge never reaches the log.
        EXPECT_FALSE(store->has("otp-4711"));
        app.detach();
        agentSim.stop();
    }
}

// The accepted import opens NSS on this test's home and puts the certificate
// there, and NSS stays open on that database for the rest of the process (one
// user, one home): a later test of the program would find the certificate
// among its own. The test runs in a process of its own.
TEST_F(SCEPIfcTest, ImportAfterConsent)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    const std::string pki = root.path() + "/pki/";
    const std::string clientDir = home + "/.tavik/certificates/client/";
    std::string lower = thumbprint;
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    struct Row {
        const char* label;
        const char* store;
        const char* p12;
        int answer;
        const char* status;
        bool stored;
        const char* notice;
    } rows[] = {
        {"declined", "All", "agent.p12", 0, "0xFE6E000C", false, ""},
        {"unknown import store", "Machine", "agent.p12", 1, "0xFE6E000B", false,
         "notice 3 Certificate Enrollment - Certificate import has failed."},
        {"container under another password", "UserPEMFile", "other.p12", 1, "0xFE200017", false,
         "notice 3 Certificate Enrollment - Certificate import has failed."},
        {"garbage container", "All", "garbage.p12", 1, "", false,
         "notice 3 Certificate Enrollment - Certificate import has failed."},
        // An empty container is asked about and fails like any other.
        {"empty container", "All", "empty.p12", 1, "0xFE200002", false,
         "notice 3 Certificate Enrollment - Certificate import has failed."},
        {"accepted", "All", "agent.p12", 1, "0x0", true,
         "notice 3 Certificate Enrollment - Certificate successfully imported."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        store->clear();
        writeProfile("<Name_CN>%USER%</Name_CN>", false, row.store);
        writeDefaultUser("alice");
        // The expiry of the imported certificate is asked for after the import.
        startAgentSending({enrollAttributes(), import(pki + row.p12), expiry(thumbprint)});
        EnrollApp app;
        app.importAnswer = row.answer;
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        const std::vector<Reply> replies = runUntilAnswered(app, 3);
        ASSERT_EQ(3u, replies.size());
        EXPECT_EQ("0x0", replies[0].status);
        EXPECT_EQ("3", replies[1].kind);
        if (*row.status != '\0') {
            EXPECT_EQ(row.status, replies[1].status);
        } else {
            EXPECT_NE("0x0", replies[1].status);
            EXPECT_NE("", replies[1].status);
        }
        EXPECT_NE(std::string::npos, app.indexOf("import warning"));
        struct stat info {};
        EXPECT_EQ(row.stored, stat((clientDir + lower + ".pem").c_str(), &info) == 0);
        EXPECT_EQ(row.stored ? "0x0" : "0xFE6E000A", replies[2].status);
        if (row.stored) {
            // Two days less the moments since: one whole day.
            EXPECT_EQ("1", replies[2].expiry);
            EXPECT_EQ("0x0", replies[2].status);
            EXPECT_EQ(thumbprint, app.signedWith);
            // The signature verifies with the certificate's key.
            FILE* f = fopen((pki + "user.pem").c_str(), "r");
            ASSERT_NE(nullptr, f);
            X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
            fclose(f);
            ASSERT_NE(nullptr, cert);
            const std::vector<unsigned char> sig = app.signature();
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            const unsigned char data[] = {'e', 'n', 'r', 'o', 'l', 'l'};
            EXPECT_EQ(1, EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)));
            EXPECT_EQ(1, EVP_DigestVerify(ctx, sig.data(), sig.size(), data, sizeof data));
            EVP_MD_CTX_free(ctx);
            X509_free(cert);
        } else {
            EXPECT_TRUE(app.signedWith.empty());
        }
        if (*row.notice != '\0') {
            EXPECT_NE(std::string::npos, app.indexOf(row.notice));
        }
        if (row.answer == 0) {
            EXPECT_TRUE(store->has("Certificate import was declined"));
        }
        // The agent's password is spoken, never written.
        EXPECT_FALSE(store->has(kAgentP12Password));
        app.detach();
        agentSim.stop();
    }
}

// The agent's import arrives while its question still waits for the user:
// the import is refused at once (no warning shown, nothing stored), and the
// question keeps its reply and gets the user's answer. Then a question left
// open when the client detaches is refused before the agent goes.
TEST_F(SCEPIfcTest, EveryRequestIsAnsweredWhenTheAgentDoesNotWait)
{
    writeProfile("<Name_CN>%USER%</Name_CN>", false);
    writeDefaultUser("");
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the question answered" : "the client detaching");
        ::unlink((root.path() + "/received.jsonl").c_str());
        startAgentSending({enrollAttributes(), import(root.path() + "/pki/agent.p12")});
        EnrollApp app;
        app.holdPrompts = true;
        ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
        const auto giveUp = std::chrono::steady_clock::now() + waitLimit();
        while (!app.holding() && std::chrono::steady_clock::now() < giveUp) {
            app.ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(app.holding());
        std::vector<Reply> replies = runUntilAnswered(app, 1);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ("3", replies[0].kind);
        EXPECT_EQ("0xFE6E000A", replies[0].status);
        EXPECT_EQ(std::string::npos, app.indexOf("import warning"));
        if (answered) {
            app.answerHeld("username", "alice");
            replies = runUntilAnswered(app, 2);
        } else {
            app.detach();
            replies = runUntilAnswered(app, 2);
        }
        ASSERT_EQ(2u, replies.size());
        EXPECT_EQ("2", replies[1].kind);
        EXPECT_EQ(answered ? "0x0" : "0xFE6E000A", replies[1].status);
        app.detach();
        agentSim.stop();
    }
    // An import whose warning is never answered before the client detaches.
    ::unlink((root.path() + "/received.jsonl").c_str());
    startAgentSending({import(root.path() + "/pki/agent.p12")});
    EnrollApp app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    const auto giveUp = std::chrono::steady_clock::now() + waitLimit();
    while (app.indexOf("import warning") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        app.ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(std::string::npos, app.indexOf("import warning"));
    app.detach();
    const std::vector<Reply> replies = runUntilAnswered(app, 1);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("3", replies[0].kind);
    EXPECT_EQ("0xFE6E000A", replies[0].status);
    agentSim.stop();
}

TEST_F(SCEPIfcTest, NoticesModesAndRefusals)
{
    writeProfile("<Name_CN>%USER%</Name_CN>", false);
    writeDefaultUser("alice");
    Push initiate;
    initiate.kind = 4;
    initiate.sgHost = kHost;
    Push unknownKind;
    unknownKind.kind = 9;
    Push noKind;
    noKind.sgHost = kHost;
    Push repeated = enrollAttributes();
    repeated.repeat = 3;
    Push noHost;
    noHost.kind = 2;
    noHost.infoRequest = 1;
    Push unknownInfo;
    unknownInfo.kind = 2;
    unknownInfo.infoRequest = 7;
    // An import whose container or access control cannot be read gets no
    // answer, as a request that cannot be parsed.
    Push noBlob;
    noBlob.kind = 3;
    noBlob.accessControl = 0;
    Push noAccess;
    noAccess.kind = 3;
    noAccess.p12File = root.write("blob.p12", "not read any further");
    // A deletion is answered by nobody; a certificate no store holds is a
    // logged failure of the certificate API.
    Push deletion;
    deletion.kind = 5;
    deletion.thumbprint = std::string(40, 'A');
    // The last request marks the end: every message before it was handled.
    const Push marker = expiry("0000000000000000000000000000000000000000");
    startAgentSending({display(1), display(2), display(3), display(5), display(4), display(9), initiate, unknownKind,
                       noKind, repeated, noHost, unknownInfo, enrollAttributes(std::string(60000, 'h')),
                       expiry(std::string(1000, '7')), noBlob, noAccess, deletion, display(6), marker},
                      "connected");
    EnrollApp app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    const std::vector<Reply> replies = runUntilAnswered(app, 6);
    // Display statuses, the start of an enrollment and unknown kinds get no
    // reply; the repeated request is answered once, with one status and name.
    std::vector<std::string> got;
    for (const Reply& r : replies) {
        got.push_back(r.kind + " " + r.status);
    }
    EXPECT_EQ((std::vector<std::string>{"2 0x0", "2 0xFE6E000A", "2 0xFE6E000A", "2 0xFE6E000A", "2 0xFE6E000A",
                                        "2 0xFE6E000A"}),
              got);
    EXPECT_TRUE(store->has("SCEPTlv::GetP12Data"));
    EXPECT_TRUE(store->has("SCEPTlv::GetCertAccessControl"));
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(kCnAlice, replies[0].distName);
    for (const char* notice : {"notice 3 Certificate Enrollment - Initiating, Please Wait.",
                               "notice 3 Certificate Enrollment - Request forwarded.",
                               "notice 3 Certificate Enrollment - Certificate Authority auto-approval required. Request "
                               "failed, contact administrator.",
                               "notice 3 Certificate Enrollment failed."}) {
        EXPECT_NE(std::string::npos, app.indexOf(notice)) << notice;
    }
    EXPECT_TRUE(store->has("Unknown SCEPTlv notification type: 9"));
    EXPECT_TRUE(store->has("Unknown SCEPTlv message type: 4"));
    EXPECT_TRUE(store->has("Unknown SCEPTlv message type: 9"));
    EXPECT_TRUE(store->has("SCEPTlv::GetMessageType"));
    EXPECT_TRUE(store->has("HostInitSettings::getCertificateEnrollment was NULL"));
    EXPECT_TRUE(store->has("Failed lookup of client certificate."));
    EXPECT_TRUE(store->has("CCertHelper::DeleteCertificate"));
    EXPECT_TRUE(store->has("Apicert::DeleteCertificate"));
    // Status 6 ends the tunnel.
    const auto giveUp = std::chrono::steady_clock::now() + waitLimit();
    bool disconnected = false;
    while (!disconnected && std::chrono::steady_clock::now() < giveUp) {
        app.ProcessEvents();
        disconnected = !testsupport::recordsWith(testsupport::readReceiveLog(root.path() + "/received.jsonl"), "name",
                                                 "CMD_DISCONNECT")
                            .empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(disconnected);
    EXPECT_FALSE(app.isOperatingMode(SCEPMode));
}

}  // namespace
