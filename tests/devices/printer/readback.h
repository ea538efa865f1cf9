#pragma once

// Reading printed output back: what a command prints, the code zbarimg reads from a picture,
// and the test ticket of the printing tests (GBK, as the front-end's record reads).

#include "core/codec.h"
#include "devices/printer/ticket.h"

#include <cstdio>
#include <string>

namespace devctl::printer::readback {

inline std::string commandOutput(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (p != nullptr) {
        const std::size_t n = fread(buf, 1, sizeof buf, p);
        if (n == 0) {
            break;
        }
        out.append(buf, n);
    }
    if (p != nullptr) {
        pclose(p);
    }
    return out;
}

// The first code zbarimg finds in the picture file; empty when none.
inline std::string decodedCode(const std::string& picture) {
    const std::string out = commandOutput("zbarimg -q --raw '" + picture + "' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

inline Ticket sampleTicket() {
    Ticket t;
    t.url = "33000020596235";
    t.number = "33000020596235";
    t.sitename = gbk("乐途星城--测试门票");
    t.name = gbk("项目:成人票(最多8 字)");
    t.ticketType = gbk("票种:次票");
    t.price = gbk("价格:0.01元");
    t.count = gbk("次数:1");
    t.explain = gbk("备注:扫描二维码入场");
    t.validityperiod = gbk("有效期至:2019-10-08");
    return t;
}

} // namespace devctl::printer::readback
