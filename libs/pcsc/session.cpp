#include "session.h"

#include "libs/pcscbridge/apdu.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace devctl::pcsc {

namespace {

struct Transfer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    SCARD_IO_REQUEST pci{};
    std::vector<std::uint8_t> command;
    std::vector<std::uint8_t> reply;
    LONG status = SCARD_S_SUCCESS;
};

void run(const std::shared_ptr<Transfer>& t) {
    std::vector<std::uint8_t> reply(t->reply.size());
    auto length = static_cast<DWORD>(reply.size());
    const LONG status =
        SCardTransmit(t->card, &t->pci, t->command.data(), static_cast<DWORD>(t->command.size()),
                      nullptr, reply.data(), &length);
    std::lock_guard lock(t->mutex);
    t->status = status;
    reply.resize(status == SCARD_S_SUCCESS ? length : 0);
    t->reply = std::move(reply);
    t->done = true;
    if (t->abandoned) {
        SCardReleaseContext(t->context);
    }
    t->cv.notify_one();
}

} // namespace

TransmitResult boundedTransmit(SCARDCONTEXT context, SCARDHANDLE card, DWORD protocol,
                               std::span<const std::uint8_t> command,
                               std::chrono::milliseconds limit, std::size_t replyCapacity) {
    auto t = std::make_shared<Transfer>();
    t->context = context;
    t->card = card;
    t->pci = {protocol, sizeof(SCARD_IO_REQUEST)};
    t->command.assign(command.begin(), command.end());
    t->reply.resize(replyCapacity);
    std::thread(run, t).detach();
    std::unique_lock lock(t->mutex);
    if (!t->cv.wait_for(lock, limit, [&] { return t->done; })) {
        t->abandoned = true;
        return {SCARD_E_TIMEOUT, {}, true};
    }
    return {t->status, std::move(t->reply), false};
}

LONG Session::establish() {
    release();
    const LONG status = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_);
    if (status != SCARD_S_SUCCESS) {
        return fail(status);
    }
    hasContext_ = true;
    return SCARD_S_SUCCESS;
}

LONG Session::release() {
    disconnect();
    if (!hasContext_) {
        return SCARD_S_SUCCESS;
    }
    hasContext_ = false;
    const LONG status = SCardReleaseContext(context_);
    return status == SCARD_S_SUCCESS ? status : fail(status);
}

void Session::disconnect() {
    if (connected_) {
        SCardDisconnect(card_, leaving_);
        connected_ = false;
    }
}

std::vector<std::string> Session::readers(std::string_view prefix, LONG& status) {
    if (!hasContext_) {
        status = SCARD_E_INVALID_HANDLE;
        return {};
    }
    DWORD length = 0;
    status = SCardListReaders(context_, nullptr, nullptr, &length);
    if (status != SCARD_S_SUCCESS) {
        return {};
    }
    std::vector<char> list(length);
    status = SCardListReaders(context_, nullptr, list.data(), &length);
    std::vector<std::string> names;
    for (const char* p = list.data(); status == SCARD_S_SUCCESS && *p != '\0';
         p += std::strlen(p) + 1) {
        if (std::string_view(p).starts_with(prefix)) {
            names.emplace_back(p);
        }
    }
    return names;
}

LONG Session::connect(const std::string& reader, DWORD sharing) {
    disconnect();
    const LONG status = SCardConnect(context_, reader.c_str(), sharing,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
    if (status != SCARD_S_SUCCESS) {
        return fail(status);
    }
    connected_ = true;
    return SCARD_S_SUCCESS;
}

LONG Session::exchange(std::string_view text, std::vector<std::uint8_t>& reply) {
    reply.clear();
    const auto bytes = commandBytes(text);
    if (!bytes) {
        return fail(kBadCommandText);
    }
    if (!connected_) {
        return fail(SCARD_E_INVALID_HANDLE);
    }
    TransmitResult r =
        boundedTransmit(context_, card_, protocol_, *bytes, transmitLimit_, kReplyCapacity);
    if (r.contextAbandoned) {
        hasContext_ = false;
        connected_ = false;
    }
    if (r.status != SCARD_S_SUCCESS) {
        return fail(r.status);
    }
    reply = std::move(r.reply);
    return SCARD_S_SUCCESS;
}

} // namespace devctl::pcsc
