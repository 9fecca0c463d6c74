#pragma once
// An application that answers the prompt sets it is shown from a table, for
// the tests that need a user at the keyboard: a login form, a certificate
// store's password, an enrollment's questions. The first row whose fields
// the prompt set holds fills it and submits; a set no row fits is left
// unanswered, as a user who walked away would leave it.
//
//   AnsweringApp<publicclient::SeenApp> app({
//       {{"certstorepswd"}, {{"certstorepswd", {"pin-1234"}}}},
//       {{"username", "password"}, {{"username", {"alice"}}, {"password", {"wrong", "right"}}}},
//   });
//
// Base records what it is shown (its UserPromptCB runs first) and offers
// add() for the banner's record.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"

namespace testsupport {

// One row: a prompt set holding every field named in `when` gets the values
// of `fill`, a field it does not hold being passed over. A field's values
// are used one per answer the row gives, the last one repeating, so a row
// can type a wrong password first and the right one after.
struct PromptAnswer {
    std::vector<std::string> when;
    std::vector<std::pair<std::string, std::vector<std::string>>> fill;
};
using PromptAnswers = std::vector<PromptAnswer>;

// Fills the prompt set from the first row that fits it and counts that
// row's answer in turns (one count per row); whether a row fitted.
inline bool fillFromTable(const PromptAnswers& answers, std::vector<size_t>& turns, ConnectPromptInfo& prompt)
{
    turns.resize(answers.size(), 0);
    for (size_t row = 0; row < answers.size(); ++row) {
        bool fits = true;
        for (const std::string& name : answers[row].when) {
            fits = fits && prompt.getPromptEntry(name) != nullptr;
        }
        if (!fits) {
            continue;
        }
        for (const auto& field : answers[row].fill) {
            PromptEntry* entry = prompt.getPromptEntry(field.first);
            if (entry != nullptr && !field.second.empty()) {
                entry->setValue(field.second[std::min(turns[row], field.second.size() - 1)]);
            }
        }
        ++turns[row];
        return true;
    }
    return false;
}

template <class Base>
class AnsweringApp : public Base {
public:
    explicit AnsweringApp(PromptAnswers rows = PromptAnswers(), std::optional<bool> bannerAnswer = std::nullopt)
        : answers(std::move(rows)), banner(bannerAnswer)
    {
    }
    // The library may call the application until detach returns; the
    // table goes before Base's destructor would detach.
    ~AnsweringApp() override { this->detach(); }

    // Read on the thread that delivers events; change them only between runs.
    PromptAnswers answers;
    // Unset: a banner is neither recorded nor answered. Set: recorded as
    // "banner <text>" and accepted (true) or declined (false).
    std::optional<bool> banner;

protected:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        Base::UserPromptCB(prompt);
        answer(prompt);
    }
    // Fills and submits the prompt set when a row fits it.
    void answer(ConnectPromptInfo& prompt)
    {
        if (fillFromTable(answers, m_turns, prompt)) {
            this->UserSubmit();
        }
    }
    void BannerCB(const std::string& text) override
    {
        if (banner.has_value()) {
            this->add("banner " + text);
            this->setBannerResponse(*banner);
        }
    }

private:
    std::vector<size_t> m_turns;
};

// The same table used after the callback has returned, as an application
// with a window answers: the set it was shown waits, filled and submitted
// only by submitShown(). Call that on the thread that delivers events.
//
//   LaterAnsweringApp<publicclient::DirectSeenApp> app({{{"password"}, {{"password", {"pa55"}}}}});
//   app.connect(host);     // returns with the login form shown
//   app.submitShown();     // the answer, and all it leads to, runs here
template <class Base>
class LaterAnsweringApp : public Base {
public:
    explicit LaterAnsweringApp(PromptAnswers rows = PromptAnswers()) : answers(std::move(rows)) {}
    ~LaterAnsweringApp() override { this->detach(); }

    PromptAnswers answers;

    // Fills the set shown last from the table and submits it; false when
    // no set waits or no row fits it.
    bool submitShown()
    {
        if (m_shown == nullptr || !fillFromTable(answers, m_turns, *m_shown)) {
            return false;
        }
        m_shown = nullptr;
        this->UserSubmit();
        return true;
    }

protected:
    // The library keeps the set it shows until it shows the next one.
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        Base::UserPromptCB(prompt);
        m_shown = &prompt;
    }

private:
    ConnectPromptInfo* m_shown = nullptr;
    std::vector<size_t> m_turns;
};

}  // namespace testsupport
