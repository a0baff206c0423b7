// Packs a sample iPod volume into a disk image as an iPod's disk is laid out, without root or a
// kernel driver: as formatted on Windows, an MBR written by sfdisk on the image file and a FAT32
// file system made by mkfs.vfat and filled by mcopy; as formatted on a Mac, an Apple partition
// map (the map, a firmware partition, the data partition) and an HFS+ or HFSX volume from our
// own builder. Optionally marks ranges of some files as never read, as GNU ddrescue leaves a
// failing disk's image: zeros in the image and a map beside it saying so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumenor::sample {

enum class ImageKind { fat32, hfsplus, hfsx };

struct ImageOptions {
    ImageKind kind = ImageKind::fat32;
    // Of the whole disk, in MiB; the partition starts at 1 MiB.
    std::int64_t sizeMiB = 64;
    // Files (relative to the volume root) of which [unreadOffset, unreadOffset + unreadLength)
    // is marked never read; the map goes to map.
    std::vector<std::string> unreadFiles;
    std::int64_t unreadOffset = 1024, unreadLength = 1024;
    std::filesystem::path map;
};

// The size of a disk (in MiB) that holds the volume folder's files with room to spare: 64 MiB, or
// more for a larger volume (each file counted in whole 32 KiB clusters, the largest any of the
// file systems written here uses, and an eighth more for the file system's own structures).
std::int64_t diskSizeFor(const std::filesystem::path& volume);

// Writes the image of the volume folder to image (replacing it); throws with the failing
// step's message.
void writeDiskImage(const std::filesystem::path& volume, const std::filesystem::path& image,
                    const ImageOptions& options);

}  // namespace lumenor::sample
