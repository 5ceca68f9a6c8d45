#pragma once
// Helpers for the window's tests: one QApplication for the program on the
// offscreen platform, event processing until a condition holds, and a user
// who answers every message box with OK.

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace tavrix::qt::test {

// Processes events until `done` holds or `deadline` passes; whether it held.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10));

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    const QWidget* parent;
};

// Looks for open message boxes every few milliseconds; for each runs
// `whileShown` (what the user does before pressing OK), then presses OK.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer();
    std::function<void(QMessageBox&)> whileShown;
    const std::vector<SeenBox>& Seen() const { return seen_; }

private:
    void Look();
    QTimer timer_;
    bool busy_ = false;  // whileShown may run nested event loops
    std::vector<SeenBox> seen_;
};

}  // namespace tavrix::qt::test
