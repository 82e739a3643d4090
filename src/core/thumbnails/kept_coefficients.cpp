#include "core/thumbnails/kept_coefficients.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <jerror.h>

#include "core/files/page_buffer.h"

namespace orvex {
namespace {

class CoefficientMemory {
public:
    JCOEF* data() const { return reinterpret_cast<JCOEF*>(buffer_.data()); }
    size_t size() const { return buffer_.capacity() / sizeof(JCOEF); }  // in coefficients
    // Fresh from the system: every coefficient is already zero.
    bool fresh() const { return fresh_; }

    // At least count coefficients; false when the system has no memory.
    bool reserve(size_t count) {
        if (count <= size()) {
            fresh_ = false;
            return true;
        }
        if (!buffer_.allocate(count * sizeof(JCOEF))) return false;
        fresh_ = buffer_.mapped();
        return true;
    }

    void release() noexcept {
        buffer_.release();
        fresh_ = false;
    }

private:
    PageBuffer buffer_;
    bool fresh_ = false;
};

struct KeptCoefficients {
    struct Array {
        JDIMENSION blocksPerRow = 0, rows = 0;
        bool zero = false;
        size_t offset = 0;  // in coefficients, into coefficients
        std::vector<JBLOCKROW> rowPointers;
    };
    std::deque<Array> arrays;  // a deque: the library holds pointers to them
    CoefficientMemory coefficients;
    void (*libraryRealize)(j_common_ptr) = nullptr;
    j_common_ptr owner = nullptr;
};
thread_local KeptCoefficients tKept;
// Kept from photo to photo no larger than this (a 16-megapixel photo's).
constexpr size_t kMaxKeptCoefficientBytes = 48u * 1024 * 1024;

// Ends the decoding the library's way (a long jump): never returns.
[[noreturn]] void FailDecode(j_common_ptr cinfo, int code) {
    cinfo->err->msg_code = code;
    cinfo->err->error_exit(cinfo);
    std::abort();
}

jvirt_barray_ptr KeptRequest(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow, JDIMENSION rows,
                             JDIMENSION) {
    if (pool != JPOOL_IMAGE || cinfo != tKept.owner) FailDecode(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    KeptCoefficients::Array* a = nullptr;
    try {
        a = &tKept.arrays.emplace_back();
    } catch (...) {
        a = nullptr;  // no long jump out of a handler
    }
    if (!a) FailDecode(cinfo, JERR_OUT_OF_MEMORY);
    a->blocksPerRow = blocksPerRow;
    a->rows = rows;
    a->zero = preZero;
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

void KeptRealize(j_common_ptr cinfo) {
    tKept.libraryRealize(cinfo);  // the library's own arrays of samples, if any
    size_t total = 0;
    for (KeptCoefficients::Array& a : tKept.arrays) {
        a.offset = total;
        total += size_t(a.blocksPerRow) * a.rows * DCTSIZE2;
    }
    bool ok = true;
    try {
        // Grown, never shrunk here: a larger photo's memory serves the smaller ones after it.
        ok = tKept.coefficients.reserve(total);
        for (KeptCoefficients::Array& a : tKept.arrays) a.rowPointers.resize(a.rows);
    } catch (...) {
        ok = false;
    }
    if (!ok) FailDecode(cinfo, JERR_OUT_OF_MEMORY);
    for (KeptCoefficients::Array& a : tKept.arrays) {
        JCOEF* first = tKept.coefficients.data() + a.offset;
        const size_t perRow = size_t(a.blocksPerRow) * DCTSIZE2;
        if (a.zero && !tKept.coefficients.fresh()) std::memset(first, 0, perRow * a.rows * sizeof(JCOEF));
        for (JDIMENSION r = 0; r < a.rows; ++r) a.rowPointers[r] = reinterpret_cast<JBLOCKROW>(first + r * perRow);
    }
}

JBLOCKARRAY KeptAccess(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION startRow, JDIMENSION numRows, boolean) {
    auto* a = reinterpret_cast<KeptCoefficients::Array*>(ptr);
    if (a->rowPointers.size() != a->rows || uint64_t(startRow) + numRows > a->rows)
        FailDecode(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return a->rowPointers.data() + startRow;
}

}  // namespace

void UseKeptCoefficients(jpeg_decompress_struct& cinfo) {
    tKept.arrays.clear();
    tKept.owner = reinterpret_cast<j_common_ptr>(&cinfo);
    tKept.libraryRealize = cinfo.mem->realize_virt_arrays;
    cinfo.mem->request_virt_barray = KeptRequest;
    cinfo.mem->realize_virt_arrays = KeptRealize;
    cinfo.mem->access_virt_barray = KeptAccess;
}

void DoneWithKeptCoefficients() {
    tKept.arrays.clear();
    tKept.owner = nullptr;
    if (tKept.coefficients.size() * sizeof(JCOEF) > kMaxKeptCoefficientBytes) tKept.coefficients.release();
}

void ReleaseKeptCoefficients() noexcept { tKept.coefficients.release(); }

}  // namespace orvex
