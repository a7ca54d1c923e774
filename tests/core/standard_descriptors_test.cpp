// Closed standard descriptors are filled with /dev/null, in a child process
// whose descriptors the test can close; open ones are left as they are.
#include "lib/core/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

bool is_dev_null(int fd) {
    struct stat got {}, null {};
    return ::fstat(fd, &got) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(got.st_mode) &&
           got.st_rdev == null.st_rdev;
}

// Exit code of a child that closes `closed`, fills the gaps and checks:
// 0 when every closed one is /dev/null, open the right way, and the next file
// opened gets a number above 2.
int child_with_closed(std::vector<int> closed) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int fd : closed) ::close(fd);
        occupy_standard_descriptors();
        for (int fd : closed) {
            if (!is_dev_null(fd)) ::_exit(10 + fd);
            const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
            if (mode != (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY)) ::_exit(20 + fd);
        }
        const int next = ::open("/dev/zero", O_RDONLY);
        ::_exit(next > STDERR_FILENO ? 0 : 30 + next);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesAreFilledWithDevNull) {
    const std::vector<int> cases[] = {{STDOUT_FILENO}, {STDIN_FILENO}, {STDOUT_FILENO, STDERR_FILENO},
                                      {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        EXPECT_EQ(child_with_closed(closed), 0);
    }
}

TEST(StandardDescriptors, OpenOnesAreKept) {
    const int before = ::fcntl(STDERR_FILENO, F_GETFL);
    struct stat was {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &was), 0);
    occupy_standard_descriptors();
    struct stat now {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_dev, was.st_dev);
    EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFL), before);
}

}  // namespace
}  // namespace tavrin
