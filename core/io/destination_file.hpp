// Writing a file at the destination, the one way every writer does it (copies, playlists, covers,
// history files, the record of tagged copies, the report): the bytes go to a temporary file beside
// the target, are flushed to the disk, and only then is the file moved to its name, so that a name
// at the destination never holds a partial file whatever interrupts the run. Errors are errno
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/io/device_file.hpp"

namespace lumenor::destination {

// One file being written at the destination, the one owner of its descriptor: a temporary file
// beside its target until it is settled at its name, and removed when it is let go unsettled.
// Moves, never copies. Errors are errno values.
class NewFile {
public:
    // A fresh temporary file beside target.
    [[nodiscard]] static tl::expected<NewFile, int> besideTarget(
        const std::filesystem::path& target);
    // A new file at exactly path (O_EXCL, readable by its owner alone), for a private copy that is
    // read where it is written; removed when let go unless kept.
    [[nodiscard]] static tl::expected<NewFile, int> privateAt(const std::filesystem::path& path);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // Writes all of bytes at offset; 0, or errno.
    int writeAt(const std::uint8_t* bytes, std::size_t size, std::int64_t offset);
    int writeAt(std::string_view bytes, std::int64_t offset) {
        return writeAt(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), offset);
    }
    // Up to size bytes of source at offset copied to the same offset here inside the kernel: the
    // count, 0 at the source's end, or -errno (a source that is no descriptor fails with EINVAL).
    std::int64_t copyFrom(const DeviceFile& source, std::int64_t offset, std::size_t size);
    // Makes the file size bytes long (what it gains reads as zeros); 0, or errno.
    int resize(std::int64_t size);
    // Starts writing the data to the disk without waiting for it.
    void startWriteback();
    // Closes the file, its bytes complete, to be changed by another writer (a tag library) and
    // then settled with reopen.
    int closeForChange();
    // The temporary closed for a change, opened again to be settled.
    [[nodiscard]] static tl::expected<NewFile, int> reopen(const std::filesystem::path& temporary);
    // Waits for the data to be on the disk (unless flushed: a syncFileSystem since it was
    // written), gives the file times' access and modification times, closes it and moves it to
    // target (replacing what is there only when asked). The temporary goes when a step fails.
    int settle(const std::filesystem::path& target, const DeviceFileStatus& times,
               bool replace = false, bool flushed = false);
    // For a batch flushed at once: gives the file its times and closes it now, so that a batch
    // holds no descriptors; moveClosed names it after the flush.
    int closeWithTimes(const DeviceFileStatus& times);
    int moveClosed(const std::filesystem::path& target);
    // Keeps a private file when it is let go.
    void keep() { temporary_.clear(); }
    // Removes the file now.
    void discard();

    const std::filesystem::path& temporary() const { return temporary_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    NewFile(int fd, std::filesystem::path temporary) : fd_(fd), temporary_(std::move(temporary)) {}
    void close();
    int fd_ = -1;
    std::filesystem::path temporary_;
};

// A disk image being written at the destination, read from a disk in any order: each block goes
// to its own offset, and what was never written reads as zeros and takes no room (the file is
// sparse). Unlike a NewFile it lives at its name from the start, so that a run stopped part way
// leaves an image a later run (or GNU ddrescue) goes on with. Moves, never copies.
class ImageFile {
public:
    // A new image of size bytes at path, where nothing may stand yet.
    [[nodiscard]] static tl::expected<ImageFile, int> create(const std::filesystem::path& path,
                                                             std::int64_t size);
    // The image an earlier run left at path (a regular file, never reached through a link),
    // made size bytes long when it is shorter.
    [[nodiscard]] static tl::expected<ImageFile, int> resume(const std::filesystem::path& path,
                                                             std::int64_t size);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    // Writes all of bytes at offset; 0, or errno.
    int writeAt(const std::uint8_t* bytes, std::size_t size, std::int64_t offset);
    // Waits for what was written to be on the disk; 0, or errno.
    int flush();
    const std::filesystem::path& path() const { return path_; }

private:
    ImageFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// What stands at a name a writer would take.
enum class Holding {
    free,          // nothing there
    alreadyHolds,  // the writer's own file: nothing needs writing
    taken,         // anything else (someone else's file, a folder, a link): another name is needed
};

// What a writer knows of the file it would leave at a name.
struct Expected {
    // A copy of a file (a device file's): its size and modification time. A file of that size
    // and time is the copy; one of that size and another time is when sameBytes (given) says so.
    std::optional<DeviceFileStatus> copyOf;
    std::function<bool(const std::filesystem::path&)> sameBytes;
    // A file of the writer's own making: exactly this text.
    std::optional<std::string_view> text;
};

// The one rule for "does the destination already hold this": only a regular file, never a link
// or a folder, that is what the writer expects counts as its own.
Holding holdingAt(const std::filesystem::path& target, const Expected& expected);
// The same for an entry already looked at (links not followed; null when nothing is there).
Holding holding(const DeviceFileStatus* entry, const std::filesystem::path& target,
                const Expected& expected);

// Appends a short line to the file at path (created when missing, never through a link) in one
// write: whole, or not at all where it matters. 0, or errno.
int appendLine(const std::filesystem::path& path, std::string_view line);

// What every temporary file's name starts with: ".lumenor-partial-<pid>-<n>".
inline constexpr std::string_view kTemporaryPrefix = ".lumenor-partial-";

// A name for a temporary file that no other run picks: the process id, then a counter.
std::string temporaryName();
// Whether a name is one of the temporary files (".lumenor-partial-<pid>-<n>").
bool isTemporaryName(std::string_view name);

// Writes every file of the folder's file system to the disk at once (syncfs): one flush for a
// batch of many small files in place of one each. 0, or errno.
int syncFileSystem(const std::filesystem::path& folder);
// Writes bytes to target through a temporary file, flushed before it is moved into place; with
// replace, what stands at target is replaced only once the new bytes are on the disk. No
// temporary file outlives the call. 0, or errno.
int writeThroughTemporary(const std::filesystem::path& target, std::string_view bytes,
                          bool replace);
// Flushes a folder's entries (the names moved into it) to the disk; errors are ignored, as the
// files themselves are already safe.
void syncFolder(const std::filesystem::path& folder);
// Removes the temporary files left in folder by a run that was killed outright (never those of a
// run still going on in another process); anything else is left alone.
void removeLeftoverTemporaries(const std::filesystem::path& folder);

}  // namespace lumenor::destination
