/* The floor under any CGI program on Linux x86-64: childcgi's page, the same bytes, from a program with
   no C library at all. Its own _start reads the stack the kernel hands over, builds the page in one
   buffer, writes it and exits: what it costs is what starting and ending a process costs. */

static const char *const names[] = {
    "REQUEST_METHOD", "CONTENT_LENGTH", "QUERY_STRING", "SERVER_SOFTWARE", "SERVER_NAME",
    "GATEWAY_INTERFACE", "SERVER_PORT", "PATH_TRANSLATED", "REMOTE_HOST", "REMOTE_ADDR",
    "SCRIPT_NAME", "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE", "CONTENT_TYPE", "SERVER_ADMIN",
    "DOCUMENT_ROOT",
};

static long system_call(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

enum { sys_write = 1, sys_exit_group = 231, eintr = 4 };

/* Large enough for the sample page many times over; a larger page goes out in several writes. */
static char page[65536];
static unsigned long fill;

static void flush(void)
{
    for (unsigned long at = 0; at < fill;) {
        long taken = system_call(sys_write, 1, (long)(page + at), (long)(fill - at));
        if (taken == -eintr)
            continue;
        if (taken <= 0)
            break;
        at += (unsigned long)taken;
    }
    fill = 0;
}

static void put(char c)
{
    if (fill == sizeof page)
        flush();
    page[fill++] = c;
}

/* Text as the page carries it: each LF leaves as CR LF. */
static void put_text(const char *s)
{
    for (; *s; ++s) {
        if (*s == '\n')
            put('\r');
        put(*s);
    }
}

static void put_shown(const char *s, unsigned long limit)
{
    for (unsigned long i = 0; i < limit && s[i]; ++i) {
        switch (s[i]) {
        case '&': put_text("&amp;"); break;
        case '<': put_text("&lt;"); break;
        case '>': put_text("&gt;"); break;
        case '"': put_text("&quot;"); break;
        case '\'': put_text("&#39;"); break;
        case '\n': put_text("\n"); break;
        default: put(s[i]);
        }
    }
}

static void put_number(int n)
{
    char digits[12];
    int i = sizeof digits;
    do
        digits[--i] = (char)('0' + n % 10);
    while ((n /= 10) > 0);
    while (i < (int)sizeof digits)
        put(digits[i++]);
}

/* The first NAME=value in the environment, as getenv finds it. */
static const char *lookup(char **environment, const char *name)
{
    for (; *environment; ++environment) {
        const char *e = *environment, *n = name;
        while (*n && *e == *n)
            ++e, ++n;
        if (!*n && *e == '=')
            return e + 1;
    }
    return "";
}

__attribute__((used, noreturn)) static void start(long *stack)
{
    int argc = (int)stack[0];
    char **argv = (char **)(stack + 1);
    char **environment = argv + argc + 1;
    put_text("Content-Type: Text/Html\n\n<Html>\r\n<Head>\r\n<Title>Console Child Process CGI</Title>\r\n"
             "</Head>\r\n\r\n<Body>\r\n<Center>Child Process CGI<Center>\r\n<BR>\r\n\r\n<HR>\r\n<BR>\r\n");
    for (unsigned long i = 0; i < sizeof names / sizeof names[0]; ++i) {
        put_text(names[i]);
        put_text(" = ");
        put_shown(lookup(environment, names[i]), 256);
        put_text("<BR><BR>\r\n");
    }
    for (int i = 0; i < argc; ++i) {
        put_text("xCommandLine[");
        put_number(i);
        put_text("] = ");
        put_shown(argv[i], (unsigned long)-1);
        put_text("<BR><BR>\r\n");
    }
    put_text("</Body>\r\n\r\n</Html>\r\n");
    flush();
    for (;;)
        system_call(sys_exit_group, 0, 0, 0);
}

/* The kernel enters with argc at the stack pointer; the call wants the stack 16-byte aligned. */
__asm__(".globl _start\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call start\n");
