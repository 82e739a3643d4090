#pragma once
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

namespace orvex {

// Memory for a whole photo, or for decoding one. A large buffer comes straight
// from the kernel, marked for huge pages where the system allows them: a
// 24-megapixel photo otherwise costs thousands of page faults on first touch,
// each zero-filling 4 KiB. A small buffer comes from the heap: a 2 MiB huge
// page zero-filled for a few kilobytes costs more than it saves.
class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer() { release(); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    static constexpr size_t kHuge = size_t(2) << 20;
    static constexpr size_t kHugeFrom = 4 * kHuge;

    bool allocate(size_t capacity) {
        release();
        capacity = std::max<size_t>(capacity, 1);
        if (capacity < kHugeFrom) {
            data_ = static_cast<unsigned char*>(std::malloc(capacity));
            if (!data_) return false;
            capacity_ = capacity;
            mapped_ = false;
            return true;
        }
        capacity_ = (capacity + kHuge - 1) / kHuge * kHuge;
        void* p = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            capacity_ = 0;
            return false;
        }
        ::madvise(p, capacity_, MADV_HUGEPAGE);  // a hint; refused quietly where unsupported
        data_ = static_cast<unsigned char*>(p);
        mapped_ = true;
        return true;
    }
    // Moves the first `keep` bytes into a larger block.
    bool grow(size_t capacity, size_t keep) {
        PageBuffer bigger;
        if (!bigger.allocate(capacity)) return false;
        std::memcpy(bigger.data_, data_, keep);
        std::swap(data_, bigger.data_);
        std::swap(capacity_, bigger.capacity_);
        std::swap(mapped_, bigger.mapped_);
        return true;
    }
    unsigned char* data() const { return data_; }
    // Straight from the kernel: every byte was zero when it came.
    bool mapped() const { return mapped_; }
    size_t capacity() const { return capacity_; }
    size_t size() const { return size_; }
    void setSize(size_t n) { size_ = n; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }
    void release() {
        if (data_) {
            if (mapped_) ::munmap(data_, capacity_);
            else std::free(data_);
        }
        data_ = nullptr;
        capacity_ = size_ = 0;
    }

private:
    unsigned char* data_ = nullptr;
    size_t capacity_ = 0, size_ = 0;
    bool mapped_ = false;
};

// Reads the photo straight into the buffer (no second copy of a large photo),
// up to its end-of-image marker: what follows it (a phone's video, or gigabytes
// of anything) stays on disk and is copied file to file. A file that grows
// while being read is read to its new end.

}  // namespace orvex
