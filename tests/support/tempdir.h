#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace devctl::test {

// A fresh folder under the system's temporary folder (or under `base`), removed with everything
// in it.
class TempDir {
  public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string tmpl = (base / "devctl-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Device files live under /dev/, and the program opens nothing else as a device. A test's stand-in
// for a device file that comes and goes (a USB serial adapter's name, a printer's lp file) goes
// here: shared memory is the one place under /dev/ a test may write.
inline constexpr const char* kTestDeviceBase = "/dev/shm";

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What writing over a file would change: the kind of the entry, its inode, mode, size and time
// of last change, the target of a link, and the names in a folder.
inline std::string entrySnapshot(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    std::string out = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                      std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec);
    std::error_code ec;
    if (S_ISLNK(st.st_mode)) {
        out += " -> " + std::filesystem::read_symlink(path, ec).string();
    } else if (S_ISDIR(st.st_mode)) {
        for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
            out += " " + e.path().filename().string();
        }
    }
    return out;
}

} // namespace devctl::test
