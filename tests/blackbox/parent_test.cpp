// What a careless or hostile parent may hand the program: descriptors it made non-blocking, read or
// written by a slow peer, and on Linux a file-size limit. None of these may cost the page; and a parent
// that hands plain blocking descriptors costs the program no call more than it needs.
#include <algorithm>
#include <cstdio>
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
    struct row {
        const char* what;
        input_from input;
        bool blocking_output;
    } rows[] = {
        {"pipe", input_from::open_pipe, false},
        {"socket", input_from::socket, false},
        // Each descriptor is judged for itself: an output in the usual mode says nothing of the input.
        {"pipe, beside a blocking output", input_from::open_pipe, true},
    };
    for (const row& row : rows) {
        if (row.input == input_from::socket && testing_windows())
            continue;
        run_request request;
        request.arguments = {"p"};
        request.environment = environment_of(environment);
        request.standard_input = body;
        request.input = row.input;
        request.nonblocking = true;
        request.blocking_output = row.blocking_output;
        request.body_piece = 16384;
        request.pause_ms = 1;
        run_result r = run_program(request);
        EXPECT_EQ(r.input_left, 5u) << row.what;
        EXPECT_EQ(r.output, page(environment, {"p"})) << row.what;
        EXPECT_EQ(r.status, 0) << row.what;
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
    struct row {
        const char* what;
        input_from input;
        bool blocking_input;
    } rows[] = {
        {"both non-blocking", input_from::open_pipe, false},
        // The output alone is non-blocking: its own flags say so, whatever standard input is.
        {"a blocking input", input_from::open_pipe, true},
        {"no input", input_from::closed, true},
        {"/dev/null as input", input_from::dev_null, true},
    };
    for (const row& row : rows) {
        // qemu would read its program's file on a closed fd 0, and the trace take that for the program's.
        if (row.input == input_from::closed && !emulator().empty())
            continue;
        run_request request;
        request.arguments = arguments;
        request.input = row.input;
        request.nonblocking = true;
        request.blocking_input = row.blocking_input;
        request.trace_writes = true;
        request.fault = "write:retval=10:when=1";
        run_result r = run_program(request);
        EXPECT_EQ(r.writes, expected) << row.what;
        EXPECT_EQ(r.output, whole.substr(10)) << row.what;
        EXPECT_EQ(r.status, 0) << row.what;
    }
}

// An ISINDEX query of 20,000 words, a page of some 750 KB; 3,000 on Windows, some 100 KB, as much as a
// command line there holds.
strings long_page_arguments(const std::string& first)
{
    strings arguments = {first};
    for (int i = 0; i < (testing_windows() ? 3000 : 20000); ++i)
        arguments.push_back("word" + std::to_string(i));
    return arguments;
}

TEST(parents, a_descriptor_that_would_block_is_waited_on_without_spinning)
{
    // About a second of waiting each: the long page read 4 KiB at a time, and a body of 1 MiB fed 4 KiB
    // at a time (on Windows, its second half 200 ms after the program took the first). Every try the
    // descriptor refused must be followed by a wait before the next: poll, or under wine (where a pipe
    // that refuses to wait has no readiness to wait for) a sleep. A program that tried again at once
    // would spin; how many tries it made in a second, or how much CPU time, moves with the machine's
    // load, and the order of its calls does not.
    const variables post = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "1048576"}};
    struct row {
        const char* what;
        variables environment;
        strings arguments;
        std::string body;
        std::size_t read_piece;
        std::size_t body_piece;
        int pause_ms;
    } rows[] = {
        {"a slow reader of the page", {}, long_page_arguments(program_path()), "", 4096, 0, testing_windows() ? 40 : 5},
        {"a slow writer of the body", post, {program_path()}, std::string(1024 * 1024, 'b'), 0, 4096, 4},
    };
    for (const row& row : rows) {
        run_request request;
        request.arguments = row.arguments;
        request.environment = environment_of(row.environment);
        request.standard_input = row.body;
        request.nonblocking = true;
        request.read_piece = row.read_piece;
        request.body_piece = row.body_piece;
        request.pause_ms = row.pause_ms;
        request.trace_writes = true;
        run_result r = run_program(request);
        EXPECT_TRUE(r.output == page(row.environment, row.arguments))
            << row.what << ": " << r.output.size() << " bytes arrived";
        EXPECT_EQ(r.input_left, 0u) << row.what;
        EXPECT_EQ(r.status, 0) << row.what;
        if (testing_windows() && row.read_piece != 0) {
            // What a write took is not traced under wine. A write after a wait is a try made again; the
            // bytes of the others add up to the page, and to more when some were offered again at once.
            std::size_t again = 0, write = 0;
            long offered = 0;
            for (std::size_t i = 0; i < r.tries.size(); ++i) {
                if (r.tries[i] != 'w')
                    continue;
                if (i > 0 && r.tries[i - 1] == '.')
                    ++again;
                else
                    offered += static_cast<long>(r.writes[write]);
                ++write;
            }
            long at_once = offered - static_cast<long>(r.output.size());
            std::printf("%s: %zu writes made again after a wait, %ld bytes offered again at once\n", row.what, again,
                        at_once);
            EXPECT_GT(again, 0u) << row.what << ": the peer was not slow enough to make the program wait";
            EXPECT_EQ(at_once, 0) << row.what << ": after " << again << " writes made again after a wait";
            continue;
        }
        std::size_t refused = 0, at_once = 0;
        for (std::size_t i = 0; i + 1 < r.tries.size(); ++i) {
            if (r.tries[i] != 'R' && r.tries[i] != 'W')
                continue;
            ++refused;
            at_once += r.tries[i + 1] != '.';
        }
        std::printf("%s: %zu tries refused, %zu of them made again at once\n", row.what, refused, at_once);
        EXPECT_GT(refused, 0u) << row.what << ": the peer was not slow enough to make the program wait";
        EXPECT_EQ(at_once, 0u) << row.what << ": of " << refused << " tries refused";
    }
}

TEST(parents, a_signal_that_interrupts_the_wait_is_waited_through)
{
    REQUIRE_LINUX();
    // strace makes the first poll fail with EINTR, as a signal that arrives while the program waits
    // would (musl calls ppoll where an architecture has no poll, and so does qemu).
    const variables post = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "1048576"}};
    struct row {
        const char* what;
        variables environment;
        strings arguments;
        std::string body;
        std::size_t read_piece;
        std::size_t body_piece;
        std::size_t left;
    } rows[] = {
        {"a full output", {}, long_page_arguments(program_path()), "", 4096, 0, 0},
        {"an input fed slowly", post, {program_path()}, std::string(1024 * 1024, 'b') + "after", 0, 16384, 5},
    };
    for (const row& row : rows) {
        run_request request;
        request.arguments = row.arguments;
        request.environment = environment_of(row.environment);
        request.standard_input = row.body;
        request.nonblocking = true;
        request.read_piece = row.read_piece;
        request.body_piece = row.body_piece;
        request.pause_ms = 1;
        request.trace_writes = true;
        request.fault = "poll,ppoll:error=EINTR:when=1";
        run_result r = run_program(request);
        EXPECT_TRUE(r.output == page(row.environment, row.arguments))
            << row.what << ": " << r.output.size() << " bytes arrived";
        EXPECT_EQ(r.input_left, row.left) << row.what;
        EXPECT_EQ(r.status, 0) << row.what;
        auto waits = std::count(r.call_names.begin(), r.call_names.end(), "poll") +
                     std::count(r.call_names.begin(), r.call_names.end(), "ppoll");
        EXPECT_GE(waits, 2) << row.what << ": the program never waited once the signal had come";
    }
}

TEST(parents, a_writer_that_hangs_up_leaves_the_rest_of_the_body_to_read)
{
    // The second half of the body and the end of input come together while the program waits for
    // more: on Linux, poll tells of both at once (POLLIN and POLLHUP), and the bytes are read first. The
    // program is stopped while the two arrive, so they come together whatever the machine's speed. Under
    // wine the launcher writes the second half late and closes its end at once.
    const variables environment = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "10"}};
    run_request request;
    request.arguments = {"p"};
    request.environment = environment_of(environment);
    request.standard_input = "0123456789";
    request.input = input_from::ended_pipe;
    request.nonblocking = true;
    request.second_half_while_stopped = true;
    run_result r = run_program(request);
    EXPECT_EQ(r.input_left, 0u);
    EXPECT_EQ(r.output, page(environment, {"p"}));
    EXPECT_EQ(r.status, 0);
}

TEST(parents, a_far_end_that_goes_away_ends_the_wait)
{
    // A program that waited on for a peer that is gone would be killed by the harness, and fail.
    const variables short_post = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "20"}};
    const strings long_page = long_page_arguments("p");
    struct row {
        const char* what;
        variables environment;
        strings arguments;
        std::string body;
        input_from input;
        std::size_t read_most;
        std::string output;
    } rows[] = {
        {"the reader of the page leaves after 4 KiB", {}, long_page, "", input_from::open_pipe, 4096,
         page({}, long_page).substr(0, 4096)},
        {"the writer of the body hangs up short of its length", short_post, {"p"}, "0123456789",
         input_from::ended_pipe, 0, page(short_post, {"p"})},
    };
    for (const row& row : rows) {
        run_request request;
        request.arguments = row.arguments;
        request.environment = environment_of(row.environment);
        request.standard_input = row.body;
        request.input = row.input;
        request.nonblocking = true;
        // The reader that leaves takes its 4 KiB in one piece, once the program has filled the pipe.
        request.read_piece = row.read_most;
        request.read_most = row.read_most;
        request.body_piece = 5;
        request.pause_ms = 50;
        run_result r = run_program(request);
        EXPECT_TRUE(r.output == row.output) << row.what << ": " << r.output.size() << " bytes arrived";
        EXPECT_EQ(r.input_left, 0u) << row.what;
        EXPECT_EQ(r.status, 0) << row.what;
        EXPECT_EQ(r.errors, "") << row.what;
    }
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
