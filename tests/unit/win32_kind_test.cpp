// The Win32 mapping from GetFileType's answer to kind of standard output, for the answers that no
// handle a test launcher can make under wine gives on purpose.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/handle_kind.hpp"

namespace {

TEST(win32_kind, each_file_type_names_its_kind)
{
    struct row {
        DWORD type;
        output_kind kind;
    } rows[] = {
        {FILE_TYPE_CHAR, output_device},
        {FILE_TYPE_PIPE, output_pipe},
        {FILE_TYPE_DISK, output_disk},
        {FILE_TYPE_UNKNOWN, output_none},
        {FILE_TYPE_REMOTE, output_none},
    };
    for (const row& r : rows)
        EXPECT_EQ(kind_of_file_type(r.type), r.kind) << r.type;
}

}  // namespace
