#pragma once
// Whole files onto the device disk, so that neither the device nor the next
// update ever finds one half-written: the data goes to a temporary file in
// the same folder, is made durable, and only then takes the file's name in
// one step, flushed. Until that rename the old file stays whole; after a
// failure the temporary file is removed and the old one is left as it was.

#include <memory>
#include <span>
#include <string_view>

#include "ports/disk_port.h"

namespace tavrix {

enum class StoreResult {
    kStored,
    kNotOpened,   // the file could not be created or could not take the name
    kNotWritten,  // the data could not be written or made durable
};

StoreResult StoreWholeFile(DiskPort& disk, std::string_view path, std::span<const char> data);

// Removes the temporary files that earlier jobs left in `folder` (they
// carry names of their own, so no later store writes over them).
void RemoveLeftoverTempFiles(DiskPort& disk, std::string_view folder);

// `path` opened empty for writing; a leftover there that no file opens over
// (a link, a FIFO) is removed first. nullptr when it cannot be opened.
std::unique_ptr<DiskFile> OpenEmpty(DiskPort& disk, std::string_view path);

}  // namespace tavrix
