#pragma once
// The scenarios of the stand-ins (gateway-sim, agent-sim) built as values
// instead of glued-together JSON text: every string is quoted and escaped in
// one place, so a body full of quotes, backslashes and line ends reaches the
// stand-in byte for byte, and a test names only what its run differs in.
//
//   GatewayScenario gw;                          // server.pem, server.key
//   gw.auth("groups", {"Eng", "Sales"}).auth("user", "alice").auth("password", "secret");
//   gw.path("/", aggAuthAnswer());               // the built-in exchange
//   gateway.start(root.path(), "gw", gw.json());
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace testsupport {

// One JSON value, kept as its text.
class Json {
public:
    Json() : m_text("null") {}
    Json(const char* text);
    Json(const std::string& text);
    Json(bool value) : m_text(value ? "true" : "false") {}
    template <class T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value, int> = 0>
    Json(T value) : m_text(std::to_string(value))
    {
    }
    // An array of texts: {"Eng", "Sales"}. Arrays of other values are made
    // by list(): a brace around one value would copy it, not wrap it.
    Json(std::initializer_list<std::string> items) : Json(strings(std::vector<std::string>(items))) {}

    static Json list(const std::vector<Json>& items);
    static Json strings(const std::vector<std::string>& items);
    static Json object(const std::vector<std::pair<std::string, Json>>& members);
    // Text that is JSON already, as a table of cases holds an answer.
    static Json raw(std::string json);

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// An object whose members keep the order they were first set in; setting a
// member again replaces its value.
class JsonObject {
public:
    JsonObject& set(const std::string& key, const Json& value);
    // The member object of that name, made empty when missing (a member
    // that is not an object is replaced).
    JsonObject& child(const std::string& key);
    // Drops the member of that name, if there is one.
    JsonObject& erase(const std::string& key);
    Json json() const;

private:
    struct Member {
        std::string key;
        Json value;
        std::vector<JsonObject> object;  // one element when the member is an object
    };
    Member& member(const std::string& key);
    std::vector<Member> m_members;
};

// A scenario of gateway-sim (its keys are in the usage text of
// tools/gateway-sim/main.cpp). It starts with the TLS files the tests write
// beside it, server.pem and server.key, and nothing else.
class GatewayScenario {
public:
    GatewayScenario();
    GatewayScenario& tls(const std::string& key, const Json& value);
    GatewayScenario& auth(const std::string& key, const Json& value);
    // The answer to a path: one answer object, or an array of answers, one
    // per request in turn.
    GatewayScenario& path(const std::string& path, const Json& answer);
    // Any other top-level member ("default").
    GatewayScenario& set(const std::string& key, const Json& value);
    // Plain HTTP instead of TLS: the TLS files are dropped.
    GatewayScenario& plainHttp();
    std::string json() const;

private:
    JsonObject m_root;
};

// An answer's headers as a list of name and value, sent in this order (a
// name may come again, as Set-Cookie does).
Json headerList(const std::vector<std::pair<std::string, std::string>>& headers);

// gateway-sim's built-in aggregate-auth exchange with the gateway's
// aggregate-auth header, and any further members of the answer
// ({"delay_ms", 1500}).
Json aggAuthAnswer(const std::vector<std::pair<std::string, Json>>& more = {});
// A scripted answer carrying this aggregate-auth document.
Json aggAuthDocument(const std::string& body);

}  // namespace testsupport
