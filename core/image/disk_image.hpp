// A disk image (or a block device) read as an iPod's volume in user space: the partition map
// (MBR, the Apple partition map, GPT, or none for one partition's image), then the data
// partition's file system (FAT16, FAT32, HFS+ or HFSX), read through The Sleuth Kit. The image is
// opened read-only and nothing is ever written to it. With a rescue map, bytes the map says were
// never read fail their reads with kNeverRead.
//
// A damaged file system is read from its copies where it keeps them: the FAT32 backup boot
// sector, the second FAT, the HFS+ alternate volume header; each such repair is told in the
// volume's ImageFacts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/image/rescue_map.hpp"
#include "core/io/volume.hpp"

namespace lumenor::image {

// Whether path names what is read as a disk image: a regular file or a block device (links
// followed).
bool isImage(const std::filesystem::path& path);

// The iPod volume inside the image at path, or a sentence saying why there is none; with the map
// file read first, or with a map already read.
[[nodiscard]] tl::expected<Volume, std::string> openImage(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& map = {});
[[nodiscard]] tl::expected<Volume, std::string> openImage(const std::filesystem::path& path,
                                                          std::optional<RescueMap> map);

// Brings [offset, offset + length) of a disk into its image before the image is read there (a
// careful imaging reads it off the disk then): 0, or the errno the read is to fail with.
using Fetch = std::function<int(std::int64_t offset, std::int64_t length)>;

// The volume inside an image being made, every read of it fetched first.
[[nodiscard]] tl::expected<Volume, std::string> openImageFetching(const std::filesystem::path& path,
                                                                  Fetch fetch);

// What a front end names as the iPod: a disk image is opened as one (read with the map given,
// which travels with the volume), anything else as a mounted folder. An image that cannot be read
// is an unreachable volume failing with EIO, and its reason is in why when asked for.
Volume openSource(const std::filesystem::path& source, std::optional<RescueMap> map = {},
                  std::string* why = nullptr);

}  // namespace lumenor::image
