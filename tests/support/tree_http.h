#pragma once
// An HttpPort that answers the tool's three requests from a tree of files in
// memory, as the reference update server answers them, for tests of whole
// walks that run where no server does (under Wine, on any disk world). The
// tree keeps the order in which its files were put: a folder lists its
// entries in the order they first appeared, names exactly as given (two
// names that differ only in letter case are two entries).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ports/http_port.h"
#include "support/fake_http.h"
#include "support/md5_hex.h"

namespace tavrix::test {

class TreeHttp final : public HttpPort {
public:
    // A file of the tree ("g_code/KEY.p1"), and the folders above it; put
    // again, it keeps its place and takes the new content.
    void Put(const std::string& path, const std::string& content) {
        files_[path] = content;
        decoded_.erase(path);
        std::string folder;
        std::string_view rest = path;
        for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
            AddEntry(folder, std::string(rest.substr(0, slash)), true);
            folder += (folder.empty() ? "" : "/") + std::string(rest.substr(0, slash));
            rest.remove_prefix(slash + 1);
        }
        AddEntry(folder, std::string(rest), false);
    }
    // A file the server sends content-coded: listed by `content` (its MD5),
    // delivered as `decoded`, with `content` as the body as it came.
    void PutCoded(const std::string& path, const std::string& content, const std::string& decoded) {
        Put(path, content);
        decoded_[path] = decoded;
    }
    // Every request so far.
    std::vector<RecordedRequest> requests;
    // The files fetched, by path, in order.
    std::vector<std::string> downloads;

    int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                    std::string& reply) override {
        requests.push_back({std::string(verb), std::string(url), std::string(body)});
        coded_.clear();
        const std::string dir = Field(body, "dirPath=");
        if (!dir.starts_with("/allfile")) return kHttpFailed;
        std::string folder = dir.substr(8);
        if (!folder.empty()) folder.erase(0, 1);
        reply = Listing(folder);
        return kHttpOk;
    }
    int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body, std::int64_t& size,
                        std::span<char> buffer, const BodyObserver& observer) override {
        requests.push_back({std::string(verb), std::string(url), std::string(body)});
        coded_.clear();
        return Serve(Field(body, "file="), size, buffer, observer);
    }
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body, std::int64_t& size,
                        std::span<char> buffer, const BodyObserver& observer) override {
        requests.push_back({std::string(verb), std::string(url), std::string(body)});
        coded_.clear();
        const std::size_t at = url.find("/allfile/");
        const std::size_t query = url.rfind("?sn=");
        if (at == std::string_view::npos || query == std::string_view::npos) return kHttpFailed;
        return Serve(std::string(url.substr(at, query - at)), size, buffer, observer);
    }
    std::span<const char> CodedBody() const override { return coded_; }

private:
    struct Entry {
        std::string name;
        bool folder = false;
    };

    void AddEntry(const std::string& folder, const std::string& name, bool isFolder) {
        std::vector<Entry>& entries = folders_[folder];
        for (const Entry& e : entries)
            if (e.name == name && e.folder == isFolder) return;
        entries.push_back({name, isFolder});
    }

    // The value of a form field, "%2F" read back as "/".
    static std::string Field(std::string_view body, std::string_view field) {
        if (!body.starts_with(field)) return {};
        std::string_view value = body.substr(field.size());
        value = value.substr(0, value.rfind("&sn="));
        std::string text;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value.substr(i, 3) == "%2F") {
                text += '/';
                i += 2;
            } else {
                text += value[i];
            }
        }
        return text;
    }

    static std::string Quoted(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

    std::string Listing(const std::string& folder) const {
        std::string list;
        if (const auto it = folders_.find(folder); it != folders_.end()) {
            for (const Entry& e : it->second) {
                if (!list.empty()) list += ",";
                const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
                list += "{\"directory\":\"" + std::string(e.folder ? "true" : "false") +
                        "\",\"filename\":" + Quoted(e.name) + ",\"downloadable\":\"true\"";
                if (!e.folder) list += ",\"md5\":\"" + Md5Hex(files_.at(path)) + "\"";
                list += "}";
            }
        }
        return R"({"returnCode":"0000","returnMessage":"ok","list":[)" + list + "]}";
    }

    int Serve(const std::string& path, std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) {
        if (!path.starts_with("/allfile/")) return kHttpFailed;
        const auto it = files_.find(path.substr(9));
        if (it == files_.end()) return kHttpFailed;
        downloads.push_back(it->first);
        if (const auto coded = decoded_.find(it->first); coded != decoded_.end()) {
            coded_ = it->second;
            return FillBuffer({kHttpOk, coded->second, 0}, size, buffer, observer);
        }
        return FillBuffer({kHttpOk, it->second, 0}, size, buffer, observer);
    }

    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> decoded_;  // what a coded file decodes to
    std::string coded_;                           // the last reply's, when coded
    std::map<std::string, std::vector<Entry>> folders_;
};

}  // namespace tavrix::test
