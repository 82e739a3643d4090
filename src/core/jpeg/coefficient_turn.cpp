#include "core/jpeg/coefficient_turn.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/lossless_transform.h"
#include "core/jpeg/transform.h"

namespace orvex {
namespace {

// A progressive photo with more scans than this is an attack, not a photo
// (the limit TurboJPEG's transform keeps too).
constexpr int kMaxScans = 500;

// Words about the header alone: bytes between two of its segments, a JFIF or
// Adobe header of a version or transform the library does not know. Any other
// warning means coefficients the library had to guess at.
bool AboutTheHeaderOnly(int code) {
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM;
}

CoefficientTurnFault FaultOf(const JpegErrors& e) {
    switch (e.stop) {
        case JpegStop::Warning: return CoefficientTurnFault::Damaged;
        case JpegStop::Error:
            return e.code == JERR_BAD_SAMPLING || e.code == JERR_BAD_MCU_SIZE ? CoefficientTurnFault::Sampling
                                                                              : CoefficientTurnFault::Other;
        default: return CoefficientTurnFault::Other;
    }
}

void CountScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
    char reason[JMSG_LENGTH_MAX];
    std::snprintf(reason, sizeof reason, "Progressive JPEG image has more than %d scans", kMaxScans);
    FailJpeg(cinfo, reason);
}

// One block of the result from its source block: a transpose swaps the
// horizontal and vertical frequencies, a mirror negates the odd ones across it.
void MoveBlock(const JCOEF* in, JCOEF* out, Transform code) {
    for (int row = 0; row < DCTSIZE; ++row)
        for (int col = 0; col < DCTSIZE; ++col) {
            JCOEF v = 0;
            switch (code) {
                case Transform::FlipHorizontal: v = (col & 1) ? JCOEF(-in[row * 8 + col]) : in[row * 8 + col]; break;
                case Transform::FlipVertical: v = (row & 1) ? JCOEF(-in[row * 8 + col]) : in[row * 8 + col]; break;
                case Transform::Rotate180: v = ((row + col) & 1) ? JCOEF(-in[row * 8 + col]) : in[row * 8 + col]; break;
                case Transform::Rotate90: v = (col & 1) ? JCOEF(-in[col * 8 + row]) : in[col * 8 + row]; break;
                case Transform::Rotate270: v = (row & 1) ? JCOEF(-in[col * 8 + row]) : in[col * 8 + row]; break;
                case Transform::None: break;
            }
            out[row * 8 + col] = v;
        }
}

// A component's blocks in the result, and the blocks of the source each comes from.
struct ComponentPlan {
    int h = 1, v = 1;  // the result's sampling factors
    JDIMENSION wide = 0, high = 0;  // the result's blocks across and down
    jvirt_barray_ptr turned = nullptr;  // the result's coefficients
};

struct Plan {
    bool transposed = false;
    JDIMENSION width = 0, height = 0;  // the result's picture, its moving edges trimmed
    int components = 0;
    ComponentPlan comp[MAX_COMPONENTS];
};

JDIMENSION DivRoundUp(uint64_t a, uint64_t b) { return static_cast<JDIMENSION>((a + b - 1) / b); }

// The result's size and block layout, and its coefficient arrays asked of the
// decompressor's memory (realized with the source's when the data are read).
// False when a moving edge has not one whole block left.
bool PlanTurn(j_decompress_ptr in, Transform code, Plan& p) {
    p.transposed = SwapsSides(code);
    p.components = in->num_components;
    // One component is stored in 8 x 8 blocks whatever its factors say, and written 1 x 1.
    const bool single = in->num_components == 1;
    const int maxH = single ? 1 : in->max_h_samp_factor, maxV = single ? 1 : in->max_v_samp_factor;
    const int blockW = 8 * (p.transposed ? maxV : maxH), blockH = 8 * (p.transposed ? maxH : maxV);
    p.width = p.transposed ? in->image_height : in->image_width;
    p.height = p.transposed ? in->image_width : in->image_height;
    // The edges that move to the left or top lose their partial blocks: the
    // result's width comes from the source's height after a quarter turn.
    const bool mirrorX = p.transposed ? MovesBottomEdge(code) : MovesRightEdge(code);
    const bool mirrorY = p.transposed ? MovesRightEdge(code) : MovesBottomEdge(code);
    p.width = TrimmedSide(p.width, JDIMENSION(blockW), mirrorX);
    p.height = TrimmedSide(p.height, JDIMENSION(blockH), mirrorY);
    if (p.width == 0 || p.height == 0) return false;
    for (int ci = 0; ci < p.components; ++ci) {
        const jpeg_component_info& src = in->comp_info[ci];
        ComponentPlan& c = p.comp[ci];
        c.h = single ? 1 : (p.transposed ? src.v_samp_factor : src.h_samp_factor);
        c.v = single ? 1 : (p.transposed ? src.h_samp_factor : src.v_samp_factor);
        const int dMaxH = blockW / 8, dMaxV = blockH / 8;
        c.wide = DivRoundUp(uint64_t(p.width) * c.h, uint64_t(8) * dMaxH);
        c.high = DivRoundUp(uint64_t(p.height) * c.v, uint64_t(8) * dMaxV);
        c.turned = (*in->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(in), JPOOL_IMAGE, TRUE,
                                                   DivRoundUp(c.wide, c.h) * JDIMENSION(c.h),
                                                   DivRoundUp(c.high, c.v) * JDIMENSION(c.v), JDIMENSION(c.v));
    }
    return true;
}

// Fills the result's blocks from the source's. A mirrored axis spans exactly
// the whole blocks left after trimming, so the mirror of block i is block n-1-i.
void MoveBlocks(j_decompress_ptr in, const Plan& p, jvirt_barray_ptr* source, Transform code) {
    const j_common_ptr common = reinterpret_cast<j_common_ptr>(in);
    for (int ci = 0; ci < p.components; ++ci) {
        const ComponentPlan& c = p.comp[ci];
        const jpeg_component_info& from = in->comp_info[ci];
        for (JDIMENSION y = 0; y < c.high; ++y) {
            JBLOCKROW outRow = (*in->mem->access_virt_barray)(common, c.turned, y, 1, TRUE)[0];
            for (JDIMENSION x = 0; x < c.wide; ++x) {
                // The source's blocks across and down, as many as the result's, swapped by a quarter turn.
                JDIMENSION sx = x, sy = y;
                SourceOf(code, x, y, p.transposed ? c.high : c.wide, p.transposed ? c.wide : c.high, sx, sy);
                // The layout above keeps within the source's blocks; should a
                // frame ever disagree, the turn stops rather than read past them.
                if (sx >= from.width_in_blocks || sy >= from.height_in_blocks) ERREXIT(in, JERR_BAD_VIRTUAL_ACCESS);
                JBLOCKROW inRow = (*in->mem->access_virt_barray)(common, source[ci], sy, 1, FALSE)[0];
                MoveBlock(inRow[sx], outRow[x], code);
            }
        }
    }
}

void TransposeQuantTables(j_compress_ptr dst) {
    for (JQUANT_TBL* t : dst->quant_tbl_ptrs) {
        if (!t) continue;
        for (int row = 0; row < DCTSIZE; ++row)
            for (int col = row + 1; col < DCTSIZE; ++col)
                std::swap(t->quantval[row * 8 + col], t->quantval[col * 8 + row]);
    }
}

bool Starts(const jpeg_saved_marker_ptr m, const char* name, size_t n) {
    return m->data_length >= n && std::memcmp(m->data, name, n) == 0;
}

// Every APPn and COM segment of the source, in its order, but the JFIF and
// Adobe headers the encoder has just written afresh.
void CopySegments(j_decompress_ptr in, j_compress_ptr dst) {
    for (jpeg_saved_marker_ptr m = in->marker_list; m; m = m->next) {
        if (dst->write_JFIF_header && m->marker == JPEG_APP0 && Starts(m, "JFIF", 5)) continue;
        if (dst->write_Adobe_marker && m->marker == JPEG_APP0 + 14 && Starts(m, "Adobe", 5)) continue;
        jpeg_write_marker(dst, m->marker, m->data, m->data_length);
    }
}

}  // namespace

bool TurnThroughCoefficients(std::span<const uint8_t> src, Transform code, std::vector<uint8_t>& out,
                             CoefficientTurnFault& fault, std::string& reason) {
    fault = CoefficientTurnFault::None;
    reason.clear();
    if (!IsTurn(code)) {
        fault = CoefficientTurnFault::Other;
        reason = "unknown transform code " + std::to_string(CodeOf(code));
        return false;
    }
    jpeg_decompress_struct in{};
    jpeg_compress_struct dst{};
    JpegErrors errors(JpegWarnings::Fail);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = CountScans;
    Plan plan;
    struct Encoded {
        unsigned char* data = nullptr;
        unsigned long size = 0;
    } encoded;
    in.err = errors.install();
    dst.err = in.err;
    // No object with a destructor is made in this frame after this point.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&in);
        std::free(encoded.data);
        fault = FaultOf(errors);
        reason = errors.message;
        return false;
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&dst);
    in.progress = &progress;
    jpeg_mem_src(&in, src.data(), static_cast<unsigned long>(src.size()));
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&in, JPEG_APP0 + n, 0xFFFF);
    jpeg_save_markers(&in, JPEG_COM, 0xFFFF);
    errors.passes = AboutTheHeaderOnly;
    jpeg_read_header(&in, TRUE);
    errors.passes = nullptr;
    if (!PlanTurn(&in, code, plan)) FailJpeg(reinterpret_cast<j_common_ptr>(&in), kTooSmallToTurn);
    jvirt_barray_ptr* source = jpeg_read_coefficients(&in);

    jpeg_copy_critical_parameters(&in, &dst);
    dst.image_width = plan.width;
    dst.image_height = plan.height;
    for (int ci = 0; ci < plan.components; ++ci) {
        dst.comp_info[ci].h_samp_factor = plan.comp[ci].h;
        dst.comp_info[ci].v_samp_factor = plan.comp[ci].v;
    }
    // A JFIF version the library does not know is copied as it was read; the
    // header written afresh takes the library's own, so the result reads clean.
    if (dst.write_JFIF_header && dst.JFIF_major_version != 1) {
        dst.JFIF_major_version = 1;
        dst.JFIF_minor_version = 1;
    }
    if (plan.transposed) TransposeQuantTables(&dst);
    if (in.progressive_mode) jpeg_simple_progression(&dst);
    jvirt_barray_ptr turned[MAX_COMPONENTS] = {};
    for (int ci = 0; ci < plan.components; ++ci) turned[ci] = plan.comp[ci].turned;
    jpeg_mem_dest(&dst, &encoded.data, &encoded.size);
    jpeg_write_coefficients(&dst, turned);
    CopySegments(&in, &dst);
    MoveBlocks(&in, plan, source, code);
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&in);
    bool kept = true;
    try {
        out.assign(encoded.data, encoded.data + encoded.size);
    } catch (...) {
        kept = false;
    }
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&in);
    std::free(encoded.data);
    if (!kept) {
        fault = CoefficientTurnFault::Other;
        reason = "out of memory";
    }
    return kept;
}

}  // namespace orvex
