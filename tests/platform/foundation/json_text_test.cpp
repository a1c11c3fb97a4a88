// JSON from outside the process is refused when it nests deeper than the bound, before
// anything copies or prints it.
#include "platform/foundation/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(JsonText, DepthIsBoundedAsItIsRead) {
    struct Case {
        const char* name;
        std::string text;
        bool read;    // a document comes back
        bool tooDeep; // refused for its depth
    };
    const Case cases[] = {
        {"a flat object", R"({"k": "v", "n": [1, 2]})", true, false},
        {"arrays at the bound", nestedArrays(platform::kMaxJsonDepth), true, false},
        {"objects at the bound", nestedObjects(platform::kMaxJsonDepth), true, false},
        {"arrays one past the bound", nestedArrays(platform::kMaxJsonDepth + 1), false, true},
        {"objects one past the bound", nestedObjects(platform::kMaxJsonDepth + 1), false, true},
        {"arrays a hundred thousand deep", nestedArrays(100000), false, true},
        {"objects a hundred thousand deep", nestedObjects(100000), false, true},
        {"no JSON", "{\"k\": ", false, false},
        {"not UTF-8", "\"\xff\"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool tooDeep = !c.tooDeep;
        auto document = platform::parseJsonText(c.text, &tooDeep);
        EXPECT_EQ(!document.is_discarded(), c.read);
        EXPECT_EQ(tooDeep, c.tooDeep);
        if (c.read) {
            EXPECT_FALSE(document.dump().empty()); // printing it recurses: it must be shallow
        }
    }
}

} // namespace
