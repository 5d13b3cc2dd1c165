// Prints the page model's head, its tail and the variables the page shows (one a line), a NUL between
// each, for the server tests: what stands around the page's lines, and which lines it has, come from
// the model and expected_text.hpp alone, not written again in Python.
#include <cstdio>
#include <string>

#include "blackbox/page_model.hpp"
#include "expected_text.hpp"

int main()
{
    std::string parts = page_head() + '\0' + page_tail() + '\0';
    for (const char* name : shown_variables)
        parts += std::string(name) + '\n';
    bool written = std::fwrite(parts.data(), 1, parts.size(), stdout) == parts.size();
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}
