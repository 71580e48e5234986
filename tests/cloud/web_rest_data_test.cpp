// The client's JSON helpers.
#include "cloud/WebRESTData.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

// JSONString pretty-prints containers, so the text holds a newline yet parses back equal to the
// object, and an empty array comes out exactly as "[]".
TEST(WebRESTDataJson, JSONStringWritesObjectsAndArraysOnly) {
    const json object = {{"token", "t"}, {"devicesnlist", {"A", "B"}}};
    const auto text = WebRESTData::JSONString(object);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find('\n'), std::string::npos); // pretty-printed
    EXPECT_EQ(json::parse(*text), object);
    EXPECT_EQ(WebRESTData::JSONString(json::array()), std::optional<std::string>("[]"));
    // Not a container, or text that is not UTF-8: no JSON text.
    for (const json& bad : {json(1), json("text"), json(nullptr), json{{"k", std::string("\xff\xfe")}}})
        EXPECT_FALSE(WebRESTData::JSONString(bad).has_value()) << bad.type_name();
}

// objectFromJSON takes any single JSON value, so a bare number or string comes back as itself. It
// answers no value for empty text, an unclosed object, non-JSON text, a value followed by more
// characters, or a lone byte 0xff.
TEST(WebRESTDataJson, ObjectFromJSONAcceptsFragmentsAndRefusesGarbage) {
    EXPECT_EQ(WebRESTData::objectFromJSON("{\"state\":0}"), std::optional<json>(json{{"state", 0}}));
    EXPECT_EQ(WebRESTData::objectFromJSON("5"), std::optional<json>(json(5)));
    EXPECT_EQ(WebRESTData::objectFromJSON("\"x\""), std::optional<json>(json("x")));
    for (const char* bad : {"", "{", "<html>", "{\"a\":1} trailing", "\xff"})
        EXPECT_FALSE(WebRESTData::objectFromJSON(bad).has_value()) << bad;
}
