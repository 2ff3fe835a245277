// Process resource limits the server depends on.
#pragma once

#include <cstdint>

#include "core/error.hpp"

namespace korvel_platform {

// Raises the soft limit on open descriptors to the hard one (a busy server runs out at the
// usual 1,024 long before the system does) and gives the soft limit now in force.
korvel_core::Result<std::uint64_t> raise_descriptor_limit();

// The soft limit on open descriptors now in force.
std::uint64_t descriptor_limit();

}  // namespace korvel_platform
