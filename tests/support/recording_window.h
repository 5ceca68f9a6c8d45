#pragma once
// A WindowPort that records what the core showed.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ports/window_port.h"

namespace tavrix::test {

struct ShownMessage {
    MessageBoxKind kind;
    std::string text;
};

class RecordingWindow final : public WindowPort {
public:
    void SetControlText(int id, std::string_view text) override {
        std::lock_guard lock(mutex_);
        texts_[id] = std::string(text);
        textHistory_.emplace_back(id, std::string(text));
    }
    void ShowMessageBox(MessageBoxKind kind, std::string_view text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({kind, std::string(text)});
    }

    std::string Text(int id) const {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(id);
        return it == texts_.end() ? std::string() : it->second;
    }
    std::vector<ShownMessage> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::string> texts_;
    std::vector<std::pair<int, std::string>> textHistory_;
    std::vector<ShownMessage> messages_;
};

}  // namespace tavrix::test
