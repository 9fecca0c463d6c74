/*
 * Parses small documents into an element tree and checks what the tree answers: lookups by name
 * and attribute, text, order of children, copying, comparison and dumping. Text reaches the tree
 * through a parser that is given the manager as its handler, either inside the manager's own
 * constructor or through a separate parser object that the test feeds several documents. The later
 * tests build elements and attribute sets by hand, without a parser, to pin down rules a parsed
 * document does not show clearly. These are which setter appends, what a clear leaves in place and
 * which flag survives a repeated name.
 */
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "Common/Xml/NVAttributes.h"
#include "Common/Xml/XmlElement.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "Common/Xml/XmlParser.h"
#include "errors/GLOBALErrors.h"
#include "support/TempDir.h"

namespace {

// The name X occurs at two depths and twice among the direct children with different k values, so
// a lookup that takes the wrong depth or ignores the attribute returns a different text. The
// whitespace between the tags is significant to the tests as well.
const char* const kDoc =
    "<root v=\"1\">\n"
    "  <A><X>first</X></A>\n"
    "  <X k=\"a\">second</X>\n"
    "  <X k=\"b\">third</X>\n"
    "  <b/>\n"
    "</root>";

std::list<std::string> names(const XmlHierarchicalElement* e)
{
    std::list<std::string> out;
    for (const XmlHierarchicalElement* c : e->getChildElements()) {
        out.push_back(c->getElementName());
    }
    return out;
}

// Gives write access to a child of a const element: the list is const, but the pointers in it are
// not. The index must be below the number of children, since advancing past the end is undefined.
XmlHierarchicalElement* mutableChild(const XmlHierarchicalElement* parent, size_t index)
{
    auto it = parent->getChildElements().begin();
    std::advance(it, index);
    return *it;
}

TEST(XmlHierarchicalMgr, BuildsTheTreeAndAnswersLookups)
{
    STATUSCODE status = 1;
    // The last argument tells document text (true) from a file path (false).
    XmlHierarchicalMgr mgr(status, kDoc, false, true);
    ASSERT_EQ(0, status);
    const XmlHierarchicalElement* root = mgr.getRootElement();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ("root", root->getElementName());
    EXPECT_EQ("1", root->getAttribute("v"));
    // The indentation between children is the root's text.
    EXPECT_EQ("\n  \n  \n  \n  \n", root->getElementValue());
    EXPECT_EQ((std::list<std::string>{"A", "X", "X", "b"}), names(root));

    // Direct children are tried before any grandchild.
    EXPECT_EQ("second", mgr.getDescendantValue("X"));
    // Two direct children are named X, and k="b" selects the second of them. Asking for an
    // attribute the elements lack finds nothing even when the wanted value is empty, while an
    // empty attribute name, as used further down, leaves the attribute out of the match.
    EXPECT_EQ("third", mgr.getChild("X", "k", "b")->getElementValue());
    EXPECT_EQ(nullptr, mgr.getChild("X", "k", "c"));
    EXPECT_EQ(nullptr, mgr.getChild("X", "missing", ""));
    EXPECT_EQ("first", root->findChildElement("A", "", "")->getDescendantValue("X"));
    // The element itself is never a candidate.
    EXPECT_EQ(nullptr, mgr.getChild("root", "", ""));
    EXPECT_EQ(nullptr, mgr.getDescendant("nothing", "", ""));
    EXPECT_EQ("", mgr.getDescendantValue("nothing"));

    XmlHierarchicalMgr empty;
    EXPECT_EQ(nullptr, empty.getChild("X", "", ""));
    EXPECT_EQ("", empty.getDescendantValue("X"));
    // The string starts with old content so that a manager without a tree must not hand it back as
    // its dump.
    std::string out = "stale";
    EXPECT_EQ("", empty.dump(out));
}

TEST(XmlHierarchicalMgr, ParsesFilesAndKeepsPartialTreesOnFailure)
{
    TempDir dir;
    STATUSCODE status = 1;
    XmlHierarchicalMgr fromFile(status, dir.write("d.xml", "<r><c>v</c></r>"), false, false);
    EXPECT_EQ(0, status);
    EXPECT_EQ("v", fromFile.getDescendantValue("c"));

    // Neither r nor d is closed, so the parse fails, but c was complete by then and stays
    // readable. Callers have to look at the status, because a filled tree does not prove success.
    XmlHierarchicalMgr broken(status, "<r><c>v</c><d>", false, true);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, status);
    EXPECT_EQ("v", broken.getDescendantValue("c"));

    XmlHierarchicalMgr missing(status, dir.file("none.xml"), false, false);
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, status);
    EXPECT_EQ(nullptr, missing.getRootElement());
}

// The first tree must be released when a second document is parsed into the
// same manager (the sanitizer's leak check sees it otherwise).
TEST(XmlHierarchicalMgr, SecondParseReplacesTheFirstTree)
{
    // The manager is declared before the parser that keeps reporting to it, so it also outlives
    // that parser.
    XmlHierarchicalMgr mgr;
    XmlParser parser(&mgr);
    ASSERT_EQ(0, parser.parseXml("<one a=\"1\"><x>old</x></one>", false));
    ASSERT_EQ(0, parser.parseXml("<two><y>new</y></two>", false));
    EXPECT_EQ("two", mgr.getRootElement()->getElementName());
    EXPECT_EQ(nullptr, mgr.getDescendant("x", "", ""));
    EXPECT_EQ("new", mgr.getDescendantValue("y"));
}

TEST(XmlHierarchicalMgr, AFailedParseLeavesNothingForTheNextOne)
{
    // The three inputs stop with two, four and one elements still open. If the manager kept its
    // place in them, the root of the next document would be hung below the old elements instead of
    // becoming the new root.
    const std::string broken[] = {"<one><x>old</x><open>", "<one><a><b><c>", "<one>&undefined;<x/>"};
    for (const std::string& first : broken) {
        XmlHierarchicalMgr mgr;
        XmlParser parser(&mgr);
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, parser.parseXml(first, false)) << first;
        ASSERT_EQ(0, parser.parseXml("<two><y>new</y></two>", false)) << first;
        ASSERT_NE(nullptr, mgr.getRootElement()) << first;
        EXPECT_EQ("two", mgr.getRootElement()->getElementName()) << first;
        EXPECT_EQ(nullptr, mgr.getDescendant("x", "", "")) << first;
        EXPECT_EQ("new", mgr.getDescendantValue("y")) << first;
        // And a third document still starts at the top.
        ASSERT_EQ(0, parser.parseXml("<three/>", false)) << first;
        EXPECT_EQ("three", mgr.getRootElement()->getElementName()) << first;
    }
}

TEST(XmlHierarchicalMgr, CopiesAndComparesDeeply)
{
    STATUSCODE s1 = 1, s2 = 1;
    XmlHierarchicalMgr a(s1, kDoc, false, true);
    XmlHierarchicalMgr b(s2, kDoc, false, true);
    ASSERT_EQ(0, s1);
    ASSERT_EQ(0, s2);
    EXPECT_TRUE(a == b);

    XmlHierarchicalMgr copy;
    // A manager without a tree differs from one that has a tree.
    EXPECT_TRUE(copy != a);
    copy = a;
    EXPECT_TRUE(copy == a);
    // Independent: changing the copy leaves the source alone.
    mutableChild(copy.getRootElement(), 1)->addNVPair("k", "z");
    // Index 1 was the X with k="a" (the order is A, X, X, b), and adding the pair again replaced
    // its value with "z" in the copy.
    EXPECT_TRUE(copy != a);
    EXPECT_EQ("a", a.getChild("X", "k", "a")->getAttribute("k"));

    // Swapping two children makes the trees differ.
    XmlHierarchicalMgr swapped(s1, "<root v=\"1\">\n  <A><X>first</X></A>\n  <X k=\"b\">third</X>\n"
                                   "  <X k=\"a\">second</X>\n  <b/>\n</root>",
                               false, true);
    // Texts, attributes and the whitespace between the tags are the same in both documents, so the
    // order of the two X elements is what makes them differ.
    EXPECT_TRUE(swapped != a);

    // Assigning from a manager without a tree must drop the tree held so far.
    XmlHierarchicalMgr empty;
    copy = empty;
    EXPECT_EQ(nullptr, copy.getRootElement());
    EXPECT_TRUE(copy == empty);
}

TEST(XmlHierarchicalElement, EditsTextChildrenAndDumps)
{
    XmlHierarchicalElement e("a");
    // Setting the value appends, which suits a parser that delivers text in pieces: "t" then "u"
    // gives "tu". Resetting is the call that replaces.
    e.setElementValue("t");
    e.setElementValue("u");
    EXPECT_EQ("tu", e.getElementValue());
    e.resetElementValue("t");
    EXPECT_EQ("t", e.getElementValue());
    e.addNVPair("k", "v");
    std::string out;
    EXPECT_EQ("\na : t\n\t- k : v\n", e.dump(out));

    for (const char* n : {"p", "q", "p", "r", "s"}) {
        // The element takes over the new object, and nothing here deletes it.
        e.addChildElement(new XmlHierarchicalElement(n));
    }
    e.addChildElement(nullptr);
    // Both children named p go, not just the first, and the remaining ones keep their order. The
    // null child added before has left no entry.
    e.deleteChildElements({"p", "s"});
    EXPECT_EQ((std::list<std::string>{"q", "r"}), names(&e));
    out.clear();
    EXPECT_EQ("\na : t\n\t- k : v\n\nq : \n\nr : \n", e.dump(out));

    XmlHierarchicalElement copy("other");
    copy = e;
    EXPECT_TRUE(copy == e);
    // Self-assignment must not release the children before they have been copied.
    copy = copy;
    EXPECT_TRUE(copy == e);

    e.Clear();
    EXPECT_EQ("", e.getElementValue());
    EXPECT_TRUE(e.getChildElements().empty());
    // Clearing drops the text and the children but keeps the attributes, so k is still there.
    EXPECT_EQ("v", e.getAttribute("k"));
    EXPECT_TRUE(copy != e);
}

// The source of a copy may live inside the element it is copied into: one
// of its children or deeper. Its own text may be what it is reset to.
TEST(XmlHierarchicalElement, TakesACopyOfItsOwnDescendantsAndText)
{
    STATUSCODE status = 1;
    XmlHierarchicalMgr parsed(status, kDoc, false, true);
    ASSERT_EQ(0, status);
    for (const char* path : {"A", "X"}) {
        XmlHierarchicalElement root(*parsed.getRootElement());
        const XmlHierarchicalElement* A = root.findChildElement("A", "", "");
        // "A" stands for the direct child, "X" for the one inside A, two levels below the root.
        const XmlHierarchicalElement* source = std::string(path) == "A" ? A : A->findChildElement("X", "", "");
        // This copy is taken first because the assignment replaces the root's children, and source
        // is one of them or lies below one. It must not be read afterwards.
        const XmlHierarchicalElement expected(*source);
        root = *source;
        EXPECT_TRUE(root == expected) << path;
        std::string out;
        EXPECT_EQ(expected.dump(out), root.dump(out = std::string())) << path;
    }

    XmlHierarchicalElement e("a");
    e.setElementValue("text");
    e.resetElementValue(e.getElementValue());
    EXPECT_EQ("text", e.getElementValue());
}

TEST(NVAttributes, KeepsTheFirstFlagAndOneEntryPerName)
{
    NVAttributes attrs;
    attrs.addNVPair("n", "first", false);
    attrs.addNVPair("n", "second", true);
    // The second call replaces the value but not the override flag, which stays false from the
    // first call.
    EXPECT_EQ("second", attrs.getAttributeValue("n"));
    EXPECT_FALSE(attrs.userOverrideAllowed("n"));
    EXPECT_EQ(1u, attrs.numAttributes());
    EXPECT_FALSE(attrs.userOverrideAllowed("absent"));
    EXPECT_FALSE(attrs.hasAttribute("absent"));
    EXPECT_EQ("", attrs.getAttributeValue("absent"));

    // The value is taken up to its first NUL.
    attrs.addNVPair("z", std::string("ab\0cd", 5));
    EXPECT_EQ("ab", attrs.getAttributeValue("z"));
    EXPECT_TRUE(attrs.userOverrideAllowed("z"));

    // The names are appended to what the caller's list already holds.
    std::list<std::string> list{"pre"};
    EXPECT_EQ((std::list<std::string>{"pre", "n", "z"}), attrs.getAttributeList(list));

    // The pairs go in in the opposite order, and the sets still compare equal. The flag of n has
    // to be false here too, since it takes part in the comparison.
    NVAttributes other;
    other.addNVPair("z", "ab");
    other.addNVPair("n", "second", false);
    EXPECT_TRUE(attrs == other);
    other.addNVPair("z", "ab!");
    EXPECT_TRUE(attrs != other);

    NVAttributes flagOnly;
    flagOnly.addNVPair("z", "ab");
    flagOnly.addNVPair("n", "second", true);
    EXPECT_TRUE(attrs != flagOnly);

    attrs.clear();
    EXPECT_EQ(0u, attrs.numAttributes());
    // After a clear the name counts as new, so the flag given now is the one that is kept.
    attrs.addNVPair("n", "x", true);
    EXPECT_TRUE(attrs.userOverrideAllowed("n"));
}

TEST(XmlElement, HoldsNameTextAndAttributes)
{
    XmlElement e("name");
    e.setElementValue("a");
    e.appendElementValue("b");
    e.addNVPair("k", "v");
    EXPECT_EQ("name", e.getElementName());
    EXPECT_EQ("ab", e.getElementValue());
    EXPECT_EQ("v", e.getElementAttributes().getAttributeValue("k"));
}

}  // namespace
