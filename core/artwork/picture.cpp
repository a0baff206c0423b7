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

namespace {

// The stored frame's pixels: the picture and the padding stored around it.
struct Frame {
    std::int64_t width = 0, height = 0;
};

// Luminance of a decoded pixel.
int lumaAt(const Picture& p, std::int64_t x, std::int64_t y) {
    const auto* px = &p.rgb[static_cast<std::size_t>((y * p.width + x) * 3)];
    return (px[0] * 77 + px[1] * 150 + px[2] * 29) >> 8;
}

// How much the luminance of a row (or column) varies across the frame: what padding does not.
std::int64_t spread(const Picture& p, bool column, std::int64_t at) {
    const auto count = column ? p.height : p.width;
    std::int64_t sum = 0, sumSquares = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto v = column ? lumaAt(p, at, i) : lumaAt(p, i, at);
        sum += v;
        sumSquares += std::int64_t(v) * v;
    }
    return count > 0 ? sumSquares - sum * sum / count : 0;
}

// Where a picture of length wanted lies in a frame of length have along one axis: after the
// padding, before it or in its middle, whichever leaves out the most uniform rows or columns (the
// padding is one flat colour; a picture is not); before it when they are alike.
std::int64_t placement(const Picture& frame, bool columns, std::int64_t wanted) {
    const auto have = columns ? frame.width : frame.height;
    const auto pad = have - wanted;
    if (pad <= 0) return 0;
    std::int64_t best = 0, bestScore = -1;
    for (const auto offset : {std::int64_t{0}, pad, pad / 2}) {
        std::int64_t score = 0;
        for (std::int64_t i = 0; i < have; ++i) {
            if (i >= offset && i < offset + wanted) continue;
            score += spread(frame, columns, i);
        }
        if (bestScore < 0 || score < bestScore) {
            best = offset;
            bestScore = score;
        }
    }
    return best;
}

// How much neighbouring rows differ: low for a picture in its rows' order, high for one whose two
// fields are stored one after the other and read as if they were not.
std::int64_t roughness(const Picture& p) {
    std::int64_t total = 0;
    for (std::int64_t y = 1; y < p.height; ++y) {
        for (std::int64_t x = 0; x < p.width; x += 4)
            total += std::abs(lumaAt(p, x, y) - lumaAt(p, x, y - 1));
    }
    return total;
}

// The stored row that holds row y of a frame of rows rows, its fields stored one after the
// other (even rows first) or not.
std::int64_t storedRow(std::int64_t y, std::int64_t rows, bool interlaced) {
    if (!interlaced) return y;
    return y % 2 == 0 ? y / 2 : (rows + 1) / 2 + y / 2;
}

Picture decodeFrame(std::span<const std::uint8_t> bytes, PixelLayout layout, Frame frame,
                    std::int64_t stride, bool interlaced) {
    Picture picture{frame.width, frame.height,
                    std::vector<std::uint8_t>(std::size_t(frame.width * frame.height * 3))};
    const auto rows = frame.height;
    switch (layout) {
        case PixelLayout::i420: {
            const auto* Y = bytes.data();
            const auto* U = Y + stride * rows;
            const auto* V = U + (stride / 2) * (rows / 2);
            for (std::int64_t y = 0; y < rows; ++y) {
                const auto row = storedRow(y, rows, interlaced);
                const auto chromaRow = storedRow(y / 2, rows / 2, interlaced);
                for (std::int64_t x = 0; x < frame.width; ++x) {
                    const auto chroma = chromaRow * (stride / 2) + x / 2;
                    putYUV(picture, x, y, Y[row * stride + x], U[chroma], V[chroma]);
                }
            }
            break;
        }
        case PixelLayout::uyvyInterlaced:
            for (std::int64_t y = 0; y < rows; ++y) {
                const auto* row = bytes.data() + storedRow(y, rows, interlaced) * stride * 2;
                for (std::int64_t x = 0; x < frame.width; ++x) {
                    const auto* pair = row + (x / 2) * 4;
                    putYUV(picture, x, y, x % 2 == 0 ? pair[1] : pair[3], pair[0], pair[2]);
                }
            }
            break;
        case PixelLayout::rgb565LE:
        case PixelLayout::rgb565BE:
            for (std::int64_t y = 0; y < rows; ++y) {
                const auto* row = bytes.data() + y * stride * 2;
                for (std::int64_t x = 0; x < frame.width; ++x) {
                    const auto* p = row + x * 2;
                    const auto v = static_cast<unsigned>(
                        layout == PixelLayout::rgb565BE ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
                    const int r = static_cast<int>((v >> 11) & 0x1f),
                              g = static_cast<int>((v >> 5) & 0x3f), b = static_cast<int>(v & 0x1f);
                    putRGB(picture, x, y, r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
                }
            }
            break;
    }
    return picture;
}

Picture cropped(const Picture& frame, std::int64_t x0, std::int64_t y0, std::int64_t width,
                std::int64_t height) {
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width * height * 3))};
    for (std::int64_t y = 0; y < height; ++y) {
        const auto* from = &frame.rgb[std::size_t(((y0 + y) * frame.width + x0) * 3)];
        std::copy_n(from, width * 3, &picture.rgb[std::size_t(y * width * 3)]);
    }
    return picture;
}

}  // namespace

// A thumbnail's record gives a size and the padding stored with it. Two readings of it are found
// on devices: the size is the picture's, the padding stored beside it (the stored frame is the
// size plus the padding), or the size is the stored frame's, the padding inside it (the picture is
// the size less the padding). The byte count tells them apart; where in the frame the padding
// lies (after the picture, before it, or around it) its flat colour does.
tl::expected<Picture, std::string> decode(std::span<const std::uint8_t> bytes, const Thumbnail& t) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    const auto vertical = std::max<std::int64_t>(t.verticalPadding, 0);
    const auto horizontal = std::max<std::int64_t>(t.horizontalPadding, 0);
    const auto rows = t.height + vertical;
    if (t.width <= 0 || t.height <= 0 || t.width > kMaximumSide || rows > kMaximumSide ||
        size <= 0) {
        return tl::unexpected("a picture of " + sizeText(t) + " in " + std::to_string(size) +
                              " bytes");
    }
    const auto layout = layoutOf(t.formatID).value_or(PixelLayout::rgb565LE);
    const auto mismatch = [&] {
        return tl::unexpected("format " + std::to_string(t.formatID) + " of " + sizeText(t) +
                              " does not fit its " + std::to_string(size) + " bytes");
    };
    const bool planar = layout == PixelLayout::i420;
    const bool padded = vertical > 0 || horizontal > 0;
    // The padding inside the size: the frame is exactly the size, the picture less.
    const bool paddingInside =
        padded && t.width > horizontal && t.height > vertical &&
        (planar ? t.width * t.height * 3 / 2 == size : t.width * t.height * 2 == size);
    Frame frame{t.width, paddingInside ? t.height : rows};
    std::int64_t stride = t.width;
    if (planar) {
        if (!paddingInside) {
            stride = t.width + horizontal;
            if (stride * rows * 3 / 2 != size) return mismatch();
        }
        if (stride % 2 != 0 || frame.height % 2 != 0) return mismatch();
    } else if (!paddingInside) {
        // Two bytes a pixel: the row length is what the byte count gives the stored rows.
        if (size % (rows * 2) != 0) return mismatch();
        stride = size / (rows * 2);
        if (stride < t.width) return mismatch();
        if (layout == PixelLayout::uyvyInterlaced && stride % 2 != 0) return mismatch();
    }
    frame.width = paddingInside ? t.width : std::min(stride, t.width + horizontal);
    const auto wantedWidth = paddingInside ? t.width - horizontal : t.width;
    const auto wantedHeight = paddingInside ? t.height - vertical : t.height;
    auto whole = decodeFrame(bytes, layout, frame, stride, layout == PixelLayout::uyvyInterlaced);
    // A television picture may keep its two fields one after the other, or not: the reading in
    // which neighbouring rows are alike is the picture.
    if (layout == PixelLayout::uyvyInterlaced || planar) {
        auto other = decodeFrame(bytes, layout, frame, stride, layout == PixelLayout::i420);
        if (roughness(other) * 4 < roughness(whole) * 3) whole = std::move(other);
    }
    const auto x0 = placement(whole, true, wantedWidth);
    const auto y0 = placement(whole, false, wantedHeight);
    return cropped(whole, x0, y0, wantedWidth, wantedHeight);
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
    std::stable_sort(sizes.begin(), sizes.end(), [](const Thumbnail* a, const Thumbnail* b) {
        return a->width * a->height > b->width * b->height;
    });
    std::string why = "it has no stored picture";
    // The largest picture once cropped: a size whose frame is no larger than a picture already
    // found cannot hold a larger one.
    std::optional<Picture> best;
    for (const auto* t : sizes) {
        if (best && t->width * t->height <= best->width * best->height) break;
        auto picture = read(*t);
        if (picture) {
            if (!best || picture->width * picture->height > best->width * best->height)
                best = std::move(*picture);
            continue;
        }
        if (why == "it has no stored picture") why = picture.error();
    }
    if (best) return std::move(*best);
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
