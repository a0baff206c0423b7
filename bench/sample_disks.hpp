// What the disk benchmarks make of the sample volume: tracks of a realistic size and disk images
// that hold every block.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace lumenor::bench {

// Grows each of the volume's media files (under iPod_Control/Music) by bytesPerTrack of noise.
inline void growTracks(const std::filesystem::path& volume, std::int64_t bytesPerTrack,
                       unsigned seed) {
    std::mt19937 noise(seed);
    std::vector<char> bytes(static_cast<std::size_t>(bytesPerTrack));
    for (auto& b : bytes) b = char(noise());
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(volume / "iPod_Control/Music")) {
        if (!entry.is_regular_file()) continue;
        std::ofstream(entry.path(), std::ios::binary | std::ios::app)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
}

// Makes the image hold every block, free ones too, as a disk's image does: no holes that read
// faster than data.
inline void fillHoles(const std::filesystem::path& image) {
    const std::string fill = "cp --sparse=never '" + image.string() + "' '" + image.string() +
                             ".full' && mv '" + image.string() + ".full' '" + image.string() + "'";
    if (std::system(fill.c_str()) != 0) std::abort();
}

}  // namespace lumenor::bench
