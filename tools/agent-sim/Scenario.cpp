#include "Scenario.h"

#include <boost/optional.hpp>
#include "JsonPropertyTree.h"
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <exception>

namespace agentsim {

namespace pt = boost::property_tree;

namespace {

// The position is the numeric state: "connecting" is 0, "disconnected" 4, "undefined" 9.
// Reordering names changes what scenarios mean, and the limit of 9 in ParseState and the numeric
// defaults of the specs, such as {3, 4} for a disconnect, rely on this order.
const char* const kStateNames[] = {"connecting", "connected",     "reconnecting", "disconnecting", "disconnected",
                                   "pausing",    "paused",        "authenticating", "ssopolling",  "undefined"};

// Reading stops at the first bad value; the messages name the key.
class Reader {
public:
    // Keeps a reference, so the string must outlive the Reader. It must also start empty, since
    // any text in it counts as a failure.
    explicit Reader(std::string& error) : m_error(error) {}

    bool ok() const { return m_error.empty(); }

    // An absent key is no error and leaves out untouched, which is how defaults survive. A key
    // that is present replaces the default, even with an empty text when out is a string.
    template <class T>
    void get(const pt::ptree& tree, const char* key, T& out)
    {
        const boost::optional<const pt::ptree&> child = tree.get_child_optional(pt::ptree::path_type(key, '/'));
        if (!child || !ok()) {
            return;
        }
        // The tree keeps numbers and booleans as text, so 7 and "7" in the file both read as 7,
        // while "abc" for a number yields no value.
        const boost::optional<T> value = child->get_value_optional<T>();
        if (!value) {
            fail(key, "has a value of the wrong kind");
            return;
        }
        out = *value;
    }

    // Reads text first because a state may be a name or a number: "paused" and 6 both give 6. An
    // empty text is treated like an absent key and keeps the earlier state.
    void getState(const pt::ptree& tree, const char* key, uint32_t& out)
    {
        std::string text;
        get(tree, key, text);
        if (!text.empty() && ok() && !ParseState(text, out)) {
            fail(key, "is not a state");
        }
    }

    void getStates(const pt::ptree& tree, const char* key, std::vector<uint32_t>& out)
    {
        const boost::optional<const pt::ptree&> list = tree.get_child_optional(pt::ptree::path_type(key, '/'));
        if (!list || !ok()) {
            return;
        }
        // A list in the file replaces the default sequence. An empty list thus leaves no states,
        // while an absent key has already returned with the defaults intact.
        out.clear();
        for (const auto& item : *list) {
            uint32_t state = 0;
            if (!ParseState(item.second.data(), state)) {
                fail(key, "holds something that is not a state");
                return;
            }
            out.push_back(state);
        }
    }

    // Appends without clearing, unlike getStates, so the lists passed in have to start empty.
    void getStrings(const pt::ptree& tree, const char* key, std::vector<std::string>& out)
    {
        const boost::optional<const pt::ptree&> list = tree.get_child_optional(pt::ptree::path_type(key, '/'));
        if (!list || !ok()) {
            return;
        }
        for (const auto& item : *list) {
            out.push_back(item.second.data());
        }
    }

    void getRoutes(const pt::ptree& tree, const char* key, std::vector<RouteSpec>& out)
    {
        std::vector<std::string> texts;
        getStrings(tree, key, texts);
        for (const std::string& text : texts) {
            const size_t slash = text.find('/');
            RouteSpec route;
            route.address = text.substr(0, slash);
            if (slash != std::string::npos) {
                char* end = nullptr;
                const unsigned long length = std::strtoul(text.c_str() + slash + 1, &end, 10);
                // Refuses a text with no number after the slash (end has not moved), one with
                // characters left after the number, and a length above 128, the longest IPv6
                // prefix. The limit also keeps the cast to uint8_t lossless.
                if (end == text.c_str() + slash + 1 || *end != '\0' || length > 128) {
                    fail(key, "holds a route that is not address/prefix-length");
                    return;
                }
                route.prefixLength = static_cast<uint8_t>(length);
            }
            out.push_back(route);
        }
    }

    // Keeps the first error and drops later ones, so the message names the original cause and not
    // a consequence of it.
    void fail(const char* key, const char* what)
    {
        if (ok()) {
            m_error = std::string("\"") + key + "\" " + what;
        }
    }

private:
    std::string& m_error;
};

void readState(Reader& r, const pt::ptree& tree, StateSpec& s)
{
    r.getState(tree, "state", s.state);
    r.get(tree, "subState", s.subState);
    r.get(tree, "netEnv", s.netEnv);
    r.get(tree, "netCtrl", s.netCtrl);
    r.get(tree, "netType", s.netType);
    r.get(tree, "activeTunnel", s.activeTunnel);
    r.get(tree, "dieOnRequest", s.dieOnRequest);
    r.get(tree, "ignore", s.ignore);
    const boost::optional<const pt::ptree&> tunnels = tree.get_child_optional("tunnels");
    if (tunnels) {
        // Each entry starts from the TunnelSpec defaults, so {} still adds a tunnel, with protocol
        // 7, cipher 44 and compression 0.
        for (const auto& item : *tunnels) {
            TunnelSpec tunnel;
            r.get(item.second, "protocol", tunnel.protocol);
            r.get(item.second, "cipher", tunnel.cipher);
            r.get(item.second, "compression", tunnel.compression);
            s.tunnels.push_back(tunnel);
        }
    }
}

void readSessionInfo(Reader& r, const pt::ptree& tree, SessionInfoSpec& s)
{
    // Presence of the section is what counts: "sessionInfo": {} sets this too.
    s.present = true;
    r.get(tree, "beforeFirstState", s.beforeFirstState);
    r.get(tree, "answerPauseMs", s.answerPauseMs);
    r.get(tree, "clientIPv4Addr", s.clientIPv4Addr);
    r.get(tree, "clientIPv6Addr", s.clientIPv6Addr);
    r.get(tree, "sgAddr", s.sgAddr);
    r.get(tree, "sgHostName", s.sgHostName);
    r.get(tree, "sgFriendlyName", s.sgFriendlyName);
    r.get(tree, "proxyIPAddr", s.proxyIPAddr);
    r.get(tree, "proxyHostName", s.proxyHostName);
    r.get(tree, "proxyPort", s.proxyPort);
    r.get(tree, "tunnelingModeIPv4", s.tunnelingModeIPv4);
    r.get(tree, "tunnelingModeIPv6", s.tunnelingModeIPv6);
    r.getRoutes(tree, "secureRoutes", s.secureRoutes);
    r.getRoutes(tree, "nonsecureRoutes", s.nonsecureRoutes);
    r.get(tree, "clientOperatingMode", s.clientOperatingMode);
    r.get(tree, "invokedByCode", s.invokedByCode);
    r.get(tree, "quarantineState", s.quarantineState);
    r.get(tree, "alwaysOnVpn", s.alwaysOnVpn);
    r.get(tree, "vpnProtocol", s.vpnProtocol);
    r.get(tree, "userMessage", s.userMessage);
    r.get(tree, "administrativeDomain", s.administrativeDomain);
    r.get(tree, "profileName", s.profileName);
    r.get(tree, "onConnectScript", s.onConnectScript);
    r.get(tree, "onDisconnectScript", s.onDisconnectScript);
    r.get(tree, "ssoLogoutUrl", s.ssoLogoutUrl);
}

void readStatistics(Reader& r, const pt::ptree& tree, StatisticsSpec& s)
{
    s.present = true;
    r.get(tree, "beforeFirstState", s.beforeFirstState);
    const boost::optional<const pt::ptree&> counters = tree.get_child_optional("counters");
    if (!counters) {
        return;
    }
    // File order and repeated codes are kept. By the layout in the usage text, 17235969 is 1 << 24
    // (16777216) plus 7 << 16 (458752) plus 1: category 1, sub-category 7, type 1.
    for (const auto& item : *counters) {
        uint32_t code = 0;
        uint64_t value = 0;
        r.get(item.second, "code", code);
        r.get(item.second, "value", value);
        s.counters.emplace_back(code, value);
    }
}

void readConnectHost(Reader& r, const pt::ptree& tree, ConnectHostSpec& s)
{
    r.get(tree, "ignore", s.ignore);
    r.get(tree, "dieAfterAnswer", s.dieAfterAnswer);
    r.get(tree, "answerHost", s.answerHost);
    r.get(tree, "omitHost", s.omitHost);
    r.get(tree, "continue", s.connectContinue);
    r.get(tree, "primaryAddress", s.primaryAddress);
    r.get(tree, "secondaryAddress", s.secondaryAddress);
    r.get(tree, "stopReason", s.stopReason);
    r.get(tree, "proxyString", s.proxyString);
    r.get(tree, "hostRequiresProxy", s.hostRequiresProxy);
    r.get(tree, "hostMightRequireProxy", s.hostMightRequireProxy);
    r.get(tree, "platformVersion", s.platformVersion);
    r.get(tree, "deviceType", s.deviceType);
    r.get(tree, "deviceUniqueId", s.deviceUniqueId);
    r.get(tree, "deviceGlobalUniqueId", s.deviceGlobalUniqueId);
    r.get(tree, "deviceName", s.deviceName);
}

// pName is the list's name in the scenario, used in the unknown-kind message; a bad value inside a
// push is reported under its own key.
void readPushes(Reader& r, const char* pName, const pt::ptree& list, std::vector<PushSpec>& out)
{
    // A new push kind has to be added here too, or a scenario that uses it fails to load.
    static const char* const kKinds[] = {"userMessage",     "terminate",      "proxyAuth", "localLan", "hostSelection",
                                         "initiateConnect", "connectFailure", "state",     "sessionInfo", "redirect",
                                         "statistics", "scep", "userAuth", "certExpiry", "dnldrArgs", "dnldrArgsMgmt",
                                         "becomeMalformed", "unknownId", "ack"};
    for (const auto& item : list) {
        const pt::ptree& tree = item.second;
        PushSpec p;
        r.get(tree, "kind", p.kind);
        r.get(tree, "userMessageType", p.userMessageType);
        r.get(tree, "text", p.text);
        r.getStrings(tree, "args", p.args);
        r.get(tree, "claimedParts", p.claimedParts);
        r.get(tree, "claimedArgs", p.claimedArgs);
        if (const auto parts = tree.get_child_optional("parts")) {
            for (const auto& part : *parts) {
                std::string text;
                bool translate = true;
                r.get(part.second, "text", text);
                r.get(part.second, "translate", translate);
                p.parts.emplace_back(text, translate);
            }
        }
        r.get(tree, "reason", p.reason);
        r.get(tree, "delayMs", p.delayMs);
        r.get(tree, "pauseMs", p.pauseMs);
        r.get(tree, "server", p.server);
        r.get(tree, "realm", p.realm);
        r.get(tree, "scheme", p.scheme);
        r.get(tree, "errorMessage", p.errorMessage);
        r.get(tree, "sgDomain", p.sgDomain);
        r.getState(tree, "state", p.state);
        r.get(tree, "subState", p.subState);
        r.get(tree, "netEnv", p.netEnv);
        r.get(tree, "userAuthType", p.userAuthType);
        r.get(tree, "dataFile", p.dataFile);
        r.get(tree, "awaitAnswer", p.awaitAnswer);
        // The enrollment fields have their own object because their "kind" is a number, while the
        // push's "kind" is a name.
        if (const auto scep = tree.get_child_optional("scep")) {
            r.get(*scep, "kind", p.scep.kind);
            r.get(*scep, "infoRequest", p.scep.infoRequest);
            r.get(*scep, "notification", p.scep.notification);
            r.get(*scep, "sgHost", p.scep.sgHost);
            r.get(*scep, "profileName", p.scep.profileName);
            r.get(*scep, "thumbprint", p.scep.thumbprint);
            r.get(*scep, "p12File", p.scep.p12File);
            r.get(*scep, "accessControl", p.scep.accessControl);
            r.get(*scep, "repeat", p.scep.repeat);
        }
        // The kind is required: an absent one stays empty, matches nothing and ends the list.
        // After a failure in an earlier push the kind is not read either, so the walk stops here
        // as well, and fail keeps the earlier message.
        bool known = false;
        for (const char* kind : kKinds) {
            known = known || p.kind == kind;
        }
        if (!known) {
            r.fail(pName, "holds an unknown kind");
            return;
        }
        out.push_back(p);
    }
}

}  // namespace

bool ParseState(const std::string& text, uint32_t& state)
{
    for (uint32_t i = 0; i < sizeof kStateNames / sizeof kStateNames[0]; ++i) {
        if (text == kStateNames[i]) {
            state = i;
            return true;
        }
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // An empty text would pass as 0, because end then points at the terminator, so it is tested
    // separately. "4" is accepted; "4x" leaves an x over and "10" is past the last name, so both
    // are refused.
    if (text.empty() || *end != '\0' || value > 9) {
        return false;
    }
    state = static_cast<uint32_t>(value);
    return true;
}

// Names match exactly, including case. When none does, mode keeps the value it had;
// ParseMalformedKind treats kind the same way.
bool ParseMode(const std::string& text, Mode& mode)
{
    const std::pair<const char*, Mode> modes[] = {
        {"normal", Mode::Normal}, {"refuse", Mode::Refuse}, {"silent", Mode::Silent}, {"deaf", Mode::Deaf},
        {"malformed", Mode::Malformed}};
    for (const auto& entry : modes) {
        if (text == entry.first) {
            mode = entry.second;
            return true;
        }
    }
    return false;
}

bool ParseMalformedKind(const std::string& text, MalformedKind& kind)
{
    const std::pair<const char*, MalformedKind> kinds[] = {
        {"tag", MalformedKind::Tag}, {"length", MalformedKind::Length}, {"header", MalformedKind::Header}};
    for (const auto& entry : kinds) {
        if (text == entry.first) {
            kind = entry.second;
            return true;
        }
    }
    return false;
}

// The reverse of ParseMode, so a new mode needs an entry in both. Without a default label, a
// compiler can warn about a mode missing from the switch.
const char* ModeName(Mode mode)
{
    switch (mode) {
    case Mode::Normal:
        return "normal";
    case Mode::Refuse:
        return "refuse";
    case Mode::Silent:
        return "silent";
    case Mode::Deaf:
        return "deaf";
    case Mode::Malformed:
        return "malformed";
    }
    return "normal";
}

// Writes into scenario as it reads, so after a false return the struct may be partly filled and
// should not be used.
bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error)
{
    pt::ptree tree;
    try {
        pt::read_json(path, tree);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }

    // Text left by the caller would make the Reader see a failure before the first read.
    error.clear();
    Reader r(error);
    std::string text;
    r.get(tree, "mode", text);
    if (!text.empty() && r.ok() && !ParseMode(text, scenario.mode)) {
        r.fail("mode", "is not one of normal, refuse, silent, malformed");
    }
    // An absent "malformed" key leaves text as it is, so the mode's name would otherwise be parsed
    // as a malformed kind.
    text.clear();
    r.get(tree, "malformed", text);
    if (!text.empty() && r.ok() && !ParseMalformedKind(text, scenario.malformed)) {
        r.fail("malformed", "is not one of tag, length, header");
    }
    r.get(tree, "activeClientPolicy", scenario.activeClientPolicy);
    r.getStrings(tree, "expectedSecrets", scenario.expectedSecrets);

    if (const auto child = tree.get_child_optional("state")) {
        readState(r, *child, scenario.state);
    }
    if (const auto child = tree.get_child_optional("sessionInfo")) {
        readSessionInfo(r, *child, scenario.sessionInfo);
    }
    if (const auto child = tree.get_child_optional("statistics")) {
        readStatistics(r, *child, scenario.statistics);
    }
    if (const auto child = tree.get_child_optional("connectHost")) {
        readConnectHost(r, *child, scenario.connectHost);
    }
    if (const auto child = tree.get_child_optional("connectHostAnswers")) {
        for (const auto& item : *child) {
            // A fresh spec per answer: omitted fields take the struct's defaults, not the values
            // of "connectHost" or of the previous entry.
            ConnectHostSpec spec;
            readConnectHost(r, item.second, spec);
            scenario.connectHostAnswers.push_back(spec);
        }
    }
    if (const auto child = tree.get_child_optional("startParameters")) {
        r.get(*child, "ignore", scenario.startParameters.ignore);
        r.get(*child, "ack", scenario.startParameters.ack);
        r.getStates(*child, "states", scenario.startParameters.states);
    }
    if (const auto child = tree.get_child_optional("preferenceUpdate")) {
        r.get(*child, "ack", scenario.preferenceUpdate.ack);
    }
    if (const auto child = tree.get_child_optional("disconnect")) {
        r.get(*child, "ignore", scenario.disconnect.ignore);
        r.getStates(*child, "states", scenario.disconnect.states);
    }
    if (const auto child = tree.get_child_optional("beforeFirstState")) {
        readPushes(r, "beforeFirstState", *child, scenario.beforeFirstState);
    }
    if (const auto child = tree.get_child_optional("afterFirstState")) {
        readPushes(r, "afterFirstState", *child, scenario.afterFirstState);
    }
    if (const auto child = tree.get_child_optional("afterConnectHost")) {
        readPushes(r, "afterConnectHost", *child, scenario.afterConnectHost);
    }
    if (const auto child = tree.get_child_optional("onSignal")) {
        readPushes(r, "onSignal", *child, scenario.onSignal);
    }
    if (const auto child = tree.get_child_optional("keyExchange")) {
        r.get(*child, "omitKey", scenario.keyExchange.omitKey);
        r.get(*child, "publicKeyHex", scenario.keyExchange.publicKeyHex);
        r.get(*child, "skip", scenario.keyExchange.skip);
        r.get(*child, "scope", scenario.keyExchange.scope);
    }
    if (const auto child = tree.get_child_optional("ssoToken")) {
        r.get(*child, "ignore", scenario.ssoToken.ignore);
    }
    // One test covers the whole walk, because the Reader has kept the first failure from whichever
    // section it came.
    return r.ok();
}

}  // namespace agentsim
