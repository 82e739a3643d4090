#pragma once
// A lossless turn through the JPEG library's own coefficient interface, for
// the photos TurboJPEG's transform refuses although the library reads them
// whole and other programs turn them:
//   - colour samplings TurboJPEG has no name for (3 x 1, 1 x 4, 4 x 2, a
//     factor of its own for each colour, ...);
//   - headers the library only warns about: a stray byte between two
//     segments, a JFIF header of version 2, an Adobe header with a colour
//     transform it does not know. Such words about the header say nothing of
//     the compressed pixels, which are whole.
// Any warning about the compressed data themselves (cut short, a bad code,
// bytes left over after a scan) refuses the turn: the coefficients would be
// partly guessed. The result is what TurboJPEG's transform makes of a photo it
// takes: every block moved and, within a block, transposed or sign-flipped;
// the partial blocks on the edges that move dropped (lossless_transform.h);
// every APPn and COM segment kept in order, the JFIF and Adobe headers written
// afresh by the encoder (a JFIF version it does not know becomes 1.01); a
// progressive photo stays progressive; Huffman coding.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/jpeg/transform.h"

namespace orvex {

enum class CoefficientTurnFault {
    None,
    Damaged,  // the compressed data are cut short or corrupt
    Sampling,  // a sampling the library itself refuses (more blocks than an MCU may hold, ...)
    Other,  // anything else the library refused; the reason says what
};

// Turns the JPEG in src (up to its end-of-image marker) by a transform
// (transform.h) into out. False with the fault and the library's own words in reason.
bool TurnThroughCoefficients(std::span<const uint8_t> src, Transform code, std::vector<uint8_t>& out,
                             CoefficientTurnFault& fault, std::string& reason);

}  // namespace orvex
