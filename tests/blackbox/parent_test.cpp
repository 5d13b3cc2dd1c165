// What a careless or hostile parent may hand the program: descriptors it made non-blocking, read or
// written by a slow peer, and on Linux a file-size limit. None of these may cost the page; and a parent
// that hands plain blocking descriptors costs the program no call more than it needs.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "page_model.hpp"
#include "run_program.hpp"

namespace {

#define REQUIRE_LINUX()                                                                   \
    if (testing_windows())                                                                \
    GTEST_SKIP() << "Windows has no file-size limit, and its system calls are not traced"

TEST(parents, a_non_blocking_output_gets_the_whole_page_through_a_slow_reader)
{
    // An ISINDEX query of 20,000 words, a page of some 750 KB: far more than a pipe or a socket holds. A
    // Windows command line holds 32767 characters: 3,000 words there, a page of some 100 KB.
    strings arguments = {program_path()};
    for (int i = 0; i < (testing_windows() ? 3000 : 20000); ++i)
        arguments.push_back("word" + std::to_string(i));
    for (output_to output : {output_to::pipe, output_to::socket}) {
        if (!output_supported(output))
            continue;
        run_request request;
        request.arguments = arguments;
        request.output = output;
        request.nonblocking = true;
        request.read_piece = 4096;
        request.pause_ms = 1;
        request.trace_writes = true;
        run_result r = run_program(request);
        const char* what = output == output_to::pipe ? "pipe" : "socket";
        EXPECT_TRUE(r.output == page({}, arguments)) << what << ": " << r.output.size() << " bytes arrived";
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.errors, "") << what;
        if (write_results_traced(output)) {
            EXPECT_NE(std::count(r.write_results.begin(), r.write_results.end(), -1), 0)
                << what << ": the reader was not slow enough to make the program wait";
        }
    }
}

TEST(parents, a_non_blocking_input_gives_up_the_whole_body_fed_slowly)
{
    const std::string body = std::string(1024 * 1024, 'b') + "after";
    const variables environment = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "1048576"}};
    for (input_from input : {input_from::open_pipe, input_from::socket}) {
        if (input == input_from::socket && testing_windows())
            continue;
        run_request request;
        request.arguments = {"p"};
        request.environment = environment_of(environment);
        request.standard_input = body;
        request.input = input;
        request.nonblocking = true;
        request.body_piece = 16384;
        request.pause_ms = 1;
        run_result r = run_program(request);
        const char* what = input == input_from::open_pipe ? "pipe" : "socket";
        EXPECT_EQ(r.input_left, 5u) << what;
        EXPECT_EQ(r.output, page(environment, {"p"})) << what;
        EXPECT_EQ(r.status, 0) << what;
    }
}

TEST(parents, a_part_taken_by_a_non_blocking_output_is_followed_by_the_rest)
{
    REQUIRE_LINUX();
    // strace makes the first write report 10 bytes taken without making it: those 10 never arrive, and
    // the rest of the piece is offered next, where a blocking pipe would end the hand-over.
    const strings arguments = {program_path(), std::string(3000, 'x')};
    const std::string whole = page({}, arguments);
    sizes expected;
    add_pieces(joined(page_writes({}, arguments)), expected);
    expected.insert(expected.begin() + 1, expected[0] - 10);
    run_request request;
    request.arguments = arguments;
    request.nonblocking = true;
    request.trace_writes = true;
    request.fault = "write:retval=10:when=1";
    run_result r = run_program(request);
    EXPECT_EQ(r.writes, expected);
    EXPECT_EQ(r.output, whole.substr(10));
    EXPECT_EQ(r.status, 0);
}

TEST(parents, a_file_size_limit_keeps_what_fits_and_ends_with_status_0)
{
    REQUIRE_LINUX();
    const strings arguments = {"p", std::string(3000, 'x')};
    run_request request;
    request.arguments = arguments;
    request.output = output_to::file;
    request.file_size_limit = 1024;
    run_result r = run_program(request);
    EXPECT_EQ(r.output, page({}, arguments).substr(0, 1024));
    EXPECT_EQ(r.status, 0) << "a negative status is the signal that ended it";
    EXPECT_EQ(r.errors, "");
}

TEST(parents, a_get_on_a_blocking_pipe_makes_its_seven_system_calls_and_no_more)
{
    REQUIRE_LINUX();
#ifdef CHILDCGI_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
#endif
    if (!emulator().empty())
        GTEST_SKIP() << "qemu makes calls of its own to load and start the program";
    run_request request;
    request.arguments = {program_path()};
    request.environment = {"REQUEST_METHOD=GET", "QUERY_STRING=a=b"};
    request.trace_writes = true;
    run_result r = run_program(request);
    const strings expected = {"execve", "arch_prctl", "set_tid_address", "rt_sigaction", "fstat", "write",
                              "exit_group"};
    EXPECT_EQ(r.call_names, expected);
    EXPECT_EQ(r.output, page({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=b"}}, request.arguments));
}

}  // namespace
