// Private copies of the nano's databases.
#include "core/nano/private_copy.hpp"

#include "core/io/destination_file.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/io/volume.hpp"

namespace lumenor {
namespace {

using Error = IPodDeviceCatalogReadError;

// Makes a temporary folder and fills it with a device database and its journal files, so that
// SQLite can open the copy. create() makes the folder, copyIn() passes the database and then its
// companions through copyFile(), and the destructor deletes everything. The folder's path is the
// only state, and an empty path means the object owns nothing. A path returned by copyIn() is
// therefore good only while its object lives.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// Copies source into a new file at target; the errno of the first failure, or 0.
int copyFile(const Volume& volume, const std::filesystem::path& source,
             const std::filesystem::path& target, bool& sourceFailed) {
    // Tells the caller whose errno came back: true while the source is opened and checked or when
    // a read fails, false for failures of the target.
    sourceFailed = true;
    auto in = volume.open(source);
    if (!in) return in.error();
    const auto info = in->status();
    if (!info) return info.error();
    if (!info->regular) return EISDIR;
    sourceFailed = false;
    auto out = destination::NewFile::privateAt(target);
    if (!out) return out.error();
    std::vector<std::uint8_t> buffer(1 << 20);
    std::int64_t offset = 0;
    while (true) {
        const auto n = in->read(buffer);
        if (!n) {
            sourceFailed = true;
            return n.error();
        }
        if (*n == 0) {
            out->keep();  // the private copy stays for SQLite to read
            return 0;
        }
        if (const int code = out->writeAt(buffer.data(), *n, offset); code != 0) return code;
        // Advances by what was read, so short reads leave no gaps. A 2.5 MiB file read in full
        // buffers is written at 0, 1048576 and 2097152.
        offset += static_cast<std::int64_t>(*n);
    }
}

}  // namespace

CatalogResult<PrivateDatabaseCopy> PrivateDatabaseCopy::create() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return tl::unexpected(
            Error::catalogArtifactReadFailed("the temporary folder", ec.message()));
    std::string pattern = (base / "lumenor-nano-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return tl::unexpected(
            Error::catalogArtifactReadFailed(base.string(), std::strerror(errno)));
    }
    return PrivateDatabaseCopy(pattern);
}

PrivateDatabaseCopy::~PrivateDatabaseCopy() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// A moved-from path has an unspecified value, so exchange empties it explicitly; otherwise two
// destructors could remove the same folder.
PrivateDatabaseCopy::PrivateDatabaseCopy(PrivateDatabaseCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, {})) {}

PrivateDatabaseCopy& PrivateDatabaseCopy::operator=(PrivateDatabaseCopy&& other) noexcept {
    if (this != &other) {
        // Takes the old folder and deletes it when this block ends.
        PrivateDatabaseCopy discarded(std::move(*this));
        folder_ = std::exchange(other.folder_, {});
    }
    return *this;
}

CatalogResult<std::filesystem::path> PrivateDatabaseCopy::copyIn(
    const Volume& volume, const std::filesystem::path& database) {
    // Other status errors fall through, and the copy below reports them.
    if (const auto status = volume.status(database); !status && status.error() == ENOENT) {
        return tl::unexpected(Error::missingCatalogArtifact(database.string()));
    }
    const auto name = database.filename().string();
    auto copy = [&](const std::filesystem::path& source) -> CatalogResult<void> {
        bool sourceFailed = false;
        const int code = copyFile(volume, source, folder_ / source.filename(), sourceFailed);
        if (code == 0) return {};
        const auto message = sourceFailed ? deviceErrorText(code) : std::strerror(code);
        return tl::unexpected(Error::catalogArtifactReadFailed(
            sourceFailed ? source.string() : (folder_ / source.filename()).string(), message));
    };
    if (auto copied = copy(database); !copied) return tl::unexpected(copied.error());
    for (const auto* suffix : kCompanions) {
        // SQLite finds companions by name: "a.db" needs "a.db-wal" beside it.
        const auto companion = database.parent_path() / (name + suffix);
        if (!volume.exists(companion)) continue;
        // Committed rows may exist only in the "-wal" file, so an unreadable companion fails the
        // whole copy.
        if (auto copied = copy(companion); !copied) return tl::unexpected(copied.error());
    }
    return folder_ / name;
}

}  // namespace lumenor
