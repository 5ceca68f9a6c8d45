#pragma once
// The platform's adapters, as the front ends take them: the drive table, the
// device-disk files, the system and an HTTP client. Each platform's adapters
// define MakePlatform() in a file of their own; the build links the
// platform's, so no front end names a platform.

#include <memory>

#include "ports/disk_port.h"
#include "ports/drive_table.h"
#include "ports/http_port.h"
#include "ports/system_port.h"

namespace tavrix {

class Platform {
public:
    virtual ~Platform() = default;
    virtual DriveTable& Drives() = 0;
    virtual DiskPort& Disk() = 0;
    virtual SystemPort& System() = 0;
    // A client for the update server, sending the program's user agent.
    virtual std::unique_ptr<HttpPort> MakeHttpClient() = 0;
    // Whether standard error goes to a terminal (where a progress bar may be drawn).
    virtual bool ErrorOutputIsTerminal() = 0;
};

// The PC's own, or, for development, demos and tests, the emulated drives
// of the folder that TAVRIX_DRIVES names.
std::unique_ptr<Platform> MakePlatform();

}  // namespace tavrix
