// Fuzzes the page: random values (any bytes but NUL, up to 100 KiB) and arguments, written through
// the real stream and report over a recording sink, then read back line by line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "blackbox/page_model.hpp"
#include "expected_text.hpp"
#include "output/response_stream.hpp"
#include "platform/platform.hpp"
#include "report/write_report.hpp"

namespace {

std::map<std::string, std::string> environment;
std::string body;
std::size_t body_read = 0;
std::size_t read_limit = 1;  // the most one read hands over, so that a body comes in pieces
std::string written;  // the page as it reaches the sink
char block[stream_buffer_size];

std::size_t sink_write(const char* bytes, std::size_t count)
{
    if (count > 1025)
        std::abort();
    written.append(bytes, count);
    return count;
}

void sink_seek() {}
void* sink_allocate(std::size_t) { return block; }

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::string without_nul(std::string text)
{
    for (char& c : text)
        if (c == '\0')
            c = 'N';
    return text;
}

// Takes TEXT off the front of the page, or fails.
void expect(std::size_t& at, const std::string& text, const char* what)
{
    check(written.compare(at, text.size(), text) == 0, what);
    at += text.size();
}

// Reads one shown value: everything up to the "<" that starts "<BR><BR>". An unescaped "<" from the
// input would end it early, and the comparison with the escaped value then fails.
void expect_value(std::size_t& at, const std::string& raw)
{
    std::size_t end = written.find('<', at);
    check(end != std::string::npos, "every line ends in <BR><BR>");
    std::string shown = written.substr(at, end - at);
    check(shown.find_first_of(">\"'") == std::string::npos, "no > \" or ' of the input reaches the page");
    check(shown == translated(escaped(raw)), "a value is shown escaped, and whole up to 256 bytes");
    at = end;
    expect(at, "<BR><BR>\r\r\n", "every line ends in <BR><BR> and CR CR LF");
}

// How much of BODY the program must take for this CONTENT_LENGTH: the number it spells in ASCII digits,
// up to 256 of them, as far as the body goes; nothing for anything else.
std::size_t body_to_take(const std::map<std::string, std::string>::const_iterator found)
{
    if (found == environment.end())
        return 0;
    const std::string& text = found->second;
    if (text.empty() || text.size() > 256 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 9)
        return body.size();
    return std::min<std::size_t>(std::stoul(digits.empty() ? "0" : digits), body.size());
}

}  // namespace

std::size_t read_standard_input(char* bytes, std::size_t count)
{
    check(written.empty(), "the body is read before any of the page is written");
    std::size_t n = std::min({count, read_limit, body.size() - body_read});
    body.copy(bytes, n, body_read);
    body_read += n;
    return n;
}

void lookup_environment(const char* name, char* buffer, std::size_t capacity)
{
    auto found = environment.find(name);
    std::string value = found == environment.end() ? "" : found->second.substr(0, capacity - 1);
    value.copy(buffer, value.size());
    buffer[value.size()] = '\0';
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    bool device = input.ConsumeBool();
    environment.clear();
    for (const char* name : shown_variables)
        if (input.ConsumeBool())
            environment[name] = without_nul(input.ConsumeRandomLengthString(100 * 1024));
    body = input.ConsumeRandomLengthString(200 * 1024);
    body_read = 0;
    read_limit = input.ConsumeIntegralInRange<std::size_t>(1, 100 * 1024);
    std::vector<std::string> arguments;
    while (input.remaining_bytes() > 0 && arguments.size() < 64)
        arguments.push_back(without_nul(input.ConsumeRandomLengthString(100 * 1024)));
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    written.clear();
    stream_open(response_stream, {device ? output_device : output_pipe, false, sink_write, sink_seek, sink_allocate});
    int status = write_report(static_cast<int>(arguments.size()), argv.data(), nullptr);
    stream_flush(response_stream);
    check(status == 0, "the status is 0");
    check(body_read == body_to_take(environment.find("CONTENT_LENGTH")), "exactly the announced body is taken");

    std::size_t at = 0;
    expect(at, page_head(), "the page starts with the header and the page head");
    for (const char* name : shown_variables) {
        expect(at, std::string(name) + " = ", "sixteen variable lines, in table order");
        auto found = environment.find(name);
        expect_value(at, found == environment.end() ? "" : found->second.substr(0, 256));
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        expect(at, "xCommandLine[" + std::to_string(i) + "] = ", "one line per argument, in order");
        expect_value(at, arguments[i]);
    }
    expect(at, page_tail(), "the page ends with </Html> and its line end");
    check(at == written.size(), "nothing follows </Html>");
    return 0;
}
