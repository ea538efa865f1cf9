// The deposit state file: its text, its parser's refusals, and how a missing, sound or damaged
// file is treated at start.

#include "devices/coins/deposit_state.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace devctl::coins {
namespace {

const DepositState kSample{1234, 1200, true, 10000, 0, 34, 12, 20, 1, true, false};
constexpr const char* kSampleText = "total=1234\nbase=1200\nfinal=1\nrequested=10000\npending=0\n"
                                    "reported=34\nrunning=12\njobtotal=20\nbatches=1\nbusy=1\n"
                                    "error=0\n";

TEST(DepositStateText, RoundTrip) {
    EXPECT_EQ(serializeState(kSample), std::string(kSampleText) + "counted=\n");
    std::string why;
    // A file written before the counted reports were kept has no "counted" line.
    EXPECT_EQ(parseState(kSampleText, why), kSample);
    // The last line break may be missing; the order of the lines does not matter.
    EXPECT_EQ(parseState("error=0\nbusy=1\nbatches=1\njobtotal=20\nrunning=12\nreported=34\n"
                         "pending=0\nrequested=10000\nfinal=1\nbase=1200\ntotal=1234",
                         why),
              kSample);
    // Tokens of the open job credited before its reports ended put the base below 0.
    DepositState job{0, -20, false, 8888, 0, 12, 20, 12, 1, true, false};
    job.countedSeqs.set(3).set(17).set(255);
    const std::string text = "total=0\nbase=-20\nfinal=0\nrequested=8888\npending=0\n"
                             "reported=12\nrunning=20\njobtotal=12\nbatches=1\nbusy=1\n"
                             "error=0\ncounted=3,17,255\n";
    EXPECT_EQ(serializeState(job), text);
    EXPECT_EQ(parseState(text, why), job);
}

TEST(DepositStateText, AnythingElseIsRefusedWithItsReason) {
    const std::string sample = kSampleText;
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = sample;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"", "total missing"},
        {replaced("error=0\n", ""), "error missing"},
        {sample + "total=5\n", "total given twice"},
        {sample + "extra=1\n", "unknown line 'extra=1'"},
        {sample + "\n", "unknown line ''"},
        {replaced("total=1234", "total=-4"), "bad value of total"},
        {replaced("total=1234", "total= 4"), "bad value of total"},
        {replaced("total=1234", "total=12a"), "bad value of total"},
        {replaced("total=1234", "total="), "bad value of total"},
        {replaced("total=1234", "total=1000000000000000001"), "bad value of total"},
        {replaced("final=1", "final=2"), "bad value of final"},
        {replaced("running=12", "running=65536"), "bad value of running"},
        {replaced("base=1200", "base 1200"), "unknown line 'base 1200'"},
        {replaced("busy=1\n", "busy=1\r\n"), "bad value of busy"},
        {replaced("base=1200", "base=-1000000000000000001"), "bad value of base"},
        {replaced("base=1200", "base=-"), "bad value of base"},
        {sample + "counted=256\n", "bad value of counted"},
        {sample + "counted=1,\n", "bad value of counted"},
        {sample + "counted=,1\n", "bad value of counted"},
        {sample + "counted=-1\n", "bad value of counted"},
        {sample + "counted=\ncounted=2\n", "counted given twice"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(parseState(c.text, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

class DepositStoreTest : public ::testing::Test {
  protected:
    DepositStoreTest() { log.setMemoSink(&memo); }
    std::string errors() { return test::readFile(dir.file("log/Ctrl_Log_err2406.log")); }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 6, 1, 10, 20, 30, 0})};
    Logger log{dir.path(), clock};
    test::RecordingMemo memo;
    DepositStore store{dir.file("deposit.state"), log, clock};
};

TEST_F(DepositStoreTest, NoFileIsAnEmptyDepositAndASaveWritesIt) {
    EXPECT_EQ(store.load(), DepositState{});
    EXPECT_FALSE(std::filesystem::exists(dir.file("deposit.state")));
    store.save(DepositState{}); // nothing changed: nothing written
    EXPECT_FALSE(std::filesystem::exists(dir.file("deposit.state")));
    store.save(kSample);
    EXPECT_EQ(test::readFile(dir.file("deposit.state")), serializeState(kSample));
    EXPECT_FALSE(std::filesystem::exists(dir.file("deposit.state.tmp")));
    DepositStore again(dir.file("deposit.state"), log, clock);
    EXPECT_EQ(again.load(), kSample);
    EXPECT_EQ(errors(), "");
}

TEST_F(DepositStoreTest, AnUnreadableFileIsLoggedAndSetAsideNeverWrittenOver) {
    test::writeFile(dir.file("deposit.state"), "total=77\nbase=garbled");
    EXPECT_EQ(store.load(), DepositState{});
    const std::string aside = dir.file("deposit.state.unreadable-20240601-102030");
    EXPECT_EQ(test::readFile(aside), "total=77\nbase=garbled");
    EXPECT_NE(errors().find("Deposit state " + dir.file("deposit.state") +
                            " cannot be read (bad value of base), kept as " + aside +
                            "; the deposit starts from 0"),
              std::string::npos);
    store.save(kSample); // the new deposit has a file of its own
    EXPECT_EQ(test::readFile(dir.file("deposit.state")), serializeState(kSample));
    EXPECT_EQ(test::readFile(aside), "total=77\nbase=garbled");
}

TEST_F(DepositStoreTest, AFileThatCannotBeSetAsideIsLeftAndNothingIsWritten) {
    test::writeFile(dir.file("deposit.state"), "garbled");
    // The name it would be set aside under is taken by a folder that is not empty.
    const std::string aside = dir.file("deposit.state.unreadable-20240601-102030");
    std::filesystem::create_directories(aside + "/x");
    EXPECT_EQ(store.load(), DepositState{});
    EXPECT_NE(errors().find("nor moved aside"), std::string::npos);
    EXPECT_NE(errors().find("deposits are not kept this run"), std::string::npos);
    store.save(kSample);
    EXPECT_EQ(test::readFile(dir.file("deposit.state")), "garbled");
}

TEST_F(DepositStoreTest, AFailingWriteIsLoggedOnceUntilOneSucceeds) {
    std::filesystem::create_directories(dir.file("deposit.state.tmp/x")); // blocks the write
    store.save(kSample);
    DepositState other = kSample;
    other.total = 1;
    store.save(other);
    const std::string e = errors();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 3); // the file header's 2 lines and one
    EXPECT_NE(e.find("Deposit state open " + dir.file("deposit.state.tmp")), std::string::npos);
    std::filesystem::remove_all(dir.file("deposit.state.tmp"));
    store.save(other);
    EXPECT_NE(test::readFile(dir.file("deposit.state")).find("total=1\n"), std::string::npos);
}

} // namespace
} // namespace devctl::coins
