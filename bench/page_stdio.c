/* childcgi's page, the same bytes, printed with C stdio and nothing else: what a plain libc program costs. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The order here is the order of the variable lines on the page, so it has to match the table in
   bench/page_nolibc.c for the two outputs to stay equal byte for byte. */
static const char *const names[] = {
    "REQUEST_METHOD", "CONTENT_LENGTH", "QUERY_STRING", "SERVER_SOFTWARE", "SERVER_NAME",
    "GATEWAY_INTERFACE", "SERVER_PORT", "PATH_TRANSLATED", "REMOTE_HOST", "REMOTE_ADDR",
    "SCRIPT_NAME", "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE", "CONTENT_TYPE", "SERVER_ADMIN",
    "DOCUMENT_ROOT",
};

static void put_shown(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '&': fputs("&amp;", stdout); break;
        case '<': fputs("&lt;", stdout); break;
        case '>': fputs("&gt;", stdout); break;
        case '"': fputs("&quot;", stdout); break;
        case '\'': fputs("&#39;", stdout); break;
        case '\n': fputs("\r\n", stdout); break;
        default: putchar(s[i]);
        }
    }
}

int main(int argc, char **argv)
{
    /* Linux stdio translates no line ends, so the CRs are spelled out: a line that
       bench/page_nolibc.c holds as CR LF leaves it as CR CR LF, while the bare LFs of its header
       leave as CR LF. */
    fputs("Content-Type: Text/Html\r\n\r\n<Html>\r\r\n<Head>\r\r\n<Title>Console Child Process CGI</Title>\r\r\n"
          "</Head>\r\r\n\r\r\n<Body>\r\r\n<Center>Child Process CGI<Center>\r\r\n<BR>\r\r\n\r\r\n<HR>\r\r\n<BR>\r\r\n",
          stdout);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const char *value = getenv(names[i]);
        /* An unset variable shows as empty. The cap counts input bytes before escaping: 300
           ampersands are cut to 256 and print as 1280 bytes. */
        size_t n = value ? strlen(value) : 0;
        printf("%s = ", names[i]);
        put_shown(value ? value : "", n < 256 ? n : 256);
        fputs("<BR><BR>\r\r\n", stdout);
    }
    for (int i = 0; i < argc; ++i) {
        printf("xCommandLine[%d] = ", i);
        put_shown(argv[i], strlen(argv[i]));
        fputs("<BR><BR>\r\r\n", stdout);
    }
    fputs("</Body>\r\r\n\r\r\n</Html>\r\r\n", stdout);
    return 0;
}
