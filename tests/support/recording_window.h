/*
 * Every override and getter takes the one mutex, so the core may call in from any thread while the
 * test reads. The getters return copies. Each control id keys its own entry in the text, enabled,
 * timer and list maps.
 */
#pragma once
// A WindowPort that keeps the controls' state as a real window would (texts,
// enabled states, the progress bar, timers, the DISK list's rows and
// selection) and records the message boxes shown and the order of events.

#include <functional>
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
    void EnableControl(int id, bool enable) override {
        std::lock_guard lock(mutex_);
        enabled_[id] = enable;
        // Enable, close, timer and message calls are logged in events_. Texts, progress and rows
        // are not, so Events() orders only those four kinds.
        events_.push_back(std::string(enable ? "enable " : "disable ") + std::to_string(id));
    }
    void EnableClose(bool enable) override {
        std::lock_guard lock(mutex_);
        closeEnabled_ = enable;
        events_.push_back(enable ? "enable close" : "gray close");
    }
    void SetProgress(int percent) override {
        std::lock_guard lock(mutex_);
        progress_ = percent;
    }
    void StartTimer(int id, std::chrono::milliseconds period) override {
        std::lock_guard lock(mutex_);
        // Restarting a running timer replaces its period; each start is still logged.
        timers_[id] = period;
        events_.push_back("start timer " + std::to_string(id));
    }
    void StopTimer(int id) override {
        std::lock_guard lock(mutex_);
        timers_.erase(id);
        events_.push_back("stop timer " + std::to_string(id));
    }

    void SetControlText(int id, std::string_view text) override {
        std::lock_guard lock(mutex_);
        texts_[id] = std::string(text);
    }
    // An id never set reads as "".
    std::string ControlText(int id) override { return Text(id); }
    void ShowMessageBox(MessageBoxKind kind, std::string_view text) override {
        std::function<void()> whileShown;
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({kind, std::string(text)});
            // The event keeps the text only up to the first '\r': "Copy failed\r\nDisk full" logs
            // "message Copy failed". messages_ keeps it whole.
            events_.push_back("message " + std::string(text.substr(0, text.find('\r'))));
            // The callback is copied under the lock and run after releasing it, so it may call
            // back into this window without deadlocking on the non-recursive mutex.
            whileShown = whileMessageShown;
        }
        if (whileShown) whileShown();  // what the user does before pressing OK
    }

    // Runs while each message box is open, on the thread that shows it.
    std::function<void()> whileMessageShown;

    void ResetRows(int id) override {
        std::lock_guard lock(mutex_);
        // operator[] creates an empty list for an unseen id. Rows and Selection use find instead,
        // so reading an unknown id adds nothing.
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
    bool Enabled(int id) const {
        std::lock_guard lock(mutex_);
        auto it = enabled_.find(id);
        // A control never enabled or disabled counts as enabled.
        return it == enabled_.end() || it->second;
    }
    bool CloseEnabled() const {
        std::lock_guard lock(mutex_);
        return closeEnabled_;
    }
    int Progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    bool TimerRunning(int id) const {
        std::lock_guard lock(mutex_);
        return timers_.contains(id);
    }
    std::vector<std::string> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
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
    std::map<int, bool> enabled_;
    bool closeEnabled_ = true;
    int progress_ = 0;
    std::map<int, std::chrono::milliseconds> timers_;
    std::vector<std::string> events_;
    std::vector<ShownMessage> messages_;
};

}  // namespace tavrix::test
