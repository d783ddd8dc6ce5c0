// The values of a sample file as the tests' own programs read it: numbers
// separated by white space, lines that are empty or start with '#' skipped.
// (The engine's reader, with its checks, is what the hosts use; a test
// program reads only files it ships.)
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<double> read_values(const std::string &path) {
    std::ifstream in(path);
    std::vector<double> x;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        double v;
        while (ls >> v) x.push_back(v);
    }
    return x;
}
