#include "Common/Xml/PXNSaxWriter.h"

#include <cerrno>
#include <cstring>

#include <libxml/tree.h>
#include <libxml/valid.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "errors/GLOBALErrors.h"

namespace {

bool isXmlName(const std::string& name)
{
    return !name.empty() && std::strlen(name.c_str()) == name.size() &&
           xmlValidateNameValue(reinterpret_cast<const xmlChar*>(name.c_str())) == 1;
}

bool checkName(const std::string& name, const char* what)
{
    if (isXmlName(name)) {
        return true;
    }
    CAPPLOG_RC(DBG_Error, "xmlValidateNameValue", GLOBAL_ERROR_BAD_PARAMETER, "invalid XML %s name refused: \"%s\"", what,
               name.c_str());
    return false;
}

}  // namespace

PXNSaxWriter::PXNSaxWriter(const std::string& dir, const std::string& filename, const std::string& root)
    : ms_Root(root), ms_Dir(dir), ms_Filename(filename)
{
}

PXNSaxWriter::~PXNSaxWriter() = default;

void PXNSaxWriter::append(const std::string& piece) { ms_xml += piece; }

void PXNSaxWriter::appendEscaped(const std::string& text)
{
    // One character at a time: each piece stays inside the string's own
    // small buffer, so escaping leaves no unwiped heap copy of the text.
    std::string one;
    for (const char c : text) {
        if (c == '\0') {
            break;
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
    append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    return startElement(ms_Root, rootAttr);
}

long PXNSaxWriter::startElement(const std::string& element, TStrPairList* attributes)
{
    if (!checkName(element, "element")) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (attributes != nullptr) {
        for (const auto& attribute : *attributes) {
            if (!checkName(attribute.first, "attribute")) {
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
            appendEscaped(attribute.second);
            append("\"");
        }
    }
    append(">");
    return 0;
}

long PXNSaxWriter::characters(const std::string& value)
{
    appendEscaped(value);
    return 0;
}

long PXNSaxWriter::endElement(const std::string& element)
{
    if (!checkName(element, "element")) {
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
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    append("\n</");
    append(ms_Root);
    append(">\n");
    return 0;
}

long PXNSaxWriter::writeDocument()
{
    mi_WriteErrno = 0;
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
