// Fuzzes a disk image as the rescue reads it: the partition map, the FAT or HFS+ file system
// (through The Sleuth Kit) and the repairs laid over damaged structures, then a walk of its
// folders (loops in the tree included) reading every file found. Nothing crashes, hangs or reads
// outside the image, whatever its bytes say.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "core/image/disk_image.hpp"
#include "fuzz/scratch_folder.hpp"

namespace {

void walk(const lumenor::Volume& volume, const std::filesystem::path& folder, int depth,
          int& budget) {
    if (depth > 6) return;
    volume.forEachEntry(folder, [&](const lumenor::DeviceFolderEntry& entry) {
        if (--budget < 0) return false;
        const auto path = folder / entry.name;
        if (entry.type == std::filesystem::file_type::directory) {
            walk(volume, path, depth + 1, budget);
            return budget > 0;
        }
        if (auto file = volume.open(path)) {
            std::vector<std::uint8_t> buffer(4096);
            for (std::int64_t offset = 0; offset < (1 << 16);) {
                const auto n = file->readAt(buffer, offset);
                if (!n || *n == 0) break;
                offset += static_cast<std::int64_t>(*n);
            }
            (void)file->neverReadBytes();
        }
        return true;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumenor::fuzzing::ScratchFolder scratch("lumenor-image-fuzz");
    const auto file = scratch.folder / "image";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto volume = lumenor::image::openImage(file);
    if (!volume) return 0;
    int budget = 2000;
    walk(*volume, "", 0, budget);
    (void)volume->childIgnoringCase("", "iPod_Control");
    return 0;
}
