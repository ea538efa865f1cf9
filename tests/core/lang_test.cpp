#include "core/captions.h"
#include "core/codec.h"
#include "core/lang.h"

#include <gtest/gtest.h>

namespace devctl {
namespace {

class LangTextTest : public ::testing::Test {
  protected:
    ~LangTextTest() override { setLanguage(Language::GB); }
};

TEST_F(LangTextTest, ResolvesPairsInAllThreeLanguages) {
    struct Case {
        Language lang;
        const char* chinese;
        const char* english;
        std::string expected;
        int codePage;
    };
    const Case cases[] = {
        {Language::GB, "设备控制器", "IO Controler ", "\xC9\xE8\xB1\xB8\xBF\xD8\xD6\xC6\xC6\xF7",
         936},
        {Language::BIG5, "设备控制器", "IO Controler ", "\xB3\x5D\xB3\xC6\xB1\xB1\xA8\xEE\xBE\xB9",
         950},
        {Language::English, "设备控制器", "IO Controler ", "IO Controler ", 437},
        {Language::English, "票号:", "", "", 437},
        {Language::GB, "", "", "", 936},
    };
    for (const Case& c : cases) {
        setLanguage(c.lang);
        EXPECT_EQ(LangText(c.chinese, c.english), c.expected) << c.chinese;
        EXPECT_EQ(codePage(currentLanguage()), c.codePage);
    }
}

TEST_F(LangTextTest, Big5TextsShowAsTraditionalCharacters) {
    setLanguage(Language::BIG5);
    EXPECT_EQ(langToUtf8(LangText(kWindowCaption.chinese, kWindowCaption.english)), "設備控制器");
    EXPECT_EQ(big5ToUtf8(LangText("售币机没连接")), "售幣機沒連接");
    setLanguage(Language::English);
    EXPECT_EQ(langToUtf8("Hex Reve\xC9"), "Hex Reve?"); // English shows ASCII only
}

TEST(Captions, EveryControlOfTheListHasBothTexts) {
    EXPECT_EQ(operatorCaptions().size(), 89u);
    for (const CaptionEntry& e : operatorCaptions()) {
        EXPECT_FALSE(e.text.chinese.empty()) << e.control;
        EXPECT_FALSE(e.text.english.empty()) << e.control;
    }
    EXPECT_EQ(ticketFormatCaptions().size(), 6u);
    EXPECT_EQ(deviceTypeCaptions().size(), 13u);
}

} // namespace
} // namespace devctl
