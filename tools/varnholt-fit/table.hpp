// Reading the samples of a screen: many named samples from one table.
//
// Lines, separators, quoting and missing values are read as sample.hpp
// describes; the first record is always the header.
//
// Long form (--by NAME --column VALUE): one observation a row. The sample is
// named by the row's field in column NAME and its value is the field in
// column VALUE. Names are compared as text, byte for byte ("1" and "1.0" are
// two samples); the samples come in the order of their first row. A row
// whose name is missing (empty, NA, NaN) belongs to no sample: an error of
// the file under NaPolicy::fail, dropped and counted under NaPolicy::omit.
// Every row has the first row's fields, and the first the header's or one
// more; a first row one wider that could be row names or a decimal comma
// (sample.hpp) is refused unless --sep or the columns' indices settle it.
//
// Wide form (--columns all | A,B,C): one sample a column, named by its
// header and in the order given (for all, the order of the header, without
// the row-name column). Every row has the same number of fields.
//
// The header's fields are names, numbers included; a first line without a
// name (numbers alone) is refused as no header unless Header::yes says it is
// one. Columns by name are looked up in the header (two of the name asked
// for are refused); by index they count the fields of the rows as written,
// row names included, as --column does, and an index the header also names
// elsewhere is refused as sample.hpp describes. write.csv's and write.table's row names are recognised as
// sample.hpp describes.
//
// A problem of one sample (a value that is not a number; a missing value
// under NaPolicy::fail; more values than the module takes) becomes that
// sample's error, its values are dropped, and the rest of the file is still
// read. A problem of the file (it cannot be read, a column it does not have,
// a row too short, a quote left open, a missing sample name under fail, two
// columns of one name) is an InputError.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "sample.hpp"

namespace vfit {

struct TableOptions {
    bool long_form = true;
    Column by, value;                  // long form
    bool all_columns = false;          // wide form: every named column
    std::vector<std::string> columns;  // wide form: these, in this order
    Sep sep = Sep::automatic;
    NaPolicy na = NaPolicy::fail;
    Header header = Header::automatic;  // yes: a first line of numbers alone is the header too
};

struct NamedSample {
    std::string name;
    std::vector<double> x;
    size_t na_dropped = 0;  // missing values dropped under NaPolicy::omit
    std::string error;      // why the sample cannot be analysed; "" when it was read
};

struct Table {
    std::vector<NamedSample> samples;  // in the order of the input
    size_t unnamed_dropped = 0;        // long-form rows without a name, dropped (omit)
};

// Parses --columns: "all", or names separated by ',' (none empty, none twice),
// in double quotes where a name holds a ',' itself.
// Throws InputError.
void parse_columns(const std::string &arg, TableOptions &opt);

Table read_table(std::istream &in, const std::string &label, const TableOptions &opt);
// Opens `path` ("-" for standard input, named "<stdin>") and reads it.
Table read_table_file(const std::string &path, const TableOptions &opt);

}  // namespace vfit
