// The models the test can be run for, one row each: which family gives the
// unrestricted fit and which two give the unimodal one, and how the report
// names them.
#pragma once

#include <string>

#include "varnholt_fit.h"

namespace vhf {

struct ModelRow {
    const char *name;         // as a host selects it ("equal", "unequal")
    const char *sigma_words;  // "common sigma", "two sigmas"
    vhf_family unrestricted, below, above;
};

// The row named `name`, or nullptr.
const ModelRow *model_row(const std::string &name);
const ModelRow &default_model();
// "equal, unequal": the names a host may give, for messages.
std::string model_names();
// Row i of the table, or nullptr past its end.
const ModelRow *model_at(int i);

}  // namespace vhf
