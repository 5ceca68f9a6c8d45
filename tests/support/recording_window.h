#pragma once
// A WindowPort that keeps the controls' state as a real window would (texts,
// the DISK list's rows and selection) and records the message boxes shown.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ports/list_rows.h"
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
    }
    std::string ControlText(int id) override { return Text(id); }
    void ShowMessageBox(MessageBoxKind kind, std::string_view text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({kind, std::string(text)});
    }

    void ResetRows(int id) override {
        std::lock_guard lock(mutex_);
        lists_[id].Reset();
    }
    void AppendRow(int id, std::string_view text) override {
        std::lock_guard lock(mutex_);
        lists_[id].Append(text);
    }
    void DeleteRow(int id, int index) override {
        std::lock_guard lock(mutex_);
        lists_[id].Delete(index);
    }
    int RowCount(int id) override {
        std::lock_guard lock(mutex_);
        return lists_[id].Count();
    }
    std::string RowText(int id, int index) override {
        std::lock_guard lock(mutex_);
        return lists_[id].Text(index);
    }
    int SelectedRow(int id) override {
        std::lock_guard lock(mutex_);
        return lists_[id].Selected();
    }
    void SelectRow(int id, int index) override {
        std::lock_guard lock(mutex_);
        lists_[id].Select(index);
    }

    std::string Text(int id) const {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(id);
        return it == texts_.end() ? std::string() : it->second;
    }
    std::vector<std::string> Rows(int id) const {
        std::lock_guard lock(mutex_);
        auto it = lists_.find(id);
        return it == lists_.end() ? std::vector<std::string>() : it->second.Rows();
    }
    int Selection(int id) const {
        std::lock_guard lock(mutex_);
        auto it = lists_.find(id);
        return it == lists_.end() ? -1 : it->second.Selected();
    }
    std::vector<ShownMessage> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::string> texts_;
    std::map<int, ListRows> lists_;
    std::vector<ShownMessage> messages_;
};

}  // namespace tavrix::test
