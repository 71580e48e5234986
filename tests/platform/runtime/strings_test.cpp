/*
 * Tests a string table loaded from JSON objects of key-to-text pairs, and the printf-like
 * formatter it uses. Lookups fall back to the key itself, and a later file overrides an earlier
 * one while reporting the clash. Loading is compared case by case with nlohmann-json to show that
 * both accept and refuse the same input. The shipped tables are checked for clashes and for
 * formats the formatter accepts.
 */
#include "TempDir.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/TextFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

TEST(StringTable, MissingKeyAnswersTheKeyAndLaterFilesAddKeys) {
    TempDir tmp;
    ASSERT_TRUE(
        rt::Files::writeAtomic(tmp / "a.json", R"({"alertOK": "OK", "password_attempt": "%d failed"})"));
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "b.json", R"({"tab_home": "Home", "alertOK": "Okay"})"));
    // A file that is not a table sits in the same folder, yet loadDirectory still reports success,
    // so it is expected to be passed over.
    ASSERT_TRUE(rt::Files::writeAtomic(tmp / "notes.txt", "not a table"));
    rt::StringTable t;
    EXPECT_TRUE(t.loadDirectory(tmp.path()));
    EXPECT_EQ(t.text("tab_home"), "Home");
    EXPECT_EQ(t.text("alertOK"), "Okay"); // the later file wins ...
    ASSERT_EQ(t.conflicts().size(), 1u);  // ... and the clash is reported
    // A missing key returns the key itself. format does the same, using an unknown key as the
    // format string, so "no_such_key %d" with 3 gives "no_such_key 3".
    EXPECT_EQ(t.text("alertMsg999"), "alertMsg999");
    EXPECT_EQ(t.format("password_attempt", {3}), "3 failed");
    EXPECT_EQ(t.format("no_such_key %d", {3}), "no_such_key 3");
}

TEST(StringTable, AFileThatIsNotATableIsReported) {
    rt::StringTable t;
    // An array is refused outright. An object with a non-string value is refused too, yet its
    // string entries still load and the number is dropped, so "a" falls back to its key.
    EXPECT_FALSE(t.loadJson("[1,2]"));
    EXPECT_FALSE(t.loadJson(R"({"a": 1, "b": "text"})"));
    EXPECT_EQ(t.text("b"), "text");
    EXPECT_EQ(t.text("a"), "a");
}

// The table reads a file as a JSON parser does: the same files are refused, the same texts come
// out (escapes, code points beyond the basic plane, a key given twice), the same values are
// skipped. nlohmann-json is the parser held up.
TEST(StringTable, ReadsItsFilesAsAJsonParserDoes) {
    const std::vector<std::string> cases = {
        R"({})",
        " \t\r\n{ \"a\" : \"x\" , \"b\":\"y\" } \n",
        "\xEF\xBB\xBF{\"a\": \"after a byte order mark\"}",
        R"({"q": "say \"hi\"\\ \/ \b\f\n\r\t"})",
        R"({"u": "caf\u00e9 \u20AC \ud83d\ude00 \u0041"})",
        "{\"raw\": \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}",
        R"({"a": "first", "a": "second"})",
        "{\"mixed\": \"\xE2\x80\x94 a \\\"dash\\\" \xC3\xA9\\n\x7F\", \"e\": \"\"}",
        R"({"a": "text", "a": 3})",
        R"({"n": 1, "f": -0.5e+3, "t": true, "x": false, "z": null, "s": "kept"})",
        R"({"arr": [1, [2, {"k": [true, "v"]}], {}], "obj": {"a": {"b": []}}, "s": "kept"})",
        // Refused: not one object, broken syntax, bad strings.
        R"([1, 2])",
        R"("a")",
        R"({"a": "x"} {"b": "y"})",
        R"({"a": "x",})",
        R"({"a" "x"})",
        R"({a: "x"})",
        R"({"a": "x")",
        R"({"a": "unterminated)",
        "{\"a\": \"tab\tinside\"}",
        R"({"a": "\x41"})",
        R"({"a": "\u12"})",
        R"({"a": "\udc00"})",
        R"({"a": "\ud83d alone"})",
        R"({"a": "\ud83d\u0041"})",
        "{\"a\": \"\xC0\xAF\"}",       // an overlong form
        "{\"a\": \"\xED\xA0\x80\"}",   // a surrogate written out
        "{\"a\": \"\xF4\x90\x80\x80\"}", // past U+10FFFF
        "{\"a\": \"\xE2\x82\"}",       // cut short
        "{\"a\": \"\x80\"}",
        R"({"n": 01, "s": "x"})",
        R"({"n": 1., "s": "x"})",
        R"({"n": -, "s": "x"})",
        R"({"n": 1e, "s": "x"})",
        R"({"n": tru, "s": "x"})",
        R"({"arr": [1, 2,], "s": "x"})",
        R"({"obj": {"a" 1}, "s": "x"})",
        R"({"arr": [1 2], "s": "x"})",
        R"({"arr": [[[]], "s": "x"})",
        "{\"a\": \"x\"}\x01",
        "{\"a\": \"x\\",
        "{\"a\": \"\xF0\x9F\x98\"}",
        "{\"a\": \"x\"} \"",
        "",
        "{",
    };
    for (const auto& text : cases) {
        rt::StringTable t;
        const bool ok = t.loadJson(text);
        const auto j = nlohmann::json::parse(text, nullptr, false);
        // Wherever the reference parser produces no object, the table must refuse the input and
        // hold no keys at all, not a partial load.
        if (!j.is_object()) {
            EXPECT_FALSE(ok) << text;
            EXPECT_EQ(t.size(), 0u) << text;
            continue;
        }
        // For accepted objects, each string value must match the reference's text for its key, and
        // non-string values are skipped. loadJson returns true only if every value was a string.
        bool allTexts = true;
        std::vector<std::string> keys;
        for (auto& [k, v] : j.items()) {
            if (!v.is_string()) {
                allTexts = false;
                continue;
            }
            keys.push_back(k);
            EXPECT_EQ(t.text(k), v.get<std::string>()) << text;
        }
        EXPECT_EQ(ok, allTexts) << text;
        // keys() must list the string keys in the order the reference's items() yields them, with
        // a duplicated key appearing once.
        EXPECT_EQ(t.keys(), keys) << text;
    }
}

TEST(StringTable, TheShippedTablesLoadWithoutClashesAndTheirFormatsAreSound) {
    rt::StringTable t;
    // Loads the real tables from the resources folder. Every text must be a format the formatter
    // accepts, and the table from main() must agree with this fresh load on a sample key.
    EXPECT_TRUE(t.loadDirectory(rt::Files::join(rt::Paths::resources(), "strings")));
    EXPECT_GT(t.size(), 0u);
    // The streamed message is evaluated only when the expectation fails, that is, only when
    // conflicts() is non-empty, so front() has an element.
    EXPECT_TRUE(t.conflicts().empty()) << t.conflicts().front();
    for (auto& k : t.keys())
        EXPECT_TRUE(rt::isValidFormat(t.text(k))) << k << ": " << t.text(k);
    EXPECT_EQ(t.text("alarmPush_alarm_0x0107"), rt::StringTable::main().text("alarmPush_alarm_0x0107"));
    // localizedString must find a real text for this key rather than fall back to the key.
    EXPECT_NE(rt::localizedString("alertTitle"), "alertTitle");
}

TEST(TextFormat, ConversionsOfTheTable) {
    struct Case {
        const char* format;
        std::vector<rt::FormatArg> args;
        std::string want;
    };
    // The cases cover positional arguments (%2$@), width, precision and %%. Negative values are
    // printed unsigned: -1 as an int gives ffffffff and 4294967295, and as a long gives sixteen
    // f's. Mismatched types are converted, while missing arguments and unsupported or absurdly
    // wide conversions are left as written.
    const std::vector<Case> cases = {
        {"%d of %@", {3, "four"}, "3 of four"},
        {"%i-%02i.png", {12, 3}, "12-03.png"},
        {"%i-%02i.png", {12, 100}, "12-100.png"},
        {"%ld", {1433147400L}, "1433147400"},
        {"%2$@ %1$@", {"world", "hello"}, "hello world"},
        {"%.1f%%", {99.44}, "99.4%"},
        {"%x/%X/%lx", {255, 255, -1L}, "ff/FF/ffffffffffffffff"},
        {"%x", {-1}, "ffffffff"},
        {"%u", {-1}, "4294967295"},
        {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
        {"%c%c", {65, "Bee"}, "AB"},
        {"%s", {42}, "42"}, // type mismatch: printed sensibly
        {"%d", {"17 apples"}, "17"},
        {"%d and %d", {1}, "1 and %d"}, // missing argument stays as written
        {"100% sure", {}, "100% sure"},
        {"%n%p", {}, "%n%p"},
        {"%99999d", {1}, "%99999d"}, // absurd widths are not honoured
    };
    for (auto& c : cases)
        EXPECT_EQ(rt::formatText(c.format, c.args), c.want) << c.format;
}
