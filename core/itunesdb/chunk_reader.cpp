// Chunk primitives and the probe error's descriptions.
#include "core/itunesdb/chunk_reader.hpp"

#include "core/text/text.hpp"

namespace lumenor {
namespace {

// Taking a signed 64-bit value lets indexes, offsets, lengths and raw dataset types share one
// formatter; the digits come out ungrouped, with a minus sign for a negative value.
std::string n(std::int64_t value) {
    return std::to_string(value);
}

// Opens the messages about nested chunks and ends without a space or punctuation, so each caller
// supplies its own continuation. For example, section(2, 1) gives "Top-level section 2
// dataset_type=1".
std::string section(std::int64_t sectionIndex, std::int64_t datasetTypeRaw) {
    return "Top-level section " + n(sectionIndex) + " dataset_type=" + n(datasetTypeRaw);
}

}  // namespace

// Picks the sentence by the alternative held in value and fills it from that alternative's own
// fields; nothing is read from the database image again.
std::string ITunesDBFormatProbeError::description() const {
    using E = ITunesDBFormatProbeError;
    // std::visit needs a call operator for every alternative of Case, so adding an alternative
    // without a sentence here stops the build.
    struct Describe {
        std::string operator()(const E::FileTooSmall& e) const {
            return "File too small for iTunesDB root inspection: got " + n(e.actual) +
                   " bytes, need at least " + n(e.minimum) + ".";
        }
        // The root and top-level messages spell out the one tag they expect, while the nested ones
        // below take theirs from e.expected.
        std::string operator()(const E::InvalidRootChunkType& e) const {
            return "Expected root chunk type mhbd, found " + e.found + ".";
        }
        std::string operator()(const E::InvalidTopLevelChunkType& e) const {
            return "Expected top-level child " + n(e.index) + " to be mhsd, found " + e.found + ".";
        }
        std::string operator()(const E::InvalidChunkLayout& e) const {
            return "Invalid " + e.chunkType + " layout at offset " + n(e.offset) +
                   ": headerLength=" + n(e.headerLength) + ", totalLength=" + n(e.totalLength) +
                   ".";
        }
        std::string operator()(const E::ChunkExceedsAvailableBytes& e) const {
            return "Declared " + e.chunkType + " length " + n(e.declaredLength) + " at offset " +
                   n(e.offset) + " exceeds available bytes " + n(e.availableBytes) + ".";
        }
        std::string operator()(const E::TruncatedTopLevelSection& e) const {
            return "Top-level section " + n(e.index) + " starting at offset " + n(e.offset) +
                   " is truncated within mhbd total length " + n(e.rootTotalLength) + ".";
        }
        std::string operator()(const E::TruncatedNestedChunk& e) const {
            return section(e.sectionIndex, e.datasetTypeRaw) +
                   " has a truncated nested chunk at offset " + n(e.offset) +
                   ": availableBytes=" + n(e.availableBytes) +
                   ", minimumBytes=" + n(e.minimumBytes) + ".";
        }
        std::string operator()(const E::InvalidNestedChunkType& e) const {
            return section(e.sectionIndex, e.datasetTypeRaw) + " expected nested chunk type " +
                   e.expected + ", found " + e.found + ".";
        }
        // The section is named in mid-sentence here and in the direct child layout message, so
        // both write it out in lower case instead of calling section().
        std::string operator()(const E::InvalidNestedChunkLayout& e) const {
            return "Invalid nested " + e.chunkType + " layout in top-level section " +
                   n(e.sectionIndex) + " dataset_type=" + n(e.datasetTypeRaw) + " at offset " +
                   n(e.offset) + ": headerLength=" + n(e.headerLength) +
                   ", availableBytes=" + n(e.availableBytes) + ".";
        }
        std::string operator()(const E::TruncatedNestedChildChunk& e) const {
            return section(e.sectionIndex, e.datasetTypeRaw) +
                   " has a truncated direct child chunk at offset " + n(e.offset) +
                   ": availableBytes=" + n(e.availableBytes) +
                   ", minimumBytes=" + n(e.minimumBytes) + ".";
        }
        std::string operator()(const E::InvalidNestedChildChunkType& e) const {
            return section(e.sectionIndex, e.datasetTypeRaw) +
                   " expected direct child chunk type " + e.expected + ", found " + e.found + ".";
        }
        std::string operator()(const E::InvalidNestedChildChunkLayout& e) const {
            return "Invalid direct child " + e.chunkType + " layout in top-level section " +
                   n(e.sectionIndex) + " dataset_type=" + n(e.datasetTypeRaw) + " at offset " +
                   n(e.offset) + ": headerLength=" + n(e.headerLength) +
                   ", totalLength=" + n(e.totalLength) + ", availableBytes=" + n(e.availableBytes) +
                   ".";
        }
        std::string operator()(const E::MhiaMhodChildStreamMisaligned& e) const {
            // For a stream [100, 180), a cursor at 172 reads "underrun" and one at 190 "overrun".
            // A cursor equal to the end would also read "overrun", so this case is only meaningful
            // when the two differ.
            const char* word = e.cursorOffset < e.streamEndOffset ? "underrun" : "overrun";
            return section(e.sectionIndex, e.datasetTypeRaw) +
                   ": direct mhod child stream under mhia [" + n(e.streamStartOffset) + ", " +
                   n(e.streamEndOffset) + ") ended at cursor " + n(e.cursorOffset) + " (" + word +
                   "); expected cursor == " + n(e.streamEndOffset) + ".";
        }
        std::string operator()(const E::ByteRangeOutOfBounds& e) const {
            return "Requested byte range offset=" + n(e.offset) + " length=" + n(e.length) +
                   " exceeds available bytes " + n(e.availableBytes) + ".";
        }
    };
    return std::visit(Describe{}, value);
}

// The range check must come first because u32At reads without one. In a 10-byte buffer offset 6 is
// the last accepted (6 + 4 = 10); offset 7 or a negative one returns the range error.
ProbeResult<std::int64_t> readUInt32LE(ByteView buffer, std::int64_t offset) {
    if (auto range = requireRange(buffer, offset, 4); !range) return tl::unexpected(range.error());
    return chunk::u32At(buffer, offset);
}

// Only the range can fail: an unknown tag is still returned as text, and judging it is left to the
// caller.
ProbeResult<std::string> readChunkTag(ByteView buffer, std::int64_t offset) {
    if (auto range = requireRange(buffer, offset, 4); !range) return tl::unexpected(range.error());
    return chunk::tagText(buffer, offset);
}

namespace chunk {
// Kept out of line and marked cold, so that the inline requireRange carries only the comparison
// and a call, not the building of the error.
tl::unexpected<ITunesDBFormatProbeError> outOfBounds(std::int64_t offset, std::int64_t length,
                                                     std::int64_t size) {
    // The size passed on is the whole buffer's, not what remains after offset: asking for 4 bytes
    // at offset 10 of a 12-byte buffer reports 12 available bytes.
    return tl::unexpected(ITunesDBFormatProbeError{
        ITunesDBFormatProbeError::ByteRangeOutOfBounds{offset, length, size}});
}

// The caller must have checked the four bytes: a negative offset would turn into a huge index in
// the cast, and subspan does not check it. The text can be longer than four bytes, since U+FFFD
// takes three in UTF-8, and different invalid tags can decode alike, so tagIs compares the raw
// bytes instead.
std::string tagText(ByteView buffer, std::int64_t offset) {
    return text::decodeUTF8Lossy(buffer.subspan(static_cast<std::size_t>(offset), 4));
}
}  // namespace chunk

}  // namespace lumenor
