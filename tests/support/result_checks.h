#pragma once
// A core Result as a test sees it: Ok(r) passes on a value and says the
// Failure's reason otherwise; ReasonOf(r) is "" after a success. Transforms
// and Orientations print as their numbers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/base/result.h"
#include "core/jpeg/transform.h"

namespace orvex {

inline std::ostream& operator<<(std::ostream& out, Transform t) { return out << CodeOf(t); }
inline std::ostream& operator<<(std::ostream& out, Orientation o) { return out << TagValue(o); }

}  // namespace orvex

namespace orvex::test {

template <class T>
::testing::AssertionResult Ok(const Result<T>& r) {
    if (r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << r.error().reason << " (code " << r.error().code << ")";
}

template <class T>
std::string ReasonOf(const Result<T>& r) {
    return r ? std::string() : r.error().reason;
}

}  // namespace orvex::test
