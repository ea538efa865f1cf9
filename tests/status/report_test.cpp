#include "core/codec.h"
#include "status/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace devctl::status {
namespace {

StatusSettings bound(const std::string& address, const std::string& token = "") {
    StatusSettings s;
    s.enable = true;
    s.address = address;
    s.token = token;
    return s;
}

TEST(StatusEndpoint, WhoGetsWhat) {
    struct Case {
        const char* address;
        const char* method;
        const char* path;
        const char* authorization;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1", "GET", "/status", "", 200},
        {"127.0.0.1", "GET", "/metrics", "", 200},
        {"::1", "GET", "/metrics", "", 200},
        {"127.0.0.1", "GET", "/", "", 404},
        {"127.0.0.1", "GET", "/status/../metrics", "", 404},
        {"127.0.0.1", "OTHER", "/status", "", 405},
        {"127.0.0.1", "HEAD", "/status", "", 405},
        // Beyond 127.0.0.1 and ::1 every request shows the token first.
        {"127.0.0.2", "GET", "/status", "", 401},
        {"0.0.0.0", "GET", "/metrics", "", 401},
        {"0.0.0.0", "GET", "/metrics", "Bearer s3cret", 200},
        {"0.0.0.0", "GET", "/status", "Bearer s3cret", 200},
        {"0.0.0.0", "GET", "/status", "Bearer s3cre", 401},
        {"0.0.0.0", "GET", "/status", "Bearer s3cretX", 401},
        {"0.0.0.0", "GET", "/status", "Bearer ", 401},
        {"0.0.0.0", "GET", "/status", "Basic s3cret", 401},
        {"0.0.0.0", "GET", "/status", "s3cret", 401},
        {"0.0.0.0", "OTHER", "/status", "", 401},
        {"0.0.0.0", "GET", "/nothing", "", 401},
        {"0.0.0.0", "GET", "/nothing", "Bearer s3cret", 404},
    };
    for (const Case& c : cases) {
        const Answer a = answer(Snapshot{}, Request{c.method, c.path, c.authorization},
                                bound(c.address, "s3cret"));
        EXPECT_EQ(a.status, c.status)
            << c.address << " " << c.method << " " << c.path << " " << c.authorization;
        EXPECT_EQ(a.challenge, c.status == 401);
        EXPECT_EQ(a.body.find("s3cret"), std::string::npos);
    }
}

TEST(StatusEndpoint, BeyondLoopbackItDoesNotStartWithoutAToken) {
    struct Case {
        const char* address;
        const char* token;
        int port;
        bool starts;
    };
    const Case cases[] = {
        {"127.0.0.1", "", 8765, true},     {"::1", "", 8765, true},
        {"127.0.0.2", "", 8765, false},    {"0.0.0.0", "", 8765, false},
        {"192.168.0.10", "", 8765, false}, {"0.0.0.0", "s3cret", 8765, true},
        {"127.0.0.1", "s3cret", 0, false}, {"0.0.0.0", "s3cret", 70000, false},
    };
    for (const Case& c : cases) {
        StatusSettings s = bound(c.address, c.token);
        s.port = c.port;
        const std::string why = refusal(s);
        EXPECT_EQ(why.empty(), c.starts) << c.address << " " << c.port;
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << "the token is never logged";
    }
}

TEST(StatusEndpoint, SettingsAndTheirDefaults) {
    IniFile ini("/nonexistent/devctl.ini");
    const StatusSettings d = loadStatusSettings(ini);
    EXPECT_FALSE(d.enable);
    EXPECT_EQ(d.address, "127.0.0.1");
    EXPECT_EQ(d.port, 8765);
    EXPECT_EQ(d.token, "");
    ini.writeInt("Status", "Enable", 1);
    ini.writeString("Status", "Address", "0.0.0.0");
    ini.writeInt("Status", "Port", 9100);
    ini.writeString("Status", "Token", "abc");
    const StatusSettings s = loadStatusSettings(ini);
    EXPECT_TRUE(s.enable);
    EXPECT_EQ(s.address, "0.0.0.0");
    EXPECT_EQ(s.port, 9100);
    EXPECT_EQ(s.token, "abc");
}

TEST(StatusEndpoint, TokensMatchWhole) {
    EXPECT_TRUE(tokenMatches("s3cret", "s3cret"));
    EXPECT_FALSE(tokenMatches("s3cre", "s3cret"));
    EXPECT_FALSE(tokenMatches("s3cret ", "s3cret"));
    EXPECT_FALSE(tokenMatches("S3cret", "s3cret"));
    EXPECT_FALSE(tokenMatches("", "")) << "an empty token lets nobody in";
}

TEST(StatusEndpoint, ErrorsCountByTheirFirstWordAndTheLastLinesStay) {
    ErrorTally t;
    for (int i = 0; i < 25; ++i) {
        t.add("12-13 15:00:00  Journal line " + std::to_string(i), "Journal line");
    }
    t.add("12-13 15:00:00  Odd\"kind{x} text", "Odd\"kind{x} text");
    t.add("12-13 15:00:00  ", "");
    EXPECT_EQ(t.byKind().at("Journal"), 25);
    EXPECT_EQ(t.byKind().at("Odd_kind_x_"), 1);
    EXPECT_EQ(t.byKind().at("other"), 1);
    ASSERT_EQ(t.lastLines().size(), ErrorTally::kLastLines);
    EXPECT_EQ(t.lastLines().front(), "12-13 15:00:00  Journal line 7");

    ErrorTally many;
    for (std::size_t i = 0; i < ErrorTally::kMaxKinds + 10; ++i) {
        many.add("", "Kind" + std::to_string(i) + " x");
    }
    EXPECT_EQ(many.byKind().size(), ErrorTally::kMaxKinds + 1);
    EXPECT_EQ(many.byKind().at("other"), 10);
}

Snapshot sample() {
    Snapshot s;
    s.devices = {{"dispenser", gbk("发卡机--正常"), true},
                 {"seller", gbk("售币机--末连接"), false}};
    s.links = {{"frontend", "127.0.0.1:3456 OK!", true}};
    s.statuses = {{"card", 0}, {"printer", -1}};
    s.tallies[journal::TallyKey{"token-sale", "paid", "ok"}] = {2, 24};
    s.tallies[journal::TallyKey{"card-issue", "issued", "ok"}] = {3, 0};
    s.tallies[journal::TallyKey{"deposit-credit", "credit", "short: \"5\" asked"}] = {1, 3};
    s.errorsByKind = {{"Journal", 2}};
    s.lastErrors = {gbk("12-13 15:00:00  打印 failed")};
    s.unfinished = {journal::Record{"2026-12-13 14:00:00.000", 4, "begin", "token-sale", "request",
                                    12, "", "started"}};
    return s;
}

TEST(StatusEndpoint, TheJsonView) {
    const auto j = nlohmann::json::parse(statusJson(sample()));
    EXPECT_EQ(j["devices"][0]["label"], "发卡机--正常");
    EXPECT_EQ(j["devices"][1]["connected"], false);
    EXPECT_EQ(j["links"][0]["name"], "frontend");
    EXPECT_EQ(j["statuses"]["card"], 0);
    EXPECT_EQ(j["counters"]["tokens_sold"], 24);
    EXPECT_EQ(j["counters"]["cards_issued"], 3);
    EXPECT_EQ(j["counters"]["deposits"], 0);
    EXPECT_EQ(j["errors_by_kind"]["Journal"], 2);
    EXPECT_EQ(j["last_errors"][0], "12-13 15:00:00  打印 failed");
    ASSERT_EQ(j["unfinished_movements"].size(), 1U);
    EXPECT_EQ(j["unfinished_movements"][0]["movement"], "token-sale");
    EXPECT_EQ(j["unfinished_movements"][0]["amount"], 12);
}

TEST(StatusEndpoint, TheMetricsView) {
    const std::string m = metricsText(sample());
    for (const char* line : {
             "# TYPE devctl_tokens_sold_total counter\ndevctl_tokens_sold_total 24\n",
             "devctl_cards_issued_total 3\n",
             "devctl_journal_records_total{movement=\"deposit-credit\",event=\"credit\","
             "outcome=\"short: \\\"5\\\" asked\"} 1\n",
             "devctl_errors_total{kind=\"Journal\"} 2\n",
             "devctl_device_connected{device=\"seller\"} 0\n",
             "devctl_device_connected{device=\"frontend\"} 1\n",
             "devctl_device_status{device=\"printer\"} -1\n",
             "devctl_unfinished_movements 1\n",
         }) {
        EXPECT_NE(m.find(line), std::string::npos) << line;
    }
}

} // namespace
} // namespace devctl::status
