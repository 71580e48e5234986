// Measuring text: each text is shaped once per face and size, the kept widths are what the TrueType
// library gives, and the number kept is bounded.
#include "platform/render/Fonts.h"

#include <SDL2/SDL_ttf.h>
#include <gtest/gtest.h>

#include <string>

using namespace gfx;

namespace {

// The width the TrueType library gives for `text` in the main face, in points.
double libraryWidth(const std::string& text, const FontSpec& spec) {
    int w = 0, h = 0;
    TTF_Font* f = Fonts::get(spec, Fonts::kReferenceScale);
    if (!f || TTF_SizeUTF8(f, text.c_str(), &w, &h) != 0) return -1;
    return w / Fonts::kReferenceScale;
}

} // namespace

TEST(Fonts, EachTextIsMeasuredOncePerFaceAndSize) {
    const FontSpec plain{"Helvetica", 15};
    ASSERT_TRUE(Fonts::get(plain, Fonts::kReferenceScale)) << "no face for " << Fonts::fileFor(plain);
    const Size first = Fonts::measure("Device list", plain);
    EXPECT_DOUBLE_EQ(first.width, libraryWidth("Device list", plain));
    const size_t measured = Fonts::textsMeasured();
    const Size again = Fonts::measure("Device list", plain);
    EXPECT_EQ(Fonts::textsMeasured(), measured) << "the same text in the same face was shaped again";
    EXPECT_EQ(again, first);

    // Another size, face or text is another measurement, each with the library's own width.
    struct Case {
        const char* what;
        FontSpec spec;
        std::string text;
    };
    const Case cases[] = {
        {"a larger size", {"Helvetica", 16}, "Device list"},
        {"the bold face", {"Helvetica-Bold", 15}, "Device list"},
        {"bold asked for", {"Helvetica", 15, true}, "Device lists"},
        {"another family", {"Courier", 15}, "Device list"},
        {"another text", {"Helvetica", 15}, "Device list "},
    };
    for (const Case& c : cases) {
        const size_t before = Fonts::textsMeasured();
        const Size s = Fonts::measure(c.text, c.spec);
        EXPECT_EQ(Fonts::textsMeasured(), before + 1) << c.what;
        EXPECT_DOUBLE_EQ(s.width, libraryWidth(c.text, c.spec)) << c.what;
        EXPECT_EQ(Fonts::measure(c.text, c.spec), s) << c.what;
        EXPECT_EQ(Fonts::textsMeasured(), before + 1) << c.what << ": measured twice";
    }
    EXPECT_EQ(Fonts::measure("Device list", plain), first) << "other sizes and faces changed the first answer";
}

TEST(Fonts, KeptWidthsAreBoundedAndTheLeastRecentlyUsedGoFirst) {
    const FontSpec f{"Helvetica", 13};
    ASSERT_TRUE(Fonts::get(f, Fonts::kReferenceScale));
    const Size kept = Fonts::measure("kept while in use", f);
    const Size dropped = Fonts::measure("dropped once unused", f);
    for (int i = 0; i < 5000; ++i) {
        Fonts::measure("text " + std::to_string(i), f);
        if (i % 500 == 0) Fonts::measure("kept while in use", f);
        EXPECT_LE(Fonts::measurementsKept(), size_t(2048));
    }
    size_t before = Fonts::textsMeasured();
    EXPECT_EQ(Fonts::measure("kept while in use", f), kept);
    EXPECT_EQ(Fonts::textsMeasured(), before) << "a text in use was dropped";
    EXPECT_EQ(Fonts::measure("dropped once unused", f), dropped);
    EXPECT_EQ(Fonts::textsMeasured(), before + 1) << "a text not used for thousands of others was kept";

    // A long text is measured each time, and rightly.
    const std::string paragraph(600, 'w');
    before = Fonts::textsMeasured();
    EXPECT_DOUBLE_EQ(Fonts::measure(paragraph, f).width, libraryWidth(paragraph, f));
    EXPECT_DOUBLE_EQ(Fonts::measure(paragraph, f).width, libraryWidth(paragraph, f));
    EXPECT_EQ(Fonts::textsMeasured(), before + 2);
}
