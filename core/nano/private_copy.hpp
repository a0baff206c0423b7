// The nano's databases are never opened where they lie: SQLite would create "-wal" and "-shm"
// files beside a database in write-ahead mode, and cannot roll back a journal left by an
// interrupted sync without writing. The reader copies each database, with the journal files
// beside it, into a private temporary folder and opens the copy.
#pragma once

#include <filesystem>
#include <string>

#include "core/catalog/catalog_model.hpp"
#include "core/io/volume.hpp"

namespace lumenor {

// A folder only this process uses (mode 0700 under the system's temporary folder), removed with
// everything in it when the object goes away. Move-only.
class PrivateDatabaseCopy {
public:
    [[nodiscard]] static CatalogResult<PrivateDatabaseCopy> create();
    ~PrivateDatabaseCopy();
    PrivateDatabaseCopy(PrivateDatabaseCopy&& other) noexcept;
    PrivateDatabaseCopy& operator=(PrivateDatabaseCopy&& other) noexcept;
    PrivateDatabaseCopy(const PrivateDatabaseCopy&) = delete;
    PrivateDatabaseCopy& operator=(const PrivateDatabaseCopy&) = delete;

    // Copies database (a file on the device) and its "-journal", "-wal" and "-shm" files where
    // they exist, reading them without touching their access times where the system allows;
    // returns the copy's path. missingCatalogArtifact when the database does not exist,
    // catalogArtifactReadFailed (naming the device's file) when it or a companion cannot be read.
    [[nodiscard]] CatalogResult<std::filesystem::path> copyIn(
        const Volume& volume, const std::filesystem::path& database);

    const std::filesystem::path& folder() const { return folder_; }

private:
    explicit PrivateDatabaseCopy(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace lumenor
