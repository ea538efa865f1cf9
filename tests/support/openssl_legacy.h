#pragma once

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace devctl::test {

// OpenSSL 3 keeps single DES in the legacy provider; loading it explicitly also requires
// "default". Both are unloaded at the end so the leak checker sees a clean exit. OpenSSL only
// serves as the reference the program's own DES is checked against.
class OpenSslProviders : public ::testing::Environment {
  public:
    void SetUp() override {
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
    }
    void TearDown() override {
        for (OSSL_PROVIDER* p : {legacy_, default_}) {
            if (p != nullptr) {
                OSSL_PROVIDER_unload(p);
            }
        }
        OPENSSL_cleanup();
    }
    bool loaded() const { return legacy_ != nullptr && default_ != nullptr; }

    // Registers the environment once per test program.
    static OpenSslProviders& instance() {
        static OpenSslProviders* env = static_cast<OpenSslProviders*>(
            ::testing::AddGlobalTestEnvironment(new OpenSslProviders));
        return *env;
    }

  private:
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
};

} // namespace devctl::test
