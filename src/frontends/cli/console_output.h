#pragma once
// Standard output and standard error set up to show the program's text (UTF-8)
// as the terminal shows text: one file per platform, picked by the build.

namespace tavrix::cli {

// Called once, before anything is written to std::cout or std::cerr.
void UseTerminalText();

}  // namespace tavrix::cli
