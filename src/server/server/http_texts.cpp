/*
 * Gives the status-line phrases and the short bodies of the front's own refusals, and compares
 * strings without regard to ASCII case. Phrase names five statuses itself and leaves every other
 * one to Beast's table.
 */
#include "server/http_texts.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cctype>

namespace tavrix::server {

std::string Phrase(int status) {
    namespace http = boost::beast::http;
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        default: {
            // Any other status, such as 404, takes the phrase Beast's table holds for it.
            const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
            return std::string(reason.data(), reason.size());
        }
    }
}

std::string RefusalBody(int status) {
    switch (status) {
        case 408:
            return "request not received in time\n";
        case 411:
            return "a request body needs Content-Length\n";
        case 413:
            return "request body too large\n";
        case 415:
            return "encoded request bodies are not accepted\n";
        default:
            // Every status not named above, 400 among them, gets the malformed-request text.
            return "malformed request\n";
    }
}

bool SameLetters(std::string_view a, std::string_view b) {
    // Lengths must match too: "Gzip" equals "gzip" but "gzip " does not. Each byte goes through
    // unsigned char first, since tolower of a negative char is undefined.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace tavrix::server
