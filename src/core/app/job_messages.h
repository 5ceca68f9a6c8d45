#pragma once
// The texts the update job shows, exactly as the device's users know them.

#include <string>

namespace tavrix {

inline const std::string kDiskInstructions =
    "\r\n\r\nPlease follow these steps to operate\r\n\r\n"
    "1. Right click on the disk, click on Format, select Quick Format, and wait for the format to complete\r\n"
    "2. Right click to eject the disk and wait for the eject to complete\r\n"
    "3. Unplug the device and reinsert it\r\n"
    "4. Open the PC software and download again.";

inline const std::string kStatusAtStart = "PLEASE MAKE SURE YOUR PC IS ON INTERNET";
inline const std::string kStatusLinking = "Linking the server, please wait...";
inline const std::string kStatusUpdating = "Updating, please wait...";

inline const std::string kMessage80 = "Update Failure 80\r\nDevice not detected and connect to PC via USB cable";
inline const std::string kMessage81 =
    "Update Failure 81\r\nSN format is incorrect. Disconnect and connect USB cable to try again.";
inline const std::string kMessage82 =
    "Update Failure 82\r\nSN format is incorrect. Disconnect and connect USB cable to try again.";
inline const std::string kMessage50 = "Update Failure 50\r\nCannot connect Internet.";
inline const std::string kMessage03 = "Update Failure 03" + kDiskInstructions;
inline const std::string kMessage04 = "Update Failure 04\r\nCannot connect Internet.";
inline const std::string kMessage05 = "Update Failure 05" + kDiskInstructions;
inline const std::string kMessage06 = "Update Failure 06" + kDiskInstructions;
inline const std::string kMessage07 = "Update Failure 07" + kDiskInstructions;
// Not one of the device software's own failures: another job, of this tool
// or a second copy of it, is updating the same disk.
inline const std::string kMessage08 =
    "Update Failure 08\r\nThis disk is being updated by another window or program. Wait until that update has "
    "ended, then press Update again.";
inline const std::string kMessageSuccess =
    "Updated successfully.\r\nPlease manually right-click on the disk and select Eject (J) And Then Remove the "
    "device from PC";

// How a job ended: 0 for success, else the number of its failure message.
enum JobOutcome : int {
    kOutcomeNone = -1,  // no job has ended yet
    kOutcomeSuccess = 0,
    kOutcome03 = 3,
    kOutcome04 = 4,
    kOutcome05 = 5,
    kOutcome06 = 6,
    kOutcome07 = 7,
    kOutcome08 = 8,
    kOutcome50 = 50,
    kOutcome80 = 80,
    kOutcome81 = 81,
    kOutcome82 = 82,
};

}  // namespace tavrix
