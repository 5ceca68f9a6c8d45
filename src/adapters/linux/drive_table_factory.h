#pragma once
// The drive table the program runs on: the emulated drives in the folder
// named by TAVRIX_DRIVES when that is set and not empty, else the PC's real
// volumes.

#include <memory>

#include "ports/drive_table.h"

namespace tavrix {

std::unique_ptr<DriveTable> MakeDriveTable();

}  // namespace tavrix
