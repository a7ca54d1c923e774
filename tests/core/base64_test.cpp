/*
 * Checks the codec against known pairs in both directions, and that decoding refuses text the
 * encoder would not produce.
 */
#include "lib/core/base64.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(Base64Test, RfcVectorsBothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_encode(bytes), text);
        auto decoded = base64_decode(text);
        ASSERT_TRUE(decoded.ok()) << decoded.error().text();
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base64Test, OnlyTheCanonicalFormIsRead) {
    // "Zh==" is refused because its last digit carries leftover bits: h is 33, binary 100001, and
    // only the top two bits belong to the byte, so the low four must be zero.
    for (const char* text : {"Zg=", "Zh==", "Zm9=", "Z===", "====", "Zm9v!A==", "=Zm9", "Zm=v", "Zm9vYg==Zm9v",
                             "Zm9v\n", "Zm 9v", "Zm9v-_=="}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64_decode(text).ok());
    }
}

}  // namespace
}  // namespace tavrin
