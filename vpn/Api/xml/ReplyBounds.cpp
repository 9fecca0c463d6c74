/*
 * Keeps a stack of the open elements and checks every parse event against the limits. The first
 * refusal is stored in m_refusal; from then on each event method returns false before it changes
 * anything, so stack and counts stand still until reset.
 */
#include "Api/xml/ReplyBounds.h"

void ReplyBounds::reset()
{
    m_levels.clear();
    m_elements = 0;
    m_authLevels = 0;
    m_refusal = nullptr;
}

bool ReplyBounds::refuse(const char* what)
{
    m_refusal = what;
    return false;
}

bool ReplyBounds::startElement(const std::string& name)
{
    if (exceeded()) {
        return false;
    }
    // The count is raised first: element 5000 passes and element 5001 is refused.
    if (++m_elements > kMaxElements) {
        return refuse("it holds more elements than a reply may");
    }
    if (!m_levels.empty()) {
        Level& parent = m_levels.back();
        // Counted before the new level is pushed, so only direct children weigh on a form or a
        // select.
        ++parent.children;
        if (parent.kind == Form && parent.children > kMaxFormFields) {
            return refuse("a form holds more fields than a form may");
        }
        if (parent.kind == Select && parent.children > kMaxOptionsPerField) {
            return refuse("a field holds more options than a field may");
        }
    }
    const Kind kind = name == "form" ? Form : name == "select" ? Select : name == "auth" ? Auth : Other;
    if (kind == Auth) {
        ++m_authLevels;
    }
    m_levels.push_back(Level{kind, 0, 0});
    return true;
}

bool ReplyBounds::endElement()
{
    if (exceeded()) {
        return false;
    }
    if (!m_levels.empty()) {
        if (m_levels.back().kind == Auth) {
            --m_authLevels;
        }
        m_levels.pop_back();
    }
    return true;
}

bool ReplyBounds::text(const std::string& piece)
{
    // Indentation between fields is no text of the form.
    const bool blank = piece.find_first_not_of(" \t\r\n") == std::string::npos;
    const size_t bytes = piece.size();
    if (exceeded()) {
        return false;
    }
    // A piece with one visible character counts with all its bytes, blanks included.
    if (!insideAuth() || m_levels.empty() || blank) {
        return true;
    }
    // The text of an element arrives in pieces; their sum is its length.
    size_t& total = m_levels.back().textBytes;
    // Two pieces of 10000 bytes are refused at the second, since 20000 exceeds 16384.
    total += bytes;
    return total <= kMaxFormTextBytes ? true : refuse("a text in the form is longer than a form's text may be");
}

bool ReplyBounds::attribute(size_t valueBytes)
{
    if (exceeded()) {
        return false;
    }
    return !insideAuth() || valueBytes <= kMaxFormTextBytes
               ? true
               : refuse("an attribute in the form is longer than a form's text may be");
}
