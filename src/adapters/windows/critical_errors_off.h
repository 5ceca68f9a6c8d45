#pragma once
// The system's critical-error boxes ("There is no disk in the drive") off
// for the calling thread while a drive that may hold no medium is touched:
// an empty card-reader slot must fail the call, not stop the user with a box.
// Per thread (SetThreadErrorMode, Windows 7 on), as drives are probed on more
// than one thread; the thread's previous mode is back once this goes.

#include <windows.h>

namespace tavrix {

class CriticalErrorsOff {
public:
    CriticalErrorsOff() {
        if (!::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_)) restore_ = false;
    }
    ~CriticalErrorsOff() {
        if (restore_) ::SetThreadErrorMode(previous_, nullptr);
    }
    CriticalErrorsOff(const CriticalErrorsOff&) = delete;
    CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

private:
    DWORD previous_ = 0;
    bool restore_ = true;
};

}  // namespace tavrix
