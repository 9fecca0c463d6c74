#include "Common/Xml/PXNSaxWriter.h"

#include <cerrno>
#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/XmlText.h"
#include "errors/GLOBALErrors.h"

namespace {

bool checkName(const std::string& name, const char* what)
{
    if (XmlText::IsName(name)) {
        return true;
    }
    CAPPLOG_RC(DBG_Error, "xmlValidateNameValue", GLOBAL_ERROR_BAD_PARAMETER, "invalid XML %s name refused: \"%s\"", what,
               name.c_str());
    return false;
}

// What a reader turns back into the character itself rather than
// normalising it: a carriage return anywhere (a reader makes a line end of
// it), and in an attribute value also tab and line feed (a reader makes
// blanks of them).
const char* characterReference(char c, bool bAttribute)
{
    switch (c) {
    case '\r':
        return "&#13;";
    case '\t':
        return bAttribute ? "&#9;" : nullptr;
    case '\n':
        return bAttribute ? "&#10;" : nullptr;
    default:
        return nullptr;
    }
}

}  // namespace

PXNSaxWriter::PXNSaxWriter(const std::string& dir, const std::string& filename, const std::string& root)
    : ms_Root(root), ms_Dir(dir), ms_Filename(filename)
{
}

PXNSaxWriter::~PXNSaxWriter() = default;

void PXNSaxWriter::append(const std::string& piece) { ms_xml += piece; }

bool PXNSaxWriter::checkText(const std::string& text, const char* what)
{
    const size_t bad = XmlText::FirstUncarried(text);
    if (bad == std::string::npos) {
        return true;
    }
    // The value itself stays out of the log: it may be a credential.
    CAPPLOG_RC(DBG_Error, "XmlText::FirstUncarried", GLOBAL_ERROR_BAD_PARAMETER,
               "%s refused: byte %zu of %zu is no character an XML document can carry", what, bad, text.size());
    mb_Refused = true;
    return false;
}

void PXNSaxWriter::appendEscaped(const std::string& text, bool bAttribute)
{
    // One character at a time: each piece stays inside the string's own
    // small buffer, so escaping leaves no unwiped heap copy of the text.
    std::string one;
    for (const char c : text) {
        if (const char* reference = characterReference(c, bAttribute)) {
            ms_xml += reference;
            continue;
        }
        one.assign(1, c);
        CStringUtils::EscapeXML(one);
        ms_xml += one;
    }
    SecureString<std::string>::Reset(one);
}

long PXNSaxWriter::startDocument(TStrPairList* rootAttr)
{
    SecureString<std::string>::Reset(ms_xml);
    mb_Refused = false;
    append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    return startElement(ms_Root, rootAttr);
}

long PXNSaxWriter::startElement(const std::string& element, TStrPairList* attributes)
{
    if (!checkName(element, "element")) {
        mb_Refused = true;
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            if (!checkName(attribute.first, "attribute")) {
                mb_Refused = true;
                return GLOBAL_ERROR_BAD_PARAMETER;
            }
            if (!checkText(attribute.second, "attribute value")) {
                return GLOBAL_ERROR_BAD_PARAMETER;
            }
        }
    }
    append("\n<");
    append(element);
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            append(" ");
            append(attribute.first);
            append("=\"");
            appendEscaped(attribute.second, true);
            append("\"");
        }
    }
    append(">");
    return 0;
}

long PXNSaxWriter::characters(const std::string& value)
{
    if (!checkText(value, "text")) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    appendEscaped(value, false);
    return 0;
}

long PXNSaxWriter::endElement(const std::string& element)
{
    if (!checkName(element, "element")) {
        mb_Refused = true;
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    append("</");
    append(element);
    append(">");
    return 0;
}

long PXNSaxWriter::endDocument()
{
    if (!checkName(ms_Root, "element")) {
        mb_Refused = true;
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    append("\n</");
    append(ms_Root);
    append(">\n");
    return 0;
}

bool PXNSaxWriter::getWholeDocument(std::string& rDocument) const
{
    if (mb_Refused) {
        return false;
    }
    rDocument.assign(static_cast<const std::string&>(ms_xml));
    return true;
}

long PXNSaxWriter::writeDocument()
{
    mi_WriteErrno = 0;
    if (mb_Refused) {
        // A document that lost a refused piece is not what its caller built:
        // the file it would replace stays as it is.
        CAPPLOG_RC(DBG_Error, "PXNSaxWriter::writeDocument", GLOBAL_ERROR_BAD_PARAMETER,
                   "%s not written: a piece of the document was refused", getFullPathname().c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const bool dirOk = mb_Private ? MakeSurePrivateDirectoryPathExists(ms_Dir.c_str())
                                  : MakeSureDirectoryPathExists(ms_Dir.c_str());
    if (!dirOk) {
        mi_WriteErrno = errno;
        CAPPLOG_DEBUG(DBG_Error, "Error creating needed directory");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const bool written = mb_Private ? SysUtils::SetPrivateFileContents(getFullPathname(), ms_xml, &mi_WriteErrno)
                                    : SysUtils::SetTextFileContents(getFullPathname(), ms_xml, &mi_WriteErrno);
    if (!written) {
        CAPPLOG_ERROR_RC(mb_Private ? "SysUtils::SetPrivateFileContents" : "SysUtils::SetTextFileContents",
                         GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
