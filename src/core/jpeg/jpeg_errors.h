#pragma once
// The libjpeg error manager every direct use of the library installs: an
// error comes back to the caller by a long jump to the point it set, never
// through the library's default, which prints and ends the process. What a
// warning means (a corrupt byte, data cut short, an unknown header version)
// is the caller's rule: the thumbnail shows what the library could make, a
// turn refuses a photo whose coefficients were guessed at.
//
// Use, in the frame that owns the library's objects:
//
//     jpeg_decompress_struct cinfo;
//     JpegErrors errors(JpegWarnings::Fail);
//     cinfo.err = errors.install();
//     // no object with a destructor is made in this frame after this point,
//     // and a local changed after setjmp and read after the jump is volatile
//     if (setjmp(errors.jump)) { jpeg_destroy_decompress(&cinfo); return errors.message; }
//     jpeg_create_decompress(&cinfo);
//
// setjmp cannot be wrapped in a function that returns, so each caller writes
// it; everything else is here.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace orvex {

enum class JpegWarnings {
    Ignore,  // warnings pass unseen: the caller keeps what the library made
    Note,  // warnings pass and set `warned`: the caller judges afterwards
    Fail,  // the first warning jumps back like an error (but those `passes` lets through)
};

// Why the jump was made.
enum class JpegStop {
    None,
    Error,  // the library's error (`code` is its message code)
    Warning,  // a warning under JpegWarnings::Fail (`code` is its message code)
    Caller,  // the caller's own reason, through FailJpeg
};

struct JpegErrors {
    explicit JpegErrors(JpegWarnings rule) : warnings(rule) {}
    JpegErrors(const JpegErrors&) = delete;
    JpegErrors& operator=(const JpegErrors&) = delete;

    // Sets the library's defaults and then this manager's handlers; the
    // result goes into the library object's `err` (one manager may serve a
    // decompressor and a compressor alike).
    jpeg_error_mgr* install();

    jpeg_error_mgr pub{};  // first: the library's objects point here
    std::jmp_buf jump;
    JpegWarnings warnings;
    // Under Fail, while set: warnings with these message codes pass (as
    // under Note). For example the header's own while the header is read.
    bool (*passes)(int code) = nullptr;
    bool warned = false;  // a warning passed
    JpegStop stop = JpegStop::None;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = {};  // the library's text for the error, or the caller's reason
};

// The manager of a library object that installed one.
JpegErrors& JpegErrorsOf(j_common_ptr cinfo);

// Ends the work with the caller's own reason (from inside a library
// callback, such as a progress monitor or a memory manager, too): a long jump
// to the caller's setjmp, never a return.
[[noreturn]] void FailJpeg(j_common_ptr cinfo, const char* reason);

}  // namespace orvex
