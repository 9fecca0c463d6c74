/*
 * Builds JSON by joining finished texts. A Json already holds its serialized form, so lists and
 * objects only put separators between their items, while a JsonObject keeps its members as a tree
 * and becomes text in json(). GatewayScenario wraps one such tree; its setters reach into the
 * nested tls, auth and paths objects, which come into being on first use.
 */
#include "support/GatewayScenario.h"

#include <cstdio>

namespace testsupport {

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace

Json::Json(const char* text) : m_text(quoted(text)) {}

Json::Json(const std::string& text) : m_text(quoted(text)) {}

Json Json::list(const std::vector<Json>& items)
{
    std::string text = "[";
    for (const Json& item : items) {
        // A size of 1 means only the opening bracket is there, so the first item gets no comma: 1
        // and 2 give [1, 2], no items give [].
        text += (text.size() > 1 ? ", " : "") + item.text();
    }
    return raw(text + "]");
}

Json Json::strings(const std::vector<std::string>& items)
{
    return list(std::vector<Json>(items.begin(), items.end()));
}

Json Json::object(const std::vector<std::pair<std::string, Json>>& members)
{
    // Going through JsonObject makes a repeated key replace the earlier value instead of appearing
    // twice.
    JsonObject o;
    for (const auto& m : members) {
        o.set(m.first, m.second);
    }
    return o.json();
}

Json Json::raw(std::string json)
{
    // Starts from the default value because the string constructors would quote the text.
    Json value;
    value.m_text = std::move(json);
    return value;
}

// Finds the member or appends a null one. The reference points into m_members, so it must not be
// kept across a call that adds or erases members.
JsonObject::Member& JsonObject::member(const std::string& key)
{
    for (Member& m : m_members) {
        if (m.key == key) {
            return m;
        }
    }
    m_members.push_back(Member{key, Json(), {}});
    return m_members.back();
}

JsonObject& JsonObject::set(const std::string& key, const Json& value)
{
    Member& m = member(key);
    m.value = value;
    // json() prefers the nested object to the value, so one left here would hide the new value.
    m.object.clear();
    return *this;
}

JsonObject& JsonObject::child(const std::string& key)
{
    Member& m = member(key);
    // An existing object is kept, which lets repeated auth() or path() calls add to the same one.
    if (m.object.empty()) {
        m.object.emplace_back();
    }
    return m.object.front();
}

JsonObject& JsonObject::erase(const std::string& key)
{
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if (it->key == key) {
            m_members.erase(it);
            break;
        }
    }
    return *this;
}

Json JsonObject::json() const
{
    std::string text = "{";
    for (const Member& m : m_members) {
        text += (text.size() > 1 ? ", " : "") + quoted(m.key) + ": " +
                (m.object.empty() ? m.value.text() : m.object.front().json().text());
    }
    return Json::raw(text + "}");
}

GatewayScenario::GatewayScenario()
{
    m_root.child("tls").set("cert", "server.pem").set("key", "server.key");
}

GatewayScenario& GatewayScenario::tls(const std::string& key, const Json& value)
{
    m_root.child("tls").set(key, value);
    return *this;
}

GatewayScenario& GatewayScenario::auth(const std::string& key, const Json& value)
{
    m_root.child("auth").set(key, value);
    return *this;
}

GatewayScenario& GatewayScenario::path(const std::string& path, const Json& answer)
{
    m_root.child("paths").set(path, answer);
    return *this;
}

GatewayScenario& GatewayScenario::set(const std::string& key, const Json& value)
{
    m_root.set(key, value);
    return *this;
}

GatewayScenario& GatewayScenario::plainHttp()
{
    m_root.erase("tls");
    m_root.set("plain_http", true);
    return *this;
}

std::string GatewayScenario::json() const { return m_root.json().text(); }

Json headerList(const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::vector<Json> list;
    for (const auto& header : headers) {
        // The braces pick the initializer_list constructor, so each header becomes an array of two
        // texts, such as ["Set-Cookie", "a=1"].
        list.push_back(Json{header.first, header.second});
    }
    return Json::list(list);
}

Json aggAuthAnswer(const std::vector<std::pair<std::string, Json>>& more)
{
    std::vector<std::pair<std::string, Json>> members{{"action", "aggauth"},
                                                      {"headers", Json::object({{"X-Aggregate-Auth", "1"}})}};
    // Appended last, so a "headers" member in more replaces the default one, X-Aggregate-Auth
    // included.
    members.insert(members.end(), more.begin(), more.end());
    return Json::object(members);
}

Json aggAuthDocument(const std::string& body)
{
    return Json::object(
        {{"body", body}, {"content_type", "text/xml"}, {"headers", Json::object({{"X-Aggregate-Auth", "1"}})}});
}

}  // namespace testsupport
