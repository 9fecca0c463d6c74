#pragma once
// A log sink for tests: keeps every record it receives. The log front end owns
// and destroys its sink, so the records live in a store the test shares.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Logging/ILogger.h"

namespace testsupport {

struct CapturedRecord {
    Logging::Severity severity;
    std::string text;
    std::string name;
    Logging::MessageID id;
    Logging::DebugImportance importance;
};

class CaptureStore {
public:
    void add(CapturedRecord record)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back(std::move(record));
    }
    std::vector<CapturedRecord> records() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const CapturedRecord& r : records()) {
            out.push_back(r.text);
        }
        return out;
    }
    // How many records hold the text, and whether any does.
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : texts()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.clear();
    }
    std::atomic<bool> sinkDestroyed{false};

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedRecord> m_records;
};

class CaptureLogger : public ILogger {
public:
    explicit CaptureLogger(std::shared_ptr<CaptureStore> store) : m_store(std::move(store)) {}
    ~CaptureLogger() override { m_store->sinkDestroyed = true; }

    long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
             Logging::DebugImportance importance) override
    {
        m_store->add(CapturedRecord{severity, text != nullptr ? text : "", name != nullptr ? name : "", id,
                                    importance});
        return 0;
    }

private:
    std::shared_ptr<CaptureStore> m_store;
};

}  // namespace testsupport
