// A folder at the rescue's destination, reached from the destination's root held open: each
// folder on the way is resolved beneath the one before without following a link or crossing into
// another mount, and created when missing. A link or a mount inside the destination (one that
// leads onto the iPod, say) is never written through: reaching it is the error, naming it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/io/device_file.hpp"

namespace lumenor {

// Why a folder at the destination cannot be reached; path names the entry that stopped it.
struct DestinationRefusal {
    enum class Kind {
        link,    // a symbolic link on the way
        mount,   // another file system mounted on the way
        system,  // any other failure: code says which (not a folder, no room, no right)
    };
    Kind kind = Kind::system;
    int code = 0;
    std::filesystem::path path;
    bool operator==(const DestinationRefusal&) const = default;
};

// Owns one descriptor of a folder; moves, never copies.
class DestinationFolder {
public:
    // The destination's root, created with its parents when missing. The root itself may be
    // reached through links: it is the folder the user chose.
    [[nodiscard]] static tl::expected<DestinationFolder, DestinationRefusal> openRoot(
        const std::filesystem::path& root);
    // A folder that is there, for looking at its entries (links on the way followed, as the
    // user's own path would be); errno when it cannot be opened.
    [[nodiscard]] static tl::expected<DestinationFolder, int> openExisting(
        const std::filesystem::path& folder);

    // The entry name of this folder, links not followed; errno (ENOENT when there is none).
    [[nodiscard]] tl::expected<DeviceFileStatus, int> entry(const std::string& name) const;

    // The folder at relative (components separated by "/"; "" is this folder) beneath this one,
    // each missing folder on the way created (or, without create, ENOENT). Refuses a link, a
    // mount, "." or ".." on the way.
    [[nodiscard]] tl::expected<DestinationFolder, DestinationRefusal> folder(
        std::string_view relative, bool create = true) const;

    DestinationFolder(DestinationFolder&& other) noexcept;
    DestinationFolder& operator=(DestinationFolder&& other) noexcept;
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;
    ~DestinationFolder();

    // Where it is, for messages.
    const std::filesystem::path& path() const { return path_; }
    // The file system it is on (st_dev).
    std::uint64_t device() const { return device_; }

private:
    DestinationFolder(int fd, std::filesystem::path path, std::uint64_t device)
        : fd_(fd), path_(std::move(path)), device_(device) {}
    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t device_ = 0;
};

}  // namespace lumenor
