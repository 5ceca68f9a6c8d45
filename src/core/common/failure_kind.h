#pragma once

namespace tavrix {

// Why a synchronisation stopped; the job turns each into its message.
enum FailureKind : int {
    kFailureNone = 0,
    kFailureNetwork = 1,  // the update server cannot be reached or refuses the device
    kFailureDisk = 2,     // the device disk refused a file
    kFailureData = 3,     // data failed its check
};

}  // namespace tavrix
