#pragma once
// The default local policy for a test that wants to start from it: the
// policy reader's record before any file is read. The client itself never
// builds one (it takes the policy in force).
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"

namespace testsupport {

inline LocalQVPolicyInfo defaultLocalPolicy()
{
    const XmlLocalQVPolMgr reader;
    return reader.GetLocalPolicyInfo();
}

}  // namespace testsupport
