#pragma once
// A desktop notification that an ejected device may be unplugged, through
// the freedesktop notification service on the user's session bus.
//
// Design notes. Only a service that already runs is asked (NameHasOwner): a
// bus would start one on demand, and a tool run from a terminal without a
// desktop should not bring one up. No session bus, no service, or a failed
// call: nothing is said anywhere, since the eject itself went well. Each
// call is given a short time-out, so the whole takes a few seconds at most.

#include <string>
#include <string_view>

namespace tavrix {

// The body of the notice for a device of `label` and `serial`, either of
// which may be empty.
std::string SafeToRemoveText(std::string_view label, std::string_view serial);

// Sends the notice; false when there was no one to send it to or it failed.
bool NotifySafeToRemove(std::string_view label, std::string_view serial);

}  // namespace tavrix
