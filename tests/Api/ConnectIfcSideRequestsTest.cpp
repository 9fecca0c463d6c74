// The requests beside the authentication dialogue against gateway-sim: the
// logout with its configuration cookie, the package probe over the image
// directories that the configuration cookie or the aggregate-auth
// configuration names, the version file and the downloader written into
// its destination file. What went on the wire is read back from the
// simulator's request log.
#include "Api/ConnectIfc.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include "Api/CTransport.h"
#include "errors/CTRANSPORTErrors.h"
#include "support/ConnectIfcInspector.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"
#include "support/TinyProxyProcess.h"

namespace {

using testsupport::Json;

using testsupport::headerValues;
using boost::property_tree::ptree;

// A substring search over all Cookie headers of one logged request. The two cookie names can still
// be told apart when the equals sign is given: "quorvel=" does not occur in "quorvelc=config-1",
// because the c stands in between.
bool sentCookie(const ptree& record, const std::string& cookie)
{
    for (const std::string& value : headerValues(record, "Cookie")) {
        if (value.find(cookie) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Keeps the order of the simulator's log, so comparing the result with a list checks which
// requests were made, how many and in what order.
std::vector<std::string> paths(const std::vector<ptree>& requests, size_t from = 0)
{
    std::vector<std::string> out;
    for (size_t i = from; i < requests.size(); ++i) {
        out.push_back(requests[i].get<std::string>("path"));
    }
    return out;
}

// Reads in binary mode so that contents compare byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The answer to the first request: the session and configuration cookies,
// and with aggAuth the header that keeps aggregate authentication on.
// The scenario answers it on "/login"; the test adds its own paths.
testsupport::GatewayScenario loginScenario(bool aggAuth)
{
    std::vector<std::pair<std::string, std::string>> headers{{"Set-Cookie", "quorvel=session-1; path=/"},
                                                             {"Set-Cookie", "quorvelc=config-1; secure"}};
    // Without this header the answer leaves the aggregate-auth flag empty, and the package
    // requests then work from the configuration cookie.
    if (aggAuth) {
        headers.push_back({"X-Aggregate-Auth", "1"});
    }
    testsupport::GatewayScenario scenario;
    scenario.path("/login", Json::object({{"headers", testsupport::headerList(headers)}, {"body", "<x/>"}}));
    return scenario;
}

// Answers with this body.
Json body(const std::string& text) { return Json::object({{"body", text}}); }
Json typedBody(const std::string& text, const std::string& contentType)
{
    return Json::object({{"body", text}, {"content_type", contentType}});
}
// The location may contain {port}, which the simulator replaces with its own port. The scenario is
// written before that port is known.
Json redirect(int status, const std::string& location)
{
    return Json::object({{"status", status}, {"location", location}});
}

// Shared steps for tests that need an authenticated exchange first. login() notes how long the
// request log is, and later() returns what was added after that, so the tests can list exactly the
// requests they caused.
class ConnectIfcSideRequestsTest : public testsupport::GatewayExchangeTest {
protected:
    // An authenticated exchange with the simulator; the configuration cookie
    // is then the test's. Requests after the login are counted from `mark`.
    void login(ConnectIfc& exchange, ConnectIfcData& data, const std::string& configCookie)
    {
        aimAt(data, "/login");
        ASSERT_EQ(0, exchange.connect(data));
        ASSERT_EQ(CONNECTIFC_STATE_AUTHENTICATED, exchange.getConnectState());
        // Replaces the cookie that the login answer set, so each test decides which base and image
        // the probe starts from.
        data.setConfigCookie(configCookie);
        // Taken last, after the login request has been logged. A test that connects without
        // login() has to set it itself.
        mark = sim.requests().size();
    }

    // Returns a copy of the log from `mark` on. Each call reads the log afresh, so a result kept
    // in a variable does not grow with later requests.
    std::vector<ptree> later() const
    {
        auto all = sim.requests();
        return std::vector<ptree>(all.begin() + static_cast<long>(mark), all.end());
    }

    // Compares without regard to case and includes the colon, so looking for "Cookie" does not
    // match a longer header name that starts the same way.
    bool hasHeaderLine(ConnectIfc& exchange, const std::string& name)
    {
        for (const auto& line : ConnectIfcInspector::transport(exchange)->GetRequestHeaderList()) {
            if (strncasecmp(line.first.c_str(), (name + ":").c_str(), name.size() + 1) == 0) {
                return true;
            }
        }
        return false;
    }

    size_t mark = 0;
};

// No simulator is started here: these methods only build or take apart URLs, and the port merely
// has to reappear in the result.
TEST_F(ConnectIfcSideRequestsTest, BaseUrlsFromTheConfigurationCookieAndTheAggregateAuthConfiguration)
{
    auto exchange = this->exchange();
    ConnectIfcData data;
    const std::string host = "https://gateway.test:4443";
    data.setURL(host + "/");
    // The cookie is a list of key:value entries joined by "&", where bu gives the base path and iu
    // the image number. The increment is added to the image, so iu:1 with 2 gives "/CACHE/stc/3".
    // The last row adds up to 100008, of which "1000" remains. Without a usable image the base
    // stands alone, and without either the path is "/".
    const struct {
        const char* cookie;
        int incr;
        bool withImage;
        const char* path;
    } kCases[] = {
        {"bu:/CACHE/stc/&iu:1", 0, true, "/CACHE/stc/1"},
        {"bu:/CACHE/stc/&iu:1", 0, false, "/CACHE/stc"},
        {"bu:/CACHE/stc/&iu:1", 2, true, "/CACHE/stc/3"},
        {"p:1&iu:12&bu:/b", 0, true, "/b"},          // a two-digit image is passed over
        {"iu:x&bu:/b", 0, true, "/b"},
        {"bu:/b&iu:7/", 0, true, "/b/7"},            // trailing slashes go before the test
        {"bu:/b///&iu:0", 1, true, "/b/1"},
        {"bu:relative&iu:2", 0, true, "/2"},         // a base must begin with "/"
        {"bu:/a&bu:/b&iu:1", 0, true, "/b/1"},       // a later valid entry replaces an earlier one
        {"bu:/a&iu:1&bu:/b", 0, true, "/a/1"},       // the walk ends once both are found
        {"p:1&m:vpn", 0, true, "/"},
        {"bu:/b&iu:9", 99999, true, "/b/1000"},      // the number is cut to four characters
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.cookie);
        data.setConfigCookie(c.cookie);
        EXPECT_EQ(host + c.path, exchange->getBaseURL(data, c.incr, c.withImage));
    }
    data.clearConfigCookie();
    // With neither a cookie nor the aggregate-auth flag there is no base, and the empty string
    // says so.
    EXPECT_EQ("", exchange->getBaseURL(data, 0, true));

    // With aggregate authentication the base package URI of the
    // configuration counts, and gets its trailing slash in the record.
    data.setAggAuthFlag("1");
    data.setBasePkgURI("/CACHE/stc/2");
    // The increment of 5 has no effect here, because the package URI already names its image
    // directory.
    EXPECT_EQ(host + "/CACHE/stc/2/", exchange->getBaseURL(data, 5, true));
    EXPECT_EQ("/CACHE/stc/2/", data.getBasePkgURI());

    // The slot is the number at the start of the last directory name, read up to the first
    // character that is not a digit, so "12x" gives 12. A sign, a leading blank, a number too
    // large or no directory at all gives 0, which stands for no slot.
    const struct {
        const char* url;
        int slot;
    } kSlots[] = {
        {"https://gw/CACHE/stc/3/index.html", 3},
        {"/12x/index.html", 12},
        {"/x/index.html", 0},
        {"/-3/index.html", 0},
        {"/ 3/index.html", 0},
        {"/99999999999999999999/index.html", 0},
        {"index.html", 0},
        {"/index.html", 0},
        {"", 0},
    };
    for (const auto& s : kSlots) {
        EXPECT_EQ(s.slot, ConnectIfc::GetPackageSlot(s.url)) << s.url;
    }
}

TEST_F(ConnectIfcSideRequestsTest, LogoutSendsTheConfigurationCookieOnceAndARedirectGoesWithoutIt)
{
    // gateway.test and localhost both lead to this one simulator. The client sees two different
    // hosts, while both steps of the logout end up in the same request log.
    ASSERT_TRUE(startSim(loginScenario(false)
                             .path("/logout", redirect(302, "https://localhost:{port}/bye?from=1"))
                             .path("/bye", body("bye"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "p:1&m:vpn");
    // As a package probe leaves it: the session cookie for the gateway.
    ASSERT_EQ(0, ConnectIfcInspector::transport(*exchange)->SetQuorvelCookie("session-1"));

    // Sends the logout and follows the redirect within one call, so both requests are already
    // logged when it returns.
    ASSERT_EQ(0, exchange->requestLogout(data));
    const auto requests = later();
    // The base URL ends in "/": joined without "//".
    ASSERT_EQ((std::vector<std::string>{"/logout", "/bye"}), paths(requests));
    EXPECT_EQ("GET", requests[0].get<std::string>("method"));
    EXPECT_TRUE(sentCookie(requests[0], "quorvelc=p:1&m:vpn"));
    EXPECT_EQ("GET", requests[1].get<std::string>("method"));
    EXPECT_TRUE(sentCookie(requests[0], "quorvel=session-1"));
    // Another host gets neither cookie.
    EXPECT_FALSE(sentCookie(requests[1], "quorvelc="));
    EXPECT_FALSE(sentCookie(requests[1], "quorvel="));
    EXPECT_TRUE(requests[1].get<bool>("has_query"));  // the request goes where the gateway said
    // The record keeps the redirect target without its query.
    EXPECT_EQ("https://localhost:" + std::to_string(sim.port()) + "/bye", data.getURL());
    EXPECT_EQ(0, data.getLastErrorCode());
    // The cookie line was added for the logout alone. If it stayed in the transport's list, the
    // next request would carry it too.
    EXPECT_FALSE(hasHeaderLine(*exchange, "Cookie"));
}

// Another port of the gateway's own host is another server: the logout's
// redirect there goes without the session and configuration cookies.
TEST_F(ConnectIfcSideRequestsTest, ALogoutRedirectToAnotherPortOfTheGatewaysHostGoesWithoutItsCookies)
{
    // Started before the main simulator because its port has to be written into the redirect that
    // the main one answers with.
    testsupport::GatewaySimProcess otherPort;
    ASSERT_TRUE(otherPort.start(dir.path(), "port2", testsupport::GatewayScenario().path("/bye", body("bye")).json()));
    ASSERT_TRUE(startSim(loginScenario(false).path(
        "/logout", redirect(302, "https://gateway.test:" + std::to_string(otherPort.port()) + "/bye"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "p:1&m:vpn");
    ASSERT_EQ(0, ConnectIfcInspector::transport(*exchange)->SetQuorvelCookie("session-1"));

    ASSERT_EQ(0, exchange->requestLogout(data));
    // Makes sure that the session cookie did go to the first server. Otherwise its absence at the
    // second would show nothing about the redirect.
    ASSERT_TRUE(sentCookie(later().at(0), "quorvel=session-1"));
    // Each simulator keeps its own log, so this one holds only what arrived at the other port.
    const auto arrived = otherPort.requests();
    ASSERT_EQ(1u, arrived.size());
    EXPECT_EQ("/bye", arrived[0].get<std::string>("path"));
    EXPECT_FALSE(sentCookie(arrived[0], "quorvel=")) << testing::PrintToString(headerValues(arrived[0], "Cookie"));
    EXPECT_FALSE(sentCookie(arrived[0], "quorvelc="));
    otherPort.stop();
}

TEST_F(ConnectIfcSideRequestsTest, LogoutFailuresLeaveNoCookieHeaderBehind)
{
    ASSERT_TRUE(startSim(loginScenario(false).path("/logout", Json::object({{"status", 403}}))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "p:1");

    // The 403 is reported as a transport error, both as the return value and in the record.
    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, exchange->requestLogout(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, data.getLastErrorCode());
    ASSERT_EQ(1u, later().size());
    EXPECT_TRUE(sentCookie(later()[0], "quorvelc=p:1"));
    // The failing path must remove the cookie line just as the successful one does.
    EXPECT_FALSE(hasHeaderLine(*exchange, "Cookie"));

    // Refusals before any request.
    data.clearConfigCookie();
    EXPECT_EQ(CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, exchange->requestLogout(data));
    EXPECT_EQ(CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, data.getLastErrorCode());
    data.setConfigCookie("p:1");
    // The login went to gateway.test, so naming localhost is a change of host even though the port
    // is the same. The configuration cookie was put back first, since its absence would be
    // reported instead.
    data.setURL("https://localhost:" + std::to_string(sim.port()) + "/");
    EXPECT_EQ(CONNECTIFC_ERROR_HOST_CHANGED, exchange->requestLogout(data));
    // Still only the logout that got the 403: neither refusal sent anything.
    EXPECT_EQ(1u, later().size());
    EXPECT_FALSE(hasHeaderLine(*exchange, "Cookie"));
}

// An image counts as found when both its index page and its platform directory answer. Image 1 has
// only the index page, so the probe adds one to the cookie's number and finds image 2 complete,
// and the version file is then fetched from there.
TEST_F(ConnectIfcSideRequestsTest, ProbeMovesToTheNextImageOnNotFoundAndFetchesTheVersionFile)
{
    ASSERT_TRUE(startSim(loginScenario(false)
                             .path("/CACHE/stc/1/index.html", body("i1"))
                             .path("/CACHE/stc/2/index.html", body("i2"))
                             .path("/CACHE/stc/2/Linux_64", body("dir"))
                             .path("/CACHE/stc/2/binaries/update.txt", typedBody("4.10.07\n", "text/plain"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "p:1&bu:/CACHE/stc/&iu:1");

    ASSERT_EQ(0, exchange->getUpdateFileContent(data));
    const auto requests = later();
    EXPECT_EQ((std::vector<std::string>{"/CACHE/stc/1/index.html", "/CACHE/stc/1/Linux_64", "/CACHE/stc/2/index.html",
                                        "/CACHE/stc/2/Linux_64", "/CACHE/stc/2/binaries/update.txt"}),
              paths(requests));
    // The first four requests are the probe's, and those must carry the session cookie. Nothing is
    // required here of the fifth, the version file.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(sentCookie(requests[i], "quorvel=session-1")) << i;
    }
    for (const ptree& r : requests) {
        EXPECT_EQ("GET", r.get<std::string>("method"));
        EXPECT_FALSE(r.get<bool>("has_query"));
    }
    EXPECT_EQ(ConnectIfcData::Response_UpdateFileSuccess, data.getResponseType());
    // The body is handed on unchanged, with its closing newline.
    EXPECT_EQ("4.10.07\n", data.getResponseString());
    EXPECT_EQ(ContentType_XML, data.getContentType());
    // The record ends up at the index page of the image that was found, not at the version file
    // fetched last.
    EXPECT_EQ(url("/CACHE/stc/2/index.html"), data.getURL());
    EXPECT_EQ(0, data.getLastErrorCode());
}

TEST_F(ConnectIfcSideRequestsTest, ProbeAndVersionFileGoThroughTheProxy)
{
    ASSERT_TRUE(startSim(loginScenario(false)
                             .path("/CACHE/stc/1/index.html", body("i1"))
                             .path("/CACHE/stc/1/Linux_64", body("dir"))
                             .path("/CACHE/stc/1/binaries/update.txt", typedBody("4.10.07", "text/plain"))));
    testsupport::TinyProxyProcess proxy;
    dir.write("proxy/.keep", "");
    ASSERT_TRUE(proxy.start(dir.path() + "/proxy"));
    auto exchange = this->exchange();
    ConnectIfcData data;
    // The proxy resolves the gateway's name itself: the target is an address.
    aimAt(data, "/login", "127.0.0.1");
    auto* pProxy = new ProxyIfc(BasicProxy, false);
    pProxy->setProxyHostData("127.0.0.1", std::to_string(proxy.port()));
    data.setProxy(pProxy);
    // login() cannot be used here, because the proxy has to be set between aiming the record and
    // connecting. The configuration cookie and `mark` are therefore set by hand below.
    ASSERT_EQ(0, exchange->connect(data));
    ASSERT_EQ(CONNECTIFC_STATE_AUTHENTICATED, exchange->getConnectState());
    // The base has no trailing slash this time and must lead to the same kind of paths as one that
    // has it.
    data.setConfigCookie("bu:/CACHE/stc&iu:1");
    // Going direct would need the gateway's address; through the proxy not.
    data.clearPrimaryHostAddr();
    mark = sim.requests().size();

    ASSERT_EQ(0, exchange->getUpdateFileContent(data));
    EXPECT_EQ((std::vector<std::string>{"/CACHE/stc/1/index.html", "/CACHE/stc/1/Linux_64",
                                        "/CACHE/stc/1/binaries/update.txt"}),
              paths(later()));
    EXPECT_EQ("4.10.07", data.getResponseString());
    EXPECT_EQ(url("/CACHE/stc/1/index.html", "127.0.0.1"), data.getURL());

    // The same record without its proxy cannot go anywhere.
    data.setProxy(new ProxyIfc(NoProxy, false));
    // The address was cleared above, so without a proxy there is no way to the gateway. The probe
    // then fails as not found, and the count of three below shows that nothing was sent.
    EXPECT_EQ(CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND, exchange->getUpdateFileContent(data));
    EXPECT_EQ(3u, later().size());
}

TEST_F(ConnectIfcSideRequestsTest, RedirectToASlotIndexLeadsToTheDownloaderWrittenWhole)
{
    // Slot 1 redirects to the index page of slot 3, and the probe goes on from there. The
    // downloader's path has two answers, used in turn: the first fetch gets the script and the
    // second a 404.
    ASSERT_TRUE(startSim(
        loginScenario(false)
            .path("/CACHE/stc/1/index.html", redirect(302, "https://gateway.test:{port}/CACHE/stc/3/index.html"))
            .path("/CACHE/stc/3/index.html", body("i3"))
            .path("/CACHE/stc/3/Linux_64", body("dir"))
            .path("/CACHE/stc/3/binaries/pkgrelay.sh",
                  Json::list({typedBody("#!/bin/sh\necho fetched\n", "application/octet-stream"),
                              Json::object({{"status", 404}})}))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "bu:/CACHE/stc&iu:1");
    const std::string destination = dir.path() + "/dl/pkgrelay.sh";
    // An existing file with other contents makes the first download a replacement and not just a
    // creation.
    dir.write("dl/pkgrelay.sh", "old downloader\n");
    data.setDestFilePath(destination);

    ASSERT_EQ(0, exchange->getDownloader(data));
    EXPECT_EQ((std::vector<std::string>{"/CACHE/stc/1/index.html", "/CACHE/stc/3/index.html", "/CACHE/stc/3/Linux_64",
                                        "/CACHE/stc/3/binaries/pkgrelay.sh"}),
              paths(later()));
    EXPECT_EQ(ConnectIfcData::Response_DownloaderSuccess, data.getResponseType());
    EXPECT_EQ(url("/CACHE/stc/3/index.html"), data.getURL());
    EXPECT_EQ("#!/bin/sh\necho fetched\n", readFile(destination));
    struct stat info;
    ASSERT_EQ(0, stat(destination.c_str(), &info));
    // Only the owner may read and write the file, and it is not executable. The mask 07777 removes
    // the file type but keeps the special bits, so those must be clear as well.
    EXPECT_EQ(0600u, info.st_mode & 07777);

    // A failed download keeps the file as it was and leaves no temporary file.
    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, exchange->getDownloader(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ("#!/bin/sh\necho fetched\n", readFile(destination));
    // Lists the directory itself, because a leftover temporary file could have a name the test
    // does not know.
    DIR* d = opendir((dir.path() + "/dl").c_str());
    ASSERT_NE(nullptr, d);
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    EXPECT_EQ((std::vector<std::string>{"pkgrelay.sh"}), names);
}

// The probe follows a redirect from an index page only when it leads to another slot's index page.
// Base a is sent to some other page, b to slot 0, which counts as no slot, and c gets its redirect
// on the platform directory. All three end as not found.
TEST_F(ConnectIfcSideRequestsTest, RedirectsThatAreNoSlotIndexEndTheProbeEmpty)
{
    ASSERT_TRUE(startSim(loginScenario(false)
                             .path("/a/1/index.html", redirect(302, "https://gateway.test:{port}/login"))
                             .path("/b/1/index.html", redirect(302, "https://gateway.test:{port}/b/0/index.html"))
                             .path("/c/1/index.html", body("i"))
                             .path("/c/1/Linux_64", redirect(301, "https://gateway.test:{port}/x"))));
    for (const char* base : {"a", "b", "c"}) {
        SCOPED_TRACE(base);
        // Each base gets its own exchange and login. login() also moves `mark`, so the counts
        // below leave out the rounds before.
        auto exchange = this->exchange();
        ConnectIfcData data;
        login(*exchange, data, std::string("bu:/") + base + "&iu:1");
        data.setDestFilePath(dir.path() + "/never.sh");
        EXPECT_EQ(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, exchange->getDownloader(data));
        EXPECT_EQ(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, data.getLastErrorCode());
        EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
        // For c the index page answers, so the directory is asked for as well, which makes two
        // requests. For a and b only the first index page is requested and the redirect target is
        // not fetched.
        EXPECT_EQ(std::string(base) == "c" ? 2u : 1u, later().size());
        EXPECT_FALSE(std::ifstream(dir.path() + "/never.sh").good());
    }
}

TEST_F(ConnectIfcSideRequestsTest, ProbeGivesUpAfterTenImages)
{
    // Every index page answers and every platform directory is missing.
    testsupport::GatewayScenario scripted = loginScenario(false);
    // More index pages than the probe may try, so that it is the limit that stops it and not a
    // missing page.
    for (int i = 1; i <= 15; ++i) {
        scripted.path("/img/" + std::to_string(i) + "/index.html", body("i"));
    }
    ASSERT_TRUE(startSim(scripted));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "bu:/img&iu:1");
    EXPECT_EQ(CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND, exchange->getUpdateFileContent(data));
    const auto probed = paths(later());
    // Ten images with two requests each, the index page and the platform directory.
    ASSERT_EQ(20u, probed.size());
    EXPECT_EQ("/img/1/index.html", probed.front());
    // The images run from 1 to 10. The rule that passes over a two-digit number applies to the
    // cookie's own entry, not to the number reached by counting on.
    EXPECT_EQ("/img/10/Linux_64", probed.back());
    EXPECT_EQ("Connection attempt failed.  Please try again.", data.getLastError());
}

TEST_F(ConnectIfcSideRequestsTest, AggregateAuthPackageUriIsProbedWithoutDoubleSlashAndBounded)
{
    // The base package URI ignores the image number: a missing platform
    // directory would repeat the same probe for ever.
    ASSERT_TRUE(startSim(loginScenario(true).path("/CACHE/stc/2/index.html", body("i"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "p:1");
    // The flag is what makes the package URI count in place of the cookie, so the rest of the test
    // depends on it.
    ASSERT_EQ("1", data.getAggAuthFlag());
    data.setBasePkgURI("/CACHE/stc/2");
    data.setDestFilePath(dir.path() + "/never.sh");
    EXPECT_EQ(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, exchange->getDownloader(data));
    const auto probed = paths(later());
    // The same limit of ten rounds with two requests each, here all for one directory.
    ASSERT_EQ(20u, probed.size());
    // Goes through the log in pairs. The base URL ends in a slash in this mode, and the exact
    // comparison shows that joining adds no second one.
    for (size_t i = 0; i < probed.size(); i += 2) {
        EXPECT_EQ("/CACHE/stc/2/index.html", probed[i]);
        EXPECT_EQ("/CACHE/stc/2/Linux_64", probed[i + 1]);
    }

    // Without a base package URI there is nothing to probe.
    data.setBasePkgURI("");
    EXPECT_EQ(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, exchange->getDownloader(data));
    // Nothing was added to the earlier twenty. The configuration cookie is not used as a
    // substitute while the flag is on.
    EXPECT_EQ(20u, later().size());
}

TEST_F(ConnectIfcSideRequestsTest, RefusalsSendNothing)
{
    ASSERT_TRUE(startSim(loginScenario(false)));
    auto exchange = this->exchange();
    ConnectIfcData data;
    login(*exchange, data, "bu:/CACHE/stc&iu:1");

    // The destination is still missing, and this is refused before anything is probed.
    EXPECT_EQ(CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, exchange->getDownloader(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    data.setDestFilePath(dir.path() + "/pkgrelay.sh");

    // The exchange is authenticated, but this record has neither a configuration cookie nor the
    // flag, so there is no base to start from.
    ConnectIfcData noCookie;
    aimAt(noCookie, "/login");
    noCookie.setAggAuthFlag("");
    EXPECT_EQ(CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, exchange->getUpdateFileContent(noCookie));

    // Being authenticated belongs to the exchange, not to the record: the record that has just
    // logged in is refused by an exchange that has not connected.
    auto fresh = this->exchange();
    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, fresh->getUpdateFileContent(data));
    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, fresh->getDownloader(data));
    EXPECT_EQ("", fresh->getPackageURL(data));
    // getPackageURL returns only a string, so the reason for an empty one has to be read from the
    // record.
    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, data.getLastErrorCode());

    // A base the transport refuses (a blank in the cookie's path) ends the
    // probe without a request.
    data.setConfigCookie("bu:/CACHE stc&iu:1");
    EXPECT_EQ(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, exchange->getDownloader(data));

    // Must stay at the end. After the first refusal under this policy the exchange reports itself
    // as not initialized, and the later calls get that error in place of the policy one.
    exchange->setHttpNotAllowed(true);
    EXPECT_EQ(CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED, exchange->getUpdateFileContent(data));
    EXPECT_EQ("HTTPS access to the gateway is not permitted due to gateway policy.", data.getLastError());
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, exchange->getDownloader(data));
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, exchange->requestLogout(data));
    // Covers every refusal since the login, as `mark` was not moved in between.
    EXPECT_EQ(0u, later().size());
}

}  // namespace
