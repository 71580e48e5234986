// The program's texts speak of a computer with a mouse: no phone, no tapping or swiping, no
// vibration, battery, SIM card or mobile network, and no network medium it can't know (Wi-Fi).
// Every text of resources/strings/*.json is checked.
#include "kry/BuildPaths.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Text {
    std::string file, key, text;
};

std::vector<Text> allTexts() {
    std::vector<Text> out;
    const fs::path folder = fs::path(KRY_SOURCE_DIR) / "resources" / "strings";
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        auto table = nlohmann::json::parse(in, nullptr, false);
        EXPECT_TRUE(table.is_object()) << entry.path();
        if (!table.is_object()) continue;
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->is_string()) out.push_back({entry.path().filename().string(), it.key(), it->get<std::string>()});
    }
    return out;
}

// Words of a phone, as whole words, in any case.
const std::regex& phoneWords() {
    static const std::regex r(R"re(\b(tap|taps|tapped|tapping|phone|phones|phone's|smartphone|swipe|swiped|swiping|shake|shaking|vibrate|vibrates|vibration|battery|wi-?fi|wlan|sim|sim card|cellular|mobile network|mobile data|[345]g|lte|iphone|ipad|app store)\b)re",
                              std::regex::icase);
    return r;
}

} // namespace

TEST(DesktopWords, NoTextSpeaksOfAPhone) {
    const auto texts = allTexts();
    ASSERT_GT(texts.size(), 100u);
    std::string found;
    for (const auto& t : texts) {
        std::smatch m;
        if (std::regex_search(t.text, m, phoneWords()))
            found += "  " + t.file + " \"" + t.key + "\": \"" + m.str(0) + "\" in \"" + t.text + "\"\n";
    }
    EXPECT_TRUE(found.empty()) << "phone words:\n" << found;
}

// The pattern itself: it finds the words, and not the same letters inside other words.
TEST(DesktopWords, PatternFindsWholeWordsOnly) {
    for (const char* hit : {"Tap Add Device", "on this phone.", "Connected over Wi-Fi", "Keypad vibration",
                            "this phone's list", "the mobile network", "4G"})
        EXPECT_TRUE(std::regex_search(std::string(hit), phoneWords())) << hit;
    for (const char* miss : {"Click Add Device", "Stop", "Tape", "Microphone", "simulated", "This computer only",
                             "KRYMobile", "H.264"})
        EXPECT_FALSE(std::regex_search(std::string(miss), phoneWords())) << miss;
}
