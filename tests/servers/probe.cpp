// A CGI program that reports exactly what the server handed it: its environment and its arguments,
// NUL-separated, so that the tests compare childcgi's page against the truth and not a guess.
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv)
{
    std::fputs("Content-Type: application/octet-stream\n\n", stdout);
    for (char** e = environ; *e != nullptr; ++e)
        std::fwrite(*e, 1, std::strlen(*e) + 1, stdout);
    std::fputc('\0', stdout);
    for (int i = 0; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    return 0;
}
