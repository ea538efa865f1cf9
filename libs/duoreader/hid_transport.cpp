#include "hid_transport.h"

#include <algorithm>
#include <hidapi/hidapi.h>
#include <utility>

namespace devctl::duo {

namespace {

// The two models of the reader: vendor 0471 product A112, vendor 0483 product 4C43.
constexpr std::pair<unsigned short, unsigned short> kModels[] = {{0x0471, 0xA112},
                                                                 {0x0483, 0x4C43}};

class HidTransport final : public Transport {
  public:
    explicit HidTransport(hid_device* device) : device_(device) {}
    ~HidTransport() override { hid_close(device_); }
    HidTransport(const HidTransport&) = delete;
    HidTransport& operator=(const HidTransport&) = delete;

    bool write(const Part& part) override {
        unsigned char report[33] = {};
        std::copy(part.begin(), part.end(), report + 1);
        return hid_write(device_, report, sizeof report) == static_cast<int>(sizeof report);
    }

    Read read(Part& part, int timeoutMs) override {
        unsigned char report[33] = {};
        const int n = hid_read_timeout(device_, report, sizeof report, timeoutMs);
        if (n < 0) {
            return Read::Failed;
        }
        if (n == 0) {
            return Read::Timeout;
        }
        // hidraw hands out reports of an unnumbered device without the report id.
        const unsigned char* frame = n == 33 ? report + 1 : report;
        part.fill(0);
        std::copy_n(frame, std::min<std::size_t>(32, static_cast<std::size_t>(n)), part.begin());
        return Read::Ok;
    }

  private:
    hid_device* device_;
};

} // namespace

std::vector<Device> attachedReaders() {
    std::vector<Device> devices;
    if (hid_init() != 0) {
        return devices;
    }
    for (const auto& [vendor, product] : kModels) {
        hid_device_info* list = hid_enumerate(vendor, product);
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            const std::string path = d->path;
            devices.push_back({path, [path]() -> std::unique_ptr<Transport> {
                                   hid_device* device = hid_open_path(path.c_str());
                                   if (device == nullptr) {
                                       return nullptr;
                                   }
                                   return std::make_unique<HidTransport>(device);
                               }});
        }
        hid_free_enumeration(list);
    }
    return devices;
}

} // namespace devctl::duo
