// Playlists made on the device itself (On-The-Go), kept beside the iTunesDB in
// "OTGPlaylistInfo" and, on later firmware, "OTGPlaylistInfo_1", "OTGPlaylistInfo_2", ...: a header
// "mhpo" whose length is at +4 (0x14 on the devices known), the size of an entry at +8 (4) and the
// number of entries at +12; the entries follow the header, each a uint32 LE index into the
// database's track list in its order (0 is the first track record).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/catalog_model.hpp"
#include "core/io/volume.hpp"

namespace lumenor {

// What one file holds: the track indices read, in order, and what was passed over.
struct OnTheGoList {
    std::vector<std::int64_t> indices;
    std::vector<std::string> notes;
    bool operator==(const OnTheGoList&) const = default;
};

// Never fails: what cannot be read is noted (naming the file), the rest is read. An index at or
// past trackCount names no track and is left out.
OnTheGoList parseOnTheGo(std::span<const std::uint8_t> bytes, std::int64_t trackCount,
                         const std::string& fileName);

// The On-The-Go files of the volume's iTunes folder, in the device's order (the plain name
// first, then by number): their names.
std::vector<std::string> onTheGoFiles(const Volume& volume);

// Adds the volume's On-The-Go lists to the catalog just read from its iTunesDB, as playlists
// "On-The-Go 1", "On-The-Go 2", ... (isOnTheGo), each list that names a track once; what could not
// be read goes into the catalog's notes. A damaged read that lost track records cannot place the
// indices: the lists are left out with a note.
void addOnTheGoPlaylists(IPodDeviceCatalogReadResult& catalog, const Volume& volume);

}  // namespace lumenor
