/*
 * Answers the control requests that add faults to the shared fault plan, clear it and read the
 * request counts, each one refused with a 403 unless it came from a loopback address. Form bodies
 * are split and decoded here by ParseForm, and Field picks single values out of them for
 * MakeFault. Every answer is a compact JSON object built by SendJson.
 */
#include "server/control_handlers.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>

#include <string>

#include "server/replies.h"

namespace tavrix::server {
namespace {

void SendJson(Reply& reply, int status, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation writes the whole object on one line, such as {"ok":true}.
    builder["indentation"] = "";
    reply.SetText(status, Json::writeString(builder, value), kJsonType);
}

void SendOutcome(Reply& reply, int status, const std::string& error = {}) {
    Json::Value value(Json::objectValue);
    // Success is told only by the error being empty, so a caller must never pass an empty message
    // for a failure.
    value["ok"] = error.empty();
    if (!error.empty()) value["error"] = error;
    SendJson(reply, status, value);
}

bool FromLoopback(Served& served) {
    if (IsLoopbackAddress(served.request.remoteAddress)) return true;
    SendOutcome(served.reply, 403, "control requests are accepted from loopback only");
    return false;
}

int HexValue(char c) {
    // Any character that is not a hex digit gives -1, which FormDecode takes as a malformed
    // escape.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string FormDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // Skips the two digits just decoded, so "%41" gives 'A' and the loop goes on after the
            // '1'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of the first field `name`; empty without one.
std::string Field(const Request& request, std::string_view name) {
    // The body is parsed again for every field asked for, which AddFault does four times.
    for (const auto& [field, value] : ParseForm(request.body)) {
        if (field == name) return value;
    }
    return {};
}

}  // namespace

bool IsLoopbackAddress(std::string_view ip) {
    const std::string text(ip);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // Empty pairs, as in "a=1&&b=2" or a trailing "&", are skipped.
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            fields.emplace_back(FormDecode(pair.substr(0, eq)),
                                eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return fields;
}

void ControlHandlers::AddFault(Served& served) {
    if (!FromLoopback(served)) return;
    const Request& req = served.request;
    std::string error;
    const std::optional<Fault> fault =
        MakeFault(Field(req, "kind"), Field(req, "mode"), Field(req, "count"), Field(req, "after"), error);
    if (!fault) return SendOutcome(served.reply, 400, error);
    faults_.Add(*fault);
    SendOutcome(served.reply, 200);
}

void ControlHandlers::Reset(Served& served) {
    if (!FromLoopback(served)) return;
    // Clear also advances the plan's clear counter, which lets every held reply go out.
    faults_.Clear();
    tally_.Reset();
    SendOutcome(served.reply, 200);
}

void ControlHandlers::Stats(Served& served) {
    if (!FromLoopback(served)) return;
    const RequestCounts counts = tally_.Snapshot();
    Json::Value value(Json::objectValue);
    value["listing"] = counts.listing;
    value["downloadPost"] = counts.downloadPost;
    value["downloadGet"] = counts.downloadGet;
    SendJson(served.reply, 200, value);
}

}  // namespace tavrix::server
