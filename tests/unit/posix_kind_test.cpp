// The POSIX mapping from file mode to kind of standard output, for the modes no black-box case hands the
// program: a block device would take root and a loop device of the machine's, and the rest are no output.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/handle_kind.hpp"

namespace {

TEST(posix_kind, each_file_mode_names_its_kind)
{
    struct row {
        unsigned mode;
        output_kind kind;
    } rows[] = {
        {S_IFCHR | 0620, output_device},
        {S_IFIFO | 0600, output_pipe},
        {S_IFSOCK | 0777, output_pipe},
        {S_IFREG | 0644, output_disk},
        {S_IFBLK | 0660, output_disk},
        {S_IFDIR | 0755, output_none},
        {S_IFLNK | 0777, output_none},
        {0, output_none},
    };
    for (const row& r : rows)
        EXPECT_EQ(kind_of_mode(r.mode), r.kind) << std::oct << r.mode;
}

}  // namespace
