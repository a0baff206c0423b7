// Writing a file at the destination, the one way every writer does it (copies, playlists, covers,
// history files, the record of tagged copies, the report): the bytes go to a temporary file beside
// the target, are flushed to the disk, and only then is the file moved to its name, so that a name
// at the destination never holds a partial file whatever interrupts the run. Errors are errno
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/io/device_file.hpp"

namespace lumenor::destination {

// What every temporary file's name starts with: ".lumenor-partial-<pid>-<n>".
inline constexpr std::string_view kTemporaryPrefix = ".lumenor-partial-";

// A name for a temporary file that no other run picks: the process id, then a counter.
std::string temporaryName();
// Whether a name is one of the temporary files (".lumenor-partial-<pid>-<n>").
bool isTemporaryName(std::string_view name);

// Creates a fresh temporary file beside target, its path in temporary: a descriptor, or -1 with
// errno set.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& temporary);
// Writes all of bytes at offset; 0, or errno.
int writeAllAt(int fd, const std::uint8_t* bytes, std::size_t size, std::int64_t offset);
// Moves the complete temporary file to target without replacing anything there; 0, or errno
// (EEXIST when the name is taken).
int moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target);
// Waits for the file's data to be on the disk (unless flushed says it is: a syncFileSystem since
// it was written), gives it times' access and modification times, closes it and moves it to
// target (replacing what is there only when asked); 0, or the errno of the step that failed (the
// descriptor is closed either way).
int settleFile(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target,
               const DeviceFileStatus& times, bool replace = false, bool flushed = false);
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
