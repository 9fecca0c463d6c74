#pragma once
// What one gateway reply may hold. A real gateway's forms stay far below
// these sizes; a reply past them is refused like one that does not parse,
// before its tree costs many times its own size. The bounds follow the parse
// events beside the receiver that builds the tree:
//
//   if (bounds.startElement(name)) { tree.addElement(name); }   // and so on
//   ...
//   if (bounds.exceeded()) { refuse(bounds.refusal()); }
//
// Once a bound is passed, every later event is refused too.
#include <cstddef>
#include <string>
#include <vector>

class ReplyBounds {
public:
    // Bytes of one reply, in whatever form the gateway sends it: far above
    // any real reply; a body this large is not an answer to us.
    static constexpr size_t kMaxReplyBytes = 10 * 1024 * 1024;
    // Elements of one reply, form and configuration together.
    static constexpr size_t kMaxElements = 5000;
    // Fields (child elements) of one form.
    static constexpr size_t kMaxFormFields = 64;
    // Options (child elements) of one select field: the group list is the
    // longest a gateway sends.
    static constexpr size_t kMaxOptionsPerField = 1000;
    // The text of one element, or one attribute value, inside the form part
    // ("auth"): labels, banners, messages, values.
    static constexpr size_t kMaxFormTextBytes = 16 * 1024;
    // Attributes of one element: a form's input carries a handful, the
    // largest element a gateway sends about ten.
    static constexpr size_t kMaxAttributesPerElement = 32;

    void reset();
    // The parser's scan refused the reply before parsing it (the attribute
    // bound above is checked there, since the parser's own cost for a start
    // tag grows with the square of its attributes): why, for the log.
    void refuseDocument(const char* why) { refuse(why); }
    // Each answers false once the reply is past a bound.
    bool startElement(const std::string& name);
    bool endElement();
    // A piece of the current element's text; white space alone is not
    // counted.
    bool text(const std::string& piece);
    bool attribute(size_t valueBytes);

    bool exceeded() const { return m_refusal != nullptr; }
    // What was passed, for the log; null while within bounds.
    const char* refusal() const { return m_refusal; }

private:
    enum Kind { Other, Form, Select, Auth };
    struct Level {
        Kind kind;
        size_t children;
        size_t textBytes;
    };

    bool refuse(const char* what);
    bool insideAuth() const { return m_authLevels != 0; }

    std::vector<Level> m_levels;  // the open elements, outermost first
    size_t m_elements = 0;
    size_t m_authLevels = 0;  // open "auth" elements
    const char* m_refusal = nullptr;
};
