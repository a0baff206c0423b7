/*
 * Turns stored iPod pictures into RGB and then JPEG. PictureReader::largest tries an image's sizes
 * from the biggest area down; read finds the file through fileUnder, checks the byte range against
 * the file's size and hands the bytes to decode, which picks the pixel layout by format id and
 * fills a Picture through putRGB. Opened files are kept in files_ under the name the database
 * gives, so pictures in the same file share one handle. Failures come back as text, which largest
 * passes on when no size could be used.
 */
#include "core/artwork/picture.hpp"

#include <algorithm>

#include <turbojpeg.h>

#include "core/text/text.hpp"

namespace lumenor::artwork {
namespace {

// Largest picture this reads: far above any iPod's (320 × 320, 640 × 480 for video).
constexpr std::int64_t kMaximumSide = 4096;

// The caller keeps x and y inside the picture; only the colours are limited here. YUV sums can
// leave the byte range: Y 255 with U and V at 128 gives 278, which would wrap to 22 without the
// clamp.
void putRGB(Picture& picture, std::int64_t x, std::int64_t y, int r, int g, int b) {
    auto* p = &picture.rgb[static_cast<std::size_t>((y * picture.width + x) * 3)];
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
}

// BT.601 limited range.
void putYUV(Picture& picture, std::int64_t x, std::int64_t y, int Y, int U, int V) {
    // The factors are scaled by 256, so adding 128 and shifting right by 8 rounds the result. With
    // U and V at their neutral 128, Y 16 gives 0 and Y 235 gives 255.
    const int c = Y - 16, d = U - 128, e = V - 128;
    putRGB(picture, x, y, (298 * c + 409 * e + 128) >> 8, (298 * c - 100 * d - 208 * e + 128) >> 8,
           (298 * c + 516 * d + 128) >> 8);
}

std::string sizeText(const Thumbnail& t) {
    return std::to_string(t.width) + " × " + std::to_string(t.height);
}

}  // namespace

// An id missing here is not refused by decode, which then tries the bytes as rgb565LE.
std::optional<PixelLayout> layoutOf(std::int64_t formatID) {
    switch (formatID) {
        case 1016:
        case 1017:
        case 1027:
        case 1028:
        case 1029:
        case 1031:
        case 1055:
        case 1068:
        case 1060:
        case 1061:
        case 1056:
        case 1071:
        case 1073:
        case 1074:
        case 1078:
        case 1084:
            return PixelLayout::rgb565LE;
        case 1013:
        case 1023:
            return PixelLayout::rgb565BE;
        case 1019:
            return PixelLayout::uyvyInterlaced;
        case 1067:
            return PixelLayout::i420;
        default:
            return std::nullopt;
    }
}

tl::expected<Picture, std::string> decode(std::span<const std::uint8_t> bytes, const Thumbnail& t) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    const auto rows = t.height + std::max<std::int64_t>(t.verticalPadding, 0);
    // Must come before the buffer is sized and before anything is divided by rows: it holds the
    // RGB buffer to 4096 × 4096 × 3 bytes and rows to at least 1.
    if (t.width <= 0 || t.height <= 0 || t.width > kMaximumSide || rows > kMaximumSide ||
        size <= 0) {
        return tl::unexpected("a picture of " + sizeText(t) + " in " + std::to_string(size) +
                              " bytes");
    }
    const auto known = layoutOf(t.formatID);
    const auto layout = known.value_or(PixelLayout::rgb565LE);
    Picture picture{t.width, t.height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(t.width * t.height * 3))};
    const auto mismatch = [&] {
        return tl::unexpected("format " + std::to_string(t.formatID) + " of " + sizeText(t) +
                              " does not fit its " + std::to_string(size) + " bytes");
    };
    if (layout == PixelLayout::i420) {
        const auto stride = t.width + std::max<std::int64_t>(t.horizontalPadding, 0);
        // A full Y plane is followed by quarter-size U and V planes, so 320 × 240 takes 76800 +
        // 19200 + 19200 = 115200 bytes. Odd sides would not halve evenly and would shift the
        // chroma planes.
        if (stride * rows * 3 / 2 != size || stride % 2 != 0 || rows % 2 != 0) return mismatch();
        const auto* Y = bytes.data();
        const auto* U = Y + stride * rows;
        const auto* V = U + (stride / 2) * (rows / 2);
        for (std::int64_t y = 0; y < t.height; ++y) {
            for (std::int64_t x = 0; x < t.width; ++x) {
                // Each 2 × 2 block of pixels shares one U and one V: at stride 320, pixel (5, 3)
                // uses sample 1 * 160 + 2 = 162.
                const auto chroma = (y / 2) * (stride / 2) + x / 2;
                putYUV(picture, x, y, Y[y * stride + x], U[chroma], V[chroma]);
            }
        }
        return picture;
    }
    // Two bytes a pixel: the row length is what the byte count gives the stored rows.
    if (size % (rows * 2) != 0) return mismatch();
    // Counted in pixels, with horizontalPadding not consulted: 140 rows in 40320 bytes give 144,
    // so a picture 140 wide skips the last 4 pixels of each row.
    const auto stride = size / (rows * 2);
    if (stride < t.width) return mismatch();
    if (layout == PixelLayout::uyvyInterlaced) {
        if (stride % 2 != 0) return mismatch();
        // Even rows from the first half of the data, odd rows from the second.
        const auto half = (rows + 1) / 2;
        for (std::int64_t y = 0; y < t.height; ++y) {
            // Rounding half up gives the extra row of an odd count to the even rows: of 5 stored
            // rows, 0, 2 and 4 lie at 0 to 2, and 1 and 3 at 3 and 4.
            const auto stored = y % 2 == 0 ? y / 2 : half + y / 2;
            const auto* row = bytes.data() + stored * stride * 2;
            for (std::int64_t x = 0; x < t.width; ++x) {
                // Four bytes hold two pixels as U, Y, V, Y: both share the chroma, and the odd
                // column takes the second Y. That is why the stride has to be even.
                const auto* pair = row + (x / 2) * 4;
                putYUV(picture, x, y, x % 2 == 0 ? pair[1] : pair[3], pair[0], pair[2]);
            }
        }
        return picture;
    }
    const bool bigEndian = layout == PixelLayout::rgb565BE;
    for (std::int64_t y = 0; y < t.height; ++y) {
        const auto* row = bytes.data() + y * stride * 2;
        for (std::int64_t x = 0; x < t.width; ++x) {
            const auto* p = row + x * 2;
            const auto v =
                static_cast<unsigned>(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
            const int r = static_cast<int>((v >> 11) & 0x1f), g = static_cast<int>((v >> 5) & 0x3f),
                      b = static_cast<int>(v & 0x1f);
            // Repeating the top bits in the freed low bits stretches each channel over the full
            // range: red 31 becomes 248 | 7 = 255, where the shift alone would stop at 248.
            putRGB(picture, x, y, r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
        }
    }
    return picture;
}

std::optional<std::filesystem::path> thumbnailFile(const std::filesystem::path& mountRoot,
                                                   const std::string& name) {
    return fileUnder(mountRoot / "iPod_Control" / "Artwork", name);
}

std::optional<std::filesystem::path> fileUnder(const std::filesystem::path& folder,
                                               const std::string& name) {
    auto path = folder;
    bool any = false;
    std::size_t start = 0;
    // The database separates folders with colons. Empty parts are skipped, so ":F1028_1.ithmb"
    // gives just the file name; start passes name.size() after the last part, which ends the loop.
    while (start <= name.size()) {
        auto end = name.find(':', start);
        if (end == std::string::npos) end = name.size();
        const auto part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // A part has to be one plain path component: a leading "/" would make the append replace
        // the folder, and a NUL would cut the name short in system calls.
        if (part == "." || part == ".." || part.find('/') != std::string::npos ||
            part.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        path /= part;
        any = true;
    }
    if (!any) return std::nullopt;
    return path;
}

tl::expected<Picture, std::string> PictureReader::read(const Thumbnail& t) {
    auto found = files_.find(t.file);
    if (found == files_.end()) {
        std::optional<DeviceFile> file;
        if (const auto path = fileUnder(volume_.root() / folder_, t.file)) {
            if (auto opened = volume_.open(*path, {.nonBlocking = true}))
                file.emplace(std::move(*opened));
        }
        // A file that did not open is stored too, as an empty optional, so later thumbnails naming
        // it fail at once without another attempt.
        found = files_.emplace(t.file, std::move(file)).first;
    }
    if (!found->second) return tl::unexpected(t.file + " cannot be read");
    const auto status = found->second->status();
    if (!status || !status->regular) return tl::unexpected(t.file + " cannot be read");
    // Subtracting, after t.size is known to fit in the file, avoids the overflow that offset +
    // size could cause with a damaged entry.
    if (t.size <= 0 || t.offset < 0 || t.size > status->size || t.offset > status->size - t.size) {
        return tl::unexpected("the picture at " + std::to_string(t.offset) + " in " + t.file +
                              " (" + std::to_string(t.size) + " bytes) lies past its end");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(t.size));
    auto got = found->second->readFully(bytes, t.offset);
    if (!got || static_cast<std::int64_t>(*got) != t.size)
        return tl::unexpected(t.file + " could not be read");
    auto picture = decode(bytes, t);
    // Every pixel the same colour is what zeroed or erased bytes decode to, not a cover: such a
    // picture is told as damaged rather than written as a black square.
    if (picture && isOneFlatColour(*picture)) {
        return tl::unexpected("the picture at " + std::to_string(t.offset) + " in " + t.file +
                              " is one flat colour, as zeroed or damaged bytes read");
    }
    return picture;
}

bool isOneFlatColour(const Picture& picture) {
    const auto& rgb = picture.rgb;
    if (rgb.size() < 3) return false;
    for (std::size_t i = 3; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2]) return false;
    }
    return true;
}

tl::expected<Picture, std::string> PictureReader::largest(const Image& image) {
    std::vector<const Thumbnail*> sizes;
    for (const auto& t : image.thumbnails) sizes.push_back(&t);
    // The stable sort leaves sizes of equal area in database order.
    std::stable_sort(sizes.begin(), sizes.end(), [](const Thumbnail* a, const Thumbnail* b) {
        return a->width * a->height > b->width * b->height;
    });
    std::string why = "it has no stored picture";
    for (const auto* t : sizes) {
        auto picture = read(*t);
        if (picture) return picture;
        // Only the first failure is kept, so the message speaks of the largest size and not of the
        // smaller ones tried after it.
        if (why == "it has no stored picture") why = picture.error();
    }
    return tl::unexpected("Picture " + std::to_string(image.imageID) +
                          " could not be read: " + why + ".");
}

std::string encodeJPEG(const Picture& picture, int quality) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With out null and no flags, the library allocates the buffer itself, so it has to be
    // released with tjFree, after the copy into jpeg. A pitch of 0 means rows without padding, as
    // Picture holds them.
    const int failed = tjCompress2(handle, picture.rgb.data(), static_cast<int>(picture.width), 0,
                                   static_cast<int>(picture.height), TJPF_RGB, &out, &size,
                                   TJSAMP_420, quality, 0);
    std::string jpeg;
    if (failed == 0) jpeg.assign(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

}  // namespace lumenor::artwork
