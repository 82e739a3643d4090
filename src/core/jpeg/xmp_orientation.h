#pragma once
// The XMP copy of the Orientation (tiff:Orientation), kept equal to the EXIF
// value when a photo is turned, so that readers preferring XMP show the photo
// the way readers of EXIF do.
//
// Both ways of writing it are understood: an attribute of rdf:Description
// (tiff:Orientation="6") and an element (<tiff:Orientation>6</tiff:Orientation>),
// under whatever prefix the packet binds to the TIFF namespace; so is the
// exif:Orientation some cameras' software adds, and the value written as a
// word ("Top-left" ... "Left-bottom"), which stays a word. Only the value
// text changes; whitespace around it stays. The packet keeps its length where
// it can: a value written longer or shorter than the new one gives or takes
// the difference from the padding before the closing <?xpacket end=...?>.
// A packet without tiff:Orientation is left alone: nothing is added.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/jpeg/byte_splice.h"
#include "core/jpeg/transform.h"

namespace orvex {

// The packet with every tiff:Orientation (and exif:Orientation) set to value (1 to 8); nullopt when
// nothing had to change (no such property, already that value, or value out of range).
std::optional<std::string> SetXmpOrientation(std::string_view packet, Orientation value);

// The replacement of the first XMP segment of a JPEG (marker included) whose
// tiff:Orientation is not value yet; nullopt when there is none, when value is
// None, or when the segment would outgrow 64 KiB.
std::optional<ByteSplice> XmpOrientationEdit(std::span<const uint8_t> jpeg, Orientation value) noexcept;

}  // namespace orvex
