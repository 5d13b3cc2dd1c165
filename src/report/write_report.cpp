// The page: the CGI header, sixteen CGI variables and every command-line argument.
#include "report/write_report.hpp"

#include "output/response_stream.hpp"
#include "platform/platform.hpp"
#include "report/request_body.hpp"

// The variables the page shows, in the order it shows them.
static constexpr const char* report_variables[] = {
    "REQUEST_METHOD",
    "CONTENT_LENGTH",
    "QUERY_STRING",
    "SERVER_SOFTWARE",
    "SERVER_NAME",
    "GATEWAY_INTERFACE",
    "SERVER_PORT",
    "PATH_TRANSLATED",
    "REMOTE_HOST",
    "REMOTE_ADDR",
    "SCRIPT_NAME",
    "HTTP_ACCEPT",
    "HTTP_ACCEPT_LANGUAGE",
    "CONTENT_TYPE",
    "SERVER_ADMIN",
    "DOCUMENT_ROOT",
};

int write_report(int argument_count, char** arguments, char**)
{
    // A lookup may fill 257 characters, terminator included: a value of up to 256 is shown whole.
    char value_buffer[260];
    text_stream& out = response_stream;

    // The body first: a server that is still writing it may not read the page until it is taken.
    discard_request_body();

    // The header's line ends are bare LFs; the page's literals carry CR LF, and both gain a CR on the way out.
    stream_printf(out, "Content-Type: Text/Html\n\n");
    stream_printf(out, "<Html>\r\n");
    stream_printf(out, "<Head>\r\n");
    stream_printf(out, "<Title>Console Child Process CGI</Title>\r\n");
    stream_printf(out, "</Head>\r\n\r\n");
    stream_printf(out, "<Body>\r\n");
    stream_printf(out, "<Center>Child Process CGI<Center>\r\n<BR>\r\n\r\n");
    stream_printf(out, "<HR>\r\n<BR>\r\n");
    for (const char* name : report_variables) {
        lookup_environment(name, value_buffer, 257);
        stream_printf(out, "%s = %h<BR><BR>\r\n", name, value_buffer);
    }
    for (int i = 0; i < argument_count; ++i)
        stream_printf(out, "xCommandLine[%d] = %h<BR><BR>\r\n", i, arguments[i]);
    stream_printf(out, "</Body>\r\n\r\n");
    stream_printf(out, "</Html>\r\n");
    return 0;
}
