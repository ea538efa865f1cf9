// What the demo front-end says about each message it receives from devctl.
#include "core/message.h"
#include "sim/frontend_demo/demo_peer.h"

#include <gtest/gtest.h>
#include <string>

namespace devctl::sim {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

std::string signedWith(std::string_view key) {
    frontend::Message m;
    m.set("card_id", "04534900000001").set("cmd", 2).set("deveceid", "SIM0001");
    return frontend::sign(std::move(m), 1709284334, key).serialize();
}

TEST(DemoFrontendVerdict, NamesBadSignaturesAndTheUnsignedReplyToCmd6) {
    std::string tampered = signedWith(kKey);
    tampered.replace(tampered.find("SIM0001"), 7, "SIM0002");
    const struct {
        const char* name;
        std::string object;
        const char* said;
    } cases[] = {
        {"signed with the shared key", signedWith(kKey), "OK"},
        {"signed with another key", signedWith("another key"), "BAD SIGN"},
        {"changed after signing", tampered, "BAD SIGN"},
        {"not signed", R"({"cmd":2,"result_code":"400"})", "BAD SIGN"},
        {"the reply to cmd 6", R"({"cmd":6,"message":"","result_code":"400","sign":12345677})",
         "unsigned, as expected"},
        {"the unsigned form on another cmd", R"({"cmd":5,"result_code":"400","sign":12345677})",
         "BAD SIGN"},
        {"the reply to cmd 6 with a timestamp",
         R"({"cmd":6,"result_code":"400","sign":12345677,"timestamp":"1709284334"})", "BAD SIGN"},
        {"no JSON object", "cmd 6", "NOT A MESSAGE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(verdictText(verify(c.object, kKey)), c.said);
    }
}

} // namespace
} // namespace devctl::sim
