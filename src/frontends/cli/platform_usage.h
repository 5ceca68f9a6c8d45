#pragma once
// What the usage text says of the platform's drives: one file per platform,
// picked by the build.

namespace tavrix::cli {

extern const char* const kPlatformUsage;

}  // namespace tavrix::cli
