// What only the Windows program faces: command lines split by the C runtime, the program file's own
// path, and pages that must match the Linux program's byte for byte.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "page_model.hpp"
#include "run_program.hpp"

namespace {

#define REQUIRE_WINDOWS()                                    \
    if (!testing_windows())                                  \
    GTEST_SKIP() << "the program under test is not the Windows one"

run_result run_command_line(const std::string& command_line, const std::string& program = "")
{
    run_request request;
    request.program = program;
    request.command_line = command_line;
    return run_program(request);
}

TEST(windows, command_lines_split_as_the_c_runtime_splits_them)
{
    REQUIRE_WINDOWS();
    struct row {
        std::string command_line;
        strings arguments;
    } rows[] = {
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p\ta\t\tb", {"p", "a", "b"}},
        {"p \"\" x \"\"", {"p", "", "x", ""}},
        {"p a\\\\b", {"p", "a\\\\b"}},              // backslashes before no quote are literal
        {"p a\\\\\\\\\"b c\"", {"p", "a\\\\b c"}},  // 2n backslashes and a quote: n, and the quote opens
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},          // 2n+1 backslashes and a quote: n and a literal quote
        {"p \"a\\\"b\"", {"p", "a\"b"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},             // a doubled quote inside quotes is one quote
        {"p a\"b\"c d", {"p", "abc", "d"}},
        {"p \"unterminated", {"p", "unterminated"}},
        {"p * ?.exe", {"p", "*", "?.exe"}},           // no wildcard expansion
        {"\"C:\\Program Files\\childcgi.exe\" a", {"C:\\Program Files\\childcgi.exe", "a"}},
        {"p <b>&'", {"p", "<b>&'"}},
    };
    for (const row& r : rows) {
        run_result result = run_command_line(r.command_line);
        EXPECT_EQ(result.output, page({}, r.arguments)) << r.command_line;
        EXPECT_EQ(result.status, 0);
    }
}

TEST(windows, an_empty_command_line_keeps_a_program_path_with_spaces_whole)
{
    REQUIRE_WINDOWS();
    // A folder of this run's own: the 32-bit and 64-bit runs of this test go on side by side.
    char name[] = "/tmp/childcgi test dir XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::filesystem::path folder = name;
    std::filesystem::path copy = folder / "child cgi.exe";
    std::filesystem::copy_file(program_path(), copy, std::filesystem::copy_options::overwrite_existing);
    run_result r = run_command_line("", copy.string());
    EXPECT_EQ(r.output, page({}, {windows_path(copy.string())}));
    std::filesystem::remove_all(folder);
}

TEST(windows, a_body_handed_down_as_descriptor_0_is_taken_from_there)
{
    // The start-up information's descriptors stand in for the standard handles, which the launcher leaves
    // empty: the body can only be read through descriptor 0 of the block.
    REQUIRE_WINDOWS();
    run_request request;
    request.arguments = {"p"};
    request.environment = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=5"};
    request.standard_input = "hello=world";
    request.output = output_to::inherited_file;
    run_result r = run_program(request);
    EXPECT_EQ(r.input_left, 6u);
    EXPECT_EQ(r.output, page({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}}, {"p"}));
}

TEST(windows, pages_match_the_linux_program_byte_for_byte)
{
    REQUIRE_WINDOWS();
    struct row {
        variables environment;
        strings arguments;
    } rows[] = {
        {{}, {"childcgi"}},
        {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=<b>&c=\"d\""}, {"SERVER_PORT", "80"}},
         {"childcgi", "x y", "", "%s"}},
        {{{"QUERY_STRING", std::string(300, 'q')}, {"HTTP_ACCEPT", std::string(256, 'h')}},
         {"childcgi", std::string(9000, 'z')}},
    };
    for (const row& r : rows) {
        run_request request;
        request.arguments = r.arguments;
        request.environment = environment_of(r.environment);
        run_result windows = run_under_wine(request);
        request.program = native_program_path();
        run_result linux = run_native(request);
        EXPECT_EQ(windows.output, linux.output);
        EXPECT_FALSE(windows.output.empty());
    }
}

}  // namespace
