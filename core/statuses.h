#pragma once

namespace devctl {

// The four device statuses carried by every front-end message; the device modules set them.
struct DeviceStatuses {
    int card = -1;    // "SaiLCardStauts": 0 normal, 1 few, 2 none, 3 box full, 4 at mouth
    int printer = -1; // "PrintStauts": 0 ready, 1 paper out, 2 busy
    int seller = 1;   // "SailCoinStauts": 0 connected, 2 fault, other not connected
    int saver = 1;    // "SaveCoinStauts": 0 connected, other not connected
};

} // namespace devctl
