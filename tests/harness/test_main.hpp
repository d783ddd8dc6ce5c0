// The main of the test programs that take one path on their command line (the
// module's, or the DLL's file name) after GoogleTest's own options:
//
//   VARNHOLT_TEST_MAIN("MODULE", g_module)
//
// starts GoogleTest, stores the one argument left in g_module and runs every
// test; any other number of arguments is a usage error (exit status 2).
// main_with_path takes a function of the argument instead, for a program that
// makes more of it; the function returns false to stop with status 2.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

namespace varnholt_test {

template <class Take>
int main_with_path(int argc, char **argv, const char *what, Take take) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s %s [gtest options]\n", argv[0], what);
        return 2;
    }
    if (!take(argv[1])) return 2;
    return RUN_ALL_TESTS();
}

}  // namespace varnholt_test

#define VARNHOLT_TEST_MAIN(WHAT, VARIABLE)                                                    \
    int main(int argc, char **argv) {                                                         \
        return varnholt_test::main_with_path(argc, argv, WHAT, [](const char *arg) {          \
            VARIABLE = arg;                                                                   \
            return true;                                                                      \
        });                                                                                   \
    }
