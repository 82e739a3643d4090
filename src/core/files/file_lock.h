#pragma once
// The advisory lock (flock) on an open file, taken the one way the core takes
// it: a signal that arrives while we wait for another run to let go (Ctrl+C
// handled, a timer, a child ending) does not count as a refusal; the wait goes on.
#include "core/base/result.h"

namespace orvex {

// Takes the lock how says (LOCK_SH or LOCK_EX, with LOCK_NB not to wait). On
// failure the Failure's code, and errno, say why: EWOULDBLOCK when another
// holds it under LOCK_NB; ENOLCK or EOPNOTSUPP where the file system has none.
Result<> LockFile(int fd, int how);

}  // namespace orvex
