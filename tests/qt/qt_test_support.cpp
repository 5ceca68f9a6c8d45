/*
 * Gives the test program one QApplication on the offscreen platform. It is registered as a gtest
 * global environment during static initialisation, so it exists before any test runs and is
 * destroyed after all of them. WaitFor spins short nested event loops, and the answerer's timer
 * fires inside those loops or inside a message box's own loop.
 */
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>

namespace tavrix::qt::test {
namespace {

// The QApplication of the whole test program, on the offscreen platform so
// that no display is needed.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // These are members, not locals, because QApplication keeps the argc reference and argv for
    // its whole life.
    int argc_ = 1;
    char name_[16] = "qt_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > deadline.count()) return false;
        QEventLoop loop;
        // Each pass handles events for about 5 ms, so the deadline is checked roughly that often.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

MessageBoxAnswerer::MessageBoxAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
}

void MessageBoxAnswerer::Look() {
    if (busy_) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget()});
        // whileShown may close or delete the box; the guard is then null or hidden, and OK is not
        // pressed.
        QPointer<QMessageBox> guard(box);
        busy_ = true;
        if (whileShown) whileShown(*box);
        busy_ = false;
        if (guard && guard->isVisible()) guard->button(QMessageBox::Ok)->click();
        return;  // the list of windows has changed
    }
}

}  // namespace tavrix::qt::test
