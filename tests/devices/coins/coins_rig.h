#pragma once

// The token seller and the coin deposit machine as the program runs them: both modules on one
// ModuleEnv with a virtual clock, the status loop, a recording front-end port and the writers
// of their two slots, which keep every frame as spaced hex.

#include "core/clock.h"
#include "core/inifile.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/coins/clearing.h"
#include "devices/coins/module.h"
#include "support/hex_bytes.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace devctl::test {

// Opens the sale's windows by calling back the test, which plays the staff or the customer.
class ScriptedWindows : public coins::SaleWindows {
  public:
    void showKeypad(coins::WithdrawalKeypad& keypad) override {
        ++keypads;
        keypadBalance = keypad.balance();
        if (onKeypad) {
            onKeypad(keypad);
        }
    }
    void showClearing(coins::ClearingWindow& window) override {
        ++clearings;
        if (onClearing) {
            onClearing(window);
        }
    }
    int keypads = 0;
    int keypadBalance = 0;
    int clearings = 0;
    std::function<void(coins::WithdrawalKeypad&)> onKeypad;
    std::function<void(coins::ClearingWindow&)> onClearing;
};

class CoinsRig {
  public:
    explicit CoinsRig(const std::string& iniText = "[CoinSeller]\nTransSN=41\n")
        : folder(own.path()) {
        writeFile(own.file("devctl.ini"), iniText);
        build();
    }
    // The program started again over the folder of an earlier run.
    struct Restart {
        std::string folder;
    };
    explicit CoinsRig(const Restart& r) : folder(r.folder) { build(); }

    std::string file(const std::string& name) const { return folder + "/" + name; }

  private:
    // The modules as the controller creates them.
    void build() {
        log.setMemoSink(&memo);
        log.start();
        setLanguage(Language::GB);
        loop.answer(Query::DevicesStarted, [] { return 1; });
        seller = std::make_unique<coins::SellerModule>(env);
        saver = std::make_unique<coins::SaverModule>(env);
        seller->meet(*saver);
        saver->meet(*seller);
        seller->attachSlot([this](std::string_view b) { sellerFrames.push_back(spaced(b)); });
        saver->attachSlot([this](std::string_view b) { saverFrames.push_back(spaced(b)); });
        IniFile ini(file("devctl.ini"));
        EXPECT_TRUE(ini.load());
        seller->loadSettings(ini);
        saver->loadSettings(ini);
        seller->seller().setWindows(&windows);
    }

  public:
    // A chunk from the deposit machine or the token seller, written as spaced hex.
    void fromSaver(std::string_view spacedHex) { saver->receive(4, bytesOf(spacedHex)); }
    void fromSeller(std::string_view spacedHex) { seller->receive(3, bytesOf(spacedHex)); }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(100);
            loop.slowTick();
        }
    }
    // Slow ticks up to and including the next 23-tick step of the seller.
    void toNextStep() {
        do {
            ticks(1);
        } while (loop.n() % 23 != 19);
    }
    std::vector<RecordingFrontend::Sent> sent(int cmd) const { return frontend.withCmd(cmd); }
    const std::vector<std::string>& runLog() { return memo.lines[Memo::RunLog]; }
    const std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    coins::TokenSeller& tokenSeller() { return seller->seller(); }
    coins::CoinSaver& coinSaver() { return saver->saver(); }

    TempDir own;
    std::string folder; // the program folder
    VirtualClock clock{fromLocalTime({2024, 6, 1, 10, 0, 0, 0})};
    Logger log{folder, clock};
    RecordingMemo memo;
    DeviceStatuses statuses;
    StatusLoop loop{statuses};
    Settings settings;
    RecordingFrontend frontend;
    RecordingJournal journal;
    ModuleEnv env{clock,    log,      loop,    loop.counters(),           statuses,
                  settings, frontend, journal, [](const std::string&) {}, folder};
    ScriptedWindows windows;
    std::unique_ptr<coins::SellerModule> seller;
    std::unique_ptr<coins::SaverModule> saver;
    std::vector<std::string> sellerFrames;
    std::vector<std::string> saverFrames;
};

} // namespace devctl::test
