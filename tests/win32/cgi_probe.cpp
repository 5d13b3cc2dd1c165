// The server tests' probe as a Windows program: what a Windows CGI host hands its child. One line on
// how it made the standard handles, what it put in the C runtime's block (the start-up information's
// lpReserved2) and how much of the body CONTENT_LENGTH announces came on standard input, then, as the
// Linux probe reports them, the environment and the arguments, each NUL-ended, a NUL between the two.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A handle as "kind" or "kind:name": disk, char (a device: NUL, a console), pipe (with its name, which
// an anonymous pipe has too under wine), none or unknown.
std::string describe(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return "none";
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: break;
    default: return "unknown";
    }
    std::string kind = "pipe";
    ULONG flags = 0;
    if (GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr))
        kind += (flags & PIPE_SERVER_END) != 0 ? "(server end)" : "(client end)";
    alignas(FILE_NAME_INFO) char buffer[sizeof(FILE_NAME_INFO) + 1024] = {};
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer);
    if (GetFileInformationByHandleEx(handle, FileNameInfo, name, sizeof buffer - sizeof(WCHAR))) {
        kind += ':';
        for (DWORD i = 0; i < name->FileNameLength / sizeof(WCHAR); ++i)
            kind += name->FileName[i] < 128 ? static_cast<char>(name->FileName[i]) : '?';
    }
    return kind;
}

std::string handles()
{
    std::string line = "stdin=" + describe(GetStdHandle(STD_INPUT_HANDLE)) +
                       " stdout=" + describe(GetStdHandle(STD_OUTPUT_HANDLE)) +
                       " stderr=" + describe(GetStdHandle(STD_ERROR_HANDLE));
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    char text[64];
    std::snprintf(text, sizeof text, " cbReserved2=%u", static_cast<unsigned>(startup.cbReserved2));
    line += text;
    int count = 0;
    if (startup.lpReserved2 == nullptr || startup.cbReserved2 < sizeof count)
        return line;
    std::memcpy(&count, startup.lpReserved2, sizeof count);
    std::snprintf(text, sizeof text, " descriptors=%d", count);
    line += text;
    if (count < 0 || startup.cbReserved2 < sizeof count + static_cast<size_t>(count) * (1 + sizeof(HANDLE)))
        return line + " (block too small for them)";
    size_t descriptors = static_cast<size_t>(count);
    for (size_t i = 0; i < descriptors && i < 3; ++i) {
        unsigned char flags = startup.lpReserved2[sizeof count + i];
        HANDLE handle;
        std::memcpy(&handle, startup.lpReserved2 + sizeof count + descriptors + i * sizeof handle, sizeof handle);
        std::snprintf(text, sizeof text, " fd%u=flags:0x%02x,", static_cast<unsigned>(i), flags);
        line += text + describe(handle);
    }
    return line;
}

// Reads what CONTENT_LENGTH announces of the body, as a CGI program must before it answers, for a host
// that stops taking the body from the client while the program does not read it.
unsigned long long read_body()
{
    char length[32] = {};
    GetEnvironmentVariableA("CONTENT_LENGTH", length, sizeof length);
    unsigned long long want = std::strtoull(length, nullptr, 10), got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    static char chunk[65536];
    while (got < want) {
        DWORD n = 0;
        DWORD piece = want - got < sizeof chunk ? static_cast<DWORD>(want - got) : sizeof chunk;
        if (!ReadFile(input, chunk, piece, &n, nullptr) || n == 0)
            break;
        got += n;
    }
    return got;
}

void put(const char* bytes, size_t count)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(count), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string page = "Content-Type: application/octet-stream\n\n" + handles() + " body=" +
                       std::to_string(read_body()) + '\n';
    char* block = GetEnvironmentStringsA();
    for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1)
        // The entries for the drives' current folders ("=C:=C:\...") are cmd's, not the host's.
        if (*e != '=')
            page.append(e, std::strlen(e) + 1);
    FreeEnvironmentStringsA(block);
    page += '\0';
    for (int i = 0; i < argc; ++i)
        page.append(argv[i], std::strlen(argv[i]) + 1);
    put(page.data(), page.size());
    return 0;
}
