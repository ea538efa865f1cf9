#include "inifile.h"

#include "core/atomic_file.h"

// Values are bytes: no character conversion inside the INI library.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devctl {

struct IniFile::Impl {
    CSimpleIniA ini{false, false, false};
    Impl() { ini.SetSpaces(false); }
};

IniFile::IniFile(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {}

IniFile::~IniFile() = default;

bool IniFile::load() {
    impl_ = std::make_unique<Impl>();
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat entry {};
        // Only a name that is not there at all is a missing file; a dangling link is not.
        if (error == ENOENT && ::lstat(path_.c_str(), &entry) != 0) {
            return true;
        }
        return unreadable("open " + path_ + ": " + std::strerror(error));
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno; // a directory fails here
            ::close(fd);
            return unreadable("read " + path_ + ": " + std::strerror(error));
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return loadText(text);
}

bool IniFile::unreadable(std::string error) {
    error_ = std::move(error);
    keepFile_ = true;
    return false;
}

bool IniFile::loadText(std::string_view text) {
    impl_ = std::make_unique<Impl>();
    return impl_->ini.LoadData(text.data(), text.size()) >= 0;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    const char* v = impl_->ini.GetValue(std::string(section).c_str(), std::string(key).c_str());
    return v != nullptr ? std::string(v) : std::string(def);
}

bool parseDecimal(std::string_view text, int& value) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) {
        ++b;
    }
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) {
        --e;
    }
    bool negative = false;
    if (b < e && (text[b] == '-' || text[b] == '+')) {
        negative = text[b] == '-';
        ++b;
    }
    if (b == e) {
        return false;
    }
    long long v = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
        if (v > 2147483648LL) {
            return false;
        }
    }
    v = negative ? -v : v;
    if (v > 2147483647LL) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

int IniFile::readInt(std::string_view section, std::string_view key, int def) const {
    const char* v = impl_->ini.GetValue(std::string(section).c_str(), std::string(key).c_str());
    int out = def;
    if (v == nullptr || !parseDecimal(v, out)) {
        return def;
    }
    return out;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    return impl_->ini.GetValue(std::string(section).c_str(), std::string(key).c_str()) != nullptr;
}

std::vector<std::pair<std::string, std::string>> IniFile::entries(std::string_view section) const {
    const std::string sec(section);
    CSimpleIniA::TNamesDepend keys;
    impl_->ini.GetAllKeys(sec.c_str(), keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& k : keys) {
        const char* v = impl_->ini.GetValue(sec.c_str(), k.pItem);
        out.emplace_back(k.pItem, v != nullptr ? v : "");
    }
    return out;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    impl_->ini.SetValue(std::string(section).c_str(), std::string(key).c_str(),
                        std::string(value).c_str());
}

void IniFile::writeInt(std::string_view section, std::string_view key, int value) {
    writeString(section, key, std::to_string(value));
}

std::string IniFile::text() const {
    std::string out;
    impl_->ini.Save(out);
    return out;
}

bool IniFile::save() {
    if (keepFile_) {
        error_ = path_ + " could not be read in this run and is not written over";
        return false;
    }
    return writeFileAtomically(path_, text(), error_);
}

} // namespace devctl
