/*
 * Connects libjpeg's error hooks to a JpegErrors record. install keeps the library defaults but
 * swaps in OnError and OnMessage, which store why the work stopped, the message code and the
 * library's text, then long-jump to the caller's jump buffer. FailJpeg takes the same path with
 * the caller's own reason.
 */
#include "core/jpeg/jpeg_errors.h"

#include <type_traits>

namespace orvex {
namespace {

static_assert(std::is_standard_layout_v<JpegErrors>, "the library's pointer to pub must lead back to the manager");

[[noreturn]] void Jump(j_common_ptr cinfo, JpegStop why) {
    JpegErrors& e = JpegErrorsOf(cinfo);
    e.stop = why;
    e.code = cinfo->err->msg_code;
    (*cinfo->err->format_message)(cinfo, e.message);
    std::longjmp(e.jump, 1);
}

[[noreturn]] void OnError(j_common_ptr cinfo) { Jump(cinfo, JpegStop::Error); }

void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // traces
    JpegErrors& e = JpegErrorsOf(cinfo);
    if (e.warnings == JpegWarnings::Fail && !(e.passes && e.passes(cinfo->err->msg_code)))
        Jump(cinfo, JpegStop::Warning);
    if (e.warnings != JpegWarnings::Ignore) e.warned = true;
}

}  // namespace

jpeg_error_mgr* JpegErrors::install() {
    jpeg_std_error(&pub);
    pub.error_exit = OnError;
    pub.emit_message = OnMessage;
    return &pub;
}

// The library hands back only the pub pointer; the cast back to the whole manager holds because
// pub is the first member of a standard-layout struct.
JpegErrors& JpegErrorsOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrors*>(cinfo->err); }

void FailJpeg(j_common_ptr cinfo, const char* reason) {
    JpegErrors& e = JpegErrorsOf(cinfo);
    e.stop = JpegStop::Caller;
    std::snprintf(e.message, sizeof e.message, "%s", reason);
    std::longjmp(e.jump, 1);
}

}  // namespace orvex
