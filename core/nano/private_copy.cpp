// Private copies of the nano's databases.
#include "core/nano/private_copy.hpp"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define LUMENOR_POSIX_FILES 1
#endif

namespace lumenor {
namespace {

using Error = IPodDeviceCatalogReadError;

constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

#ifdef LUMENOR_POSIX_FILES
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

int openSource(const std::filesystem::path& path) {
    const int flags = O_RDONLY | O_CLOEXEC;
#ifdef O_NOATIME
    const int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return ::open(path.c_str(), flags);
}

// Copies source into a new file at target; the errno of the first failure, or 0.
int copyFile(const std::filesystem::path& source, const std::filesystem::path& target,
             bool& sourceFailed) {
    sourceFailed = true;
    Descriptor in{openSource(source)};
    if (in.fd < 0) return errno;
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EISDIR;
    sourceFailed = false;
    Descriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) return errno;
    std::vector<char> buffer(1 << 20);
    while (true) {
        const auto n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            sourceFailed = true;
            return errno;
        }
        if (n == 0) return 0;
        for (ssize_t written = 0; written < n;) {
            const auto w = ::write(out.fd, buffer.data() + written,
                                   static_cast<std::size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += w;
        }
    }
}
#else
int copyFile(const std::filesystem::path& source, const std::filesystem::path& target,
             bool& sourceFailed) {
    std::error_code ec;
    sourceFailed = !std::filesystem::is_regular_file(source, ec);
    if (sourceFailed) return EISDIR;
    std::filesystem::copy_file(source, target, ec);
    return ec ? ec.value() : 0;
}
#endif

}  // namespace

CatalogResult<PrivateDatabaseCopy> PrivateDatabaseCopy::create() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return tl::unexpected(Error::catalogArtifactReadFailed("the temporary folder", ec.message()));
#ifdef LUMENOR_POSIX_FILES
    std::string pattern = (base / "lumenor-nano-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return tl::unexpected(Error::catalogArtifactReadFailed(base.string(), std::strerror(errno)));
    }
    return PrivateDatabaseCopy(pattern);
#else
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("lumenor-nano-" + std::to_string(std::random_device{}()));
        if (std::filesystem::create_directory(candidate, ec)) return PrivateDatabaseCopy(candidate);
    }
    return tl::unexpected(Error::catalogArtifactReadFailed(base.string(), ec.message()));
#endif
}

PrivateDatabaseCopy::~PrivateDatabaseCopy() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

PrivateDatabaseCopy::PrivateDatabaseCopy(PrivateDatabaseCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, {})) {}

PrivateDatabaseCopy& PrivateDatabaseCopy::operator=(PrivateDatabaseCopy&& other) noexcept {
    if (this != &other) {
        PrivateDatabaseCopy discarded(std::move(*this));
        folder_ = std::exchange(other.folder_, {});
    }
    return *this;
}

CatalogResult<std::filesystem::path> PrivateDatabaseCopy::copyIn(
    const std::filesystem::path& database) {
    std::error_code ec;
    if (!std::filesystem::exists(database, ec)) {
        return tl::unexpected(Error::missingCatalogArtifact(database.string()));
    }
    const auto name = database.filename().string();
    auto copy = [&](const std::filesystem::path& source) -> CatalogResult<void> {
        bool sourceFailed = false;
        const int code = copyFile(source, folder_ / source.filename(), sourceFailed);
        if (code == 0) return {};
        const auto message = std::make_error_code(static_cast<std::errc>(code)).message();
        return tl::unexpected(Error::catalogArtifactReadFailed(
            sourceFailed ? source.string() : (folder_ / source.filename()).string(), message));
    };
    if (auto copied = copy(database); !copied) return tl::unexpected(copied.error());
    for (const auto* suffix : kCompanions) {
        const auto companion = database.parent_path() / (name + suffix);
        if (!std::filesystem::exists(std::filesystem::symlink_status(companion, ec))) continue;
        if (auto copied = copy(companion); !copied) return tl::unexpected(copied.error());
    }
    return folder_ / name;
}

}  // namespace lumenor
