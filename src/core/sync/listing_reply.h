#pragma once
// The listing reply: the one format of server data. Every value is read as
// text the way the client has always read it: strings as they are, booleans
// as "true"/"false", null and missing keys as empty text; a missing "list" is
// an empty one, and a null element of it an entry without keys (skipped as not
// downloadable). A reply that is not JSON (nested too deep included), or whose
// root, "list" or values have another type (numbers, arrays or objects where
// text is expected), is unparsable.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Reader;
class Value;
}

namespace tavrix {

struct ListingEntry {
    std::string directory;
    std::string filename;
    std::string downloadable;
    std::string md5;

    bool IsDirectory() const { return directory == "true"; }
    bool IsDownloadable() const { return downloadable == "true"; }
};

struct ListingReply {
    std::string returnCode;
    std::string returnMessage;
    std::vector<ListingEntry> list;

    bool Accepted() const { return returnCode == "0000"; }
};

// Holds the one JSON reader of the program; not for use by two threads at once.
class ListingParser {
public:
    ListingParser();
    ~ListingParser();
    ListingParser(const ListingParser&) = delete;
    ListingParser& operator=(const ListingParser&) = delete;

    // false for an unparsable reply; `reply` is then unspecified.
    bool Parse(std::string_view body, ListingReply& reply);

private:
    bool ReadJson(std::string_view body, Json::Value& root);

    std::unique_ptr<Json::Reader> reader_;
};

}  // namespace tavrix
