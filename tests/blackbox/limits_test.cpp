// Inputs at Linux's limits for a new process: the whole page still comes out, and the status is 0.
#include <string>

#include <gtest/gtest.h>

#include "expected_text.hpp"
#include "page_model.hpp"
#include "run_program.hpp"

namespace {

TEST(limits, inputs_at_the_limits_of_a_linux_process_give_the_whole_page)
{
    if (testing_windows())
        GTEST_SKIP() << "a Windows command line holds at most 32767 characters";
    // One string of execve may hold 128 KiB, its NUL included; markup makes the escaped page six times larger.
    std::string longest(128 * 1024 - 1, 'a');
    for (std::size_t i = 0; i < longest.size(); i += 7)
        longest[i] = "<>&\"'\n%"[i % 7];
    strings many = {"p"};
    many.resize(100000, "arg");
    variables sixteen_large;
    for (const char* name : shown_variables)
        sixteen_large[name] = std::string(64 * 1024, name[0]);
    struct row {
        const char* what;
        variables environment;
        strings arguments;
    } rows[] = {
        {"one argument of 128 KiB", {}, {"p", longest}},
        {"100 000 arguments", {}, many},
        {"sixteen values of 64 KiB", sixteen_large, {"p"}},
    };
    for (const row& r : rows) {
        run_request request;
        request.arguments = r.arguments;
        request.environment = environment_of(r.environment);
        run_result result = run_program(request);
        EXPECT_EQ(result.status, 0) << r.what;
        EXPECT_EQ(result.errors, "") << r.what;
        EXPECT_TRUE(result.output == page(r.environment, r.arguments)) << r.what;
    }
}

}  // namespace
