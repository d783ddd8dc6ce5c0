// The engine's one exception: a status of the C interface and its message.
// Anything inside may throw it; api.cpp (guard.hpp) turns it into the status.
#pragma once

#include <stdexcept>
#include <string>

#include "varnholt_fit.h"

namespace vhf {

struct Error : std::runtime_error {
    vhf_status status;
    Error(vhf_status s, const std::string &what) : std::runtime_error(what), status(s) {}
};

}  // namespace vhf
