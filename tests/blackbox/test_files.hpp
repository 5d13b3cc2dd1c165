// Small helpers shared by the process harnesses: temporary files, vectors for exec, and a clock.
#pragma once

#include <fcntl.h>
#include <time.h>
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

// Seconds on a clock that only goes forward, to time a run by.
inline double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
