// Writes a small, realistic mounted-volume folder to try the tool without a device: a database in
// one of the three catalog forms (healthy, damaged or deleted), media files at the paths it names,
// playlists, every media kind, a couple of missing files and colliding names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumenor::sample {

enum class Form { iTunesDB, compressed, nano7G };

// What happened to the database: nothing; a sector of it zeroed (for the nano: Locations.itdb cut
// to half its length); cut short, to three fifths of its length (for the nano: Library.itdb); or
// deleted altogether. A damaged sample's media files are real, tagged files, so that they can be
// rescued by their own tags.
enum class Damage { none, zeroedSector, truncated, deleted };

struct Options {
    Form form = Form::iTunesDB;
    std::size_t tracks = 24;
    std::uint32_t seed = 1;
    // When given, the device's identity files: SysInfo with "ModelNumStr: M<order number>",
    // SysInfoExtended with the serial number.
    std::optional<std::string> sysInfoOrderNumber;
    std::optional<std::string> serialNumber;
    Damage damage = Damage::none;
    // A used iPod's listening history: ratings, play counts, skips and bookmarks in the
    // database (for the nano, in Dynamic.itdb), plays since the last sync in a Play Counts file,
    // and real media files, so that tags can be written into their copies.
    bool history = false;
    // Album covers in the device's artwork database (iPod_Control/Artwork): one picture per album
    // in the formats of the classic (for the iTunesDB form) or of a nano (the compressed form),
    // or in those coverFormats names; the 7th-generation nano's form gets none.
    bool covers = false;
    enum class CoverFormats { byForm, classic, video, nano };
    CoverFormats coverFormats = CoverFormats::byForm;
    // Everything else a used iPod holds: two On-The-Go lists (OTGPlaylistInfo and
    // OTGPlaylistInfo_1; not for the 7th-generation nano, which keeps none), two voice memos in
    // Recordings, notes, a contact and a calendar, and a photo database with three albums,
    // pictures in the classic's (or, for the compressed and nano forms, a nano's) formats and
    // three full-resolution originals.
    bool everything = false;
};

struct Written {
    std::string profileID;  // a model whose catalog form matches
    std::size_t trackCount = 0;
    std::size_t missingFiles = 0;
};

Written writeSampleIPod(const std::filesystem::path& root, const Options& options);

}  // namespace lumenor::sample
