// A fresh folder under the system's temporary folder, removed with everything in it (read-only
// parts included) when the object goes away.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace lumenor::testing {

// Creates a randomly named directory when constructed and deletes it with its content when
// destroyed, so a test's files last as long as the object. Copying is disabled because two objects
// holding one path would each delete it.
class TempFolder {
public:
    TempFolder() {
        std::random_device device;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("lumenor-test-" + std::to_string(device()));
            // create_directory returns false when the name is already taken, so another random
            // number is drawn and no existing folder is shared.
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
    }
    ~TempFolder() {
        std::error_code ec;
        // Access is restored to an entry before the increment descends into it; a folder closed to
        // its owner could otherwise be neither listed nor emptied.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace lumenor::testing
