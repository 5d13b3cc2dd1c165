// Small helpers shared by the process harnesses: temporary files and vectors for exec.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string temporary_path()
{
    char name[] = "/tmp/childcgi-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return name;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// STRINGS as the NULL-ended vector that exec takes; it points into STRINGS, which must outlive it.
inline std::vector<char*> exec_vector(std::vector<std::string>& strings)
{
    std::vector<char*> vector;
    for (std::string& s : strings)
        vector.push_back(s.data());
    vector.push_back(nullptr);
    return vector;
}
