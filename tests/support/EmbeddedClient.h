#pragma once
// An application embedding the library through its public interface, in
// either of its models, that records every callback in the order it came and
// answers the login form:
//  - the event model (EventAvailable overridden): callbacks come on the
//    test's thread, inside pump();
//  - the direct model (the library's own EventAvailable): callbacks come on
//    the library's threads as they are produced; pump() only waits.
// The login form is filled inside its callback and submitted afterwards, as
// an application's user would: from the test's thread in the event model,
// from a thread of its own in the direct model (where the submit carries
// the attempt on, and the test's thread stays free to cancel it).
//
//   EmbeddedClient app(EmbeddedModel::Event, {"alice", "secret", "Eng"});
//   ASSERT_TRUE(app.attach(ClientType_GUI, true, true));
//   app.connect(host);
//   ASSERT_TRUE(app.pumpUntil([&] { return app.ends(RequestKind_Connect) == 1; }));
//   EXPECT_EQ(0u, app.afterEnd(RequestKind_Connect).size());
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfc.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "support/TimeoutScale.h"

namespace testsupport {

enum class EmbeddedModel { Event, Direct };

inline const char* EmbeddedModelName(EmbeddedModel model)
{
    return model == EmbeddedModel::Event ? "Event" : "Direct";
}

// What the login form is filled with; an empty group keeps the gateway's.
struct EmbeddedLogin {
    std::string user, password, group;
    // Every form is submitted as it comes (a sign-on form has no password).
    bool everyForm = false;
};

// One callback as it came: its kind ("state", "notice", "prompt", "end",
// "exit", "banner", "hint", ...) and its text.
struct EmbeddedEvent {
    std::string kind;
    std::string text;
    RequestKind requestKind = RequestKind_Connect;  // "end" only
    RequestOutcome outcome = RequestOutcome_Done;   // "end" only
};

class EmbeddedClient : public ClientIfc {
public:
    EmbeddedClient(EmbeddedModel model, EmbeddedLogin login) : m_model(model), m_login(std::move(login)) {}
    // Detached first: the library's threads may call the callbacks until
    // detach returns.
    ~EmbeddedClient() override
    {
        detach();
        if (m_submitter.joinable()) {
            m_submitter.join();
        }
    }

    EmbeddedModel model() const { return m_model; }

    void detach() override
    {
        m_detached = true;
        ClientIfc::detach();
    }

    std::vector<EmbeddedEvent> events()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    // Whether a callback of that kind whose text holds the part came.
    bool saw(const std::string& kind, const std::string& part)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const EmbeddedEvent& e : m_events) {
            if (e.kind == kind && e.text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    size_t count(const std::string& kind)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t n = 0;
        for (const EmbeddedEvent& e : m_events) {
            n += e.kind == kind ? 1 : 0;
        }
        return n;
    }
    size_t ends(RequestKind kind)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t n = 0;
        for (const EmbeddedEvent& e : m_events) {
            n += e.kind == "end" && e.requestKind == kind ? 1 : 0;
        }
        return n;
    }
    // The n-th end of a request of that kind (0 first).
    EmbeddedEvent end(RequestKind kind, size_t n = 0)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const EmbeddedEvent& e : m_events) {
            if (e.kind == "end" && e.requestKind == kind && n-- == 0) {
                return e;
            }
        }
        return EmbeddedEvent{"none", "", kind, RequestOutcome_Done};
    }
    // Every callback after the first end of a request of that kind.
    std::vector<EmbeddedEvent> afterEnd(RequestKind kind)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<EmbeddedEvent> after;
        bool ended = false;
        for (const EmbeddedEvent& e : m_events) {
            if (ended) {
                after.push_back(e);
            } else if (e.kind == "end" && e.requestKind == kind) {
                ended = true;
            }
        }
        return after;
    }
    std::string transcript()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string all;
        for (const EmbeddedEvent& e : m_events) {
            all += e.kind + ": " + e.text + "\n";
        }
        return all;
    }

    // Delivers (event model) or waits (direct model), answering a filled
    // login form, until done() holds or the test's patience is over.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = Patience(30000))
    {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (m_model == EmbeddedModel::Event && !m_detached) {
                ProcessEvents();
            }
            if (!m_detached) {
                submitPending();
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Called at a request's end (on the delivering thread), after it was
    // recorded: a row acts on the end as an application would.
    std::function<void(RequestKind, RequestOutcome)> onEnd;

protected:
    void EventAvailable() override
    {
        if (m_model == EmbeddedModel::Direct) {
            ClientIfc::EventAvailable();
        }
    }
    void StatsCB(VPNStats&) override { add("stats", ""); }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        add("state", std::to_string(state) + " " + text);
    }
    void BannerCB(const std::string& banner) override
    {
        add("banner", banner);
        setBannerResponse(true);
    }
    void NoticeCB(const std::string& notice, MessageType type, bool) override
    {
        add("notice", std::to_string(type) + " " + notice);
    }
    void ExitNoticeCB(const std::string& notice, int rc) override { add("exit", std::to_string(rc) + " " + notice); }
    void ServiceReadyCB() override { add("ready", ""); }
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        add("hint", std::to_string(hint) + " " + std::to_string(reason));
    }
    void CertBlockedCB(const std::string& server) override
    {
        add("certblocked", server);
        setCertBlockedResponse(false);
    }
    void CertWarningCB(const std::string& server, const std::list<std::string>&, bool) override
    {
        add("certwarning", server);
        setCertWarningResponse(false, false);
    }
    // A form with a password field is filled and submitted once per form;
    // any other prompt set (or a form shown again) is left to the row.
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        add("prompt", prompt.getMessage());
        if (m_login.everyForm && prompt.getConnectPromptType() != STATUS) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_submitPending = true;
            return;
        }
        if (prompt.getPromptEntry(PromptEntry::Password) == nullptr) {
            return;
        }
        std::list<std::string> names;
        prompt.getListPromptNames(names);
        bool fits = true;
        for (const std::string& name : names) {
            PromptEntry* entry = prompt.getPromptEntry(name);
            if (entry == nullptr) {
                continue;
            }
            if (entry->getPromptType() == Prompt_Combo && !m_login.group.empty()) {
                fits = entry->setValue(m_login.group) && fits;
            } else if (name == PromptEntry::Username) {
                entry->setValue(m_login.user);
            } else if (name == PromptEntry::Password) {
                entry->setValue(m_login.password);
            }
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        if (fits && m_forms++ == 0) {
            m_submitPending = true;
        }
    }
    void RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string& reason) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_events.push_back({"end", std::string(RequestKindName(kind)) + " " + RequestOutcomeName(outcome) +
                                           (reason.empty() ? "" : " " + reason),
                                kind, outcome});
        }
        if (onEnd) {
            onEnd(kind, outcome);
        }
    }

private:
    void add(const std::string& kind, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back({kind, text});
    }
    void submitPending()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_submitPending) {
                return;
            }
            m_submitPending = false;
        }
        if (m_model == EmbeddedModel::Event) {
            UserSubmit();
        } else {
            m_submitter = std::thread([this] { UserSubmit(); });
        }
    }

    std::atomic<bool> m_detached{false};
    const EmbeddedModel m_model;
    const EmbeddedLogin m_login;
    std::mutex m_mutex;
    std::vector<EmbeddedEvent> m_events;
    size_t m_forms = 0;
    bool m_submitPending = false;
    std::thread m_submitter;
};

}  // namespace testsupport
