// Every resource that the code names with a literal exists in resources/.
//
// The sources of the screen layers and the platform layer are scanned for the calls below; group 1
// of each pattern is the name (for a bundle file, group 2 is the extension). Each name is then
// looked up:
//   string key  -> a key of the merged table of resources/strings/*.json
//   image       -> resources/images/src/NAME.svg (built into NAME.png and NAME@2x.png), a built
//                  PNG under the build's resources/images/, or a checked-in resources/images/NAME.png
//                  (".png" and "@2x" in the name are optional, as for ui::Image::named)
//   layout      -> resources/layouts/NAME.json
//   bundle file -> NAME.EXT in resources/ or one of its sub-folders, in the source or build tree
// Layout resources are read too: the image names of their "image", "backgroundImage", ...
// properties must exist as images.
//
// To teach the test a new lookup (a new helper such as a shell's LocalizedString, a factory that
// takes a layout name), add a line to kPatterns: the kind, an anchor (plain text where the call
// starts, found cheaply before the expression runs), and a regular expression that matches from
// the anchor on and whose group 1 captures the literal. Names built at run time are not seen;
// keep those in the tables by hand. A failure prints every missing name with the file and line
// that uses it.
// GCC 12 warns inside libstdc++'s own <regex> automaton, where this file's patterns are compiled (a
// moved std::function it thinks may be uninitialized): a false alarm about the library, off here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "kry/BuildPaths.h"
#include "ResourceScan.h"

#include "platform/runtime/Bundle.h"
#include "platform/runtime/StringTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using resscan::Kind;
using resscan::Pattern;
using resscan::Use;
namespace fs = std::filesystem;

namespace {

// A literal argument: "..." without escapes.
#define LIT R"re("([^"\\\n]+)")re"
#define OPEN R"re(\s*\(\s*)re"

const std::vector<Pattern>& kPatterns() {
    static const std::vector<Pattern> p = {
        // Texts by key.
        {Kind::String, "localizedString", std::regex(R"re(\blocalizedString)re" OPEN LIT)},
        {Kind::String, "LocalizedString", std::regex(R"re(\bLocalizedString)re" OPEN LIT)},
        {Kind::String, "StringTable::main()",
         std::regex(R"re(StringTable::main\(\)\s*\.\s*(?:text|format|contains))re" OPEN LIT)},
        // The screens' own alert and overlay helpers take message keys too.
        {Kind::String, "alert", std::regex(R"re(\b(?:alert|showAlert|alertOnMain))re" OPEN LIT)},
        {Kind::String, "showNotice", std::regex(R"re(\b(?:notice|showNotice|noticeSaved))re" OPEN LIT)},
        // (an image name first, then the message key)
        {Kind::String, "showHud", std::regex(R"re(\bshowHud\s*\(\s*"[^"\\\n]*"\s*,\s*"([^"\\\n]+)")re")},
        // Images by name.
        {Kind::Image, "Image::named", std::regex(R"re(\bImage::named)re" OPEN LIT)},
        // Layouts by name: loading one, or a controller made from one.
        {Kind::Layout, "Layout::", std::regex(R"re(\bLayout::(?:load|loadObject))re" OPEN LIT)},
        {Kind::Layout, "loadChosenObject", std::regex(R"re(\bloadChosenObject)re" OPEN LIT)},
        {Kind::Layout, "ViewController", std::regex(R"re(\bViewController>?)re" OPEN LIT)},
        {Kind::Layout, "TableViewController", std::regex(R"re(\bTableViewController>?)re" OPEN LIT)},
        // Any other resource file.
        {Kind::BundleFile, "pathForResource",
         std::regex(R"re(\bpathForResource)re" OPEN LIT R"re(\s*,\s*"([^"\\\n]*)")re")},
    };
    return p;
}

// Layout properties whose values are image names.
const std::vector<std::string> kLayoutImageProperties = {"image", "backgroundImage", "highlightedImage",
                                                         "selectedImage"};

// The folders whose sources are scanned.
const std::vector<std::string> kScannedFolders = {"app", "liveview", "devices", "playback", "cloud", "platform"};

const std::string kSource = KRY_SOURCE_DIR;
const std::string kBuild = KRY_BINARY_DIR;

bool isFile(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool safeName(const std::string& n) {
    return !n.empty() && n[0] != '/' && n.find("..") == std::string::npos;
}

bool imageExists(std::string name) {
    if (!safeName(name)) return false;
    std::string ext = "png";
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        ext = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    if (endsWith(name, "@2x")) name.resize(name.size() - 3);
    for (const std::string& stem : {name, name + "@2x"}) {
        if (isFile(kSource + "/resources/images/" + stem + "." + ext)) return true;
        if (isFile(kBuild + "/resources/images/" + stem + "." + ext)) return true;
    }
    return ext == "png" && isFile(kSource + "/resources/images/src/" + name + ".svg");
}

bool bundleFileExists(const std::string& file) {
    if (!safeName(file)) return false;
    if (endsWith(file, ".png") && imageExists(file)) return true;
    for (const std::string& root : {kSource + "/resources", kBuild + "/resources"})
        for (const char* sub : {"", "/strings", "/layouts", "/images", "/sounds", "/databases"})
            if (isFile(root + sub + "/" + file)) return true;
    return false;
}

const rt::StringTable& strings() {
    static rt::StringTable* t = [] {
        auto* table = new rt::StringTable;
        table->loadDirectory(kSource + "/resources/strings");
        return table;
    }();
    return *t;
}

bool exists(const Use& u) {
    switch (u.kind) {
    case Kind::String: return strings().contains(u.name);
    case Kind::Image: return imageExists(u.name);
    case Kind::Layout: return safeName(u.name) && isFile(kSource + "/resources/layouts/" + u.name + ".json");
    case Kind::BundleFile: return bundleFileExists(u.name);
    }
    return false;
}

std::string describe(const std::vector<Use>& uses) {
    std::ostringstream ss;
    for (const auto& u : uses) ss << "  " << resscan::kindName(u.kind) << " \"" << u.name << "\" at " << u.where << "\n";
    return ss.str();
}

}  // namespace

TEST(ResourceNames, EveryLiteralNameUsedExists) {
    ASSERT_GT(strings().size(), 0u) << "no string table under " << kSource << "/resources/strings";
    std::vector<Use> uses;
    for (const auto& folder : kScannedFolders) {
        auto found = resscan::scanTree(kPatterns(), kSource + "/" + folder, folder);
        uses.insert(uses.end(), found.begin(), found.end());
    }
    std::vector<std::string> errors;
    auto fromLayouts = resscan::imagesOfLayouts(kLayoutImageProperties, kSource + "/resources/layouts", errors);
    uses.insert(uses.end(), fromLayouts.begin(), fromLayouts.end());
    for (const auto& e : errors) ADD_FAILURE() << e;

    std::vector<Use> missing;
    std::map<Kind, int> counts;
    for (const auto& u : uses) {
        ++counts[u.kind];
        if (!exists(u)) missing.push_back(u);
    }
    std::printf("checked %d string keys, %d images, %d layouts, %d bundle files\n", counts[Kind::String],
                counts[Kind::Image], counts[Kind::Layout], counts[Kind::BundleFile]);
    EXPECT_TRUE(missing.empty()) << missing.size() << " named resources are missing:\n" << describe(missing);
}

// The scanner itself: what counts as a use, and what does not.
TEST(ResourceNames, ScannerFindsLiteralLookupsOnly) {
    struct Case {
        const char* source;
        std::vector<std::pair<Kind, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {R"src(auto t = rt::localizedString("tab_home");)src", {{Kind::String, "tab_home"}}},
        {R"src(label->setText(LocalizedString( "alertOK" ));)src", {{Kind::String, "alertOK"}}},
        {R"src(rt::StringTable::main().format("home_chn%i", {n});)src", {{Kind::String, "home_chn%i"}}},
        {R"src(auto img = ui::Image::named("navi_back.png");)src", {{Kind::Image, "navi_back.png"}}},
        {R"src(Foo::Foo() : ui::ViewController("MoreViewController", 0, 1) {})src",
         {{Kind::Layout, "MoreViewController"}}},
        {R"src(: TableViewController("EventList", 0, 0) {})src", {{Kind::Layout, "EventList"}}},
        {R"src(auto vc = std::make_shared<ui::ViewController>("Sample");)src", {{Kind::Layout, "Sample"}}},
        {R"src(ui::Layout::loadObject("HomeCell", this, 1, 1);)src", {{Kind::Layout, "HomeCell"}}},
        {R"src(bundle.pathForResource("alarm", "wav");)src", {{Kind::BundleFile, "alarm.wav"}}},
        {R"src(bundle.pathForResource("notes.txt", "");)src", {{Kind::BundleFile, "notes.txt"}}},
        // Not literals, not calls, or commented out: nothing.
        {R"src(rt::localizedString(key); Image::named(name); ViewController(layoutName, 0, 0);)src", {}},
        {R"src(// rt::localizedString("old_key")
/* Image::named("gone.png") */ int x = 1;)src",
         {}},
        {R"src(const char* s = "// localizedString(\"x\")"; std::string url = "http://a/b";)src", {}},
        {R"src(auto r = R"x(Image::named("raw"))x"; rt::localizedString("after_raw");)src", {{Kind::String, "after_raw"}}},
        {R"src(myLocalizedStrings("x"); setImage::namedX("y");)src", {}},
    };
    for (const auto& c : cases) {
        auto uses = resscan::scanText(kPatterns(), c.source, "case.cpp");
        std::vector<std::pair<Kind, std::string>> got;
        for (const auto& u : uses) got.emplace_back(u.kind, u.name);
        EXPECT_EQ(got, c.expected) << c.source;
    }
    // Line numbers point at the use.
    auto uses = resscan::scanText(kPatterns(), "// one\n\n  rt::localizedString(\"k\");\n", "f.cpp");
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].where, "f.cpp:3");
}

TEST(ResourceNames, LayoutImagesAreFoundInEveryForm) {
    const fs::path dir = fs::path(::testing::TempDir()) / "kry-layout-scan";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "A.json") << R"({"objects":[{"class":"Button","properties":{"backgroundImage":"navi_back.png",
        "image":{"normal":"a_nor","highlighted":"a_high","disabled":""}},
        "subviews":[{"class":"ImageView","properties":{"image":"dev_pic","text":"image"}}]}]})";
    std::ofstream(dir / "B.json") << "{ not json";
    std::vector<std::string> errors;
    auto uses = resscan::imagesOfLayouts(kLayoutImageProperties, dir.string(), errors);
    std::vector<std::string> names;
    for (const auto& u : uses) names.push_back(u.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a_high", "a_nor", "dev_pic", "navi_back.png"}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("B.json"), std::string::npos);
    fs::remove_all(dir);
}

namespace {
struct PngSize {
    bool ok = false;
    uint32_t width = 0, height = 0;
};
PngSize pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return {};
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (std::memcmp(h, sig, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return {};
    auto be32 = [&](int o) { return uint32_t(h[o]) << 24 | uint32_t(h[o + 1]) << 16 | uint32_t(h[o + 2]) << 8 | h[o + 3]; };
    return {true, be32(16), be32(20)};
}
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

// Each SVG gives NAME.png at its own size in points and NAME@2x.png at twice that.
TEST(ResourceNames, EverySvgIsBuiltAtBothScales) {
    const std::string src = kSource + "/resources/images/src";
    int count = 0;
    for (const auto& e : fs::directory_iterator(src)) {
        if (e.path().extension() != ".svg") continue;
        ++count;
        const std::string name = e.path().stem().string();
        const std::string svg = readAll(e.path().string());
        std::smatch w, h;
        ASSERT_TRUE(std::regex_search(svg, w, std::regex(R"re(<svg[^>]*\swidth="(\d+)")re")) &&
                    std::regex_search(svg, h, std::regex(R"re(<svg[^>]*\sheight="(\d+)")re")))
            << name << ".svg needs width and height in whole points";
        const uint32_t pw = uint32_t(std::stoul(w[1])), ph = uint32_t(std::stoul(h[1]));
        auto one = pngSize(kBuild + "/resources/images/" + name + ".png");
        auto two = pngSize(kBuild + "/resources/images/" + name + "@2x.png");
        ASSERT_TRUE(one.ok && two.ok) << name << ": built PNGs missing under " << kBuild << "/resources/images";
        EXPECT_EQ(one.width, pw) << name;
        EXPECT_EQ(one.height, ph) << name;
        EXPECT_EQ(two.width, 2 * pw) << name;
        EXPECT_EQ(two.height, 2 * ph) << name;
    }
    EXPECT_GT(count, 0);
}

// alarm.wav: PCM wave data, a second or two long, not silent.
TEST(ResourceNames, AlarmSoundIsAShortPcmWave) {
    const std::string wav = readAll(kBuild + "/resources/sounds/alarm.wav");
    ASSERT_GE(wav.size(), 44u);
    auto le16 = [&](size_t o) { return uint32_t(uint8_t(wav[o])) | uint32_t(uint8_t(wav[o + 1])) << 8; };
    auto le32 = [&](size_t o) { return le16(o) | le16(o + 2) << 16; };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(le16(20), 1u);  // PCM
    const uint32_t channels = le16(22), rate = le32(24), bits = le16(34);
    EXPECT_EQ(bits, 16u);
    ASSERT_EQ(wav.substr(36, 4), "data");
    const uint32_t bytes = le32(40);
    ASSERT_EQ(bytes, wav.size() - 44);
    const double seconds = double(bytes) / (channels * rate * bits / 8);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 3.0);
    int16_t peak = 0;
    for (size_t o = 44; o + 1 < wav.size(); o += 2) peak = std::max<int16_t>(peak, int16_t(le16(o)));
    EXPECT_GT(peak, 8000);
}

// The runtime finds what the build made.
TEST(ResourceNames, BundleFindsBuiltImagesAndSounds) {
    auto& bundle = rt::Bundle::main();
    auto png = bundle.pathForResource("home_home_default@2x", "png");
    ASSERT_TRUE(png);
    EXPECT_EQ(pngSize(*png).width, 60u);
    auto wav = bundle.pathForResource("alarm", "wav");
    ASSERT_TRUE(wav);
    EXPECT_TRUE(endsWith(*wav, "/sounds/alarm.wav")) << *wav;
}

// The program is built next to the build's resources/ folder and takes it as its resources
// folder, so that folder must hold the texts and layouts too.
TEST(ResourceNames, TheBuildsResourcesFolderIsWhole) {
    for (const char* f : {"strings/base.json", "layouts/ToolkitSample.json", "images/navi_back@2x.png",
                          "sounds/alarm.wav"})
        EXPECT_TRUE(isFile(kBuild + "/resources/" + f)) << f;
    rt::StringTable t;
    EXPECT_TRUE(t.loadDirectory(kBuild + "/resources/strings"));
    EXPECT_EQ(t.text("tab_home"), strings().text("tab_home"));
}
