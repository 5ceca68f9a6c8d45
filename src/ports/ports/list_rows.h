#pragma once
// The rows and selection of a drop-down list, held in memory, for windows
// that keep their DISK list themselves (the terminal front end, tests). It
// behaves as the system's list does: a deleted row takes its selection with
// it, and the selection moves up with the rows after it.

#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class ListRows {
public:
    void Reset() {
        rows_.clear();
        selected_ = -1;
    }
    void Append(std::string_view text) { rows_.emplace_back(text); }
    void Delete(int index) {
        if (!Valid(index)) return;
        rows_.erase(rows_.begin() + index);
        if (selected_ == index) selected_ = -1;
        else if (selected_ > index) --selected_;
    }
    int Count() const { return static_cast<int>(rows_.size()); }
    std::string Text(int index) const { return Valid(index) ? rows_[index] : std::string(); }
    int Selected() const { return selected_; }
    void Select(int index) { selected_ = Valid(index) ? index : -1; }
    const std::vector<std::string>& Rows() const { return rows_; }

private:
    bool Valid(int index) const { return index >= 0 && index < Count(); }
    std::vector<std::string> rows_;
    int selected_ = -1;
};

}  // namespace tavrix
