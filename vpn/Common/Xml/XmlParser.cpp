/*
 * Both entry points lead to one call that differs only in the input type, text or file. A new
 * PXNSaxParser on the stack serves each call, so no parser state carries over; the receiver is
 * only borrowed and must outlive the call.
 */
#include "Common/Xml/XmlParser.h"

#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "Common/Xml/PXNSaxParser.h"
#include "errors/GLOBALErrors.h"

XmlParser::XmlParser(XmlMgr* pXmlMgr) : m_pXmlMgr(pXmlMgr) {}

XmlParser::~XmlParser() = default;

long XmlParser::parseXml(const std::string& tstrXml, bool bEnableSchemaValidation)
{
    return invokeParser(tstrXml, bEnableSchemaValidation, XML_INPUT_TEXT);
}

long XmlParser::parseFile(const std::string& tstrFile, bool bEnableSchemaValidation)
{
    return invokeParser(tstrFile, bEnableSchemaValidation, XML_INPUT_FILE);
}

long XmlParser::invokeParser(const std::string& tstrInput, bool /*bEnableSchemaValidation*/,
                             XmlParserInputType inputType)
{
    // The constructor stores a null receiver unchecked, so it is caught here, before a parser is
    // built on it.
    if (m_pXmlMgr == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "XML Manager not provided");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    PXNSaxParser parser(m_pXmlMgr);
    return parser.startParser(tstrInput, inputType);
}
