// Test twin of the dialog provider: shows nothing, keeps every dialog and file chooser it
// was asked for, and answers them as the test says.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_provider.h"

// What a test sets and reads; outlives the provider, which the registry owns.
struct ScriptedDialogState {
    std::vector<DialogRequest> shown;
    std::deque<int> open;  // handles of dialogs still open, oldest first
    bool refuse = false;   // Begin fails: the dialog cannot show
    std::map<int, DialogAnswer> answers;  // by handle; handles count from 1 in showing order
    std::vector<FileDialogRequest> fileRequests;
    std::deque<std::string> fileAnswers;  // "" or none left: cancelled
};

class ScriptedDialogs : public IDialogProvider {
public:
    explicit ScriptedDialogs(ScriptedDialogState* state) : m_state(state) {}

    const char* Name() const override { return "scripted"; }
    int Begin(const DialogRequest& request) override {
        if (m_state->refuse) return 0;
        m_state->shown.push_back(request);
        m_state->open.push_back(static_cast<int>(m_state->shown.size()));
        return m_state->open.back();
    }
    bool Poll(int handle, DialogAnswer* out) override {
        auto it = m_state->answers.find(handle);
        if (it == m_state->answers.end()) return false;
        *out = it->second;
        m_state->answers.erase(it);
        std::erase(m_state->open, handle);
        return true;
    }
    void Abort(int handle) override { m_state->answers.erase(handle); }
    std::string ChooseFile(const FileDialogRequest& request) override {
        m_state->fileRequests.push_back(request);
        if (m_state->fileAnswers.empty()) return {};
        std::string answer = m_state->fileAnswers.front();
        m_state->fileAnswers.pop_front();
        return answer;
    }

    static void Install(ScriptedDialogState* state) {
        DialogProvider_Install(std::make_unique<ScriptedDialogs>(state));
    }

private:
    ScriptedDialogState* m_state;
};
