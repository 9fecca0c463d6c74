#pragma once
// Front door of XML reading: parses document text or a file into a receiver.
// Each call is one complete, independent parse whose events all arrive before
// the call returns. No schema validation is ever done; the flag is kept for
// the callers' signatures only.
#include <string>

#include "StatusCode.h"

class XmlMgr;

enum XmlParserInputType {
    XML_INPUT_TEXT = 0,
    XML_INPUT_FILE = 1,
};

class XmlParser {
public:
    explicit XmlParser(XmlMgr* pXmlMgr);
    virtual ~XmlParser();

    long parseXml(const std::string& tstrXml, bool bEnableSchemaValidation);
    long parseFile(const std::string& tstrFile, bool bEnableSchemaValidation);
    long invokeParser(const std::string& tstrInput, bool bEnableSchemaValidation, XmlParserInputType inputType);

private:
    XmlMgr* m_pXmlMgr;
};
