#pragma once
// Writes an XML document into one text buffer that is wiped whenever it is
// released (authentication requests carry credentials), then to a file.
//
// Layout: every start tag begins a new line; end tags follow the content or
// the previous end tag directly. Text and attribute values are escaped (the
// five characters & < > " '), and element or attribute names that are not
// XML names are refused with GLOBAL_ERROR_BAD_PARAMETER and nothing appended.
// Nesting is the caller's business: endDocument closes only the root.
#include <string>

#include "Common/Base/SecureString.h"
#include "Common/Xml/SaxWriterIfc.h"

class PXNSaxWriter : public SaxWriterIfc {
public:
    // `dir` is used as a prefix of the file path, so it ends in "/". An
    // in-memory document has an empty directory and file name.
    PXNSaxWriter(const std::string& dir, const std::string& filename, const std::string& root);
    ~PXNSaxWriter() override;
    PXNSaxWriter(const PXNSaxWriter&) = delete;
    PXNSaxWriter& operator=(const PXNSaxWriter&) = delete;

    long startDocument(TStrPairList* rootAttr) override;
    long startElement(const std::string& element, TStrPairList* attributes) override;
    long characters(const std::string& value) override;
    long endElement(const std::string& element) override;
    long endDocument() override;
    // Creates the directory if needed and replaces the file through a synced
    // temporary file beside it: a failure leaves the earlier file untouched.
    // A replaced file keeps its mode; a new private document (setPrivate) is
    // made 0600 and the directories it creates are 0700.
    // GLOBAL_ERROR_BAD_PARAMETER, the file untouched, when a piece of the
    // document was refused since startDocument.
    long writeDocument() override;
    // Whether a piece was refused since startDocument.
    bool hasRefusedPiece() const { return mb_Refused; }
    // The system's error of the last failed writeDocument (0 when it is not
    // known), for a caller that tells the user why.
    int lastWriteErrno() const { return mi_WriteErrno; }
    const std::string& getDocument() const override { return ms_xml; }
    // The document for a caller that hands it on (to a peer, into another
    // document): false, with nothing copied into rDocument, when a piece was
    // refused since startDocument, for such a document is not what its
    // caller built. rDocument is a wiping string's own text, or empty.
    bool getWholeDocument(std::string& rDocument) const;

    std::string getFullPathname() const { return ms_Dir + ms_Filename; }
    void setPrivate(bool bPrivate) { mb_Private = bPrivate; }

protected:
    void append(const std::string& piece);
    void appendEscaped(const std::string& text, bool bAttribute);
    // False, logged, the document marked, when the text cannot be carried.
    bool checkText(const std::string& text, const char* what);

private:
    SecureString<std::string> ms_xml;
    std::string ms_Root;
    std::string ms_Dir;
    std::string ms_Filename;
    bool mb_Private = false;
    bool mb_Refused = false;
    int mi_WriteErrno = 0;
};
