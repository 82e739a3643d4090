#pragma once
// Lossless rotation and flipping of one JPEG file, in place.
//
// What it does
//   TransformJpegFile(path, transform) rewrites the photo at path turned or
//   mirrored without decoding its pixels: the quantised DCT coefficients of
//   every block are moved to their new place (and, within a block, transposed
//   or sign-flipped), so no generation loss ever happens, however often a photo
//   is turned. One call per file; nothing else is needed before or after it:
//     1. the whole file is read into memory and checked (a JPEG, DCT-coded,
//        8-bit, its compressed data decodable without a single warning; a
//        warning about the header alone -- a stray byte between two segments,
//        a JFIF or Adobe header of an unknown version -- is no damage);
//     2. the transform runs in memory;
//     3. the result is written to disk safely (below), then the call returns.
//   Transforms (transform.h): rotate 90 degrees clockwise, 180 degrees, 90
//   degrees counter-clockwise, flip vertically (top becomes bottom), flip
//   horizontally (left becomes right). Transform::None fails.
//
// The partial-block problem and what trimming means
//   A JPEG is stored in compression blocks (iMCUs) of 8x8, 16x8, 8x16 or 16x16
//   pixels, depending on the chroma sampling (8 times the largest sampling
//   factor each way: 24x8 for 3x1, 32x16 for 4x2). When the width or height is not
//   a whole number of blocks, the last column or row of blocks is only partly
//   visible; the rest is padding the decoder throws away. A transform that
//   moves that partial edge to the top or left would bring the padding into
//   view, so the partial blocks on every edge that moves are dropped
//   ("trimmed"): the picture loses less than one block on that side, and every
//   pixel that remains is exactly the pixel it was. Which edges move is
//   transform.h's rule (TrimOfTransform). Edges that do not move keep their
//   partial blocks. A picture smaller than
//   one block in a dimension whose edge moves cannot be turned losslessly at
//   all (nothing would be left after trimming); it is refused.
//
// What is kept
//   Every APPn and COM marker (EXIF, XMP, ICC profile, IPTC, comments, maker
//   data) is copied byte for byte in its original order; the JFIF and Adobe
//   headers are written afresh by the encoder with the same values. What
//   describes the pixels follows them (metadata_after_turn.h): the EXIF
//   thumbnail turns the same way, the pixel-size tags take the new size, and
//   when the caller asks for a new Orientation (LosslessTransformFile) it is
//   written to EXIF and to an XMP packet's tiff:Orientation. The EXIF and XMP
//   segments may change length for that; nothing else in them changes.
//   A progressive photo stays
//   progressive; a baseline photo stays baseline. Arithmetic-coded photos come
//   out Huffman-coded (same coefficients). Bytes after the end-of-image marker
//   (phones append motion-photo videos, depth maps and maker trailers there)
//   follow the result's end marker unchanged.
//   Images the photo lists in a Multi-Picture index (an HDR gain map, a
//   camera's large preview, a stereo pair's second frame: multi_picture.h)
//   or in its XMP's GContainer directory (a depth map too) turn with it, each
//   keeping its own segments, its own EXIF following its turn as the main
//   image's does (listed_image_turn.h says how, and how a gain map stays in
//   register when blocks do not allow a lossless turn); each stays after the
//   bytes that stood before it, with the bytes that followed its end marker
//   within its size; the index takes their new offsets and sizes, and each
//   GContainer Item:Length its own image's new length. Whatever followed the
//   last listed image stays last, unchanged.
//   Colour samplings TurboJPEG has no name for (3x1, 1x4, a factor of its own
//   for each colour) and headers it refuses for a warning about the header
//   alone are turned through the library's coefficient interface instead
//   (coefficient_turn.h), with the same result.
//   Refused, with the original untouched: files that are not JPEG, damaged or
//   truncated data, 12-bit and lossless JPEG, and a photo whose index cannot
//   be read or whose listed image is not where the index says or cannot be
//   turned ("its second image cannot be turned: ...").
//
// Failure and crash safety
//   On failure the result holds a Failure, the original is byte-for-byte
//   untouched, no temporary file is left behind, and the Failure's reason
//   says why in plain words: "not a JPEG file", "disk full",
//   "permission denied", "file not found", the decoder's own message, ...
//   libjpeg never ends the process: its errors come back as a Failure.
//   Writing: the result goes to a new file in the photo's folder (made
//   without a name, owner-only, locked, then linked in under
//   ".<name>.orvex-XXXXXX": see temporary_file.h), is written fully and
//   fsync'ed, gets the original's permission bits and owner/group, and
//   replaces the original in one rename; then the folder is fsync'ed. Killed
//   at any moment, the photo is either the original or the complete result.
//   Another program's work is never lost: the photo is locked (a second run
//   waits its turn) and its status taken before it is read; a change during
//   the read, or before the new file takes the name, refuses the turn
//   ("changed by another program while being turned"). Where the file system
//   can, the new file and the photo swap names in one step and what came out
//   is checked to be the photo read, else swapped back.
//   Where a rename would change what others see -- the photo has other hard
//   links, belongs to another user we cannot hand the new file to, or its
//   folder is not writable -- the result is written over the original in
//   place instead, after a synced copy of the original has been put in the
//   user's state folder (overwrite_journal.h); a failure puts the original
//   back at once, a kill leaves it to the next run, which puts it back before
//   it reads any photo. A file we may not write is refused rather than replaced,
//   unless it is our own read-only photo and the caller says the user agreed
//   (TurnRequest::mayTurnReadOnly): its mode is never changed, except for the
//   write in place itself, which its safe copy records for recovery.
//   A symbolic link is followed: the file it points to is transformed and the
//   link stays a link to it.
//   Large files: the first bytes are checked before anything else is read,
//   and only the photo up to its end marker is held in memory; what follows
//   it is copied from file to file, holes kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <optional>

#include "core/base/result.h"
#include "core/files/overwrite_journal.h"
#include "core/jpeg/exif_thumbnail.h"
#include "core/jpeg/transform.h"

namespace orvex {

// The TurboJPEG operation (TJXOP_*) of a transform; -1 for None. One table
// for the photo, its EXIF thumbnail and its listed images.
int TurboJpegOperation(Transform t);

// Failure::code when the photo was replaced or changed by another program
// while being turned (or carries another Orientation than the one decided
// on); it is left as the other program made it. No errno is negative.
inline constexpr int kPhotoChangedByAnother = -1;

// Transforms the file at path in place. On failure the original is
// byte-for-byte untouched, and the Failure tells why (its code is the
// system's error number when the disk or the kernel gave one).
Result<> TransformJpegFile(const std::filesystem::path& path, Transform t);

// The same, and the result's EXIF Orientation is set to orientationAfter (in
// every directory the Orientation patcher reaches) before it is written, so the
// photo on disk is never turned without its tag. None leaves the tag alone.
Result<> LosslessTransformFile(const std::filesystem::path& path, Transform t, Orientation orientationAfter);

// What a turn must find in the photo and leave on it besides the pixels.
struct TurnRequest {
    Orientation orientationAfter = Orientation::None;  // as for LosslessTransformFile
    // The Orientation the turn was decided on: a photo whose bytes carry
    // another one (turned by another run meanwhile) is left alone. None given: any.
    std::optional<Orientation> orientationBefore;
    // When given, the new Orientation follows from the one the bytes read
    // under the photo's lock carry (another run may have turned the photo
    // while this one waited for its turn), and orientationAfter is unused.
    Orientation (*orientationAfterOf)(Orientation before, Transform t) = nullptr;
    // False: a turn that would drop a partial edge block is refused (the user
    // was asked about no crop, and the photo now needs one).
    bool mayDropPixels = true;
    // The user agreed to turn a photo its owner (we) marked read-only: it is
    // turned and keeps that mode throughout. Else such a photo is refused.
    bool mayTurnReadOnly = false;
    // The mode and times the photo has once written (a read-only photo made
    // writable for the turn, kept file times): set before the photo's new
    // bytes can be seen, so no kill leaves it with others.
    PhotoAttributes after;
};
// What a turn did besides the pixels, for whoever wants to know.
struct TurnOutcome {
    ThumbnailFate thumbnail = ThumbnailFate::None;  // the EXIF thumbnail's
};
Result<TurnOutcome> LosslessTransformFile(const std::filesystem::path& path, Transform t, const TurnRequest& request);

// What an error of the file system means, in the words the failures use
// ("disk full", "the disk or memory card is write-protected ...").
std::string FileErrorText(int err);

// For tests: plays another program's move, or a failing disk, at a moment of
// a turn. The hook's result is 0, or an errno the turn then fails with there.
enum class TurnMoment {
    PhotoRead,  // the photo's bytes have just been read
    NewFileWritten,  // the turned bytes are written, not yet synced (either path)
    BeforeReplace,  // the last instant before the new file takes the photo's name
    SwapNames,  // the new file and the photo swap names: EINVAL plays a file system that cannot
};
using TurnHook = std::function<int(TurnMoment moment, const std::string& photo)>;
void SetTurnHook(TurnHook hook);

}  // namespace orvex
