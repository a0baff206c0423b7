// The HFS+ volume writer.
#include "tools/builders/hfsplus_builder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumenor::builders {
namespace {

// Builds a whole HFS+ volume in memory from a folder on disk. The folder is walked into items, the
// items become sorted catalog records, and the records are split into B-tree leaves so that the
// catalog's size is known before a file is given its blocks. A single running block number, next,
// hands out space in order: volume header, bitmap, extents file, catalog, files. The file records
// are then filled in over their placeholders, and the nodes, bitmap and both volume headers are
// written last, because they describe the finished layout.
constexpr std::uint32_t kRootParentID = 1, kRootFolderID = 2, kFirstUserID = 16;
// Node sizes are fixed in bytes, so a tree's node count is derived from the bytes its blocks
// cover, not from the number of blocks.
constexpr std::uint32_t kCatalogNodeSize = 8192, kExtentsNodeSize = 4096;
// Seconds from 1904-01-01, where HFS+ dates count from, to 1970-01-01.
constexpr std::int64_t kHfsEpochOffset = 2082844800;

// Writes big-endian values at fixed offsets into a buffer it only refers to, so the buffer must
// outlive it and already have its final size. Each byte goes through at(), so a field past the end
// throws std::out_of_range instead of growing the buffer.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void u8(std::size_t at, std::uint8_t value) { bytes_.at(at) = value; }
    // Takes a 32-bit value and keeps its low 16 bits, which lets callers pass sizes and offsets
    // without casts; the caller sees to it that the value fits. 0x0102 is stored as 01 02.
    void u16(std::size_t at, std::uint32_t value) {
        u8(at, std::uint8_t(value >> 8));
        u8(at + 1, std::uint8_t(value));
    }
    void u32(std::size_t at, std::uint32_t value) {
        u16(at, value >> 16);
        u16(at + 2, value & 0xFFFF);
    }
    void u64(std::size_t at, std::uint64_t value) {
        u32(at, std::uint32_t(value >> 32));
        u32(at + 4, std::uint32_t(value));
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

// Appends in the same big-endian order as Writer, for keys and thread records whose length depends
// on a name.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// The limit of 255 counts UTF-16 units after decomposition, so an "é" uses two of them and a
// character outside the basic plane also uses two. A failure to get the normalizer skips the
// normalize call and ends in the same exception as a failed normalization.
std::u16string decomposed(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    auto text = icu::UnicodeString::fromUTF8(name);
    if (U_SUCCESS(status)) text = nfd->normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot decompose " + name);
    if (text.length() > 255) throw std::runtime_error("name too long for HFS+: " + name);
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                          std::size_t(text.length()));
}

// A folder or file found in the walk. The valence is a folder's number of direct children. The
// startBlock and blockCount stay 0 until the files are placed, and remain 0 for folders and empty
// files. The modified date is in HFS+ seconds.
struct Item {
    std::uint32_t id = 0, parent = 0;
    std::u16string name;
    bool folder = false;
    std::filesystem::path source;
    std::string relative;
    std::uint32_t valence = 0;
    std::int64_t size = 0;
    std::uint32_t startBlock = 0, blockCount = 0;
    std::uint32_t modified = 0;
};

// A catalog record: its key's parent and name, and the record's bytes (key included).
struct Record {
    std::uint32_t parent = 0;
    std::u16string name;
    std::vector<std::uint8_t> bytes;
};

// The leading length does not count its own two bytes: 4 for the parent, 2 for the name's length
// and 2 per unit. The name "AB" gives 10, and the key takes 12 bytes in all.
std::vector<std::uint8_t> keyBytes(std::uint32_t parent, const std::u16string& name) {
    std::vector<std::uint8_t> key;
    put16(key, std::uint32_t(6 + 2 * name.size()));
    put32(key, parent);
    put16(key, std::uint32_t(name.size()));
    for (const auto c : name) put16(key, c);
    return key;
}

// The catalog's order of names: HFS+ folds case, HFSX compares the code units.
int compareNames(const std::u16string& a, const std::u16string& b, bool caseSensitive) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = std::uint32_t(a[i]), y = std::uint32_t(b[i]);
        if (!caseSensitive) {
            // Folding works on one UTF-16 unit at a time, so "Music" and "music" compare as equal
            // here while HFSX keeps them apart.
            x = std::uint32_t(u_tolower(UChar32(x)));
            y = std::uint32_t(u_tolower(UChar32(y)));
        }
        if (x != y) return x < y ? -1 : 1;
    }
    // A name that is the start of another sorts first. An empty name therefore comes before all
    // others under the same parent, which puts a folder's thread record ahead of its children.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Fills one 80-byte fork description: logical size, clump size, total blocks, then the first
// extent. The count is written twice because that one extent holds all the fork's blocks; the
// seven other extents keep the zeros of the caller's buffer.
void putFork(Writer& w, std::size_t at, std::uint64_t logical, std::uint32_t start,
             std::uint32_t count, std::uint32_t clump) {
    w.u64(at, logical);
    w.u32(at + 8, clump);
    w.u32(at + 12, count);
    w.u32(at + 16, start);
    w.u32(at + 20, count);
}

// A B-tree header node: the header record, the (empty) user data record and the map of nodes in
// use.
void writeHeaderNode(std::vector<std::uint8_t>& node, std::uint16_t depth, std::uint32_t root,
                     std::uint32_t leafRecords, std::uint32_t firstLeaf, std::uint32_t lastLeaf,
                     std::uint32_t nodeSize, std::uint16_t maxKeyLength, std::uint32_t totalNodes,
                     std::uint32_t usedNodes, std::uint32_t clump, std::uint8_t compareType,
                     std::uint32_t attributes) {
    node.assign(nodeSize, 0);
    Writer w(node);
    w.u8(8, 1);  // kind: header
    // Three records: header, user data and map. The header record starts at byte 14, right after
    // the node descriptor, so the fields below are offsets in the node and not in the record.
    w.u16(10, 3);
    w.u16(14, depth);
    w.u32(16, root);
    w.u32(20, leafRecords);
    w.u32(24, firstLeaf);
    w.u32(28, lastLeaf);
    w.u16(32, nodeSize);
    w.u16(34, maxKeyLength);
    w.u32(36, totalNodes);
    // Free nodes are derived from the total, so this count agrees with the map below as long as
    // usedNodes counts the header node too.
    w.u32(40, totalNodes - usedNodes);
    w.u32(46, clump);
    w.u8(50, 0);  // btreeType: HFS
    w.u8(51, compareType);
    w.u32(52, attributes);
    // The map: one bit per node, the first node the highest bit.
    for (std::uint32_t i = 0; i < usedNodes; ++i)
        node.at(248 + i / 8) |= std::uint8_t(0x80 >> (i % 8));
    // Record offsets are stored backwards from the node's end: the header record at 14, the user
    // data at 14 + 106 = 120, the map at 120 + 128 = 248. The fourth entry marks where free space
    // would start, and as the map runs up to this table, that is nodeSize - 8.
    w.u16(nodeSize - 2, 14);
    w.u16(nodeSize - 4, 120);
    w.u16(nodeSize - 6, 248);
    w.u16(nodeSize - 8, nodeSize - 8);
}

// A node of records (a leaf, kind -1, or an index node, kind 0).
std::vector<std::uint8_t> recordNode(const std::vector<std::vector<std::uint8_t>>& records,
                                     std::int8_t kind, std::uint8_t height, std::uint32_t back,
                                     std::uint32_t forward, std::uint32_t nodeSize) {
    // The records must already fit, as the copy below does not check the node's end; callers
    // measure them with nodeUse first.
    std::vector<std::uint8_t> node(nodeSize, 0);
    Writer w(node);
    w.u32(0, forward);
    w.u32(4, back);
    w.u8(8, std::uint8_t(kind));
    w.u8(9, height);
    w.u16(10, std::uint32_t(records.size()));
    std::size_t at = 14;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The offset table grows down from the node's end while the records grow up from byte 14.
        // Records of 20 and 30 bytes get the offsets 14 and 34, and the extra entry after the loop
        // gives 64 as the start of free space.
        w.u16(nodeSize - 2 * (i + 1), std::uint32_t(at));
        std::copy(records[i].begin(), records[i].end(), node.begin() + std::ptrdiff_t(at));
        at += records[i].size();
    }
    w.u16(nodeSize - 2 * (records.size() + 1), std::uint32_t(at));
    return node;
}

// Must match what recordNode lays out: 14 bytes of descriptor, the records, and a 2-byte offset
// for each record plus one for the free space. Records of 20 and 30 bytes use 14 + 6 + 50 = 70
// bytes.
std::size_t nodeUse(const std::vector<std::vector<std::uint8_t>>& records) {
    std::size_t use = 14 + 2 * (records.size() + 1);
    for (const auto& record : records) use += record.size();
    return use;
}

}  // namespace

HfsPlusVolume buildHfsPlusVolume(const std::filesystem::path& folder, std::int64_t size,
                                 const HfsPlusOptions& options) {
    const auto blockSize = options.blockSize;
    // Volumes under 64 blocks are refused here as well, with the same message.
    if (size % blockSize != 0 || size < 64 * std::int64_t(blockSize))
        throw std::runtime_error("an HFS+ volume's size is a multiple of its block size");
    const auto totalBlocks = std::uint32_t(size / blockSize);

    // Every folder and file, each folder's children in name order.
    std::vector<Item> items;
    // Ids below 16 are reserved by the format. Each kept entry takes the next number, and the
    // value left at the end goes into the volume header as the next unused id.
    std::uint32_t nextID = kFirstUserID;
    std::vector<std::pair<std::filesystem::path, std::uint32_t>> folders{{folder, kRootFolderID}};
    std::map<std::uint32_t, std::uint32_t> valence;
    // The list grows while it is walked, so folders are visited level by level. That is why the
    // loop uses an index, and why the pair is copied: emplace_back may move the elements and would
    // leave a reference dangling.
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const auto [path, id] = folders[f];
        std::vector<std::filesystem::path> children;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            children.push_back(entry.path());
        // Directory iteration has no defined order; sorting makes the ids and the placing of the
        // files repeatable.
        std::sort(children.begin(), children.end());
        for (const auto& child : children) {
            // symlink_status does not follow links, so a link is neither a regular file nor a
            // directory here and is skipped before it takes an id.
            const auto status = std::filesystem::symlink_status(child);
            if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status))
                continue;
            Item item;
            item.id = nextID++;
            item.parent = id;
            item.name = decomposed(child.filename().string());
            item.folder = std::filesystem::is_directory(status);
            item.source = child;
            item.relative = child.lexically_relative(folder).generic_string();
            struct stat info {};
            // When stat fails, the date stays 0. Otherwise the Unix time is moved to the 1904
            // epoch, so 1970-01-01 becomes 2082844800.
            if (::stat(child.c_str(), &info) == 0)
                item.modified = std::uint32_t(info.st_mtime + kHfsEpochOffset);
            if (!item.folder) item.size = std::int64_t(std::filesystem::file_size(child));
            ++valence[id];
            if (item.folder) folders.emplace_back(child, item.id);
            items.push_back(std::move(item));
        }
    }
    // Done after the walk, because a folder's children are counted only after its own item is
    // stored. An empty folder has no entry in the map and gets 0.
    for (auto& item : items) item.valence = valence[item.id];

    // Where everything lies: the first blocks hold the boot blocks and the volume header, then the
    // allocation bitmap, the extents overflow file, the catalog, the files; the last block holds
    // the alternate volume header.
    const auto blocksFor = [blockSize](std::int64_t bytes) {
        // Rounds up: with 4096-byte blocks, 4096 bytes take one block, 4097 take two and 0 take
        // none.
        return std::uint32_t((bytes + blockSize - 1) / blockSize);
    };
    // The boot blocks and the volume header take the first 1536 bytes, however many blocks
    // that is.
    std::uint32_t next = blocksFor(1536);
    // One bit per block, rounded up to whole bytes and then to whole blocks: 4096 blocks need 512
    // bytes, which is one block of 4096.
    const auto bitmapStart = next, bitmapBlocks = blocksFor((totalBlocks + 7) / 8);
    next += bitmapBlocks;
    const auto extentsStart = next, extentsBlocks = blocksFor(kExtentsNodeSize);
    next += extentsBlocks;

    // The catalog's records, in the catalog's order.
    const auto created = items.empty() ? std::uint32_t(kHfsEpochOffset) : items.front().modified;
    // The 88 bytes of a folder record: type 1, the child count, the id and the same date in all
    // five date fields.
    auto folderRecord = [&](std::uint32_t id, std::uint32_t count, std::uint32_t date) {
        std::vector<std::uint8_t> data(88, 0);
        Writer w(data);
        w.u16(0, 1);
        w.u32(4, count);
        w.u32(8, id);
        for (int d = 0; d < 5; ++d) w.u32(12 + 4 * std::size_t(d), date);
        // The permissions start at byte 32, and the file mode lies 10 bytes into them, after the
        // owner, the group and two flag bytes.
        w.u16(32 + 10, 0x41ED);  // drwxr-xr-x
        return data;
    };
    const auto volumeName = decomposed(options.volumeName);
    std::vector<Record> records;
    auto add = [&records](std::uint32_t parent, const std::u16string& name,
                          const std::vector<std::uint8_t>& data) {
        Record record{parent, name, keyBytes(parent, name)};
        record.bytes.insert(record.bytes.end(), data.begin(), data.end());
        records.push_back(std::move(record));
    };
    // A thread record is stored under the item's own id with an empty name and holds its parent
    // and real name, so an id alone leads back to the item's main record.
    auto thread = [](std::int16_t type, std::uint32_t parent, const std::u16string& name) {
        std::vector<std::uint8_t> data;
        put16(data, std::uint32_t(type));
        put16(data, 0);
        put32(data, parent);
        put16(data, std::uint32_t(name.size()));
        for (const auto c : name) put16(data, c);
        return data;
    };
    // The root folder's record lies under parent 1 and is named after the volume; its thread
    // record follows under its own id 2.
    add(kRootParentID, volumeName, folderRecord(kRootFolderID, valence[kRootFolderID], created));
    add(kRootFolderID, {}, thread(3, kRootParentID, volumeName));
    // The catalog is sized before the files are placed: file records are of fixed size.
    for (const auto& item : items) {
        add(item.id, {}, thread(item.folder ? 3 : 4, item.parent, item.name));
        // A file gets 248 zero bytes for now. Sorting and splitting need only its key and its
        // length, and both are final already.
        add(item.parent, item.name,
            item.folder ? folderRecord(item.id, item.valence, item.modified)
                        : std::vector<std::uint8_t>(248, 0));
    }
    // Readers search the tree by key, so this order must be the one that the header node's compare
    // type announces.
    std::sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
        if (a.parent != b.parent) return a.parent < b.parent;
        return compareNames(a.name, b.name, options.caseSensitive) < 0;
    });
    // Leaves as full as they go; one index node above them when there is more than one.
    std::vector<std::vector<std::size_t>> leaves(1);
    {
        std::vector<std::vector<std::uint8_t>> current;
        for (std::size_t i = 0; i < records.size(); ++i) {
            current.push_back(records[i].bytes);
            // The record that overflows the node becomes the first of the next leaf. The largest
            // record is a 518-byte key with 248 bytes of data, so a lone record always fits and no
            // leaf is left empty.
            if (nodeUse(current) > kCatalogNodeSize) {
                current = {records[i].bytes};
                leaves.emplace_back();
            }
            leaves.back().push_back(i);
        }
    }
    const auto leafCount = std::uint32_t(leaves.size());
    const bool indexed = leafCount > 1;
    // The header node, the leaves, the index node if there is one, and four spare. Three leaves
    // give 1 + 3 + 1 + 4 = 9 nodes, or 18 blocks of 4096 bytes.
    const auto catalogNodes = 1 + leafCount + (indexed ? 1 : 0) + 4;  // a few left free
    const auto catalogStart = next,
               catalogBlocks = blocksFor(std::int64_t(catalogNodes) * kCatalogNodeSize);
    next += catalogBlocks;

    HfsPlusVolume volume;
    // The image starts as zeros, so whatever is not written later, such as the boot blocks and the
    // tail of a file's last block, reads as zero.
    volume.bytes.assign(std::size_t(size), 0);
    auto& bytes = volume.bytes;
    std::uint32_t fileCount = 0, folderCount = 0;
    for (auto& item : items) {
        if (item.folder) {
            ++folderCount;
            continue;
        }
        ++fileCount;
        item.blockCount = blocksFor(item.size);
        // An empty file owns no blocks and starts at 0, so its entry in fileOffsets is 0 as well.
        item.startBlock = item.blockCount ? next : 0;
        next += item.blockCount;
        // Equality is refused too, because the last block is kept for the alternate volume header.
        // The check comes before the copy, which has no bounds check of its own.
        if (next >= totalBlocks) throw std::runtime_error("the files do not fit in the volume");
        std::ifstream in(item.source, std::ios::binary);
        const std::vector<char> content((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        const auto at = std::int64_t(item.startBlock) * blockSize;
        std::copy(content.begin(), content.end(), bytes.begin() + at);
        volume.fileOffsets[item.relative] = at;
    }
    // The file records, now that the files have their places.
    for (auto& record : records) {
        // Thread records are complete already, and the empty name tells them apart.
        if (record.name.empty()) continue;
        const Item* item = nullptr;
        for (const auto& candidate : items) {
            if (candidate.parent == record.parent && candidate.name == record.name)
                item = &candidate;
        }
        // The root folder's record matches no item, as no item has parent 1; folder records were
        // complete when they were added.
        if (item == nullptr || item->folder) continue;
        std::vector<std::uint8_t> data(248, 0);
        Writer w(data);
        w.u16(0, 2);
        w.u32(8, item->id);
        for (int d = 0; d < 5; ++d) w.u32(12 + 4 * std::size_t(d), item->modified);
        w.u16(32 + 10, 0x81A4);  // -rw-r--r--
        // The data fork lies at byte 88. The resource fork in the 80 bytes after it stays zero,
        // meaning empty.
        putFork(w, 88, std::uint64_t(item->size), item->startBlock, item->blockCount, 0);
        // The data replaces the placeholder behind the key without changing the record's length,
        // so the split into leaves made earlier still holds.
        const auto keySize = record.bytes.size() - 248;
        std::copy(data.begin(), data.end(), record.bytes.begin() + std::ptrdiff_t(keySize));
    }

    // The catalog file: header node, leaves, index node.
    std::vector<std::vector<std::uint8_t>> nodes;
    // Node numbers follow the order of the pushes below: header 0, leaves from 1 to leafCount,
    // then the index node.
    const std::uint32_t indexNode = leafCount + 1;
    std::vector<std::uint8_t> header;
    // With a single leaf, that leaf is the root and the depth is 1. The longest key is 6 + 2 * 255
    // = 516. The four spare nodes are left out of the used count; the compare type is 0xBC for
    // binary order and 0xCF for case folding.
    writeHeaderNode(header, indexed ? 2 : 1, indexed ? indexNode : 1, std::uint32_t(records.size()),
                    1, leafCount, kCatalogNodeSize, 516,
                    catalogBlocks * blockSize / kCatalogNodeSize, catalogNodes - 4,
                    catalogBlocks * blockSize, options.caseSensitive ? 0xBC : 0xCF, 6);
    nodes.push_back(std::move(header));
    std::vector<std::vector<std::uint8_t>> indexRecords;
    for (std::uint32_t l = 0; l < leafCount; ++l) {
        std::vector<std::vector<std::uint8_t>> leafRecords;
        for (const auto i : leaves[l]) leafRecords.push_back(records[i].bytes);
        // Leaf l is node l + 1, so its neighbours are nodes l and l + 2, with 0 at either end of
        // the chain. Of three leaves, the middle one is node 2 and links back to 1 and on to 3.
        nodes.push_back(recordNode(leafRecords, -1, 1, l == 0 ? 0 : l,
                                   l + 1 < leafCount ? l + 2 : 0, kCatalogNodeSize));
        const auto& first = records[leaves[l].front()];
        // An index record is the first key of a leaf followed by that leaf's node number.
        auto index = keyBytes(first.parent, first.name);
        put32(index, l + 1);
        indexRecords.push_back(std::move(index));
    }
    if (indexed) {
        // The tree has at most two levels, so the first keys of all leaves must fit in this one
        // node.
        if (nodeUse(indexRecords) > kCatalogNodeSize)
            throw std::runtime_error("too many files for one index node");
        nodes.push_back(recordNode(indexRecords, 0, 2, 0, 0, kCatalogNodeSize));
    }
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        std::copy(nodes[n].begin(), nodes[n].end(),
                  bytes.begin() + std::ptrdiff_t(std::int64_t(catalogStart) * blockSize +
                                                 std::int64_t(n) * kCatalogNodeSize));
    }
    // The extents overflow file: a header node over no records.
    std::vector<std::uint8_t> extents;
    // Depth and root of 0 mark an empty tree. Nothing needs to overflow, since each fork is a
    // single extent held in its own record or in the volume header.
    writeHeaderNode(extents, 0, 0, 0, 0, 0, kExtentsNodeSize, 10,
                    extentsBlocks * blockSize / kExtentsNodeSize, 1, extentsBlocks * blockSize, 0,
                    2);
    std::copy(extents.begin(), extents.end(),
              bytes.begin() + std::ptrdiff_t(std::int64_t(extentsStart) * blockSize));

    // The allocation bitmap: the blocks in use, and the last block with the alternate header.
    auto allocate = [&](std::uint32_t block) {
        // The first block of each byte is its highest bit: block 10 is bit 0x20 of byte 1.
        bytes.at(std::size_t(bitmapStart) * blockSize + block / 8) |=
            std::uint8_t(0x80 >> (block % 8));
    };
    // Space was handed out without gaps, so every block below next is in use.
    for (std::uint32_t b = 0; b < next; ++b) allocate(b);
    allocate(totalBlocks - 1);
    const auto freeBlocks = totalBlocks - next - 1;

    // The volume header, and its alternate 1024 bytes before the volume's end.
    std::vector<std::uint8_t> vh(512, 0);
    Writer w(vh);
    // The signature is "HX" with version 5 for HFSX and "H+" with version 4 for HFS+.
    w.u16(0, options.caseSensitive ? 0x4858 : 0x482B);
    w.u16(2, options.caseSensitive ? 5 : 4);
    w.u32(4, 0x100);       // unmounted cleanly
    w.u32(8, 0x31302E30);  // "10.0"
    for (int d = 0; d < 4; ++d) w.u32(16 + 4 * std::size_t(d), created);
    w.u32(32, fileCount);
    // The root folder is not among the items and so is not counted.
    w.u32(36, folderCount);
    w.u32(40, blockSize);
    w.u32(44, totalBlocks);
    w.u32(48, freeBlocks);
    w.u32(52, next);
    w.u32(56, blockSize);
    w.u32(60, blockSize);
    w.u32(64, nextID);
    w.u32(68, 1);
    w.u64(72, 1);  // MacRoman
    // The bitmap, extents and catalog forks lie 80 bytes apart from byte 112. The attributes and
    // startup forks after them stay zero, as the volume has neither.
    putFork(w, 112, std::uint64_t(bitmapBlocks) * blockSize, bitmapStart, bitmapBlocks, blockSize);
    putFork(w, 192, std::uint64_t(extentsBlocks) * blockSize, extentsStart, extentsBlocks,
            extentsBlocks * blockSize);
    putFork(w, 272, std::uint64_t(catalogBlocks) * blockSize, catalogStart, catalogBlocks,
            catalogBlocks * blockSize);
    // Both copies are taken from the finished header, so they are identical.
    std::copy(vh.begin(), vh.end(), bytes.begin() + 1024);
    std::copy(vh.begin(), vh.end(), bytes.end() - 1024);
    return volume;
}

}  // namespace lumenor::builders
