// Fuzzes the response stream: random formatted writes over a sink that fails, takes part of a write
// or refuses the buffer at random, checked against a plain character-at-a-time model of the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "expected_text.hpp"
#include "output/response_stream.hpp"

namespace {

// What the sink does with its Nth write and its Nth allocation, drawn once from the input so that the
// stream and the model meet the same faults.
struct fault_script {
    std::vector<std::uint8_t> writes;
    std::vector<bool> allocations;

    // Stream and model each pass their own write counter as n, so equal sequences of writes meet
    // equal faults. Past the end of the script d is 0 and the write is taken whole.
    std::size_t take(std::size_t n, std::size_t count) const
    {
        std::uint8_t d = n < writes.size() ? writes[n] : 0;
        if (d < 200)
            return count;
        if (d < 228)
            return 0;
        // The remainder is below count but may be 0: d = 230 takes 610 of 1000 bytes and none of
        // 10. A count of 0 would divide by zero, so neither side may offer an empty write.
        return (d * 7u) % count;  // a part, never the whole
    }
    bool allocate(std::size_t n) const { return n >= allocations.size() || allocations[n]; }
};

struct recording {
    std::vector<std::string> offered;  // each write as offered, "<seek>" for a seek
    std::string taken;
    std::size_t writes = 0;
    std::size_t allocations = 0;
};

fault_script script;
recording real;
char blocks[64][stream_buffer_size];

// The whole offer is recorded but just the accepted prefix counts as taken, so one comparison
// covers where pieces are cut and the other which bytes got through.
std::size_t sink_write(const char* bytes, std::size_t count)
{
    std::size_t take = script.take(real.writes++, count);
    real.offered.emplace_back(bytes, count);
    real.taken.append(bytes, take);
    return take;
}

void sink_seek() { real.offered.emplace_back("<seek>"); }

void* sink_allocate(std::size_t)
{
    std::size_t n = real.allocations++;
    return script.allocate(n) && n < 64 ? blocks[n] : nullptr;
}

// The stream's rules, one character at a time.
struct model {
    output_kind kind = output_none;
    bool append = false;
    recording seen;
    std::string buffer;
    // Capacity of buffer in characters; it stays 0 until put or printf sets it, before the first
    // comparison with it.
    std::size_t size = 0;
    bool have_block = false;
    // Set once an allocation is refused outside a device, and never cleared: from then on put
    // skips the allocation and hands over single characters.
    bool unbuffered = false;
    bool error = false;

    bool write(const std::string& piece)
    {
        std::size_t take = script.take(seen.writes++, piece.size());
        seen.offered.push_back(piece);
        seen.taken += piece.substr(0, take);
        return take == piece.size();
    }
    // One seek covers the whole hand-over, however many pieces follow. With output_none it fails
    // at once, with neither seek nor write.
    bool hand_over(const std::string& text)
    {
        bool taken = kind != output_none;
        if (taken && append)
            seen.offered.emplace_back("<seek>");
        std::string piece;
        for (std::size_t i = 0; taken && i < text.size(); ++i) {
            if (text[i] == '\n')
                piece += '\r';
            piece += text[i];
            // The test comes after CR and LF are both added, so they are never split: 1023 bytes
            // and then an LF make one piece of 1025.
            if (piece.size() >= 1024) {
                taken = write(piece);
                piece.clear();
            }
        }
        if (taken && !piece.empty())
            taken = write(piece);
        // The error sticks, yet nothing here reads it to hold back later hand-overs.
        error = error || !taken;
        return taken;
    }
    // The counter has already moved on when it is compared, so this limit equals n < 64 in
    // sink_allocate: the 64th request can succeed, the 65th cannot.
    bool allocate() { return script.allocate(seen.allocations++) && seen.allocations <= 64; }
    bool put(char c)
    {
        if (kind != output_device && !have_block && !unbuffered) {
            have_block = allocate();
            unbuffered = !have_block;
            size = stream_buffer_size;
        }
        if (unbuffered)
            return hand_over(std::string(1, c));
        bool taken = true;
        // A full buffer waits for the next character before it goes out. If that hand-over fails,
        // its text is dropped but c is still kept, and the caller learns of the failure.
        if (buffer.size() == size) {
            taken = hand_over(buffer);
            buffer.clear();
        }
        buffer += c;
        return taken;
    }
    int printf(const std::string& text)
    {
        if (kind == output_device) {
            // Unlike the other kinds, a device asks again on every call until it gets a block.
            // Until then two characters fit, so "abc" is handed over as "ab" and "c".
            if (!have_block)
                have_block = allocate();
            size = have_block ? stream_buffer_size : 2;
        }
        bool taken = true;
        for (std::size_t i = 0; taken && i < text.size(); ++i)
            taken = put(text[i]);
        if (kind == output_device && !buffer.empty()) {
            // hand_over stands first so that what is left in the buffer goes out even when an
            // earlier hand-over of this call failed.
            taken = hand_over(buffer) && taken;
            buffer.clear();
        }
        return taken ? static_cast<int>(text.size()) : -1;
    }
    void flush()
    {
        // Handing over nothing would still record a seek in append mode, or set the error for
        // output_none.
        if (!buffer.empty())
            hand_over(buffer);
        buffer.clear();
    }
};

std::string text_without_nul(FuzzedDataProvider& input, std::size_t most)
{
    std::string text = input.ConsumeRandomLengthString(most);
    // A NUL would end the C string early while the model went on with the full text. Turning it
    // into LF also feeds the line-end translation.
    for (char& c : text)
        if (c == '\0')
            c = '\n';
    return text;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto kind = static_cast<output_kind>(input.ConsumeIntegralInRange<int>(output_none, output_disk));
    bool append = input.ConsumeBool();
    bool faults = input.ConsumeBool();
    // The fuzzer calls this function repeatedly in one process, so script and real start afresh or
    // one input's faults and counters would carry into the next.
    script = fault_script{};
    if (faults) {
        script.writes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 64));
        // A set bit refuses an allocation, but just the low four count: bits = 5 refuses the first
        // and third, and from the fifth on all are granted by the script.
        for (std::uint8_t bits = input.ConsumeIntegral<std::uint8_t>(), i = 0; i < 8; ++i)
            script.allocations.push_back((bits >> i & 1) == 0 || i > 3);
    }
    real = recording{};
    text_stream stream{};
    stream_open(stream, {kind, append, sink_write, sink_seek, sink_allocate});
    model m{};
    m.kind = kind;
    m.append = append;
    std::string all_text;

    while (input.remaining_bytes() > 0) {
        int returned = 0;
        std::string text;
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            std::string s = text_without_nul(input, 9000);
            returned = stream_printf(stream, "%s", s.c_str());
            text = s;
            break;
        }
        case 1: {
            std::string s = text_without_nul(input, 3000);
            returned = stream_printf(stream, "[%h]", s.c_str());
            text = "[" + escaped(s) + "]";
            break;
        }
        case 2: {
            int n = input.ConsumeIntegral<int>();
            returned = stream_printf(stream, "xCommandLine[%d] = ", n);
            text = "xCommandLine[" + std::to_string(n) + "] = ";
            break;
        }
        case 3: {
            std::string s = text_without_nul(input, 600);
            returned = stream_printf(stream, "%s = %h<BR><BR>\r\n", "NAME", s.c_str());
            text = "NAME = " + escaped(s) + "<BR><BR>\r\n";
            break;
        }
        default: {
            std::string literal = text_without_nul(input, 200);
            // A literal format string: keep its % signs away from the conversions.
            for (char& c : literal)
                if (c == '%')
                    c = '#';
            returned = stream_printf(stream, literal.c_str());
            text = literal;
        }
        }
        // The model advances inside this check, so the call has to stay even if the comparison
        // changes; without it the model would fall behind the stream.
        check(returned == m.printf(text), "a formatted write returns -1 exactly when a hand-over failed during it");
        all_text += text;
    }
    // Text may still sit in both buffers, so both are flushed before the recordings are compared.
    stream_flush(stream);
    m.flush();

    check(real.offered == m.seen.offered, "the platform writes are the ones the rules give");
    check(real.taken == m.seen.taken, "the bytes taken are the translation of the text the rules keep");
    check(stream.error == m.error, "the error state is set exactly when a hand-over failed");
    for (const std::string& w : real.offered)
        check(w.size() <= 1025 && !w.empty(), "no platform write is empty or above 1025 bytes");
    // After a failed hand-over some text is dropped, and output_none takes nothing, so all_text is
    // a fair measure just in the remaining runs.
    if (!faults && kind != output_none)
        check(real.taken == translated(all_text), "without faults every byte arrives, each LF as CR LF");
    return 0;
}
