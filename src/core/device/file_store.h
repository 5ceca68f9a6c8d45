#pragma once
// Whole files onto the device disk, so that neither the device nor the next
// update ever finds one half-written: the data goes to a temporary file in
// the same folder, is made durable, and only then takes the file's name in
// one step. Until that rename the old file stays whole; after a failure the
// temporary file is removed and the old one is left as it was.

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

}  // namespace tavrix
