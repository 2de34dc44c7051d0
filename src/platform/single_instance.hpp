// One server per user session. Windows: the named mutex "ZelvaroServerMutex_v1", created with
// initial ownership and never released. Linux: an exclusive flock on the lock file
// "ZelvaroServerMutex_v1" in $XDG_RUNTIME_DIR (else /tmp/ZelvaroServerMutex_v1-<uid>), its
// descriptor kept open for the life of the process.
#pragma once

namespace zs::platform {

// True when this process may run: it now holds the lock, or the OS calls themselves failed.
// False when another holder has it (on Linux also another open of the same file in this
// process).
bool check_single_instance();

}  // namespace zs::platform
