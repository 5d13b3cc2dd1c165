// The built program, run as a real process: the page it writes and how it writes it to each output.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "page_model.hpp"
#include "run_program.hpp"

namespace {

run_result run(const variables& environment, const strings& arguments, output_to output = output_to::pipe,
               bool trace = false)
{
    run_request request;
    request.arguments = arguments;
    request.environment = environment_of(environment);
    request.output = output;
    request.trace_writes = trace;
    return run_program(request);
}

const variables typical_get = {
    {"REQUEST_METHOD", "GET"},
    {"CONTENT_LENGTH", ""},
    {"QUERY_STRING", "name=value&x=1"},
    {"SERVER_SOFTWARE", "test-server/1.0"},
    {"SERVER_NAME", "localhost"},
    {"GATEWAY_INTERFACE", "CGI/1.1"},
    {"SERVER_PORT", "8080"},
    {"PATH_TRANSLATED", "/srv/www/extra"},
    {"REMOTE_HOST", "client.example"},
    {"REMOTE_ADDR", "127.0.0.1"},
    {"SCRIPT_NAME", "/cgi-bin/childcgi"},
    {"HTTP_ACCEPT", "text/html,*/*;q=0.8"},
    {"HTTP_ACCEPT_LANGUAGE", "en-GB,en;q=0.9"},
    {"CONTENT_TYPE", "text/plain"},
    {"SERVER_ADMIN", "webmaster@localhost"},
    {"DOCUMENT_ROOT", "/srv/www"},
};

TEST(page, no_variables_and_one_argument)
{
    run_result r = run({}, {"a"});
    std::string expected =
        "Content-Type: Text/Html\r\n\r\n"
        "<Html>\r\r\n<Head>\r\r\n<Title>Console Child Process CGI</Title>\r\r\n</Head>\r\r\n\r\r\n<Body>\r\r\n"
        "<Center>Child Process CGI<Center>\r\r\n<BR>\r\r\n\r\r\n<HR>\r\r\n<BR>\r\r\n"
        "REQUEST_METHOD = <BR><BR>\r\r\nCONTENT_LENGTH = <BR><BR>\r\r\nQUERY_STRING = <BR><BR>\r\r\n"
        "SERVER_SOFTWARE = <BR><BR>\r\r\nSERVER_NAME = <BR><BR>\r\r\nGATEWAY_INTERFACE = <BR><BR>\r\r\n"
        "SERVER_PORT = <BR><BR>\r\r\nPATH_TRANSLATED = <BR><BR>\r\r\nREMOTE_HOST = <BR><BR>\r\r\n"
        "REMOTE_ADDR = <BR><BR>\r\r\nSCRIPT_NAME = <BR><BR>\r\r\nHTTP_ACCEPT = <BR><BR>\r\r\n"
        "HTTP_ACCEPT_LANGUAGE = <BR><BR>\r\r\nCONTENT_TYPE = <BR><BR>\r\r\nSERVER_ADMIN = <BR><BR>\r\r\n"
        "DOCUMENT_ROOT = <BR><BR>\r\r\n"
        "xCommandLine[0] = a<BR><BR>\r\r\n"
        "</Body>\r\r\n\r\r\n</Html>\r\r\n";
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.output, page({}, {"a"})) << "the test's model of the page agrees with the fixture";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
}

TEST(page, values_and_arguments)
{
    struct row {
        const char* what;
        variables environment;
        strings arguments;
        std::string standard_input = "";
    } rows[] = {
        {"a typical GET", typical_get, {"/usr/lib/cgi-bin/childcgi", "alpha", "beta"}},
        {"a value of exactly 256 bytes is shown whole", {{"QUERY_STRING", std::string(256, 'q')}}, {"p"}},
        {"a longer value shows its first 256 bytes, cut before escaping",
         {{"QUERY_STRING", std::string(255, 'q') + "<script>"}, {"HTTP_ACCEPT", std::string(70000, 'h')}},
         {"p"}},
        {"markup from outside is escaped, and % passes unchanged",
         {{"QUERY_STRING", "<script>alert('x')</script>&\"%s%d%n%%"},
          {"HTTP_ACCEPT", "<img src=x onerror=alert(1)>"}},
         {"p", "<b>&amp;</b>", "%s%x%n", "'\""}},
        {"bytes above 0x7f pass unchanged", {{"QUERY_STRING", "\x80\xe9\xff"}}, {"p", "\xc3\xa9"}},
        {"an empty argument", {}, {"p", "", "b", ""}},
        {"a value set empty reads like one not set", {{"CONTENT_TYPE", ""}, {"REQUEST_METHOD", "HEAD"}}, {"p"}},
        {"an LF gets its CR, and a CR LF goes out as CR CR LF",
         {{"QUERY_STRING", "a\nb"}, {"SERVER_NAME", "c\r\nd"}}, {"p", "e\nf", "\r\n"}},
        {"a POST's body is not shown", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "11"}}, {"p"},
         "hello=world"},
        {"other variables are not shown", {{"PATH", "/bin"}, {"HTTP_COOKIE", "session=secret"}}, {"p"}},
        {"values keep their own = signs", {{"QUERY_STRING", "a=b=c"}, {"SCRIPT_NAME", "="}}, {"p"}},
    };
    for (const row& r : rows) {
        run_request request;
        request.arguments = r.arguments;
        request.environment = environment_of(r.environment);
        request.standard_input = r.standard_input;
        run_result result = run_program(request);
        EXPECT_EQ(result.output, page(r.environment, r.arguments)) << r.what;
        EXPECT_EQ(result.status, 0) << r.what;
        EXPECT_EQ(result.errors, "") << r.what;
    }
}

TEST(page, variable_names_match_as_the_platform_matches_them)
{
    // Linux tells names apart by case; Windows does not.
    run_result r = run({{"request_method", "GET"}}, {"p"});
    variables seen = testing_windows() ? variables{{"REQUEST_METHOD", "GET"}} : variables{};
    EXPECT_EQ(r.output, page(seen, {"p"}));
}

TEST(page, an_empty_command_line_shows_the_program_file_path)
{
    char* resolved = realpath(program_path().c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    std::string path = resolved;
    std::free(resolved);
    if (testing_windows()) {
        // Only a command line with nothing in it is empty there: "" is one empty argument.
        run_result r = run({}, {});
        EXPECT_EQ(r.output, page({}, {windows_path(path)}));
        return;
    }
    // Linux hands a program started with no arguments an empty argv, or (since 5.18) one empty string.
    for (const strings& arguments : {strings{""}, strings{}}) {
        if (arguments.empty() && !emulator().empty())
            GTEST_SKIP() << "qemu always hands the program an argv[0]: an empty argv cannot be made";
        run_result r = run({}, arguments);
        EXPECT_EQ(r.output, page({}, {path})) << arguments.size() << " element(s)";
        EXPECT_EQ(r.status, 0);
    }
}

TEST(output, each_kind_of_standard_output_gets_the_page)
{
    const strings arguments = {"p", "one", "two"};
    const std::string expected = page(typical_get, arguments);
    struct row {
        output_to output;
        std::string before;
        std::string after;
        std::size_t position = 0;
    } rows[] = {
        {output_to::pipe, "", expected},
        {output_to::socket, "", expected},
        {output_to::pipe_and_unopened_descriptor, "", expected},
        {output_to::pty, "", expected},
        {output_to::file, "", expected},
        {output_to::file, "old", expected},
        {output_to::file, expected + "tail", expected + "tail"},
        {output_to::inherited_file, "0123456789", "012" + expected, 3},
        {output_to::append_file, "old bytes\n", "old bytes\n" + expected},
    };
    for (const row& r : rows) {
        if (!output_supported(r.output))
            continue;
        run_request request;
        request.file_position = r.position;
        request.arguments = arguments;
        request.environment = environment_of(typical_get);
        request.output = r.output;
        request.file_before = r.before;
        run_result result = run_program(request);
        EXPECT_EQ(result.output, r.after) << static_cast<int>(r.output) << " holding " << r.before.size();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, "");
    }
}

// The page grows past one buffer with arguments of FILL bytes.
strings long_arguments(std::size_t count, std::size_t fill)
{
    strings arguments = {"p"};
    for (std::size_t i = 0; i < count; ++i)
        arguments.push_back(std::string(fill, static_cast<char>('a' + i % 26)));
    return arguments;
}

TEST(output, platform_writes_follow_the_buffer_and_the_pieces)
{
    // Five arguments of 3000 bytes: over 4096 characters. Traced, argv[0] is the program's path.
    strings arguments = long_arguments(5, 3000);
    arguments[0] = program_path();
    const strings writes = page_writes(typical_get, arguments);
    ASSERT_GT(joined(writes).size(), 3 * 4096u);
    struct row {
        output_to output;
        sizes expected;
    } rows[] = {
        {output_to::pipe, buffered_writes(writes)},
        {output_to::file, buffered_writes(writes)},
        {output_to::append_file, buffered_writes(writes)},
        {output_to::dev_null, device_writes(writes)},
        {output_to::pty, device_writes(writes)},
    };
    for (const row& r : rows) {
        if (!output_supported(r.output))
            continue;
        run_result result = run(typical_get, arguments, r.output, true);
        EXPECT_EQ(result.writes, r.expected) << static_cast<int>(r.output);
        for (std::size_t w : result.writes)
            EXPECT_LE(w, 1025u);
        EXPECT_EQ(result.status, 0);
    }
}

// A page of 9651 characters whatever the length of argv[0], which tracing makes the program's path: one
// argument of z's takes up the rest, and runs through all three of its hand-overs.
strings three_hand_over_page()
{
    const std::string& path = program_path();
    return {path, std::string(9000 - path.size(), 'z')};
}

// Its writes on a pipe or a file, counted by hand. Before the z's stand 621 characters and the path, with
// 30 LFs, so each piece of the first hand-over (4096 characters, 4126 bytes) closes among z's; the second
// is z's alone, exactly four pieces and no write of nothing after them; the third holds the last 1429 z's
// and the 30 closing characters, with 4 LFs.
const sizes three_hand_overs = {1024, 1024, 1024, 1024, 30, 1024, 1024, 1024, 1024, 1024, 439};

// On a device each formatted write is a hand-over. The head's eight, and the sixteen variables set to
// nothing: each its name, 13 characters and a CR.
const sizes device_head = {27, 9, 9, 43, 13, 9, 46, 14,
                           28, 28, 26, 29, 25, 31, 25, 29, 25, 25, 25, 25, 34, 26, 26, 27};

sizes followed_by(sizes first, const sizes& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(output, a_page_of_three_hand_overs_makes_the_writes_counted_by_hand)
{
    const strings arguments = three_hand_over_page();
    const std::size_t path_length = arguments[0].size();
    ASSERT_LT(path_length, 373u) << "the counts by hand need argument 0's line to end inside the first piece";
    // Argument 0's line; argument 1's: two full blocks of four pieces, and its rest; the closing lines.
    const sizes device = followed_by(device_head, {29 + path_length, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
                                                   1024, 837 - path_length, 13, 10});
    EXPECT_EQ(buffered_writes(page_writes({}, arguments)), three_hand_overs) << "the page model counts as the hand";
    EXPECT_EQ(device_writes(page_writes({}, arguments)), device) << "the page model counts as the hand";
    struct row {
        output_to output;
        sizes writes;
        sizes seeks;  // how many writes come before each move to the end
    } rows[] = {
        {output_to::pipe, three_hand_overs, {}},
        {output_to::socket, three_hand_overs, {}},
        {output_to::inherited_pipe, three_hand_overs, {}},
        {output_to::file, three_hand_overs, {}},
        {output_to::append_file, three_hand_overs, {0, 5, 9}},
        {output_to::dev_null, device, {}},
        {output_to::inherited_device, device, {}},
        {output_to::pty, device, {}},
    };
    for (const row& r : rows) {
        if (!output_supported(r.output))
            continue;
        run_result result = run({}, arguments, r.output, true);
        EXPECT_EQ(result.writes, r.writes) << static_cast<int>(r.output);
        if (write_results_traced(r.output)) {
            EXPECT_EQ(result.write_results, std::vector<long>(r.writes.begin(), r.writes.end()))
                << static_cast<int>(r.output) << ": each write takes all it is offered";
        }
        EXPECT_EQ(result.seeks, r.seeks) << static_cast<int>(r.output);
        bool null_device = r.output == output_to::dev_null || r.output == output_to::inherited_device;
        EXPECT_EQ(result.output, null_device ? "" : page({}, arguments)) << static_cast<int>(r.output);
        EXPECT_EQ(result.status, 0);
    }
}

TEST(output, a_page_of_exactly_4096_characters_is_one_hand_over)
{
    // Grow one argument until the page is 4096 characters before translation.
    strings arguments = {program_path(), ""};
    std::size_t base = joined(page_writes({}, arguments)).size();
    ASSERT_LT(base, 4096u);
    arguments[1] = std::string(4096 - base, 'x');
    ASSERT_EQ(joined(page_writes({}, arguments)).size(), 4096u);
    run_result r = run({}, arguments, output_to::pipe, true);
    sizes expected;
    add_pieces(joined(page_writes({}, arguments)), expected);
    // By hand: 30 LFs come before the last x, the page's 4066th character, so the fourth piece closes on
    // it; the rest is the 30 characters after it and their 4 LFs.
    EXPECT_EQ(expected, (sizes{1024, 1024, 1024, 1024, 34}));
    EXPECT_EQ(r.writes, expected);
    EXPECT_EQ(r.output, page({}, arguments));
}

TEST(output, a_piece_closes_at_1025_bytes_when_its_1024th_is_an_added_cr)
{
    // By hand: the head's 170 bytes, two empty variable lines of 28, a QUERY_STRING line of 282 and a
    // SERVER_SOFTWARE line of 285, both with 256-byte values; then "SERVER_NAME = ", 207 n's and "<BR><BR>\r"
    // make 1023 bytes, and the CR added before the LF is the 1024th.
    const variables environment = {
        {"QUERY_STRING", std::string(256, 'q')},
        {"SERVER_SOFTWARE", std::string(256, 's')},
        {"SERVER_NAME", std::string(207, 'n')},
    };
    const strings arguments = {program_path()};
    run_result r = run(environment, arguments, output_to::pipe, true);
    ASSERT_FALSE(r.writes.empty());
    EXPECT_EQ(r.writes[0], 1025u);
    EXPECT_EQ(r.writes, buffered_writes(page_writes(environment, arguments)));
    EXPECT_EQ(r.output, page(environment, arguments));
}

TEST(faults, a_failing_output_leaves_status_0_and_stderr_empty)
{
    const strings arguments = {"p"};
    const std::size_t formatted_writes = page_writes({}, arguments).size();
    struct row {
        const char* what;
        output_to output;
        std::size_t attempts;  // write calls made to fd 1
    } rows[] = {
        // /dev/full is a device: every formatted write tries once, and each fails.
        {"a full device", output_to::dev_full, formatted_writes},
        {"fd 1 not open", output_to::closed, 0},
        // The whole page waits in the buffer; the first piece of its one hand-over fails, the rest is dropped.
        {"a pipe whose reader has gone", output_to::hung_up_pipe, 1},
    };
    for (const row& r : rows) {
        if (!output_supported(r.output))
            continue;
        for (bool trace : {false, true}) {
            run_result result = run(typical_get, arguments, r.output, trace);
            EXPECT_EQ(result.status, 0) << r.what;
            EXPECT_EQ(result.errors, "") << r.what;
            if (!trace)
                continue;
            EXPECT_EQ(result.writes.size(), r.attempts) << r.what;
            for (long taken : result.write_results)
                EXPECT_EQ(taken, -1) << r.what;
        }
    }
}

TEST(faults, each_write_of_a_long_page_meets_its_fault_in_order)
{
    const strings arguments = three_hand_over_page();
    // The first hand-over fails in the middle of the z's formatted write: the rest of that write is
    // dropped, and the z that arrived stays to go out at exit with the closing lines, 24 bytes in all.
    const std::string kept = "z</Body>\r\r\n\r\r\n</Html>\r\r\n";
    struct row {
        const char* what;
        output_to output;
        const char* fault;  // strace's, for the write calls
        sizes writes;       // each write as offered, in order
        long first;         // what the first one returns
        bool later_taken;   // whether the later ones take all they are offered, or fail
        std::string reached;
    } rows[] = {
        {"a gone reader", output_to::hung_up_pipe, "", {1024, 24}, -1, false, ""},
        // A write that strace fakes runs not at all: the pipe gets none of the 10 bytes it says were taken.
        {"a write taken in part", output_to::pipe, "write:retval=10:when=1", {1024, 24}, 10, true, kept},
        {"a write interrupted before it takes anything is made again", output_to::pipe, "write:error=EINTR:when=1",
         followed_by({1024}, three_hand_overs), -1, true, page({}, arguments)},
        // On a device, the z's formatted write fails at its full block and again with the z it kept.
        {"a full device", output_to::dev_full, "",
         followed_by(device_head, {29 + arguments[0].size(), 1024, 1, 13, 10}), -1, false, ""},
    };
    for (const row& r : rows) {
        if (!output_supported(r.output) || (testing_windows() && *r.fault != '\0'))
            continue;
        run_request request;
        request.arguments = arguments;
        request.output = r.output;
        request.trace_writes = true;
        request.fault = r.fault;
        run_result result = run_program(request);
        EXPECT_EQ(result.writes, r.writes) << r.what;
        std::vector<long> results;
        for (std::size_t w : r.writes)
            results.push_back(results.empty() ? r.first : r.later_taken ? static_cast<long>(w) : -1);
        if (write_results_traced(r.output)) {
            EXPECT_EQ(result.write_results, results) << r.what;
        }
        EXPECT_EQ(result.output, r.reached) << r.what;
        EXPECT_EQ(result.status, 0) << r.what;
        EXPECT_EQ(result.errors, "") << r.what;
    }
}

TEST(faults, a_long_page_to_a_gone_reader_runs_to_its_end)
{
    // Many hand-overs, each failing: the page still runs to its end and exits 0, with no SIGPIPE.
    run_result r = run(typical_get, long_arguments(40, 4000), output_to::hung_up_pipe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
}

}  // namespace
