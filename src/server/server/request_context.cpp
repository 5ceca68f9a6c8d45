/*
 * Keeps one RequestContext per serving thread: Begin resets it for each request, End detaches the
 * stream, and DropConnection aborts only while a stream is attached.
 */
#include "server/request_context.h"

#include "server/connection_stream.h"

namespace tavrix::server {

RequestContext& RequestContext::Current() {
    thread_local RequestContext context;
    return context;
}

void RequestContext::Begin(ConnectionStream* stream, std::chrono::steady_clock::time_point start) {
    start_ = start;
    stream_ = stream;
    target.clear();
    fields.reset();
    note.clear();
}

void RequestContext::End() { stream_ = nullptr; }

void RequestContext::DropConnection() {
    if (stream_ != nullptr) stream_->Abort();
}

}  // namespace tavrix::server
