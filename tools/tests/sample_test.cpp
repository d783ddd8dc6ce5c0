// The sample reader of varnholt-fit: the input forms it reads and the inputs
// it refuses. Fixtures marked "R:" are the exact output of that R call.
#include "sample.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vfit;

namespace {

const NaPolicy FAIL = NaPolicy::fail, OMIT = NaPolicy::omit;
const Sep AUTO = Sep::automatic;

// Turns a row's three settings into reader options. An empty column string leaves o.column as
// ReadOptions sets it up, which stands for no --column at all; handing "" to parse_column would
// throw InputError instead, as the ParseColumn test below checks.
ReadOptions options(const std::string &column, Sep sep, NaPolicy na) {
    ReadOptions o;
    if (!column.empty()) o.column = parse_column(column);
    o.sep = sep;
    o.na = na;
    return o;
}

// Reads the text from memory through read_sample under the name "in.txt", so the expected messages
// begin with that name in place of a path. InputError is not caught here: the refusal tests wait
// for it, and in the reading tests it makes the case fail.
Sample read(const std::string &text, const ReadOptions &o) {
    std::istringstream in(text);
    return read_sample(in, "in.txt", o);
}

// R: write.csv(data.frame(x=c(1.5,2,NA,4,5.5,6), y=c(10,20,30,40,50,60)), f)
const char *kWriteCsv =
    "\"\",\"x\",\"y\"\n\"1\",1.5,10\n\"2\",2,20\n\"3\",NA,30\n\"4\",4,40\n\"5\",5.5,50\n\"6\",6,60\n";
// R: write.table(<the same data frame>, f)
const char *kWriteTable =
    "\"x\" \"y\"\n\"1\" 1.5 10\n\"2\" 2 20\n\"3\" NA 30\n\"4\" 4 40\n\"5\" 5.5 50\n\"6\" 6 60\n";
// R: write.table(<the same data frame>, f, sep="\t")
const char *kWriteTableTab =
    "\"x\"\t\"y\"\n\"1\"\t1.5\t10\n\"2\"\t2\t20\n\"3\"\tNA\t30\n\"4\"\t4\t40\n\"5\"\t5.5\t50\n"
    "\"6\"\t6\t60\n";
// R: write.csv2(<the same data frame>, f), decimal commas
const char *kWriteCsv2 =
    "\"\";\"x\";\"y\"\n\"1\";1,5;10\n\"2\";2;20\n\"3\";NA;30\n\"4\";4;40\n\"5\";5,5;50\n"
    "\"6\";6;60\n";

// Each row of kReads that expects kX also expects na_dropped to be 1, since the six rows of the
// data frame hold one NA and five numbers.
const std::vector<double> kX = {1.5, 2, 4, 5.5, 6};  // x without its NA
const std::vector<double> kY = {10, 20, 30, 40, 50, 60};

// One accepted input: the first five members go into the read, the last four are what the returned
// Sample must hold. The rows are written as brace lists, so the members' order here is the order
// of the values in kReads.
struct Read {
    const char *name;
    // A std::string, so that a row can hold its own bytes and the shared R fixtures can be given
    // by pointer and copied in.
    std::string input;
    const char *column;  // the --column argument, "" for none
    Sep sep;
    NaPolicy na;
    std::vector<double> x;
    // How many missing values the omit policy left out. They are not in x: "NA 7" after five
    // numbers gives six values and a count of 1.
    size_t na_dropped;
    // The name the Sample must carry: "" when there is no header, and also when the chosen column
    // has an empty name, as the row names of write.csv do.
    const char *column_name;
    // Whether a first line was taken as names. It is separate from column_name because the
    // row-name column of write.csv has a header whose text is empty.
    bool had_header;
};

const Read kReads[] = {
    {"one_a_line", "1\n2\n3.5\n-4e-1\n5\n", "", AUTO, FAIL, {1, 2, 3.5, -0.4, 5}, 0, "", false},
    {"bom_crlf_comments_blanks", "\xEF\xBB\xBF# made by hand\r\n1\r\n\r\n2 # two\r\n  3\r\n4\r\n5\r\n",
     "", AUTO, FAIL, {1, 2, 3, 4, 5}, 0, "", false},
    {"two_numbers_a_line", "1 2\n3\n4\n5\n6\n", "", AUTO, FAIL, {1, 2, 3, 4, 5, 6}, 0, "", false},
    // R: write(c(1.5,2,3.25,4,5.5,NA,7), f)
    {"r_write_five_a_line", "1.5 2 3.25 4 5.5\nNA 7\n", "", AUTO, OMIT, {1.5, 2, 3.25, 4, 5.5, 7}, 1,
     "", false},
    {"commas_a_line", "1, 2,3\n4,5,6\n", "", AUTO, FAIL, {1, 2, 3, 4, 5, 6}, 0, "", false},
    {"tabs_a_line_empty_field", "1\t2\n3\t\t4\n5\n", "", AUTO, OMIT, {1, 2, 3, 4, 5}, 1, "", false},
    {"pipe_header", "x\n1\n2\n3\n4\n5\n", "", AUTO, FAIL, {1, 2, 3, 4, 5}, 0, "x", true},
    // R: write.csv(data.frame(x=c(1.5,2,NA,4,5.5,6)), f, row.names=FALSE)
    {"quoted_header", "\"x\"\n1.5\n2\nNA\n4\n5.5\n6\n", "", AUTO, OMIT, kX, 1, "x", true},
    {"header_after_comment", "# from cut -f2\nvalue\n1\n2\n3\n4\n5\n", "", AUTO, FAIL, {1, 2, 3, 4, 5}, 0,
     "value", true},
    // R: write.table(data.frame(x=c(1.5,2,NA,4,5.5,6)), f)
    {"write_table_one_column", "\"x\"\n\"1\" 1.5\n\"2\" 2\n\"3\" NA\n\"4\" 4\n\"5\" 5.5\n\"6\" 6\n", "",
     AUTO, OMIT, kX, 1, "x", true},
    // R: write.csv(data.frame(x=c(1.5,2,NA,4,5.5,6)), f)
    {"write_csv_one_column", "\"\",\"x\"\n\"1\",1.5\n\"2\",2\n\"3\",NA\n\"4\",4\n\"5\",5.5\n\"6\",6\n", "",
     AUTO, OMIT, kX, 1, "x", true},
    // R: write.table(data.frame(`a;b`=c(1.5,2,3,4,5), check.names=FALSE), f, sep=";")
    {"write_table_one_column_semicolon", "\"a;b\"\n\"1\";1.5\n\"2\";2\n\"3\";3\n\"4\";4\n\"5\";5\n", "",
     AUTO, FAIL, {1.5, 2, 3, 4, 5}, 0, "a;b", true},
    // R: write.table(data.frame(`my col`=c(1.5,2,3,4,5), check.names=FALSE), f, sep="\t")
    {"write_table_one_column_tab", "\"my col\"\n\"1\"\t1.5\n\"2\"\t2\n\"3\"\t3\n\"4\"\t4\n\"5\"\t5\n", "",
     AUTO, FAIL, {1.5, 2, 3, 4, 5}, 0, "my col", true},

    {"write_csv_by_name_x", kWriteCsv, "x", AUTO, OMIT, kX, 1, "x", true},
    {"write_csv_by_name_y", kWriteCsv, "y", AUTO, FAIL, kY, 0, "y", true},
    {"write_csv_by_index_3", kWriteCsv, "3", AUTO, FAIL, kY, 0, "y", true},
    {"write_csv_index_1_is_row_names", kWriteCsv, "1", AUTO, FAIL, {1, 2, 3, 4, 5, 6}, 0, "", true},
    {"write_table_by_name_x", kWriteTable, "x", AUTO, OMIT, kX, 1, "x", true},
    {"write_table_by_name_y", kWriteTable, "y", AUTO, FAIL, kY, 0, "y", true},
    {"write_table_by_index_2", kWriteTable, "2", AUTO, OMIT, kX, 1, "x", true},
    {"write_table_by_index_3", kWriteTable, "3", AUTO, FAIL, kY, 0, "y", true},
    {"write_table_tab_by_name", kWriteTableTab, "y", AUTO, FAIL, kY, 0, "y", true},
    {"write_table_tab_by_index", kWriteTableTab, "2", AUTO, OMIT, kX, 1, "x", true},
    {"write_csv2_semicolon", kWriteCsv2, "y", AUTO, FAIL, kY, 0, "y", true},
    {"semicolon_point_decimals", "a;b\n1.5;2\n2.5;2\n3.5;2\n4.5;2\n5.5;2\n", "a", AUTO, FAIL,
     {1.5, 2.5, 3.5, 4.5, 5.5}, 0, "a", true},
    // R: write.csv(data.frame(`a,b`=c(1.5,2,3,4,5), `say "hi"`=1:5, check.names=FALSE), f)
    {"quotes_hold_separators",
     "\"\",\"a,b\",\"say \"\"hi\"\"\"\n\"1\",1.5,1\n\"2\",2,2\n\"3\",3,3\n\"4\",4,4\n\"5\",5,5\n",
     "say \"hi\"", AUTO, FAIL, {1, 2, 3, 4, 5}, 0, "say \"hi\"", true},
    // R: write.table(data.frame(`a,b`=c(1.5,2,3,4,5), check.names=FALSE), f, sep="\t")
    {"quoted_comma_does_not_set_the_separator", "\"a,b\"\n\"1\"\t1.5\n\"2\"\t2\n\"3\"\t3\n\"4\"\t4\n\"5\"\t5\n",
     "", AUTO, FAIL, {1.5, 2, 3, 4, 5}, 0, "a,b", true},
    {"quoted_field_with_tab", "\"a\tb\"\tc\n1\t9\n2\t9\n3\t9\n4\t9\n5\t9\n", "a\tb", AUTO, FAIL,
     {1, 2, 3, 4, 5}, 0, "a\tb", true},
    {"index_without_header", "1,10\n2,20\n3,30\n4,40\n5,50\n6,60\n", "2", AUTO, FAIL, kY, 0, "", false},
    {"index_header_told_by_its_field", "x,2020\n1,0\n2,0\n3,0\n4,0\n5,0\n", "1", AUTO, FAIL,
     {1, 2, 3, 4, 5}, 0, "x", true},
    {"trailing_separator_is_not_row_names", "a,b\n1,10,\n2,20,\n3,30,\n4,40,\n5,50,\n", "a", AUTO, FAIL,
     {1, 2, 3, 4, 5}, 0, "a", true},
    {"empty_csv_field_omitted", "a,b\n1,\n2,5\n,5\n3,5\n4,5\n5,5\n", "a", AUTO, OMIT, {1, 2, 3, 4, 5}, 1,
     "a", true},
    {"row_of_empty_tsv_fields_is_a_missing_value", "a\tb\n1\t5\n\t\n2\t6\n3\t7\n4\t8\n5\t9\n", "1", AUTO,
     OMIT, {1, 2, 3, 4, 5}, 1, "a", true},
    {"nan_any_case_omitted", "1\nNaN\n2\nnan\n3\n-nan\n4\nNAN\n5\n", "", AUTO, OMIT, {1, 2, 3, 4, 5}, 4,
     "", false},
    {"forced_comma", "a;b,c\nx;y,1\nx;y,2\nx;y,3\nx;y,4\nx;y,5\n", "c", Sep::comma, FAIL,
     {1, 2, 3, 4, 5}, 0, "c", true},

    // Files that could be read two ways, read the one way they are told.
    {"decimal_commas_told_to_be_fields", "1,5\n2,5\n3,1\n4,2\n5,9\n", "", Sep::comma, FAIL,
     {1, 5, 2, 5, 3, 1, 4, 2, 5, 9}, 0, "", false},
    {"row_names_told_by_sep", "weight\n10,5\n3,2\n7,1\n8,9\n6,6\n", "", Sep::comma, FAIL,
     {5, 2, 1, 9, 6}, 0, "weight", true},
    {"row_names_told_by_index", "weight\n10,5\n3,2\n7,1\n8,9\n6,6\n", "2", AUTO, FAIL,
     {5, 2, 1, 9, 6}, 0, "weight", true},
    // Quoted row names and point decimals are one reading only.
    {"quoted_row_names_comma", "\"x\"\n\"1\",1.5\n\"2\",2\n\"3\",3\n\"4\",4\n\"5\",5.5\n", "", AUTO,
     FAIL, {1.5, 2, 3, 4, 5.5}, 0, "x", true},
    {"several_commas_a_line", "1,5,2\n3,4,6\n", "", AUTO, FAIL, {1, 5, 2, 3, 4, 6}, 0, "", false},
    {"commas_shown_to_separate", "1.5,2.5\n3.5,4.5\n5,6\n", "", AUTO, FAIL, {1.5, 2.5, 3.5, 4.5, 5, 6}, 0,
     "", false},
    {"commas_shown_to_separate_later", "1,5\n2,5\n3,4,5\n", "", AUTO, FAIL, {1, 5, 2, 5, 3, 4, 5}, 0, "",
     false},
};

// GoogleTest finds this overload by the argument's namespace, so it has to stay in the same
// namespace as Read. Without it a failing case would be shown as the raw bytes of the struct
// instead of its name.
void PrintTo(const Read &c, std::ostream *os) { *os << c.name; }

// Adds nothing to the base class; TEST_P needs a fixture type that says what GetParam() returns,
// and its name becomes part of the test's full name.
class Reads : public testing::TestWithParam<Read> {};

// Values are compared exactly, with no tolerance, so "-4e-1" has to give the same double as the
// literal -0.4. The four checks are EXPECT, not ASSERT, so one failing row reports every member
// that differs, which helps to tell a wrong header decision from a wrong column.
TEST_P(Reads, GiveTheSampleOfTheFile) {
    const Read &c = GetParam();
    Sample s = read(c.input, options(c.column, c.sep, c.na));
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.na_dropped, c.na_dropped);
    EXPECT_EQ(s.column, c.column_name);
    EXPECT_EQ(s.had_header, c.had_header);
}

// The generator makes each row's name the suffix of its test. GoogleTest demands that these be
// unique within the table and made of letters, digits and underscores, so a new row with a
// repeated name or a blank in it stops the whole program and not just that case.
INSTANTIATE_TEST_SUITE_P(Forms, Reads, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<Read> &i) { return i.param.name; });

// One refused input: the same settings as in Read, but with a single expectation, the text that
// the exception must contain.
struct Refusal {
    const char *name;
    // Has to carry its own length: the nul_byte row is built with an explicit count of 13, its NUL
    // included, where a plain C string would end after "3" and the byte under test would be lost.
    std::string input;
    const char *column;
    Sep sep;
    NaPolicy na;
    // Matched as a substring, so a row may stop short of the message's end where the rest does not
    // matter, or leave out the file and line.
    const char *message;  // a part of the message, with "in.txt:LINE: " where there is a line
};

const Refusal kRefusals[] = {
    // Missing values under fail name the line and the way out.
    {"nan", "1\n2\nnan\n3\n4\n5\n", "", AUTO, FAIL,
     "in.txt:3: missing value 'nan' (use --na omit to drop missing values)"},
    {"r_write_na", "1.5 2 3.25 4 5.5\nNA 7\n", "", AUTO, FAIL, "in.txt:2: missing value 'NA'"},
    {"csv_na", "a,b\n1,2\n3,NA\n", "b", AUTO, FAIL, "in.txt:3: missing value 'NA' (use --na omit"},
    {"csv_empty_field", "a,b\n1,2\n3,\n", "b", AUTO, FAIL,
     "in.txt:3: missing value (an empty field; use --na omit"},
    {"write_table_na", kWriteTable, "x", AUTO, FAIL, "in.txt:4: missing value 'NA'"},
    {"na_first_line_is_no_header", "NA\n1\n2\n3\n4\n5\n", "", AUTO, FAIL, "in.txt:1: missing value 'NA'"},

    // Not numbers, under either policy, and not taken for a header on line 1.
    {"infinity_omit", "1\n2\n3\n-inf\n4\n5\n", "", AUTO, OMIT, "in.txt:4: not a finite number: '-inf'"},
    {"csv_inf_omit", "a\n1\n2\nInf\n3\n4\n5\n", "a", AUTO, OMIT, "in.txt:4: not a finite number: 'Inf'"},
    {"overflow_omit", "1\n2\n3\n4\n1e999\n5\n", "", AUTO, OMIT, "in.txt:5: not a finite number: '1e999'"},
    {"trailing_junk_omit", "1\n2.5x\n3\n4\n5\n", "", AUTO, OMIT, "in.txt:2: not a finite number: '2.5x'"},
    {"overflow_on_line_1", "1e999\n1\n2\n3\n4\n5\n", "", AUTO, FAIL,
     "in.txt:1: not a finite number: '1e999'"},
    {"infinity_on_line_1", "-Infinity\n1\n2\n3\n4\n5\n", "", AUTO, FAIL, "in.txt:1: not a finite number"},
    {"junk_on_line_1", "2.5x\n1\n2\n3\n4\n5\n", "", AUTO, FAIL, "in.txt:1: not a finite number: '2.5x'"},
    {"text_later", "1\n2\nabc\n3\n4\n5\n", "", AUTO, FAIL, "in.txt:3: not a finite number: 'abc'"},
    {"second_header", "x\n1\n2\ny\n3\n4\n5\n", "", AUTO, FAIL, "in.txt:4: not a finite number: 'y'"},
    {"decimal_comma", kWriteCsv2, "x", AUTO, FAIL,
     "in.txt:2: not a finite number: '1,5' (the decimal point must be '.', not ',')"},
    {"decimal_comma_forced_blanks", "1,5 2\n3 4 5 6\n", "", Sep::blanks, FAIL,
     "in.txt:1: not a finite number: '1,5' (the decimal point"},

    // Columns.
    {"unknown_column", "a,b\n1,2\n", "c", AUTO, FAIL,
     "in.txt:1: no column named 'c' in the header; the columns are: a, b"},
    {"unknown_column_write_csv", kWriteCsv, "z", AUTO, FAIL,
     "in.txt:1: no column named 'z' in the header; the columns are: x, y"},
    {"unknown_column_after_comment", "# c\n\"a\"\t\"b\"\n1\t2\n", "c", AUTO, FAIL,
     "in.txt:2: no column named 'c' in the header; the columns are: a, b"},
    {"unknown_column_forced_tab", "a,b\n1,2\n", "b", Sep::tab, FAIL, "the columns are: a,b"},
    {"short_row", "a,b\n1,2\n3\n4,5\n", "b", AUTO, FAIL, "in.txt:3: no column 2 (the line has 1)"},
    {"open_quote", "a,b\n1,\"2\n", "b", AUTO, FAIL, "in.txt:2: unterminated quoted field"},
    {"text_after_quote", "a,b\n\"1\" 1.5,2\n", "1", AUTO, FAIL,
     "in.txt:2: unterminated quoted field, or text after its closing quote"},
    {"write_table_under_forced_comma", kWriteTable, "1", Sep::comma, FAIL,
     "in.txt:1: unterminated quoted field, or text after its closing quote"},
    {"several_columns_csv", kWriteCsv, "", AUTO, OMIT,
     "in.txt:1: the header names several columns (x, y); choose one with --column"},
    {"several_columns_table", kWriteTable, "", AUTO, OMIT, "in.txt:1: the header names several columns"},
    {"several_columns_plain", "a b\n1 2\n3 4\n", "", AUTO, FAIL, "in.txt:1: the header names several"},
    {"row_name_form_broken", "\"x\"\n\"1\" 1.5\n\"2\" 2 3\n", "", AUTO, FAIL,
     "in.txt:3: expected a row name and a value, the line has 3 fields"},

    // A file that can be read two ways is refused, naming the way to choose.
    {"decimal_comma_or_two_columns", "1,5\n2,5\n3,1\n4,2\n5,9\n", "", AUTO, FAIL,
     "in.txt:1: '1,5' is two fields separated by ',', or one number with a decimal comma; the "
     "decimal point must be '.', so give --sep comma"},
    {"decimal_comma_later", "1\n2\n3\n-4,25\n5\n6\n", "", AUTO, FAIL, "in.txt:4: '-4,25' is two fields"},
    {"decimal_comma_under_a_name", "x\n1\n2,5\n3\n4\n5\n", "", AUTO, FAIL, "in.txt:3: '2,5' is two"},
    {"row_names_or_decimal_comma", "weight\n10,5\n3,2\n7,1\n8,9\n6,6\n", "", AUTO, FAIL,
     "in.txt:2: one field more than the header names: a row name first, or '10,5' is two fields"},
    {"row_names_or_decimal_comma_by_name", "g,x\nA,3,7\nB,1,2\n", "x", AUTO, FAIL,
     "in.txt:2: one field more than the header names: a row name first, or '3,7'"},
    {"row_wider_than_the_first", "g,x\nA,3\nA,3,7\nA,4\nB,5\nA,6\nA,7\n", "x", AUTO, FAIL,
     "in.txt:3: the line has 3 fields, the first row 2 (a decimal comma in '3,7'? The decimal point "
     "must be '.')"},
    {"row_wider_by_index", "1;2\n3;4\n5;6;7\n8;9\n1;2\n", "1", AUTO, FAIL,
     "in.txt:3: the line has 3 fields, the first row 2"},
    {"row_narrower_than_the_first", "a,b,c\n1,2,3\n4,5\n6,7,8\n", "a", AUTO, FAIL,
     "in.txt:3: the line has 2 fields, the first row 3"},
    {"first_row_much_wider_than_the_header", "x,y\n1,5,2,5\n3,5,4,5\n", "x", AUTO, FAIL,
     "in.txt:2: the line has 4 fields, the header names 2 (a decimal comma in '2,5'?"},

    // Not a name, so not a header: a first line of such fields is refused.
    {"unicode_minus_first", "\xE2\x88\x92" "1.5\n1\n2\n3\n4\n5\n", "", AUTO, FAIL,
     "in.txt:1: not a number: '\xE2\x88\x92" "1.5' (its minus sign is not '-')"},
    {"en_dash_later", "1\n2\n\xE2\x80\x93" "3\n4\n5\n", "", AUTO, OMIT, "in.txt:3: not a number"},
    {"nan_payload_first", "nan(123)\n1\n2\n3\n4\n5\n", "", AUTO, OMIT,
     "in.txt:1: not a finite number: 'nan(123)'"},
    {"nan_payload_by_name", "a\n1\nNAN(0x7)\n2\n3\n4\n5\n", "a", AUTO, OMIT,
     "in.txt:3: not a finite number: 'NAN(0x7)'"},
    // strtod reads C's hexadecimal forms; a file of measurements never means them.
    {"hexadecimal_float", "1\n2\n0x1p3\n4\n5\n", "", AUTO, FAIL,
     "in.txt:3: not a decimal number: '0x1p3' (hexadecimal numbers are not read)"},
    {"hexadecimal_integer_omit", "a\n1\n2\n-0X1A\n4\n5\n", "a", AUTO, OMIT,
     "in.txt:4: not a decimal number: '-0X1A'"},
    {"hexadecimal_first_is_no_header", "0x10\n1\n2\n3\n4\n5\n", "", AUTO, FAIL,
     "in.txt:1: not a decimal number: '0x10'"},
    {"hex_overflow", "0x1p99999\n1\n2\n3\n4\n5\n", "", AUTO, FAIL, "in.txt:1: not a decimal number"},

    // Line ends of CR alone: one line, refused for what it is.
    {"cr_line_ends", "x\r1\r2\r3\r4\r5\r", "", AUTO, FAIL,
     "in.txt:1: a carriage return inside the line: are the line ends CR alone"},
    {"cr_line_ends_by_name", "x\r1\r2\r3\r4\r5\r", "x", AUTO, FAIL, "in.txt:1: a carriage return"},

    // Not text.
    {"nul_byte", std::string("1\n2\n3\0\n4\n5\n6\n", 13), "", AUTO, FAIL, "in.txt:3: binary data"},
    {"garbage", "\x89PNG\r\n\x1a\n\x7f\x01\x02\n", "", AUTO, FAIL, "in.txt:2: not a finite number: '\\x1a'"},
    {"long_line", std::string(5 << 20, '1'), "", AUTO, FAIL, "in.txt:1: line longer than 4 MiB"},
    {"long_line_after_short", "1\n2\n" + std::string(5 << 20, ' ') + "\n", "", AUTO, FAIL,
     "in.txt:3: line longer than 4 MiB"},
};

// Needed beside the overload for Read, since the printer is chosen by the parameter's type.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class Refusals : public testing::TestWithParam<Refusal> {};

// A read that returns reaches ADD_FAILURE, so accepting the input is a failure and not a silent
// pass. Only InputError is caught: an exception of another type escapes and GoogleTest reports it
// as a failure too. The whole message is printed when the expected part is not in it.
TEST_P(Refusals, NameTheProblem) {
    const Refusal &c = GetParam();
    try {
        Sample s = read(c.input, options(c.column, c.sep, c.na));
        ADD_FAILURE() << "read " << s.x.size() << " values";
    } catch (const InputError &e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// The names follow the same rules as those of Forms: unique in kRefusals, with letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Inputs, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &i) { return i.param.name; });

// The table reader of screens meets the same files: every row as wide as
// the first, and row names or a decimal comma never guessed.
// What is left is handed on as read: whether it is a sample the mixtures
// can be fitted to (at least 5 values, not all equal) is the engine's to
// say, and the command line says it of the file (tools/tests/test_fit.py).
TEST(SampleReader, LeavesTheSampleRulesToTheEngine) {
    const struct {
        const char *name, *text;
        NaPolicy na;
        size_t n, dropped;
    } cases[] = {
        {"empty", "", FAIL, 0, 0},
        {"only_comments", "# nothing\n\n   \n", FAIL, 0, 0},
        {"header_only", "x\n", FAIL, 0, 0},
        {"all_missing", "NA\nNA\n", OMIT, 0, 2},
        {"too_few", "1\n2\n3\n4\n", FAIL, 4, 0},
        {"too_few_after_dropping", "1\nNA\n2\n3\n4\n", OMIT, 4, 1},
        {"all_equal", "2.5\n2.5\n2.5\n2.5\n2.5\n2.50\n", FAIL, 6, 0},
    };
    for (const auto &c : cases) {
        const Sample s = read(c.text, options("", AUTO, c.na));
        EXPECT_EQ(s.x.size(), c.n) << c.name;
        EXPECT_EQ(s.na_dropped, c.dropped) << c.name;
    }
}

// The table reader of screens meets the same files: every row as wide as
// the first, and row names or a decimal comma never guessed.
TEST(TableRefusals, NameTheProblem) {
    // A local row type, as these cases run in one loop inside one test; the input itself serves as
    // the case's name in failure messages.
    struct Case {
        const char *input;
        // Texts for parse_column, so an index works as well as a name: the semicolon case picks
        // its columns with "1" and "2".
        const char *by, *value;  // long form; value "" for the wide form of every column
        const char *message;
    };
    const Case cases[] = {
        {"g,x\nA,3\nA,3,7\nA,4\n", "g", "x",
         "in.txt:3: the line has 3 fields, the first row 2 (a decimal comma in '3,7'?"},
        {"g,x\nA,3,7\nA,1,2\n", "g", "x",
         "in.txt:2: one field more than the header names: a row name first, or '3,7' is two fields"},
        {"g,x\nA,1,5,2\nA,1,5,3\n", "g", "x", "in.txt:2: the line has 4 fields, the header names 2"},
        {"g;x\nA;3\nB;4;9\n", "1", "2", "in.txt:3: the line has 3 fields, the first row 2"},
        {"a,b\n1,5,2\n3,4,5\n", "", "", "in.txt:2: one field more than the header names"},
        {"a,b\n1,2\n3,4,5\n", "", "", "in.txt:3: the line has 3 fields, the first row 2"},
        {"a,b\r1,2\r3,4\r", "a", "b", "in.txt:1: a carriage return inside the line"},
    };
    // The options and the stream are built anew for each case, so a choice of columns made for one
    // cannot leak into the next.
    for (const Case &c : cases) {
        TableOptions o;
        // Tests the first character: it is the terminating NUL for "", which selects the wide
        // form. Neither branch sets long_form, so the form rests on the initial TableOptions and
        // on what parse_columns does to it.
        if (*c.value) {
            o.by = parse_column(c.by);
            o.value = parse_column(c.value);
        } else {
            parse_columns("all", o);
        }
        std::istringstream in(c.input);
        try {
            Table t = read_table(in, "in.txt", o);
            ADD_FAILURE() << c.input << ": read " << t.samples.size() << " samples";
        } catch (const InputError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.input << ": " << e.what();
        }
    }
    // Told the separator, the same rows are row names and values.
    TableOptions o;
    // The header names two columns and the rows have three fields. With the comma given, the first
    // field is a row name, so in "1,A,3" the group g is "A" and the value x is 3.
    o.by = parse_column("g");
    o.value = parse_column("x");
    o.sep = Sep::comma;
    std::istringstream in("g,x\n1,A,3\n2,A,7\n3,B,1\n");
    Table t = read_table(in, "in.txt", o);
    // ASSERT, because the next lines index into samples and must not run on an empty list. The
    // count of 2 also shows that B, with its single value, is kept: the table reader does not
    // apply the five-value minimum of read_sample.
    ASSERT_EQ(t.samples.size(), 2u);
    EXPECT_EQ(t.samples[0].name, "A");
    // The values of A are gathered from two rows and stay in the order of the file.
    EXPECT_EQ(t.samples[0].x, (std::vector<double>{3, 7}));
}

// One rule of the header for the single test and the screen: a first line
// holding a name is a header and its numbers are names too; numbers alone
// are data unless --header yes; an index the header also names elsewhere,
// and a first line of names and numbers read by index at a number, read two
// ways and are refused; two columns of the name asked for are refused.
struct HeaderCase {
    const char *input;
    const char *column;  // --column (single test) or --column with --by id (screen, long form)
    Header header;
    std::vector<double> x;  // the values read; empty: refused with `message`
    const char *column_name;
    const char *message;
};

const char *const kYears = "id,2020\na,1\nb,2\nc,3\nd,4\ne,5\n";
const Header HAUTO = Header::automatic, HYES = Header::yes, HNO = Header::no;

const HeaderCase kHeaderCases[] = {
    {kYears, "2020", HAUTO, {1, 2, 3, 4, 5}, "2020", ""},  // no field 2020: the name
    {kYears, "\"2020\"", HAUTO, {1, 2, 3, 4, 5}, "2020", ""},
    {kYears, "2", HAUTO, {}, "", "in.txt:1: the first line 'id,2020' reads two ways: a header (column 2 "
                                 "headed '2020') or the first row of data ('2020' a value); give --header"},
    {kYears, "2", HYES, {1, 2, 3, 4, 5}, "2020", ""},
    {"a,2020\n1,0\n2,0\n3,0\n4,0\n5,0\n", "2", HNO, {2020, 0, 0, 0, 0, 0}, "", ""},
    {"9,1\n1,2\n2,3\n3,4\n4,5\n5,6\n", "1", HNO, {9, 1, 2, 3, 4, 5}, "", ""},
    {"x,1\n1,0\n2,0\n3,0\n4,0\n5,0\n", "2", HAUTO, {}, "", "in.txt:1: the first line 'x,1' reads two ways"},
    {"x,1\n1,0\n2,1\n3,0\n4,0\n5,0\n", "2", HYES, {0, 1, 0, 0, 0}, "1", ""},  // index 2 headed 1
    {"x,y,1\n1,0,7\n2,0,7\n3,0,7\n4,0,7\n5,0,7\n", "1", HAUTO, {}, "",
     "in.txt:1: the column 1 reads two ways: field 1 of the rows (headed 'x') or the column headed '1' (field 3); "
     "for the column headed 1 give its name in double quotes, '\"1\"', for field 1 its name 'x'"},
    {"x,y,1\n1,0,7\n2,0,8\n3,0,7\n4,0,7\n5,0,7\n", "\"1\"", HAUTO, {7, 8, 7, 7, 7}, "1", ""},
    // A first line of one number: data, unless told, or named past the row's fields.
    {"2020\n1.5\n2\n3\n4\n5\n", "", HAUTO, {2020, 1.5, 2, 3, 4, 5}, "", ""},
    {"2020\n1.5\n2\n3\n4\n5\n", "", HYES, {1.5, 2, 3, 4, 5}, "2020", ""},
    {"2020\n1.5\n2\n3\n4\n5\n", "2020", HAUTO, {1.5, 2, 3, 4, 5}, "2020", ""},
    // Duplicate names: the one asked for refused, as the screen refuses it.
    {"x,x\n1,2\n3,4\n5,6\n7,8\n9,10\n", "x", HAUTO, {}, "",
     "in.txt:1: two columns are named 'x'; choose one by its index"},
    {"x,x\n1,2\n3,4\n5,6\n7,8\n9,10\n", "2", HAUTO, {2, 4, 6, 8, 10}, "x", ""},
    {"x,y,x\n1,2,0\n3,4,0\n5,6,0\n7,8,0\n9,10,0\n", "y", HAUTO, {2, 4, 6, 8, 10}, "y", ""},
};

TEST(Headers, OneRuleForTheSingleTest) {
    for (const HeaderCase &c : kHeaderCases) {
        ReadOptions o = options(c.column, AUTO, FAIL);
        o.header = c.header;
        try {
            Sample s = read(c.input, o);
            EXPECT_EQ(s.x, c.x) << c.input << " --column " << c.column;
            EXPECT_EQ(s.column, c.column_name) << c.input;
            EXPECT_TRUE(c.x.size() > 0) << c.input << " --column " << c.column << ": read";
        } catch (const InputError &e) {
            EXPECT_TRUE(c.x.empty()) << c.input << " --column " << c.column << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.input << ": " << e.what();
        }
    }
}

TEST(Headers, TheScreenReadsTheSameNames) {
    // The long form over the same header: the values' column by the same
    // argument, the samples by a first column of names.
    struct Case {
        const char *input, *value;
        Header header;
        std::vector<double> x;  // sample a's values; empty: refused with message
        const char *message;
    };
    const Case cases[] = {
        {"id,2020\na,1\na,2\na,3\n", "2020", HAUTO, {1, 2, 3}, ""},
        {"id,2020\na,1\na,2\na,3\n", "\"2020\"", HAUTO, {1, 2, 3}, ""},
        {"id,2020\na,1\na,2\na,3\n", "2", HAUTO, {1, 2, 3}, ""},  // a screen's first line is its header
        {"id,x,1\na,5,1\na,6,2\na,7,3\n", "1", HAUTO, {}, "in.txt:1: the column 1 reads two ways"},
        {"id,x,x\na,5,1\na,6,2\na,7,3\n", "x", HAUTO, {}, "in.txt:1: two columns are named 'x'"},
        {"1,2\n7,1\n7,2\n7,3\n", "2", HAUTO, {}, "holds numbers, not column names"},
        {"1,2\n7,1\n7,2\n7,3\n", "2", HYES, {1, 2, 3}, ""},
    };
    for (const Case &c : cases) {
        TableOptions o;
        o.by = parse_column("1");
        o.value = parse_column(c.value);
        o.header = c.header;
        std::istringstream in(c.input);
        try {
            Table t = read_table(in, "in.txt", o);
            ASSERT_FALSE(c.x.empty()) << c.input << ": read";
            EXPECT_EQ(t.samples.at(0).x, c.x) << c.input;
        } catch (const InputError &e) {
            EXPECT_TRUE(c.x.empty()) << c.input << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.input << ": " << e.what();
        }
    }
    // The wide form: numbers in a header with a name are names; duplicates refused.
    TableOptions o;
    parse_columns("all", o);
    std::istringstream in("id,2020,2021\na,1,4\nb,2,5\nc,3,6\n");
    Table t = read_table(in, "in.txt", o);
    ASSERT_EQ(t.samples.size(), 3u);
    EXPECT_EQ(t.samples[1].name, "2020");
    EXPECT_EQ(t.samples[2].x, (std::vector<double>{4, 5, 6}));
    // Probe IDs start with digits and are names of a header all the same.
    std::istringstream probes("1007_s_at,1053_at\n1,4\n2,5\n3,6\n");
    t = read_table(probes, "in.txt", o);
    ASSERT_EQ(t.samples.size(), 2u);
    EXPECT_EQ(t.samples[0].name, "1007_s_at");
}

// Each separator can be given by name or as the character itself, and both must give the same Sep.
TEST(ParseSep, NamesAndCharacters) {
    const std::pair<const char *, Sep> cases[] = {
        {"auto", Sep::automatic}, {",", Sep::comma},         {"comma", Sep::comma},
        {"\t", Sep::tab},         {"tab", Sep::tab},         {";", Sep::semicolon},
        {"semicolon", Sep::semicolon}, {" ", Sep::blanks},   {"blank", Sep::blanks},
        {"whitespace", Sep::blanks},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_sep(c.first), c.second) << c.first;
    // The whole argument has to match: "tabs" and ",," begin like accepted forms, and "Comma"
    // shows that case counts. The empty string is refused and does not mean auto.
    for (const char *bad : {"", "|", "Comma", "tabs", ",,"}) {
        try {
            parse_sep(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const InputError &e) {
            EXPECT_NE(std::string(e.what()).find("expected auto, comma (','), tab, semicolon (';') "
                                                 "or blank (' ')"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(ParseColumn, IndexOrName) {
    EXPECT_EQ(parse_column("3").index, 3u);
    EXPECT_FALSE(parse_column("3").by_name);
    EXPECT_EQ(parse_column("x3").name, "x3");
    EXPECT_TRUE(parse_column("\"3\"").by_name);
    EXPECT_EQ(parse_column("\"3\"").name, "3");
    EXPECT_EQ(parse_column("\"say \"\"hi\"\"\"").name, "say \"hi\"");
    EXPECT_TRUE(parse_column("\"3").by_name);  // not a quoted field: a name as written
    EXPECT_EQ(parse_column("\"3").name, "\"3");
    for (const char *bad : {"0", "00", "99999999999999999999999"}) {
        try {
            parse_column(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const InputError &e) {
            EXPECT_NE(std::string(e.what()).find("an index counts from 1"), std::string::npos);
        }
    }
    EXPECT_THROW(parse_column(""), InputError);
}

TEST(ReadSampleFile, OpensPathsAndNamesThem) {
    // An array and not a pointer to a literal, because mkdtemp writes the directory's final name
    // over the six X characters.
    char dir[] = "/tmp/sample_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/x.csv";
    // The stream is a temporary that dies at the end of this statement, which flushes and closes
    // the file before it is read below.
    std::ofstream(path) << kWriteCsv;
    // Column y has no missing value, so the fail policy lets it through although x has an NA in
    // the same file.
    Sample s = read_sample_file(path, options("y", AUTO, FAIL));
    EXPECT_EQ(s.x, kY);
    try {
        read_sample_file(path, options("x", AUTO, FAIL));
        ADD_FAILURE();
    } catch (const InputError &e) {
        EXPECT_NE(std::string(e.what()).find(path + ":4: missing value 'NA'"), std::string::npos);
    }
    // EXPECT_THROW checks the type only. The inner handler checks the text and rethrows, so that
    // the outer macro still sees the InputError.
    EXPECT_THROW(
        try { read_sample_file(dir, {}); } catch (const InputError &e) {
            EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos);
            throw;
        },
        InputError);
    EXPECT_THROW(
        try { read_sample_file(path + ".none", {}); } catch (const InputError &e) {
            EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos);
            throw;
        },
        InputError);
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

// The parallel reader of large plain files reads what read_sample reads, bit
// for bit, and declines every file of another form, which read_sample then
// reads with its rules.
TEST(ReadPlainNumbers, ReadsAsTheGeneralReaderOrDeclines) {
    char dir[] = "/tmp/sample_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/x.txt";
    auto bits_equal = [](const std::vector<double> &a, const std::vector<double> &b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    // Read: signs, exponents, a missing integer or fraction part, -0, the
    // shortest and the longest round-trip forms, CR LF, no final newline,
    // halfway cases of rounding.
    const char *plain[] = {
        "1\n2\n3\n4\n5\n",
        "+1.5\n-2.25\n.5\n7.\n-0\n1e3\n2E-3\n-4.5e+2\n",
        "0.1\n0.30000000000000004\n2.2250738585072014e-308\n1.7976931348623157e308\n9007199254740993\n",
        "1\r\n2\r\n3\r\n4\r\n5.5",
        "123456789012345678901234567890\n0.000000000000000000001\n3\n4\n5\n",
        "1\n2\n3\n4\n",        // too few, and all equal: the engine's to refuse
        "2\n2\n2\n2\n2\n2\n",
    };
    for (const char *text : plain) {
        std::ofstream(path, std::ios::binary) << text;
        Sample fast;
        ASSERT_TRUE(read_plain_numbers(path, fast, 0)) << text;
        EXPECT_TRUE(bits_equal(fast.x, read(text, {}).x)) << text;
    }
    // Declined: each is another form, or a value read_sample refuses or reads
    // as something else.
    const char *other[] = {
        "x\n1\n2\n3\n4\n5\n",          // a header
        "1\n2\n\n3\n4\n5\n",           // a blank line
        "1\n2\n# note\n3\n4\n5\n",     // a comment
        "1\n2 # note\n3\n4\n5\n",      // a comment after a value
        "1,2\n3,4\n5,6\n",             // two fields
        "1\n2\n 3\n4\n5\n",            // a leading blank
        "1\nNA\n3\n4\n5\n",            // a missing value
        "1\nnan\n3\n4\n5\n",
        "1\ninf\n3\n4\n5\n",
        "1\n1e999\n3\n4\n5\n",         // an overflow
        "1\n1e-400\n3\n4\n5\n",        // an underflow
        "1\n0x10\n3\n4\n5\n",          // hexadecimal
        "1\n2,5\n3\n4\n5\n",           // a decimal comma
        "1\n\xE2\x88\x92" "2\n3\n4\n5\n",  // another minus sign
        "\xEF\xBB\xBF" "1\n2\n3\n4\n5\n",  // a byte-order mark
        "1\n2\r3\n4\n5\n",             // a CR alone
        "1\n2\n3\n4\n5\n1e",
        "1\n2\n3\n4\n5\n+-1\n",
    };
    for (const char *text : other) {
        std::ofstream(path, std::ios::binary) << text;
        Sample fast;
        fast.column = "untouched";
        EXPECT_FALSE(read_plain_numbers(path, fast, 0)) << text;
        EXPECT_EQ(fast.column, "untouched");
    }
    // A file below the size given, and a directory, are declined.
    std::ofstream(path, std::ios::binary) << plain[0];
    Sample fast;
    EXPECT_FALSE(read_plain_numbers(path, fast, 1 << 20));
    EXPECT_FALSE(read_plain_numbers(dir, fast, 0));
    // A large file through read_sample_file, split across threads at lines:
    // the general reader's values; one bad line near the end still gets the
    // general reader's message with its line number.
    std::string big;
    for (int i = 0; i < 200000; ++i) big += std::to_string(i * 0.37 - 1e4) + "\n";
    std::ofstream(path, std::ios::binary) << big;
    EXPECT_TRUE(bits_equal(read_sample_file(path, {}).x, read(big, {}).x));
    std::ofstream(path, std::ios::binary) << big << "12,5\n1\n";
    try {
        read_sample_file(path, {});
        ADD_FAILURE();
    } catch (const InputError &e) {
        EXPECT_NE(std::string(e.what()).find(path + ":200001:"), std::string::npos) << e.what();
    }
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
