// The number of descriptors (files, sockets, pipes) the process may hold open. Linux counts
// them against RLIMIT_NOFILE, whose soft value (often 1024) is far below the hard one; Windows
// has no such per-process bound for sockets.
#pragma once

#include <cstddef>
#include <optional>

namespace zs::platform {

// Raises the soft limit to the hard limit (Linux). Does nothing on Windows, or when it fails.
void raise_descriptor_limit() noexcept;

// The current soft limit, or no value where the system sets none (Windows).
std::optional<std::size_t> descriptor_limit() noexcept;

}  // namespace zs::platform
