// What every entry of the C interface does with what the engine throws: a
// status, and the message kept on the handle. The analysis's and the
// screen's entries (api.cpp, screen.cpp) share it.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "error.hpp"

namespace vhf {

// Runs body (which returns a status) with message cleared first; an
// exception becomes its status and message.
template <typename F>
vhf_status status_of(std::string &message, F &&body) {
    message.clear();
    try {
        return body();
    } catch (const Error &e) {
        message = e.what();
        return e.status;
    } catch (const std::bad_alloc &) {
        message = "out of memory";
        return VHF_ERR_MEMORY;
    } catch (const std::exception &e) {
        message = e.what();
        return VHF_ERR_INTERNAL;
    } catch (...) {
        message = "unknown failure";
        return VHF_ERR_INTERNAL;
    }
}

}  // namespace vhf
