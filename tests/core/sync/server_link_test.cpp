// The server link check: three attempts, a sticky refusal, an empty listing.
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/fake_http.h"

namespace tavrix {
namespace {

using test::FakeExchange;
using test::FakeHttp;

const std::string kGood = R"({"returnCode":"0000","list":[{"filename":"a.p1","downloadable":"true"}]})";
const std::string kAllSkipped =
    R"({"returnCode":"0000","list":[{"filename":"a.p1","downloadable":"false"}]})";
const std::string kEmpty = R"({"returnCode":"0000","list":[]})";
const std::string kRefused = R"({"returnCode":"0001","returnMessage":"unknown device","list":[{}]})";
const std::string kNoCode = R"({"list":[{"filename":"a"}]})";

// CheckServerLink's result is mapped onto these below: a return of 1 counts as not linked, and
// anything else counts as linked.
constexpr int kLinked = 0;     // CheckServerLink: the link is established
constexpr int kNotLinked = 1;  // and when it is not

// Each script gives the fake's replies in order, and at most three requests go out. The check
// stops at the first listing that has an entry. A transport failure, a timeout or a body that is
// not JSON is simply retried. A refusal, including a missing returnCode, sticks: later good
// replies are still requested but do not link, and the failure kind becomes network. A listing
// whose entries are all undownloadable still links, but an empty one never does.
TEST(CheckServerLink, Sequences) {
    struct Case {
        const char* name;
        std::vector<FakeExchange> script;
        int result;
        std::size_t requests;
        int failureKind;
    };
    const std::vector<Case> cases = {
        {.name = "good at once", .script = {{kHttpOk, kGood}}, .result = kLinked, .requests = 1,
         .failureKind = kFailureNone},
        {.name = "fails, then good", .script = {{kHttpFailed, ""}, {kHttpOk, kGood}}, .result = kLinked,
         .requests = 2, .failureKind = kFailureNone},
        {.name = "times out, then good", .script = {{kHttpTimeout, ""}, {kHttpTimeout, ""}, {kHttpOk, kGood}},
         .result = kLinked, .requests = 3, .failureKind = kFailureNone},
        {.name = "not JSON twice, then good", .script = {{kHttpOk, "<html>"}, {kHttpOk, "{"}, {kHttpOk, kGood}},
         .result = kLinked, .requests = 3, .failureKind = kFailureNone},
        {.name = "entries all not downloadable", .script = {{kHttpOk, kAllSkipped}}, .result = kLinked, .requests = 1,
         .failureKind = kFailureNone},
        {.name = "refused, then good: refusal sticks",
         .script = {{kHttpOk, kRefused}, {kHttpOk, kGood}, {kHttpOk, kGood}}, .result = kNotLinked, .requests = 3,
         .failureKind = kFailureNetwork},
        {.name = "missing returnCode is a refusal",
         .script = {{kHttpOk, kNoCode}, {kHttpOk, kGood}, {kHttpOk, kGood}}, .result = kNotLinked, .requests = 3,
         .failureKind = kFailureNetwork},
        {.name = "empty listing three times", .script = {{kHttpOk, kEmpty}, {kHttpOk, kEmpty}, {kHttpOk, kEmpty}},
         .result = kNotLinked, .requests = 3, .failureKind = kFailureNone},
        {.name = "server down", .script = {{kHttpFailed, ""}, {kHttpFailed, ""}, {kHttpFailed, ""}},
         .result = kNotLinked, .requests = 3, .failureKind = kFailureNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto http = std::make_unique<FakeHttp>();
        FakeHttp& fake = *http;
        fake.script.assign(c.script.begin(), c.script.end());
        // Anything past the script answers well, so a fourth request would show up as a wrong
        // request count.
        fake.fallback = {kHttpOk, kGood};  // a fourth request would succeed: it must not be sent
        test::MirrorParts f(std::move(http));

        EXPECT_EQ(f.mirror.CheckServerLink() == 1 ? 1 : 0, c.result);
        EXPECT_EQ(fake.requests.size(), c.requests);
        // Only the refusal cases report a failure kind; a server that never answers, or that only
        // lists nothing, leaves it at none.
        EXPECT_EQ(f.mirror.FailureKind(), c.failureKind);
        // Every attempt repeats the same POST, with the folder path form-encoded so that each
        // slash becomes %2F.
        for (const auto& r : fake.requests) {
            EXPECT_EQ(r.verb, "POST");
            EXPECT_EQ(r.url, "http://update.test:6060/rs/user/getFiles");
            EXPECT_EQ(r.body, "dirPath=%2Fallfile%2Fg_code&sn=12345678");
        }
    }
}

}  // namespace
}  // namespace tavrix
