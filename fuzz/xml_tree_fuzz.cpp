// Parses arbitrary bytes as a document into an element tree, then walks the
// tree the ways readers do: lookups, dump, deep copy and comparison, a second
// parse into the same tree, and writing it back out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/Xml/PXNSaxWriter.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "Common/Xml/XmlParser.h"

namespace {

void writeElement(PXNSaxWriter& w, const XmlHierarchicalElement& e)
{
    TStrPairList attrs;
    e.getAttributesList(attrs);
    w.startElement(e.getElementName(), &attrs);
    w.characters(e.getElementValue());
    for (const XmlHierarchicalElement* c : e.getChildElements()) {
        writeElement(w, *c);
    }
    w.endElement(e.getElementName());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string doc(reinterpret_cast<const char*>(data), size);
    STATUSCODE status = 0;
    XmlHierarchicalMgr mgr(status, doc, false, true);
    const XmlHierarchicalElement* root = mgr.getRootElement();
    if (root == nullptr) {
        return 0;
    }
    std::string dump;
    mgr.dump(dump);
    for (const XmlHierarchicalElement* c : root->getChildElements()) {
        const std::string name = c->getElementName();
        mgr.getDescendant(name, "", "");
        TStrPairList attrs;
        c->getAttributesList(attrs);
        for (const auto& a : attrs) {
            mgr.getChild(name, a.first, a.second);
            mgr.getDescendant(name, a.first, a.second);
        }
        mgr.getDescendantValue(name);
    }

    XmlHierarchicalMgr copy;
    copy = mgr;
    if (copy != mgr) {
        __builtin_trap();
    }

    PXNSaxWriter writer("", "", root->getElementName());
    TStrPairList rootAttrs;
    root->getAttributesList(rootAttrs);
    writer.startDocument(&rootAttrs);
    for (const XmlHierarchicalElement* c : root->getChildElements()) {
        writeElement(writer, *c);
    }
    writer.endDocument();

    // What we wrote from a complete parse parses again, unless the text holds
    // control characters (XML 1.1 allows them as references, 1.0 does not).
    const std::string& written = writer.getDocument();
    bool plain = true;
    for (const char c : written) {
        const auto u = static_cast<unsigned char>(c);
        plain = plain && (u >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    }
    XmlParser parser(&copy);
    const long again = parser.parseXml(written, false);
    if (status == 0 && plain && again != 0) {
        __builtin_trap();
    }
    return 0;
}
