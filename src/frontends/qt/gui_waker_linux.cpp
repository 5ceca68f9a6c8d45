// The wake-up is an eventfd watched by a QSocketNotifier: no cross-thread Qt
// event is posted, so every hand-over between threads is made of
// synchronisation that ThreadSanitizer can see (Qt's own event queue is
// built on futexes it cannot).
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <system_error>

#include "qt/gui_waker.h"

namespace tavrix::qt {

struct GuiWaker::Impl {
    int eventFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

GuiWaker::GuiWaker(std::function<void()> onWake) : impl_(std::make_unique<Impl>()) {
    impl_->eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->eventFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->eventFd, QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [fd = impl_->eventFd, onWake] {
        eventfd_t count = 0;
        (void)::eventfd_read(fd, &count);  // nonblocking: clears the wake-up
        onWake();
    });
}

GuiWaker::~GuiWaker() {
    impl_->notifier.reset();
    ::close(impl_->eventFd);
}

void GuiWaker::Wake() { (void)::eventfd_write(impl_->eventFd, 1); }

}  // namespace tavrix::qt
