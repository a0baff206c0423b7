// Writes an HFS+ (or HFSX) volume holding a folder's files, from Apple's published volume format:
// boot blocks, the volume header and its alternate copy, the allocation bitmap, an empty extents
// overflow B-tree and a catalog B-tree (leaf nodes under one index node) with a thread record for
// every folder and file. Each file's data fork is one contiguous extent. Names are stored
// decomposed (NFD) in UTF-16, in the catalog's order: case-folded for HFS+, binary for HFSX.
// For the tests and the sample tool: small volumes, not a general formatter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumenor::builders {

struct HfsPlusOptions {
    std::string volumeName = "IPOD";
    bool caseSensitive = false;  // HFSX
    std::uint32_t blockSize = 4096;
};

struct HfsPlusVolume {
    std::vector<std::uint8_t> bytes;
    // Where each file's bytes start in the volume, by its path relative to the folder.
    std::map<std::string, std::int64_t> fileOffsets;
};

// The folder's files and folders (links and other kinds are left out) in a volume of size bytes
// (a multiple of the block size); throws std::runtime_error when they do not fit.
HfsPlusVolume buildHfsPlusVolume(const std::filesystem::path& folder, std::int64_t size,
                                 const HfsPlusOptions& options);

}  // namespace lumenor::builders
