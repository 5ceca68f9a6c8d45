// The desktop notice after an eject, against a stand-in notification service
// on a private session bus, and without one.
#include "desktop_notice.h"

#include <stdlib.h>

#include <chrono>

#include <gtest/gtest.h>

#include "fake_notifications.h"
#include "support/proof_skip.h"
#include "support/temp_drives.h"

namespace tavrix {
namespace {

using test::FakeNotifications;
using test::TempFolder;

// Sets an environment variable (or unsets it, for nullptr) for a scope.
class ScopedEnv {
public:
    // The old value is copied before setenv runs, since setenv may invalidate the pointer getenv
    // returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable when there was none. name_ is only a
    // pointer, so the name must outlive the object.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Two notices are sent: one with a label and a serial, and one with both empty, which gets the
// shorter body.
TEST(DesktopNotice, SentToTheRunningService) {
    TempFolder temp;
    FakeNotifications desktop(temp.path());
    // Skipped, not failed, when no private session bus could be started.
    if (!desktop.Failure().empty()) TAVRIX_SKIP_PROOF("no private session bus: " + desktop.Failure());
    EXPECT_TRUE(NotifySafeToRemove("DRAVOLIN", "SN-EEEE0001"));
    EXPECT_TRUE(NotifySafeToRemove("", ""));
    const std::vector<FakeNotifications::Notice> notices = desktop.Notices();
    ASSERT_EQ(notices.size(), 2u);
    const FakeNotifications::Notice& n = notices[0];
    EXPECT_EQ(n.app, "Dravolin Update Tool");
    EXPECT_EQ(n.replaces, 0u) << "a new notice, replacing none";
    EXPECT_EQ(n.icon, "tavrix-update");
    EXPECT_EQ(n.summary, "Safe to remove");
    EXPECT_EQ(n.body, "The device disk \"DRAVOLIN\" (SN-EEEE0001) can be unplugged now.");
    EXPECT_EQ(n.actions, 0u);
    EXPECT_EQ(n.hints, 0u);
    EXPECT_EQ(n.timeout, -1) << "the service's own time";
    EXPECT_EQ(notices[1].body, "The device disk can be unplugged now.") << "neither label nor serial known";
}

// Where there is nobody to tell, nothing is told, nothing complains and
// nothing waits for long.
TEST(DesktopNotice, SilentWithoutAService) {
    TempFolder temp;
    // A private bus on which no notification service answers.
    FakeNotifications emptyBus(temp.path(), /*serve=*/false);
    if (!emptyBus.Failure().empty()) TAVRIX_SKIP_PROOF("no private session bus: " + emptyBus.Failure());
    // The bus address in effect once emptyBus exists, used by the first case.
    const std::string emptyAddress = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A socket path inside the temp folder that nothing ever creates.
    const std::string noSocket = "unix:path=" + (temp.path() / "none").string();
    const struct {
        const char* what;
        const char* address;
        const char* runtimeDir;
    } cases[] = {
        {"a session bus without the service", emptyAddress.c_str(), nullptr},
        {"a bus address where no bus listens", noSocket.c_str(), nullptr},
        {"no session bus at all", nullptr, temp.path().c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set for this iteration only, and restored when the iteration ends. A
        // nullptr unsets the variable: the third case has no bus address and a runtime folder
        // holding no bus.
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        // Captures stderr so the check below can show that the failing call prints nothing.
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(NotifySafeToRemove("DRAVOLIN", "SN-EEEE0001"));
        // A failed notice must return within three seconds rather than wait on a bus time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
}  // namespace tavrix
