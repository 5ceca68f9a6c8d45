/*
 * Checks that MakeDriveTable returns emulated folder drives when TAVRIX_DRIVES names a folder, and
 * the real Linux volume table when the variable is unset or empty.
 */
#include "drive_table_factory.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "emulated_drives.h"
#include "linux_drive_table.h"
#include "support/temp_drives.h"

namespace tavrix {
namespace {

// Sets TAVRIX_DRIVES for one test, or removes it (nullptr), and restores it.
class DrivesVariable {
public:
    explicit DrivesVariable(const char* value) {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns may not survive a later setenv.
        if (const char* old = ::getenv("TAVRIX_DRIVES")) old_ = old;
        value ? ::setenv("TAVRIX_DRIVES", value, 1) : ::unsetenv("TAVRIX_DRIVES");
    }
    ~DrivesVariable() { old_ ? ::setenv("TAVRIX_DRIVES", old_->c_str(), 1) : ::unsetenv("TAVRIX_DRIVES"); }

private:
    std::optional<std::string> old_;
};

TEST(DriveTableFactory, EmulatedDrivesWhenTheVariableNamesAFolder) {
    test::TempDrives drives;
    drives.Add('E');
    DrivesVariable variable(drives.TableFolder().c_str());
    std::unique_ptr<DriveTable> table = MakeDriveTable();
    EXPECT_NE(dynamic_cast<EmulatedDrives*>(table.get()), nullptr);
    EXPECT_EQ(table->Letters(), std::vector<char>{'E'});
}

TEST(DriveTableFactory, TheRealVolumesOtherwise) {
    // Both an unset and an empty variable must fall back to the real table. The cast gives the
    // initializer list a single element type, const char*.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        DrivesVariable variable(value);
        std::unique_ptr<DriveTable> table = MakeDriveTable();
        EXPECT_NE(dynamic_cast<LinuxDriveTable*>(table.get()), nullptr) << (value ? "empty" : "unset");
    }
}

}  // namespace
}  // namespace tavrix
