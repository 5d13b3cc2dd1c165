// What the tests and the fuzzers expect of shown text, written apart from the program's own code.
#pragma once

#include <string>

// The variables the page shows, in the order it shows them.
inline constexpr const char* shown_variables[] = {
    "REQUEST_METHOD", "CONTENT_LENGTH", "QUERY_STRING", "SERVER_SOFTWARE", "SERVER_NAME",
    "GATEWAY_INTERFACE", "SERVER_PORT", "PATH_TRANSLATED", "REMOTE_HOST", "REMOTE_ADDR",
    "SCRIPT_NAME", "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE", "CONTENT_TYPE", "SERVER_ADMIN",
    "DOCUMENT_ROOT",
};

// TEXT with HTML's five special characters as entities.
inline std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// TEXT as it reaches standard output: each LF after a CR.
inline std::string translated(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}
