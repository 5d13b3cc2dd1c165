// The response stream over a recording sink that can refuse its buffer, fail a write or take part of one.
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/response_stream.hpp"

namespace {

// What the sink saw and how it misbehaves. The stream takes plain function pointers, so it is global.
struct fake_sink_state {
    std::vector<std::string> writes;  // each platform write as offered; "<seek>" marks a seek
    std::string taken;                // every byte the sink accepted, in order
    int fail_write = 0;               // the Nth write (from 1) takes nothing
    int partial_write = 0;            // the Nth write takes only partial_bytes
    std::size_t partial_bytes = 0;
    int refuse_allocations = 0;       // this many allocations fail first
    int allocations = 0;
    std::vector<void*> blocks;
};
fake_sink_state fake;

std::size_t fake_write(const char* bytes, std::size_t count)
{
    fake.writes.emplace_back(bytes, count);
    int number = 0;
    for (const std::string& w : fake.writes)
        number += w != "<seek>";
    std::size_t take = count;
    if (number == fake.fail_write)
        take = 0;
    if (number == fake.partial_write)
        take = fake.partial_bytes;
    fake.taken.append(bytes, take);
    return take;
}

void fake_seek() { fake.writes.emplace_back("<seek>"); }

void* fake_allocate(std::size_t size)
{
    ++fake.allocations;
    if (fake.refuse_allocations > 0) {
        --fake.refuse_allocations;
        return nullptr;
    }
    fake.blocks.push_back(std::malloc(size));
    return fake.blocks.back();
}

class stream : public ::testing::Test {
protected:
    text_stream s{};
    void open(output_kind kind, bool append = false)
    {
        for (void* b : fake.blocks)
            std::free(b);
        fake = fake_sink_state{};
        stream_open(s, {kind, append, fake_write, fake_seek, fake_allocate});
    }
    std::vector<std::size_t> sizes() const
    {
        std::vector<std::size_t> out;
        for (const std::string& w : fake.writes)
            if (w != "<seek>")
                out.push_back(w.size());
        return out;
    }
    void TearDown() override { open(output_none); }
};

using sizes_t = std::vector<std::size_t>;

TEST_F(stream, translates_each_lf_and_closes_pieces_at_1024_bytes)
{
    struct row {
        std::string text;
        std::string sent;  // every byte that must reach the sink
        sizes_t writes;
    } rows[] = {
        {"a\nb", "a\r\nb", {4}},
        {"\r\n", "\r\r\n", {3}},
        {"\n\n", "\r\n\r\n", {4}},
        {std::string(1023, 'x') + "\n", std::string(1023, 'x') + "\r\n", {1025}},  // the CR is the 1024th
        {std::string(1022, 'x') + "\n", std::string(1022, 'x') + "\r\n", {1024}},  // the LF is the 1024th
        {std::string(1024, 'x') + "\n", std::string(1024, 'x') + "\r\n", {1024, 2}},
        {std::string(3000, '\n'), [] {
             std::string crlf;
             for (int i = 0; i < 3000; ++i)
                 crlf += "\r\n";
             return crlf;
         }(), {1024, 1024, 1024, 1024, 1024, 880}},
    };
    for (const row& r : rows) {
        open(output_pipe);
        EXPECT_EQ(stream_printf(s, "%s", r.text.c_str()), static_cast<int>(r.text.size()));
        EXPECT_TRUE(fake.writes.empty()) << "a pipe's text waits in the buffer";
        stream_flush(s);
        EXPECT_EQ(sizes(), r.writes) << r.text.size();
        EXPECT_EQ(fake.taken, r.sent);
        EXPECT_FALSE(s.error);
    }
}

TEST_F(stream, a_pipe_hands_over_4096_characters_when_one_more_arrives)
{
    open(output_pipe);
    std::string full(4096, 'y');
    stream_printf(s, "%s", full.c_str());
    EXPECT_TRUE(fake.writes.empty()) << "exactly 4096 characters wait for the exit flush";
    stream_printf(s, "z");
    EXPECT_EQ(sizes(), (sizes_t{1024, 1024, 1024, 1024}));
    stream_flush(s);
    EXPECT_EQ(fake.writes.back(), "z");
    EXPECT_EQ(fake.allocations, 1);
    stream_flush(s);
    EXPECT_EQ(fake.writes.size(), 5u) << "a second flush finds nothing";
}

TEST_F(stream, many_formatted_writes_share_one_hand_over)
{
    open(output_disk);
    for (int i = 0; i < 100; ++i)
        stream_printf(s, "[%d]", i);
    EXPECT_TRUE(fake.writes.empty());
    stream_flush(s);
    EXPECT_EQ(fake.writes.size(), 1u);
}

TEST_F(stream, a_failed_hand_over_drops_the_rest_of_its_write_and_keeps_the_arriving_character)
{
    open(output_pipe);
    fake.fail_write = 1;
    std::string full(4096, 'y');
    EXPECT_EQ(stream_printf(s, "%s", full.c_str()), 4096);
    EXPECT_EQ(stream_printf(s, "XYZ"), -1);
    EXPECT_TRUE(s.error);
    EXPECT_EQ(sizes(), (sizes_t{1024})) << "the first piece failed, so the rest of that hand-over is dropped";
    EXPECT_EQ(stream_printf(s, "after"), 5) << "later writes go on as before";
    stream_flush(s);
    EXPECT_EQ(fake.taken, "Xafter");
    EXPECT_TRUE(s.error) << "the error state is never cleared";
}

TEST_F(stream, a_write_taken_in_part_ends_its_hand_over)
{
    open(output_pipe);
    fake.partial_write = 2;
    fake.partial_bytes = 10;
    std::string text(5000, 'p');
    EXPECT_EQ(stream_printf(s, "%s", text.c_str()), -1);
    EXPECT_EQ(sizes(), (sizes_t{1024, 1024}));
    EXPECT_EQ(fake.taken.size(), 1034u);
    EXPECT_TRUE(s.error);
    stream_flush(s);
    EXPECT_EQ(fake.writes.back(), "p") << "only the character that caused the hand-over was kept";
}

TEST_F(stream, a_device_gets_each_formatted_write_at_its_end)
{
    open(output_device);
    EXPECT_EQ(stream_printf(s, "Content-Type: Text/Html\n\n"), 25);
    EXPECT_EQ(sizes(), (sizes_t{27}));
    stream_printf(s, "%s", std::string(5000, 'd').c_str());
    EXPECT_EQ(sizes(), (sizes_t{27, 1024, 1024, 1024, 1024, 904}));
    stream_flush(s);
    EXPECT_EQ(fake.writes.size(), 6u) << "the exit path finds nothing left";
    EXPECT_EQ(fake.allocations, 1) << "one block is lent to every write";
}

TEST_F(stream, a_device_without_its_block_uses_two_characters_and_asks_again_next_write)
{
    open(output_device);
    fake.refuse_allocations = 1;
    EXPECT_EQ(stream_printf(s, "abcde\n"), 6);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"ab", "cd", "e\r\n"}));
    stream_printf(s, "fgh");
    EXPECT_EQ(fake.writes.back(), "fgh");
    EXPECT_EQ(fake.allocations, 2);
}

TEST_F(stream, a_failed_device_write_returns_minus_one)
{
    open(output_device);
    fake.fail_write = 1;
    EXPECT_EQ(stream_printf(s, "lost"), -1);
    EXPECT_EQ(stream_printf(s, "kept"), 4);
    EXPECT_EQ(fake.taken, "kept");
}

TEST_F(stream, without_its_buffer_a_pipe_hands_over_each_character_alone_for_good)
{
    open(output_pipe);
    fake.refuse_allocations = 1;
    EXPECT_EQ(stream_printf(s, "a\nb"), 3);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"a", "\r\n", "b"}));
    stream_printf(s, "c");
    EXPECT_EQ(fake.allocations, 1);
    fake.fail_write = 5;
    EXPECT_EQ(stream_printf(s, "def"), -1);
    EXPECT_EQ(fake.writes.size(), 5u) << "the failed d ends its formatted write";
    EXPECT_EQ(fake.taken, "a\r\nbc");
}

TEST_F(stream, no_usable_handle_buffers_and_fails_every_hand_over_without_a_write)
{
    open(output_none);
    std::string full(4096, 'n');
    EXPECT_EQ(stream_printf(s, "%s", full.c_str()), 4096);
    EXPECT_EQ(stream_printf(s, "more"), -1);
    stream_flush(s);
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_TRUE(s.error);
}

TEST_F(stream, an_appending_handle_moves_to_its_end_before_every_hand_over)
{
    open(output_disk, true);
    stream_printf(s, "%s", std::string(4097, 'a').c_str());
    stream_flush(s);
    EXPECT_EQ(fake.writes.size(), 7u);
    EXPECT_EQ(fake.writes[0], "<seek>");
    EXPECT_EQ(fake.writes[5], "<seek>") << "one seek for each hand-over, not for each piece";
}

TEST_F(stream, conversions)
{
    struct row {
        const char* format;
        const char* text;
        int number;
        std::string expected;
    } rows[] = {
        {"%s|%d", "<&>\"'%", 0, "<&>\"'%|0"},
        {"%h|%d", "<a href='x'>&\"%s", -7, "&lt;a href=&#39;x&#39;&gt;&amp;&quot;%s|-7"},
        {"%h%d", "", INT_MIN, "-2147483648"},
        {"[%h]%d", "\x80\xff plain", INT_MAX, "[\x80\xff plain]2147483647"},
        {"100% %x %", "", 0, "100% %x %"},
    };
    for (const row& r : rows) {
        open(output_pipe);
        int count = stream_printf(s, r.format, r.text, r.number);
        stream_flush(s);
        EXPECT_EQ(fake.taken, r.expected) << r.format;
        EXPECT_EQ(count, static_cast<int>(r.expected.size())) << r.format;
    }
}

}  // namespace
