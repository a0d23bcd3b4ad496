#pragma once

// Reads a fixture of the binding's tests from the testdata/ folder beside this header.
#include <fstream>
#include <sstream>
#include <string>

namespace tovltest
{
inline std::string ReadTestData(const std::string& name)
{
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.find_last_of('/') + 1) + "testdata/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}
