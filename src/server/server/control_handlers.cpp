#include "server/control_handlers.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>

#include <string>

#include "server/replies.h"

namespace tavrix::server {
namespace {

void SendJson(httplib::Response& res, int status, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    res.status = status;
    res.set_content(Json::writeString(builder, value), kJsonType);
}

void SendOutcome(httplib::Response& res, int status, const std::string& error = {}) {
    Json::Value value(Json::objectValue);
    value["ok"] = error.empty();
    if (!error.empty()) value["error"] = error;
    SendJson(res, status, value);
}

bool FromLoopback(const httplib::Request& req, httplib::Response& res) {
    if (IsLoopbackAddress(req.remote_addr)) return true;
    SendOutcome(res, 403, "control requests are accepted from loopback only");
    return false;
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

void ControlHandlers::AddFault(const httplib::Request& req, httplib::Response& res) {
    if (!FromLoopback(req, res)) return;
    std::string error;
    const std::optional<Fault> fault =
        MakeFault(req.get_param_value("kind"), req.get_param_value("mode"),
                  req.get_param_value("count"), req.get_param_value("after"), error);
    if (!fault) return SendOutcome(res, 400, error);
    faults_.Add(*fault);
    SendOutcome(res, 200);
}

void ControlHandlers::Reset(const httplib::Request& req, httplib::Response& res) {
    if (!FromLoopback(req, res)) return;
    faults_.Clear();
    tally_.Reset();
    SendOutcome(res, 200);
}

void ControlHandlers::Stats(const httplib::Request& req, httplib::Response& res) {
    if (!FromLoopback(req, res)) return;
    const RequestCounts counts = tally_.Snapshot();
    Json::Value value(Json::objectValue);
    value["listing"] = counts.listing;
    value["downloadPost"] = counts.downloadPost;
    value["downloadGet"] = counts.downloadGet;
    SendJson(res, 200, value);
}

}  // namespace tavrix::server
