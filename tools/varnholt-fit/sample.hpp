// Reading a sample: one number a line, or one column of a CSV file.
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vfit {

// An input problem; the message names the file and, where there is one, the line.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Column {
    bool given = false;
    bool by_name = false;
    std::string name;  // when by_name
    size_t index = 0;  // 1-based, when !by_name
};

// Parses NAME|INDEX: all digits is a 1-based index, anything else a header name.
Column parse_column(const std::string &arg);

// Reads the sample from `in`; `label` is the name used in messages ("<stdin>"
// or the path). Blank lines and lines starting with '#' are skipped; in the
// one-number form a '#' after the number starts a comment too. With a column
// chosen by name the first remaining line is the header; with an index, a
// first line whose field there is not a number is taken as the header.
// Every value must be a finite number; the sample must hold at least 5 values
// that are not all equal.
std::vector<double> read_sample(std::istream &in, const std::string &label, const Column &col);

// Opens `path` ("-" for standard input) and reads it with read_sample.
std::vector<double> read_sample_file(const std::string &path, const Column &col);

}  // namespace vfit
