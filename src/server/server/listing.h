#pragma once
// The listing reply: what one directory of a device tree holds, as the JSON
// object the update tool reads, and the refusals that share its shape.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/listing_cache.h"
#include "server/md5_cache.h"

namespace tavrix::server {

// "returnCode" values. Only "0000" is an acceptance.
inline constexpr std::string_view kCodeAccepted = "0000";
inline constexpr std::string_view kCodeUnknownDevice = "0001";
inline constexpr std::string_view kCodeBadPath = "0002";
inline constexpr std::string_view kCodeNoDirectory = "0003";
inline constexpr std::string_view kCodeNoFile = "0004";  // in the body of a download's 404

struct ListedEntry {
    std::string filename;
    bool directory = false;
    bool downloadable = true;
    std::string md5;  // files only
};

// The accepted listing as text, written an entry at a time: the entries of a
// big folder take several times the room of their text.
class ListingJson {
public:
    ListingJson();
    ~ListingJson();
    ListingJson(const ListingJson&) = delete;
    ListingJson& operator=(const ListingJson&) = delete;

    void Add(const ListedEntry& entry);
    // {"returnCode":"0000","returnMessage":...,"list":[...]}, as jsoncpp writes it.
    std::string Finish() &&;

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
    std::string text_;
    bool empty_ = true;
};

// The entries of the open directory `dir` in byte-wise name order. `cacheKey`
// names the directory in `md5s` and `listings` (such as "serial/g_code"). A
// file that cannot be read is left out: it could not be downloaded either.
DirectoryListing ListDirectory(int dir, const std::string& cacheKey, Md5Cache& md5s, ListingCache& listings);

// {"returnCode":code,"returnMessage":message,"list":[]}
std::string RefusalJson(std::string_view code, std::string_view message);

}  // namespace tavrix::server
