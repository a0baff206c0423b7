// Expansion of compressed databases.
#include "core/itunesdb/compressed_container.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

Bytes header(std::uint32_t headerLength, std::uint32_t marker, std::size_t fileSize) {
    auto chunk = Chunk("mhbd", headerLength).setU32(12, marker);
    auto bytes = chunk.bytes();
    bytes.resize(fileSize, 0);
    return bytes;
}

std::string failure(const Bytes& bytes) {
    auto result = expandIfCompressed(bytes);
    return result ? std::string("ok") : result.error().description();
}

const std::string kPrefix = "Could not decompress the iTunesCDB device database: ";

TEST(CompressedContainerTest, PassesOtherBytesThrough) {
    const Bytes short15 = {'m', 'h', 'b', 'd', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_FALSE(expandIfCompressed(short15).value());
    EXPECT_FALSE(expandIfCompressed(database({{.id = 1}}, {}).bytes()).value());
    auto notRoot = header(104, 2, 200);
    notRoot[0] = 'x';
    EXPECT_FALSE(expandIfCompressed(notRoot).value());
}

TEST(CompressedContainerTest, ExpandsBothBodyFormsToTheSameImage) {
    const auto image = syntheticLibrary(300, 3).bytes();
    ASSERT_GT(image.size(), 65'536u * 4);  // several output chunks
    for (const auto body : {CompressedBody::zlib, CompressedBody::rawDeflate}) {
        const auto file = compressDatabase(image, body);
        const auto expanded = expandIfCompressed(file);
        ASSERT_TRUE(expanded && *expanded);
        // The header is kept byte for byte except the total length, which now counts the
        // expanded image instead of the compressed file; the marker still reads 2.
        auto expected = image;
        expected[12] = 2;
        const auto bytes = (*expanded)->bytes();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
    }
}

TEST(CompressedContainerTest, HeaderLengthOfTheWholeFileGivesTheFile) {
    const auto file = header(104, 2, 104);
    const auto expanded = expandIfCompressed(file);
    ASSERT_TRUE(expanded && *expanded);
    const auto bytes = (*expanded)->bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), file);
}

TEST(CompressedContainerTest, Failures) {
    EXPECT_EQ(failure(header(300, 2, 200)), kPrefix + "iTunesCDB header exceeds file length.");
    std::mt19937 random(7);
    auto noise = header(104, 2, 104);
    for (int i = 0; i < 400; ++i) noise.push_back(static_cast<std::uint8_t>(random()));
    noise[104] = 0xFF;  // not a zlib header, and an invalid raw block type
    EXPECT_EQ(failure(noise), kPrefix + "iTunesCDB zlib payload is invalid.");

    // A stream cut before its final block ends the loop instead of waiting for more input.
    auto truncated = compressDatabase(syntheticLibrary(50, 1).bytes());
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(failure(truncated), kPrefix + "iTunesCDB zlib payload is invalid.");

    // A zlib body whose checksum does not match.
    auto corrupt = compressDatabase(database({{.id = 1}}, {}).bytes());
    corrupt.back() ^= 0xFF;
    EXPECT_EQ(failure(corrupt), kPrefix + "iTunesCDB zlib payload is invalid.");
}

TEST(CompressedContainerTest, RefusesABodyThatExpandsBeyondAnyRealDatabase) {
    // 8 MB of zeros pack into a few kilobytes: far beyond 400 times the file's size.
    auto bomb = header(104, 1, 104);
    bomb.resize(8'000'000, 0);
    const auto file = compressDatabase(bomb, CompressedBody::zlib, 9);
    ASSERT_LT(file.size() * 400, bomb.size());
    EXPECT_EQ(failure(file),
              kPrefix + "iTunesCDB zlib payload expands beyond the size of any real database.");

    // Just under the ratio still expands.
    auto dense = syntheticLibrary(200, 3).bytes();
    const auto packed = compressDatabase(dense);
    ASSERT_LT(dense.size(), packed.size() * 400);
    EXPECT_EQ(failure(packed), "ok");
}

}  // namespace
}  // namespace lumenor::testing
