// Writes the seed corpora of the fuzz targets from the chunk builder.
#include <filesystem>
#include <iostream>

#include "tests/support/itunesdb_builder.hpp"

using namespace lumenor::testing;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds <corpus-root>\n";
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const std::vector<TrackSpec> tracks = {
        {.id = 1, .title = "One", .artist = "A", .album = "B",
         .location = ":iPod_Control:Music:F00:ONE.mp3", .trackNumber = 1, .mediaType = 1},
        {.id = 2, .title = "Two", .location = ":iPod_Control:Music:f01:TWO.m4b", .mediaType = 8},
        {.id = 3, .title = "Ep", .location = ":iPod_Control:Music:F02:EP.m4v", .show = "Show",
         .mediaType = 64, .seasonNumber = 1, .episodeNumber = 2},
    };
    const std::vector<PlaylistSpec> playlists = {
        {.name = "iPod", .master = true, .persistentID = 1, .items = {{1, 0}, {2, 1}, {3, 2}}},
        {.name = "Mix", .persistentID = 2, .items = {{3, 0}, {1, 1}, {3, 2}, {9, std::nullopt}}},
        {.podcasts = true, .persistentID = 3, .items = {{2, 0}}},
    };
    auto full = database(tracks, playlists);
    auto albums = mhsd(4).add(mhla(2));
    albums.add(mhia(2).add(plainMhod(200)).add(plainMhod(201)));
    albums.add(mhia(1).add(plainMhod(200)));
    full.children()[3] = albums;

    const std::vector<std::pair<std::string, Bytes>> itunesdb = {
        {"full", full.bytes()},
        {"empty", database({}, {}).bytes()},
        {"tracks_only", database(tracks, {}, false).bytes()},
        {"library_20", syntheticLibrary(20, 2).bytes()},
    };
    for (const auto& [name, bytes] : itunesdb) writeFile(root / "itunesdb" / name, bytes);
    return 0;
}
