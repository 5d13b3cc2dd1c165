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
    for (const strings& arguments : {strings{}, strings{""}}) {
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
        {output_to::pty, "", expected},
        {output_to::dev_null, "", ""},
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
    run_result on_device = run({}, {"p"}, output_to::dev_null, true);
    ASSERT_FALSE(on_device.writes.empty());
    EXPECT_EQ(on_device.writes[0], 27u) << "the header alone is one write on a device";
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
    EXPECT_EQ(r.writes, expected);
    EXPECT_EQ(r.output, page({}, arguments));
}

TEST(output, a_piece_closes_at_1025_bytes_when_its_1024th_is_an_added_cr)
{
    // Shift the page with a query string until the first piece's 1024th byte is the CR before an LF.
    strings arguments = {program_path()};
    arguments.resize(60, "arg");  // short lines, so that line ends stand near every byte of the page
    variables environment;
    sizes expected;
    for (std::size_t length = 0; length < 64 && (expected.empty() || expected[0] != 1025); ++length) {
        environment["QUERY_STRING"] = std::string(length, 'q');
        expected = buffered_writes(page_writes(environment, arguments));
    }
    ASSERT_EQ(expected[0], 1025u);
    run_result r = run(environment, arguments, output_to::pipe, true);
    EXPECT_EQ(r.writes, expected);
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

TEST(faults, a_long_page_to_a_gone_reader_runs_to_its_end)
{
    // Many hand-overs, each failing: the page still runs to its end and exits 0, with no SIGPIPE.
    run_result r = run(typical_get, long_arguments(40, 4000), output_to::hung_up_pipe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
}

}  // namespace
