#include "core/clock.h"
#include "core/inifile.h"
#include "core/logger.h"
#include "devices/dispenser/card_key.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace devctl::dispenser {
namespace {

class CardKeyLoadTest : public ::testing::Test {
  protected:
    CardKeyLoadTest() { log.setMemoSink(&memo); }

    CardKeys load(const std::string& text, CardKeys keys = {}) {
        test::writeFile(ini.path(), text);
        EXPECT_TRUE(ini.load());
        loadCardKeys(ini, keys, &log);
        return keys;
    }
    std::string lastLine() {
        const auto& lines = memo.lines[Memo::RunLog];
        return lines.empty() ? std::string() : lines.back();
    }

    test::TempDir dir;
    IniFile ini{dir.file("devctl.ini")};
    VirtualClock clock{fromLocalTime({2024, 3, 1, 0, 0, 0, 0})};
    test::RecordingMemo memo;
    Logger log{dir.path(), clock};
};

TEST_F(CardKeyLoadTest, DefaultsAndLoadingRules) {
    const CardKeys none = load("");
    EXPECT_EQ(none.cardKey, "C4A1D6C4A1D6");
    EXPECT_EQ(none.transport, "E3D07A64C1B5F28A");
    struct Case {
        const char* ini;
        const char* cardKey;
    };
    const Case cases[] = {
        {"[Config]\nsCardPassword=\n", "C4A1D6C4A1D6"},
        {"[Config]\nsCardPassword=A0A1A2A3A4A5\n", "A0A1A2A3A4A5"},
        {"[Config]\nsCardPassword=XYZ\n", "C4A1D6C4A1D6"},
        {"[Config]\nDefaultCardKey=FFFFFFFFFFFF\n", "FFFFFFFFFFFF"},
        {"[Config]\nDefaultCardKey=FFFF\n", "C4A1D6C4A1D6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.ini).cardKey, c.cardKey) << c.ini;
    }
}

TEST_F(CardKeyLoadTest, BadKeysAreRefusedWithAnErrorLineThatNeverHoldsThem) {
    load("[Config]\nsCardPassword=12345\n");
    EXPECT_NE(lastLine().find("sCardPassword is not 12 hex digits"), std::string::npos);
    EXPECT_EQ(lastLine().find("12345"), std::string::npos);
    load("[Config]\nDefaultCardKey=98765\n");
    EXPECT_NE(lastLine().find("DefaultCardKey is not 12 hex digits"), std::string::npos);
    EXPECT_EQ(lastLine().find("98765"), std::string::npos);
}

// The setup page's Apply reads the file again: a key the front-end sent stays in use.
TEST_F(CardKeyLoadTest, AReloadKeepsAKeyTheFrontEndReplaced) {
    CardKeys keys = load("[Config]\nsCardPassword=A0A1A2A3A4A5\n");
    keys.cardKey = "0123456789AB";
    keys.replaced = true;
    keys = load("[Config]\nsCardPassword=A0A1A2A3A4A5\nCardKeyTransport=00112233445566FF\n", keys);
    EXPECT_EQ(keys.cardKey, "0123456789AB");
    EXPECT_EQ(keys.transport, "00112233445566FF");
    keys.replaced = false;
    EXPECT_EQ(load("[Config]\nsCardPassword=A0A1A2A3A4A5\n", keys).cardKey, "A0A1A2A3A4A5");
}

} // namespace
} // namespace devctl::dispenser
