// The memory that holds a database image while it is read: the file's bytes, or the expanded
// image of a compressed file. Large images live in reserved address space committed as they
// grow, on huge pages where the system offers them (faulting in tens of megabytes page by page
// costs more than walking the database); the buffer never moves, so growing never copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumenor {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // Room for up to maxSize bytes (address space only; pages are committed as the buffer
    // grows). Returns an empty buffer with no room when the space cannot be had.
    static ByteBuffer withCapacity(std::size_t maxSize);
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // Grows (committing pages) or shrinks the size; false when newSize exceeds the capacity or
    // memory cannot be committed.
    bool resize(std::size_t newSize);
    bool append(std::span<const std::uint8_t> more);

private:
    bool commit(std::size_t upTo);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t committed_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
    void* base_ = nullptr;  // the whole reservation, which data_ lies in
    std::size_t reserved_ = 0;
    std::vector<std::uint8_t> fallback_;
};

}  // namespace lumenor
