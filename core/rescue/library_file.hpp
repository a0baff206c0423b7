// The library file for other music players: an iTunes-style library XML (an XML 1.0 property
// list, as the old iTunes wrote it) describing the tracks at the destination with every field the
// device keeps, and the device's playlists, which MusicBee, Rekordbox, Traktor, Mixxx and the
// Music app import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/rescue/file_copy.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor::library_file {

inline constexpr std::string_view kFileName = "iTunes Library.xml";
// The top-level key of our own that names the device a file came from: a file at the name
// without it is someone else's.
inline constexpr std::string_view kSourceKey = "Lumenor Rescue Source";

// One track at the destination: the catalog's record, where its copy lies (relative to the
// destination) and the copy's size in bytes.
struct LibraryTrack {
    const IPodDeviceCatalogTrack* track = nullptr;
    std::string relativePath;
    std::optional<std::int64_t> size;
};

struct LibraryInput {
    std::vector<LibraryTrack> tracks;  // in catalog order; a track id twice is written once
    const std::vector<IPodDeviceCatalogPlaylist>* playlists = nullptr;
    std::filesystem::path destination;  // absolute, standardized
    // The device it came from ("serial:…", "label:…"): the library's persistent id is made from
    // it, so that the same device always gives the same one.
    std::string deviceIdentity;
    // Whether a track's catalog id is the device's persistent id (the 7th-generation nano's pid);
    // otherwise the iTunesDB's 64-bit database id is.
    bool idIsPersistent = false;
    std::int64_t now = 0;  // Unix seconds: the library's Date
};

struct LibraryText {
    std::string text;
    std::int64_t trackCount = 0;
    // Some text held characters XML 1.0 cannot hold, which were left out.
    bool leftOutCharacters = false;
};

// The whole file, written in one pass.
LibraryText libraryText(const LibraryInput& input);

// A file URL of an absolute path as the library file names files: "file://localhost" and the
// path's UTF-8 bytes, percent-encoded except unreserved characters and "/".
std::string fileURL(std::string_view absolutePath);

struct Written {
    std::string relativePath;  // at the destination
    std::int64_t trackCount = 0;
    bool leftOutCharacters = false;
};

// Writes the file at the destination's root through a temporary file: under kFileName, replacing
// a file of ours from the same device; one without our key, or ours from another device, is left
// alone and the next numbered name ("iTunes Library (2).xml") is taken.
tl::expected<Written, RescueCopyError> writeLibraryFile(const LibraryInput& input);

}  // namespace lumenor::library_file
