// The page model: the literals of the page, the escaping of what it shows, and where its writes fall.
#include "page_model.hpp"

#include <numeric>

#include "expected_text.hpp"

namespace {

// The page is kept as a list of untranslated writes, since device_writes needs their boundaries;
// page joins and translates the same list, so bytes and sizes come from one source.
strings head_writes()
{
    return {
        "Content-Type: Text/Html\n\n",
        "<Html>\r\n",
        "<Head>\r\n",
        "<Title>Console Child Process CGI</Title>\r\n",
        "</Head>\r\n\r\n",
        "<Body>\r\n",
        "<Center>Child Process CGI<Center>\r\n<BR>\r\n\r\n",
        "<HR>\r\n<BR>\r\n",
    };
}

strings tail_writes()
{
    return {"</Body>\r\n\r\n", "</Html>\r\n"};
}

}  // namespace

strings page_writes(const variables& environment, const strings& arguments)
{
    strings writes = head_writes();
    for (const char* name : shown_variables) {
        auto found = environment.find(name);
        // An unset variable reads like an empty one. The cut to 256 bytes comes before escaping,
        // so the escaped text may be longer.
        std::string value = found == environment.end() ? "" : found->second.substr(0, 256);
        writes.push_back(std::string(name) + " = " + escaped(value) + "<BR><BR>\r\n");
    }
    for (std::size_t i = 0; i < arguments.size(); ++i)
        writes.push_back("xCommandLine[" + std::to_string(i) + "] = " + escaped(arguments[i]) + "<BR><BR>\r\n");
    for (const std::string& w : tail_writes())
        writes.push_back(w);
    return writes;
}

std::string joined(const strings& writes)
{
    return std::accumulate(writes.begin(), writes.end(), std::string());
}

std::string page(const variables& environment, const strings& arguments)
{
    return translated(joined(page_writes(environment, arguments)));
}

std::string page_head()
{
    return translated(joined(head_writes()));
}

std::string page_tail()
{
    return translated(joined(tail_writes()));
}

void add_pieces(const std::string& text, sizes& out)
{
    std::size_t n = 0;
    for (char c : text) {
        // An LF counts as two for its added CR, so a piece at 1023 closes at 1025, never split
        // between them.
        n += c == '\n' ? 2 : 1;
        if (n >= 1024) {
            out.push_back(n);
            n = 0;
        }
    }
    // Text that ends just as a piece closes adds no zero-size write.
    if (n > 0)
        out.push_back(n);
}

sizes buffered_writes(const strings& writes)
{
    std::string text = joined(writes);
    sizes out;
    // Blocks are cut before CRs are counted, and no piece spans two: 9651 characters give
    // hand-overs of 4096, 4096 and 1459.
    for (std::size_t at = 0; at < text.size(); at += 4096)
        add_pieces(text.substr(at, 4096), out);
    return out;
}

sizes device_writes(const strings& writes)
{
    sizes out;
    for (const std::string& w : writes)
        for (std::size_t at = 0; at < w.size(); at += 4096)
            add_pieces(w.substr(at, 4096), out);
    return out;
}

strings environment_of(const variables& v)
{
    strings out;
    // Entries come out sorted by name, the map's order.
    for (const auto& [name, value] : v)
        out.push_back(name + "=" + value);
    return out;
}

