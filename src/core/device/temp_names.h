#pragma once
// Names of the temporary files a job writes beside the files it stores
// ("~tavrix-update.<tag>.<n>.tmp"). The tag is the job's own, drawn at
// random when the job starts, so that no job ever writes over, renames or
// removes a temporary file of another job running at the same time (were
// the volume lock ever to fail), and what a killed job left is never taken
// for a file of the next: it is swept instead.

#include <string>
#include <string_view>

namespace tavrix {

// A fresh tag for a job: 8 hex digits.
std::string NewJobTag();

// The temporary name `number` of the job tagged `tag`.
std::string TempName(std::string_view tag, int number);

// Whether `name` is a temporary name this tool ever gave, of any job and of
// the older numberings alike ("~tavrix-update.tmp", "~tavrix-update.1.tmp").
bool IsTempName(std::string_view name);

// Whether `name` is a temporary name of the job tagged `tag`.
bool IsTempNameOf(std::string_view name, std::string_view tag);

}  // namespace tavrix
