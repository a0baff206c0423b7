// Committed-ahead image buffers: reserved address space, committed as the image grows.
#include "core/itunesdb/byte_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sys/mman.h>

namespace lumenor {
namespace {

// Below this, the system allocator serves as well.
constexpr std::size_t kMappedThreshold = 1 << 20;
// Pages are committed in steps of this size.
constexpr std::size_t kCommitStep = 8 << 20;
constexpr std::size_t kHugePage = 2 << 20;

}  // namespace

ByteBuffer ByteBuffer::withCapacity(std::size_t maxSize) {
    ByteBuffer buffer;
    if (maxSize >= kMappedThreshold && maxSize <= SIZE_MAX - kHugePage) {
        // Reserved with room to start on a huge-page boundary; pages are committed on use.
        const std::size_t reserved = maxSize + kHugePage;
        void* region = ::mmap(nullptr, reserved, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) return buffer;
        buffer.base_ = region;
        buffer.reserved_ = reserved;
        const auto address = reinterpret_cast<std::uintptr_t>(region);
        const auto aligned =
            (address + kHugePage - 1) & ~static_cast<std::uintptr_t>(kHugePage - 1);
        buffer.data_ = reinterpret_cast<std::uint8_t*>(aligned);
        buffer.capacity_ = maxSize;
        buffer.mapped_ = true;
        return buffer;
    }
    buffer.capacity_ = maxSize;
    return buffer;
}

ByteBuffer::~ByteBuffer() {
    if (mapped_) ::munmap(base_, reserved_);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      base_(std::exchange(other.base_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      fallback_(std::move(other.fallback_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        this->~ByteBuffer();
        new (this) ByteBuffer(std::move(other));
    }
    return *this;
}

bool ByteBuffer::commit(std::size_t upTo) {
    if (upTo <= committed_) return true;
    if (upTo > capacity_) return false;
    if (mapped_) {
        const std::size_t target = std::min(capacity_, std::max(upTo, committed_ + kCommitStep));
        if (::mprotect(data_ + committed_, target - committed_, PROT_READ | PROT_WRITE) != 0) {
            return false;
        }
        // Fewer, larger pages: faulting in a large image page by page costs more than reading it.
        ::madvise(data_ + committed_, target - committed_, MADV_HUGEPAGE);
        committed_ = target;
        return true;
    }
    fallback_.resize(upTo);
    data_ = fallback_.data();
    committed_ = upTo;
    return true;
}

bool ByteBuffer::resize(std::size_t newSize) {
    if (!commit(newSize)) return false;
    size_ = newSize;
    return true;
}

bool ByteBuffer::append(std::span<const std::uint8_t> more) {
    const std::size_t at = size_;
    if (more.size() > capacity_ - at || !resize(at + more.size())) return false;
    if (!more.empty()) std::memcpy(data_ + at, more.data(), more.size());
    return true;
}

}  // namespace lumenor
