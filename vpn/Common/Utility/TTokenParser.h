#pragma once
// A text with a read position that hands out the text up to each delimiter.
#include <string>

template <class CharT>
class TTokenParser : public std::basic_string<CharT> {
public:
    typedef std::basic_string<CharT> String;

    explicit TTokenParser(const String& text) : String(text), m_CurPos(0) {}

    // The text from the read position up to the first character of
    // `delimiters`; the position moves past that character. False (and the
    // position unchanged) when there is none or the set is empty.
    bool NextToken(String& rToken, String delimiters)
    {
        rToken.clear();
        if (m_CurPos >= this->size() || delimiters.empty()) {
            return false;
        }
        const size_t at = this->find_first_of(delimiters, m_CurPos);
        if (at == String::npos) {
            return false;
        }
        rToken = this->substr(m_CurPos, at - m_CurPos);
        m_CurPos = at + 1;
        return true;
    }

    // Everything from the read position to the end; false when nothing is left.
    bool RestOfStr(String& rRest)
    {
        rRest.clear();
        if (m_CurPos >= this->size()) {
            return false;
        }
        rRest = this->substr(m_CurPos);
        m_CurPos = this->size();
        return true;
    }

private:
    size_t m_CurPos;
};
