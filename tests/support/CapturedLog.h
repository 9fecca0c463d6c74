#pragma once
// A log front end for one test whose records stay in memory, with the
// questions tests ask of them.
#include <memory>
#include <string>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "support/CaptureLogger.h"

namespace testsupport {

class CapturedLog {
public:
    // Whether a record holds the text.
    bool has(const std::string& text) const { return m_store->has(text); }
    size_t count() const { return m_store->records().size(); }
    size_t count(const std::string& text) const { return m_store->count(text); }
    void clear() { m_store->clear(); }
    // Every record's text, in the order logged.
    std::vector<std::string> texts() const { return m_store->texts(); }

private:
    std::shared_ptr<CaptureStore> m_store = std::make_shared<CaptureStore>();
    long m_status = 0;
    CAppLog m_log{m_status, "wrb_vpnapi", new CaptureLogger(m_store)};
};

}  // namespace testsupport
