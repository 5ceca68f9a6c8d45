#pragma once
// An open volume ("\\.\E:") for the eject sequence: the file system's lock
// and dismount requests, then the storage driver's removal and eject.

#include "ports/drive_table.h"

namespace tavrix {

class WinVolume final : public VolumeHandle {
public:
    // Takes `volume` (a HANDLE of the volume, open for reading and writing) over.
    explicit WinVolume(void* volume) : volume_(volume) {}
    ~WinVolume() override;
    WinVolume(const WinVolume&) = delete;
    WinVolume& operator=(const WinVolume&) = delete;

    bool Lock() override;
    bool Dismount() override;
    bool AllowRemoval() override;
    bool Eject() override;
    bool Close() override;
    int LastError() const override { return error_; }
    // The shell tells of a safe removal itself.
    void TellRemovable(std::string_view) override {}

private:
    bool Request(unsigned long code, const void* input = nullptr, unsigned long inputSize = 0);

    void* volume_;
    int error_ = 0;
};

}  // namespace tavrix
