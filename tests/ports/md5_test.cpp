#include "ports/md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/md5_hex.h"

namespace tavrix {
namespace {

TEST(ComputeMd5, KnownDigests) {
    struct Case {
        std::string data;
        const char* md5;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},  // bytes, not text
    };
    for (const Case& c : cases) {
        std::array<unsigned char, kMd5Size> digest{};
        ASSERT_EQ(ComputeMd5(c.data.data(), static_cast<std::uint32_t>(c.data.size()), digest), 1);
        EXPECT_EQ(test::HexOf(digest), c.md5);
    }
}

}  // namespace
}  // namespace tavrix
