// What every entry of the C interface does with what the engine throws: a
// status, and the message kept on the handle. The analysis's and the
// screen's entries (api.cpp, screen.cpp) share it.
#pragma once

#include <atomic>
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

// status_of for a call on a handle used by one thread at a time: busy is
// held while body runs, and a call that finds it held is refused at once
// (VHF_ERR_BUSY), leaving the message to the call that holds it.
template <typename F>
vhf_status exclusive(std::atomic<bool> &busy, std::string &message, F &&body) {
    bool idle = false;
    if (!busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return VHF_ERR_BUSY;
    struct Release {
        std::atomic<bool> &busy;
        ~Release() { busy.store(false, std::memory_order_release); }
    } release{busy};
    return status_of(message, body);
}

}  // namespace vhf
