/*
 * Sends one HTTP request per call over a long-lived curl easy handle and collects the reply in one
 * of three ways: as text, into a caller's buffer until the body ends, or into a buffer sized by
 * the declared Content-Length. Each public request method builds a Transfer, which Perform stores
 * in m_pFile and gives to curl's progress, header and write callbacks as their user pointer. The
 * callbacks feed headers and body to it, and their return values stop curl early. After
 * curl_easy_perform, Perform turns the Transfer's flags and curl's code into one result; the
 * caller reads text or size from m_pFile, and CloseRequest drops it.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "net/content_length.h"
#include "net/url.h"

namespace tavrix {

const char* const g_userAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

namespace {

// Added in this order to every request, the GET included.
constexpr const char* kFixedHeaders[] = {
    "Accept: *,*/*",
    "Accept-Language: zh-cn",
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Encoding: gzip, deflate",
    "Connection: Keep-Alive",
};

constexpr std::size_t kTextPiece = 1024;

// Runs curl's global setup at most once per process, even when clients are built on several
// threads.
void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The per-request state the callbacks share; its mode picks how body bytes are stored and which
// checks stop the transfer.
struct CHttpClient::Transfer {
    enum class Mode { kText, kToEnd, kByLength };
    Mode mode;
    std::span<char> buffer;

    // Freed in the destructor; curl reads this list during the perform, so the Transfer must
    // outlive it.
    curl_slist* headers = nullptr;
    // Holds only the latest reply's headers, since a new status line clears it.
    std::string rawHeaders;
    // Set by the blank line after the headers, or by the first body byte if no blank line came
    // first.
    bool headersDone = false;

    // Text mode: the body in pieces of 1024 bytes, each counted up to its
    // first zero byte.
    std::string text;
    std::string piece;

    std::int64_t total = 0;     // bytes of the body received
    std::int64_t declared = 0;  // by-length mode
    bool tooLarge = false;      // the body did not fit; we stopped reading
    bool badLength = false;     // a negative declared length

    // The idle time-out: curl's own low-speed check averages over seconds and
    // counts a sent body as traffic, so it cannot tell "nothing for 60 s".
    std::chrono::milliseconds idle;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastReceived = 0;
    curl_off_t lastSent = 0;
    bool timedOut = false;

    Transfer(Mode m, std::span<char> b = {}) : mode(m), buffer(b) {}

    // The header callback calls this too, so arriving header lines also restart the idle clock.
    void Touch() { lastActivity = std::chrono::steady_clock::now(); }

    // Returns false to stop the transfer.
    bool OnProgress(curl_off_t received, curl_off_t sent) {
        // A change in either count restarts the clock; with idle at 60 s, a request that sends its
        // body and then hears nothing for 60 s times out.
        if (received != lastReceived || sent != lastSent) {
            lastReceived = received;
            lastSent = sent;
            Touch();
            return true;
        }
        // The false return makes curl abort the transfer; timedOut lets Perform still report a
        // time-out rather than a failure.
        if (std::chrono::steady_clock::now() - lastActivity >= idle) {
            timedOut = true;
            return false;
        }
        return true;
    }
    ~Transfer() { curl_slist_free_all(headers); }

    // Example: a zero byte at offset 10 of a 2048-byte body keeps bytes 0 to 9 and 1024 to 2047,
    // since only the rest of its own piece is lost.
    void FlushPiece() {
        text.append(piece.data(), strnlen(piece.data(), piece.size()));
        piece.clear();
    }

    // Returns false to stop the transfer.
    bool OnHeaders() {
        headersDone = true;
        // Only by-length mode checks the declared length; the other modes accept any headers.
        if (mode != Mode::kByLength) return true;
        declared = DeclaredContentLength(rawHeaders);
        // Perform checks badLength first, so this ends as kHttpFailed.
        if (declared < 0) {
            badLength = true;
            return false;
        }
        // Example: a declared 5000 with a 4096-byte buffer stops before any body byte, and Perform
        // returns kHttpOk with size 5000, which tells the caller the reply did not fit.
        if (declared > static_cast<std::int64_t>(buffer.size())) {
            tooLarge = true;
            return false;
        }
        return true;
    }

    // Returns false to stop the transfer.
    bool OnBody(const char* data, std::size_t n) {
        switch (mode) {
            case Mode::kText:
                while (n > 0) {
                    // Fills the current piece up to 1024 bytes before flushing, so pieces fall on
                    // fixed body offsets whatever chunk sizes curl delivers.
                    const std::size_t take = std::min(n, kTextPiece - piece.size());
                    piece.append(data, take);
                    data += take;
                    n -= take;
                    if (piece.size() == kTextPiece) FlushPiece();
                }
                return true;
            case Mode::kToEnd:
                // The whole chunk is counted but none of it is copied; e.g. 4000 bytes held plus a
                // 200-byte chunk in a 4096-byte buffer gives size 4200.
                if (total + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(buffer.size())) {
                    total += static_cast<std::int64_t>(n);
                    tooLarge = true;
                    return false;
                }
                std::memcpy(buffer.data() + total, data, n);
                total += static_cast<std::int64_t>(n);
                return true;
            case Mode::kByLength: {
                // One read of the declared length: what comes after it is ignored.
                const std::int64_t room = declared - total;
                const std::size_t take = room > 0 ? std::min<std::size_t>(n, room) : 0;
                std::memcpy(buffer.data() + total, data, take);
                total += static_cast<std::int64_t>(take);
                return true;
            }
        }
        return true;
    }
};

namespace {

// Maps the Transfer's verdict to curl's convention, where nonzero aborts.
int ProgressCallback(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    return static_cast<CHttpClient::Transfer*>(user)->OnProgress(received, sent) ? 0 : 1;
}

std::size_t HeaderCallback(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<CHttpClient::Transfer*>(user);
    t->Touch();
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new reply (after an interim one) starts afresh
        t->rawHeaders.clear();
        t->headersDone = false;
    }
    t->rawHeaders.append(line);
    // Each blank line ends one reply's headers and runs the checks, interim replies included;
    // returning 0 instead of n makes curl stop.
    if (line == "\r\n" || line == "\n") {
        if (!t->OnHeaders()) return 0;
    }
    return n;
}

std::size_t BodyCallback(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<CHttpClient::Transfer*>(user);
    // When no blank line has been seen, the header checks run before the first body byte is taken.
    if (!t->headersDone && !t->OnHeaders()) return 0;
    return t->OnBody(data, n) ? n : 0;
}

}  // namespace

void CHttpClient::SessionDeleter::operator()(void* handle) const {
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

CHttpClient::CHttpClient(std::string userAgent, HttpTimeouts timeouts)
    : userAgent_(std::move(userAgent)), timeouts_(timeouts) {
    GlobalInitOnce();
    // One easy handle serves every request of this client; a null handle is reported as bad_alloc.
    m_pSession.reset(curl_easy_init());
    if (!m_pSession) throw std::bad_alloc();
}

CHttpClient::~CHttpClient() { CloseRequest(); }

void CHttpClient::CloseRequest() { m_pFile.reset(); }

int CHttpClient::Perform(std::string_view verb, std::string_view url, std::string_view body,
                         std::unique_ptr<Transfer> transfer) {
    const std::optional<UrlParts> parts = CrackUrl(url);
    if (!parts) return kHttpFailed;

    CURL* h = static_cast<CURL*>(m_pSession.get());
    // Every option from the previous request is cleared, so all of them, callbacks included, are
    // set again below.
    curl_easy_reset(h);  // keeps the live connections
    // Kept in m_pFile through the perform, because curl holds pointers to the Transfer and to its
    // header list.
    m_pFile = std::move(transfer);
    Transfer& t = *m_pFile;
    t.idle = timeouts_.idle;

    // Rebuilt from the cracked parts, so the port is always written out and the object is the
    // canonical one.
    const std::string target = std::string(parts->secure ? "https://" : "http://") + parts->host +
                               ":" + std::to_string(parts->port) + parts->object;
    const std::string method(verb);
    for (const char* header : kFixedHeaders) t.headers = curl_slist_append(t.headers, header);

    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // already canonical
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers);
    // Stops curl from using signals for its timeouts, which matters when requests run on a worker
    // thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    // Progress reporting must be on for the xferinfo callback, which drives the idle time-out.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, BodyCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Only a GET without a body is sent as a plain GET; any other request sends the body as form
    // data, with a verb other than POST given as a custom request.
    if (method == "GET" && body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }

    const CURLcode rc = curl_easy_perform(h);
    int result;
    // The order matters: a bad length outranks everything, and an overflow outranks the curl error
    // that its own stop caused.
    if (t.badLength) {
        result = kHttpFailed;
    } else if (t.tooLarge) {
        result = kHttpOk;  // the caller learns from the size that it did not fit
    } else if (t.timedOut || rc == CURLE_OPERATION_TIMEDOUT) {
        result = kHttpTimeout;
    } else if (rc != CURLE_OK) {
        result = kHttpFailed;
    } else if (t.mode == Transfer::Mode::kByLength && t.total < t.declared) {
        result = kHttpFailed;  // the body ended before its declared length
    } else {
        result = kHttpOk;
    }
    return result;
}

int CHttpClient::RequestText(std::string_view verb, std::string_view url, std::string_view body,
                             std::string& reply) {
    int result = Perform(verb, url, body, std::make_unique<Transfer>(Transfer::Mode::kText));
    if (result == kHttpOk) {
        // The last piece is usually shorter than 1024 bytes and still waits here, so it is flushed
        // before the text is taken.
        m_pFile->FlushPiece();
        reply = std::move(m_pFile->text);
    }
    CloseRequest();
    return result;
}

int CHttpClient::RequestToBuffer(std::string_view verb, std::string_view url,
                                 std::string_view body, std::int64_t& size,
                                 std::span<char> buffer) {
    int result =
        Perform(verb, url, body, std::make_unique<Transfer>(Transfer::Mode::kToEnd, buffer));
    if (result == kHttpOk) size = m_pFile->total;
    CloseRequest();
    return result;
}

int CHttpClient::RequestByLength(std::string_view verb, std::string_view url,
                                 std::string_view body, std::int64_t& size,
                                 std::span<char> buffer) {
    int result =
        Perform(verb, url, body, std::make_unique<Transfer>(Transfer::Mode::kByLength, buffer));
    // This is the declared length, not the bytes stored; on kHttpOk the two match unless the body
    // did not fit.
    if (result == kHttpOk) size = m_pFile->declared;
    CloseRequest();
    return result;
}

}  // namespace tavrix
