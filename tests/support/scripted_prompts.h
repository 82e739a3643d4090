#pragma once
// Prompts and progress for tests: records every message and question, and
// answers from a script given in advance.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/prompts.h"
#include "core/settings/settings_store.h"

namespace orvex {

class ScriptedPrompts : public Prompts {
public:
    struct Shown {
        std::string kind;  // "crop", "yesno", "confirm", "message"
        std::string caption;
        std::string text;
        std::string checkCaption;
        MessageIcon icon = MessageIcon::None;
    };

    std::vector<Shown> shown;
    std::deque<CropWarningAnswer> cropAnswers;  // empty: Cancel
    std::deque<bool> yesNoAnswers;  // empty: No
    std::deque<ConfirmAnswer> confirmAnswers;  // empty: No

    CropWarningAnswer cropWarning(const std::string& caption, const std::string& text,
                                  const std::string& checkCaption) override {
        shown.push_back({"crop", caption, text, checkCaption, MessageIcon::Warning});
        if (cropAnswers.empty()) return {};
        auto a = cropAnswers.front();
        cropAnswers.pop_front();
        return a;
    }
    bool askYesNo(const std::string& caption, const std::string& text) override {
        shown.push_back({"yesno", caption, text, "", MessageIcon::Warning});
        if (yesNoAnswers.empty()) return false;
        bool a = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return a;
    }
    ConfirmAnswer confirm(const std::string& caption, const std::string& text,
                          const std::string& checkCaption) override {
        shown.push_back({"confirm", caption, text, checkCaption, MessageIcon::Question});
        if (confirmAnswers.empty()) return {};
        auto a = confirmAnswers.front();
        confirmAnswers.pop_front();
        return a;
    }
    void showMessage(const std::string& caption, const std::string& text, MessageIcon icon) override {
        shown.push_back({"message", caption, text, "", icon});
    }

    size_t count(const std::string& kind) const {
        size_t n = 0;
        for (auto& s : shown) n += s.kind == kind;
        return n;
    }
};

// Records the progress calls; cancel can be requested after a given number of steps.
class ScriptedProgress : public ProgressSink {
public:
    struct State {
        std::string label, buttonCaption;
        int min = 0, max = 0, position = 0, updates = 0;
        int cancelAfterSteps = -1;  // -1: never
        bool destroyed = false;
    };
    explicit ScriptedProgress(State& state) : s_(state) {}
    ~ScriptedProgress() override { s_.destroyed = true; }

    void setLabelText(const std::string& text) override {
        s_.label = text;
        update();
    }
    void setButtonCaption(const std::string& caption) override { s_.buttonCaption = caption; }
    void setProgressBounds(int from, int to) override {
        s_.min = from;
        s_.max = to;
        update();
    }
    void setProgressBy(int by) override {
        s_.position = std::min(s_.max, std::max(s_.min, s_.position + by));
        update();
    }
    void update() override { ++s_.updates; }
    bool wantCancel() const override { return s_.cancelAfterSteps >= 0 && s_.position - s_.min >= s_.cancelAfterSteps; }

private:
    State& s_;
};

// Everything a file operation needs from the program around it, scripted:
// answers given in advance, settings in memory, progress recorded.
struct ScriptedHost {
    ScriptedPrompts prompts;
    MemorySettingsBackend backend;
    SettingsStore settings{backend};
    ScriptedProgress::State progress;
    int progressWindows = 0;  // how many progress displays were made
    Host host{prompts, settings, [this] {
                  ++progressWindows;
                  return std::make_unique<ScriptedProgress>(progress);
              }};

    ScriptedHost() = default;
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;
};

}  // namespace orvex
