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

// Each case scripts the server's answers in order; the fallback answers any request past the
// script, so the request count shows whether a fourth try was made.
TEST(CheckServerLink, Sequences) {
    struct Case {
        const char* name;
        std::vector<FakeExchange> script;
        // 1 when CheckServerLink returned 1 and 0 for any other value, since the check below
        // collapses the result that way.
        int result;
        std::size_t requests;
        // Expected FailureKind after the check: 1 only for the refusal and missing-returnCode
        // cases, and 0 for plain failures, timeouts and empty listings.
        int failureKind;
    };
    const std::vector<Case> cases = {
        {"good at once", {{0, kGood}}, 0, 1, 0},
        {"fails, then good", {{1, ""}, {0, kGood}}, 0, 2, 0},
        {"times out, then good", {{2, ""}, {2, ""}, {0, kGood}}, 0, 3, 0},
        {"not JSON twice, then good", {{0, "<html>"}, {0, "{"}, {0, kGood}}, 0, 3, 0},
        {"entries all not downloadable", {{0, kAllSkipped}}, 0, 1, 0},
        {"refused, then good: refusal sticks", {{0, kRefused}, {0, kGood}, {0, kGood}}, 1, 3, 1},
        {"missing returnCode is a refusal", {{0, kNoCode}, {0, kGood}, {0, kGood}}, 1, 3, 1},
        {"empty listing three times", {{0, kEmpty}, {0, kEmpty}, {0, kEmpty}}, 1, 3, 0},
        {"server down", {{1, ""}, {1, ""}, {1, ""}}, 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto http = std::make_unique<FakeHttp>();
        FakeHttp& fake = *http;
        fake.script.assign(c.script.begin(), c.script.end());
        fake.fallback = {0, kGood};  // a fourth request would succeed: it must not be sent
        // The fixture owns the FakeHttp from here on; `fake` stays usable as long as `f` keeps
        // that object alive.
        test::MirrorParts f(std::move(http));

        EXPECT_EQ(f.mirror.CheckServerLink() == 1 ? 1 : 0, c.result);
        EXPECT_EQ(fake.requests.size(), c.requests);
        EXPECT_EQ(f.mirror.FailureKind(), c.failureKind);
        // Each attempt must be the same request. For "empty listing three times", that means three
        // identical POSTs to the same URL with the same form body.
        for (const auto& r : fake.requests) {
            EXPECT_EQ(r.verb, "POST");
            EXPECT_EQ(r.url, "http://update.test:6060/rs/user/getFiles");
            EXPECT_EQ(r.body, "dirPath=%2Fallfile%2Fg_code&sn=12345678");
        }
    }
}

}  // namespace
}  // namespace tavrix
