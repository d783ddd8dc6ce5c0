// Reading a sample: numbers one or several a line, or one column of a
// delimited table such as R's write.csv and write.table produce.
//
// Lines. A byte-order mark at the start, "\r\n" endings, blank lines and
// lines whose first non-blank character is '#' are skipped. In the
// one-number form (no column chosen) a '#' outside quotes after the numbers
// starts a comment too. A NUL byte ("binary data") or a line longer than
// 4 MiB is refused.
//
// Fields. The separator is a tab, ';', ',' or a run of blanks (spaces and
// tabs). Sep::automatic takes it from the first line that shows one, looking
// outside quotes: a tab, else ';', else ',', else blanks between fields. The
// decimal point is always '.'; a decimal comma is refused, not read. Fields
// may be in double quotes, with "" for a quote inside, under every separator.
//
// The header. The first line (after comments) is a header when it holds a
// name (text that is not a number), when a column is chosen by name, or when
// Header::yes says so; a line of numbers and missing values alone is data,
// as is every first line under Header::no. In a header every field is a
// name, numbers included ("id,2020" names the columns id and 2020), used
// unquoted. A first line of names and numbers read by index at a number
// ("id,2020" with --column 2) could be a header or the first row of data: it
// is refused, asking for --header yes or no. A column given by digits that a
// header also names at another field ("--column 1" over "x,1") reads two
// ways and is refused, asking for the name in double quotes ('"1"'), which is
// always a name, or the other column's name; where the index is past the
// row's fields the name is the one reading ("--column 2020" over "id,2020",
// or over a first line 2020 alone). Two columns of the name asked for are
// refused, as a screen refuses them.
// Row names. R's write.csv writes a header whose first field is empty ("","x")
// and a row name first on every row; R's write.table writes a header with one
// field fewer than the rows ("x" "y" over "1" 1.5 79). The form is decided once,
// from the header and the first data row.
//   --column NAME  finds NAME in the header and reads the field of the rows that
//                  it stands over: for the short header that is one further
//                  right, after the row name.
//   --column N     always counts the fields of the rows as written, so for
//                  either form 1 is the row names and 2 the first named column.
// A short header whose first row ends in an empty field is a trailing
// separator, not row names.
//
// The one-number form. Without a header, every field of every line is a value,
// in reading order (R's write(x, file) puts 5 a line). A header of one name
// over rows of one value, or over a row name and a value (write.csv or
// write.table of one column), gives that column; a header naming several
// columns is refused, asking for --column.
//
// Two readings. With the separator detected as ',', a line that is one
// number with a decimal comma or two values ("1,5"), in the one-number form,
// and a first row one field wider than the header that ends so ("A,3,7"
// under "g,x": a row name, or the value 3,7), under a column by name or in
// the one-number form, are refused, asking for --sep comma. With a column
// chosen, every data row has the first one's fields, and the first has the
// header's or one more. A carriage return inside a line (CR line ends) is
// refused.
//
// Values. A field must be a finite number in full, as strtod reads it in the
// C locale, and decimal: hexadecimal ("0x1A", "0x1p3") is refused. NA, an empty field and NaN
// (any case, with or without a sign) are missing values: an error naming the
// line under NaPolicy::fail, dropped and counted under NaPolicy::omit.
// Infinities, overflow (1e999) and other text are errors under either policy.
// At most INT_MAX values are read; whether what is left can be analysed (at
// least 5 values, not all equal) is the engine's to say (vhf_set_sample),
// which the command line reports of the file, with the missing values dropped.
#pragma once

#include <fstream>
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

// Parses NAME|INDEX: all digits is a 1-based index (or, where the header has
// a column of that name, see above), a name in double quotes ("2020") always
// a name, anything else a header name.
Column parse_column(const std::string &arg);

// Whether the first line is a header: decided from it (automatic), or told.
enum class Header { automatic, yes, no };

// Parses a --header argument: auto, yes or no.
Header parse_header(const std::string &arg);

enum class NaPolicy { fail, omit };

// The field separator; automatic detects it from the input.
enum class Sep { automatic, comma, tab, semicolon, blanks };

// Parses a --sep argument: "auto", "," or "comma", "\t" or "tab", ";" or
// "semicolon", " ", "blank" or "whitespace". Anything else is an InputError
// that lists the choices.
Sep parse_sep(const std::string &arg);

struct ReadOptions {
    Column column;
    Sep sep = Sep::automatic;
    NaPolicy na = NaPolicy::fail;
    Header header = Header::automatic;
};

struct Sample {
    std::vector<double> x;
    size_t na_dropped = 0;  // missing values dropped under NaPolicy::omit
    std::string column;     // the header name of the column read; "" without one
    bool had_header = false;
};

// Reads the sample from `in`; `label` is the name used in messages ("<stdin>"
// or the path).
Sample read_sample(std::istream &in, const std::string &label, const ReadOptions &opt);

// Opens `path` ("-" for standard input, named "<stdin>") and reads it with
// read_sample (a large file of plain numbers through read_plain_numbers).
Sample read_sample_file(const std::string &path, const ReadOptions &opt);

// A large regular file (at least kPlainMinBytes) in which every line is one
// number in plain decimal form ([+-]digits[.digits][e[+-]digits], a CR LF
// line end allowed), read on every core: true with out.x set as
// read_sample would set it. False, with out untouched, for any other file
// (a header, a blank or comment line, several fields, a value the parse
// does not take whole), which read_sample then reads with its rules and
// messages.
// The note that follows the engine's refusal of a sample that lost missing
// values: " (3 missing values dropped)"; "" for none.
std::string dropped_note(size_t na_dropped);

constexpr size_t kPlainMinBytes = size_t(1) << 20;
bool read_plain_numbers(const std::string &path, Sample &out, size_t min_bytes = kPlainMinBytes);

// Opens `path` for reading ("-" is standard input, labelled "<stdin>") and
// calls read(stream, label). A directory or a file that cannot be opened is
// an InputError; `what` names what a file should be ("a table").
template <typename Read>
auto read_input(const std::string &path, const char *what, Read &&read);

// ---- the pieces a reader of several samples (table.hpp) shares ----------

// What a field (unquoted and trimmed) holds: a finite number; a missing value
// (NA, an empty field, NaN); a name, which is text that cannot be mistaken
// for a number (it does not start like one, strtod does not read it, as it
// does "inf" and "nan(1)", it is no number behind a Unicode minus or dash,
// and it has no control characters); or anything else, which is bad.
enum class FieldKind { number, missing, name, bad };
FieldKind classify_field(const std::string &f, double &value);

// Whether a line holds a name (FieldKind::name), so is a header.
bool holds_name(const std::vector<std::string> &fields);

// The 0-based field of a row that column c stands for, under a header whose
// column j is field j + shift of rows `width` fields wide: a name's first
// field (two columns of that name refused), an index's field, or, for an
// index the header also names, the one reading of the two (the rule above).
// Throws InputError, its message starting with `at`.
size_t column_field(const Column &c, const std::vector<std::string> &header, size_t shift, size_t width,
                    const std::string &at);

// Why a field of kind missing or bad is not a value, for a message:
// "missing value 'NA' (use --na omit ...)", "not a finite number: 'x'".
std::string field_refusal(const std::string &f, FieldKind kind);

// Splits one line into fields at sep (not Sep::automatic, which splits at
// blanks), unquoting and trimming them; false on an unterminated quote or
// text after a closing one.
bool split_fields(const std::string &line, Sep sep, std::vector<std::string> &fields);

// "label:line: ", the start of a message about one line.
std::string where(const std::string &label, size_t line);
// s in single quotes, cut when long, control characters made visible.
std::string shown(const std::string &s);
// "a, b, c", leaving out empty names (the row-name column of write.csv) and
// cut after the first 20.
std::string listed(const std::vector<std::string> &names);

// The records of a delimited text, as read_sample reads them: lines as
// described at the top (a byte-order mark, "\r\n", blank and '#' lines,
// NUL bytes and overlong lines), the separator settled by the first line that
// shows one when it is Sep::automatic, fields split and unquoted. With
// comments_after_values a '#' outside quotes ends a line too.
class RecordReader {
public:
    RecordReader(std::istream &in, std::string label, Sep sep, bool comments_after_values);
    // The next record's fields; false at the end. Throws InputError.
    bool next(std::vector<std::string> &fields);
    // The line the last record came from (1-based), and its text (without
    // the line end and a comment).
    size_t line() const { return line_; }
    const std::string &raw() const { return raw_; }
    const std::string &label() const { return label_; }
    // The separator was detected, not given, and is ','.
    bool comma_guessed() const;

private:
    std::istream &in_;
    std::string label_;
    Sep sep_;
    bool sep_detected_;
    bool comments_after_values_;
    std::string raw_;
    size_t line_ = 0;
};

// A line (raw(), unquoted) whose last two fields read as one number with a
// decimal comma: "1,5", "A,3,7". Where the separator was guessed to be ','
// such a line can be read two ways, and is refused with
// decimal_comma_ambiguity's message, which names the way to choose.
bool ends_in_decimal_comma(const std::string &raw);
std::string decimal_comma_ambiguity(const std::string &raw);
// " (a decimal comma in '3,7'? ...)" for a row of the wrong width that ends
// so, else "".
std::string decimal_comma_hint_of_line(const std::string &raw);

// ---- read_input ----

std::istream &standard_input();
// Throws InputError when path is a directory or cannot be opened.
void open_input(const std::string &path, const char *what, std::ifstream &f);

template <typename Read>
auto read_input(const std::string &path, const char *what, Read &&read) {
    if (path == "-") return read(standard_input(), std::string("<stdin>"));
    std::ifstream f;
    open_input(path, what, f);
    return read(static_cast<std::istream &>(f), path);
}

}  // namespace vfit
