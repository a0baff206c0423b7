// What the tests know of the sample tool's disk images: their files' bytes, where a FAT32
// partition 1 MiB into a disk keeps a file's clusters (as mtools says), and the blocks of a GNU
// ddrescue map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_process.hpp"

namespace lumenor::testing {

// Runs the sample tool (at program) to write out with options; the profile it names, or "auto"
// (and an error in the status) when it names none.
inline std::string writeSample(const std::string& program, const std::filesystem::path& out,
                               std::vector<std::string> options, int* status = nullptr) {
    options.insert(options.begin(), out.string());
    const auto written = runProcess(program, options);
    if (status != nullptr) *status = written.status;
    std::smatch found;
    const std::regex profile("with the profile ([^:]+):");
    if (!std::regex_search(written.out, found, profile)) return "auto";
    return found[1];
}

inline std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below root by its relative path, with its bytes.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = contents(entry.path());
    }
    return files;
}

// The little-endian number of size bytes at at: a FAT boot sector's fields.
inline std::size_t littleEndian(const std::string& bytes, std::size_t at, int size) {
    std::size_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= std::size_t(static_cast<unsigned char>(bytes[at + std::size_t(i)])) << (8 * i);
    return value;
}

// Where the FAT32 partition 1 MiB into a sample disk keeps its clusters, from its boot sector.
struct FatGeometry {
    std::int64_t sector = 0, cluster = 0, dataStart = 0;
    std::int64_t offsetOf(std::int64_t number) const { return dataStart + (number - 2) * cluster; }
};

inline FatGeometry fatGeometryOf(const std::string& bytes) {
    const std::size_t partition = 1 << 20;
    auto little = [&bytes](std::size_t at, int size) {
        return std::int64_t(littleEndian(bytes, partition + at, size));
    };
    FatGeometry fat;
    fat.sector = little(11, 2);
    fat.cluster = fat.sector * little(13, 1);
    fat.dataStart =
        std::int64_t(partition) + (little(14, 2) + little(16, 1) * little(36, 4)) * fat.sector;
    return fat;
}

// The first and last of the clusters mtools says hold path in the sample disk's partition; zeros
// when it cannot say.
inline std::pair<std::int64_t, std::int64_t> clustersOf(const std::filesystem::path& image,
                                                        const std::string& path) {
    const auto chain =
        runProcess("/bin/sh", {"-c", "MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image.string() +
                                         "@@1048576' '::/" + path + "'"});
    const auto open = chain.out.find('<');
    if (chain.status != 0 || open == std::string::npos) return {0, 0};
    const auto first = std::stoll(chain.out.substr(open + 1));
    const auto dash = chain.out.find('-', open);
    const auto close = chain.out.find('>', open);
    return {first, dash < close ? std::stoll(chain.out.substr(dash + 1)) : first};
}

// The blocks of a rescue map file (position, size and status of each line after the status
// line), as ddrescue and the sample tool write them.
struct MapBlock {
    long long start = 0, size = 0;
    char status = '?';
};
inline std::vector<MapBlock> blocksOf(const std::filesystem::path& file) {
    std::vector<MapBlock> blocks;
    std::istringstream map(contents(file));
    bool statusLine = false;
    for (std::string line; std::getline(map, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string start, size, status;
        if (!(fields >> start >> size >> status)) continue;
        if (!statusLine) {
            statusLine = true;
            continue;
        }
        blocks.push_back({std::stoll(start, nullptr, 0), std::stoll(size, nullptr, 0), status[0]});
    }
    return blocks;
}

}  // namespace lumenor::testing
