// The request body: taken from standard input, exactly as much as CONTENT_LENGTH says, before the page.
#include <string>

#include <gtest/gtest.h>

#include "page_model.hpp"
#include "run_program.hpp"

namespace {

struct body_run {
    run_request request;
    variables environment;
};

body_run post(const char* content_length, std::string body, input_from input = input_from::open_pipe)
{
    body_run r;
    r.environment["REQUEST_METHOD"] = "POST";
    if (content_length != nullptr)
        r.environment["CONTENT_LENGTH"] = content_length;
    r.request.arguments = {"p"};
    r.request.environment = environment_of(r.environment);
    r.request.standard_input = std::move(body);
    r.request.input = input;
    return r;
}

TEST(body, exactly_the_announced_bytes_are_taken_and_the_rest_stays)
{
    const std::string mib(1024 * 1024, 'b');
    struct row {
        const char* content_length;  // nullptr: not set
        std::string body;
        std::size_t taken;
    } rows[] = {
        {"5", "hello=world", 5},
        {"007", "0123456789", 7},
        {"0", "ignored", 0},
        {"1048576", mib + "after the body", mib.size()},
        {"10485760", std::string(10 * mib.size() + 100, 'x'), 10 * mib.size()},
        // Not a length: nothing is read, and the page waits for no body.
        {nullptr, "body", 0},
        {"", "body", 0},
        {"abc", "body", 0},
        {"-5", "body", 0},
        {"+5", "body", 0},
        {" 5", "body", 0},
        {"5 ", "body", 0},
        {"0x10", "body", 0},
        {"1e3", "body", 0},
        {"\xd9\xa5", "body", 0},  // a digit, but not an ASCII one
    };
    for (const row& r : rows) {
        body_run b = post(r.content_length, r.body);
        run_result result = run_program(b.request);
        std::string what = r.content_length != nullptr ? std::string("\"") + r.content_length + "\"" : "unset";
        EXPECT_EQ(result.output, page(b.environment, b.request.arguments)) << what;
        EXPECT_EQ(result.input_left, r.body.size() - r.taken) << what;
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(result.errors, "") << what;
    }
}

TEST(body, a_body_that_arrives_in_parts_is_taken_to_its_announced_end)
{
    // Three writes with pauses on a pipe that stays open: each of the program's reads finds one part, and
    // a program that took its first short read for the whole body would leave ten bytes.
    body_run b = post("10", "01234" "56789" "after");
    b.request.body_piece = 5;
    b.request.pause_ms = 50;
    run_result result = run_program(b.request);
    EXPECT_EQ(result.input_left, 5u);
    EXPECT_EQ(result.output, page(b.environment, b.request.arguments));
    EXPECT_EQ(result.status, 0);
}

TEST(body, the_end_of_input_or_no_input_ends_the_read_early)
{
    struct row {
        const char* what;
        body_run run;
    } rows[] = {
        {"a body shorter than announced", post("100", "short", input_from::ended_pipe)},
        {"a length too large for 64 bits reads to the end", post("18446744073709551616", std::string(300000, 'z'),
                                                                 input_from::ended_pipe)},
        {"a length of 256 digits", post(std::string(256, '9').c_str(), "all of it", input_from::ended_pipe)},
        {"no standard input at all", post("5", "", input_from::closed)},
    };
    for (const row& r : rows) {
        run_result result = run_program(r.run.request);
        EXPECT_EQ(result.output, page(r.run.environment, r.run.request.arguments)) << r.what;
        EXPECT_EQ(result.input_left, 0u) << r.what;
        EXPECT_EQ(result.status, 0) << r.what;
    }
}

TEST(body, a_cut_length_is_no_length)
{
    // 257 characters do not fit the lookup: the program cannot know the number, so it reads nothing.
    body_run b = post(std::string(257, '1').c_str(), "left alone");
    run_result result = run_program(b.request);
    EXPECT_EQ(result.input_left, 10u);
    EXPECT_EQ(result.output, page(b.environment, b.request.arguments));
}

TEST(body, is_read_before_the_page_and_read_again_when_a_signal_interrupts)
{
    if (testing_windows())
        GTEST_SKIP() << "the order of calls is traced with strace";
    body_run with_body = post("200000", std::string(200000, 'r'));
    with_body.request.trace_writes = true;
    with_body.request.arguments = {program_path()};
    run_result r = run_program(with_body.request);
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.find('w'), r.calls.find_last_of('r') + 1) << r.calls;
    long read = 0;
    for (long n : r.read_results)
        read += n;
    EXPECT_EQ(read, 200000);

    // A read that a signal interrupts before it took anything is made again.
    body_run interrupted = post("5", "hello=world");
    interrupted.request.trace_writes = true;
    interrupted.request.arguments = {program_path()};
    interrupted.request.fault = "read:error=EINTR:when=1";
    r = run_program(interrupted.request);
    EXPECT_EQ(r.read_results, (std::vector<long>{-1, 5}));
    EXPECT_EQ(r.input_left, 6u);

    body_run get = post(nullptr, "never read");
    get.request.trace_writes = true;
    get.request.arguments = {program_path()};
    EXPECT_EQ(run_program(get.request).calls.find('r'), std::string::npos) << "no CONTENT_LENGTH, no read";
}

TEST(body, a_page_larger_than_a_pipe_comes_after_a_body_written_whole_first)
{
    // A server that writes the whole body before it reads the answer: a program that wrote first would
    // fill its output pipe and wait for ever. 30 000 escaped ampersands make a page of some 150 KB.
    body_run b = post("1048576", std::string(1024 * 1024, 'B'));
    b.request.arguments = {"p", std::string(30000, '&')};
    b.request.body_before_output = true;
    run_result result = run_program(b.request);
    EXPECT_EQ(result.output, page(b.environment, b.request.arguments));
    EXPECT_EQ(result.input_left, 0u);
}

}  // namespace
