#pragma once
// Turning several photos at once, in list order: the questions of each photo
// on the calling thread, the turning itself on worker threads, the steps,
// errors and warnings shown in list order. Automatic rotation and the
// window's turn of a selection both go through here.
#include <optional>
#include <string>
#include <vector>

#include "core/jpeg/transform.h"
#include "core/text/language.h"

namespace orvex {

struct AutoRotateRoute;  // auto_rotate.h: what differs between the callers

// The end of a turn of several photos, in list order.
struct TurnSummary {
    std::vector<std::string> errors;  // one per photo that failed
    std::vector<std::string> warnings;  // of photos that were turned
    size_t left = 0;  // photos Cancel or the first failure left untouched
};

// A command over photos the user chose (the window's turn of a selection):
// step 5 and 6 of automatic rotation with one transform for every photo,
// on workers through route.prepareFile (which must be given and also answers
// for a photo that has vanished), in the order given. Nothing is shown at the
// end: the caller shows the summary. Running out of memory is thrown.
TurnSummary TurnPhotos(const std::vector<std::string>& files, Transform transform, Translator& translator,
                       const AutoRotateRoute& route);

// Turns the photos on the workers under a progress window (route.makeProgress):
// with a transform, every photo gets it; without one (automatic rotation), each
// photo's is worked out from its Orientation read again just before. Errors
// and warnings come back in list order; returns how many photos Cancel (or the
// first failure, with route.stopAtFirstError) left untouched. Running out of
// memory is thrown.
size_t TurnUnderProgress(const std::vector<std::string>& files, std::optional<Transform> transform,
                         Translator& translator, const AutoRotateRoute& route, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings);

}  // namespace orvex
