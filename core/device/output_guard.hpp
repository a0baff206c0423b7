// The one guard for every path a run writes (the destination, a report, an export folder, any
// file a run adds): the iPod, its image and its map are only ever read, so a path that is one of
// them, lies in a mount of one of them, or is no file at all, is refused before anything is
// written. Sources of every kind are known: a mounted folder, a disk image, a block device, the
// loop devices an image is attached to and the mounts of any of those.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/device/mounts.hpp"

namespace lumenor {

// Why a path may not be written.
enum class OutputConflict {
    onVolume,        // it is on the mounted iPod volume being rescued (however reached)
    sourceImage,     // it is the disk image being rescued (or the file behind its loop device)
    inSourceImage,   // it lies inside a mount of that disk image
    sourceDevice,    // it is the block device being rescued (or a loop device of its image)
    onSourceDevice,  // it lies inside a mount of that device or of another partition of its disk
    runInput,        // it is a file the run reads (the rescue map)
    notAFile,        // a file goes there, but a device node, a FIFO or a socket stands there
};

// What the written path is: a folder the run fills, or one file it writes.
enum class OutputKind { folder, file };

// What a run reads: the source as the user named it (a mounted folder, a disk image or a block
// device) and the other files it reads (the image's rescue map).
struct RunInputs {
    std::filesystem::path source;
    std::vector<std::filesystem::path> files;
};

// Why target may not be written by the run, or nothing when it may. Links are followed, and the
// mount table and the loop devices' backing files say what a mount holds. Asks the system about
// the source, so a hung source holds the caller.
std::optional<OutputConflict> outputConflict(const std::filesystem::path& target, OutputKind kind,
                                             const RunInputs& run, const SystemPaths& paths = {});

}  // namespace lumenor
