#pragma once
// An owning TurboJPEG handle, and the library's own output buffers. A handle
// is made for one kind of work (compress, decompress, transform) and destroyed
// with its owner. Code that decodes photo after photo on one thread keeps one
// handle a thread (a `thread_local TurboHandle`) rather than one a photo.
#include <memory>

#include <turbojpeg.h>

namespace orvex {

enum class TurboKind { Compress, Decompress, Transform };

class TurboHandle {
public:
    // Made at once; empty (false) when the library cannot make one.
    explicit TurboHandle(TurboKind kind) : kind_(kind), handle_(make(kind)) {}
    ~TurboHandle() {
        if (handle_) tjDestroy(handle_);
    }
    TurboHandle(const TurboHandle&) = delete;
    TurboHandle& operator=(const TurboHandle&) = delete;

    tjhandle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    // A handle the library refused a file with may be left half-way through
    // it, and trip over the next file: it is made afresh.
    void renew() {
        if (handle_) tjDestroy(handle_);
        handle_ = make(kind_);
    }

private:
    static tjhandle make(TurboKind kind) {
        switch (kind) {
            case TurboKind::Compress: return tjInitCompress();
            case TurboKind::Decompress: return tjInitDecompress();
            case TurboKind::Transform: return tjInitTransform();
        }
        return nullptr;
    }

    TurboKind kind_;
    tjhandle handle_;
};

// A buffer the library allocated (tjCompress2's or tjTransform's output).
struct TurboFree {
    void operator()(unsigned char* p) const {
        if (p) tjFree(p);
    }
};
using TurboBuffer = std::unique_ptr<unsigned char, TurboFree>;

}  // namespace orvex
