// Prints the page model's head and tail, a NUL between them, for the server tests: what stands around
// the page's lines comes from the model alone, not written again in Python.
#include <cstdio>
#include <string>

#include "blackbox/page_model.hpp"

int main()
{
    std::string parts = page_head() + '\0' + page_tail();
    bool written = std::fwrite(parts.data(), 1, parts.size(), stdout) == parts.size();
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}
