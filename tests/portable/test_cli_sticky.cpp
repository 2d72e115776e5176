// Outputs in a sticky world-writable folder (/tmp's kind) go only where the kernel would let
// the shell's `>` go for the same user: a link of another user is not followed under
// fs.protected_symlinks=1, and a regular file of another user is not replaced under
// fs.protected_regular=1. The settings are host-wide: the suite runs alone, as root, and puts
// them back on every way out (the end of a case, a failed assertion, exit, a signal); where they
// cannot be set it is skipped, visibly.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"

namespace {

const char* const kSettings[] = {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular"};
constexpr uid_t kOtherUser = 65534;

int savedSettings[2] = {-1, -1};

int readSetting(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return -1;
    int value = -1;
    if (std::fscanf(file, "%d", &value) != 1) value = -1;
    std::fclose(file);
    return value;
}

bool writeSetting(const char* path, int value) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) return false;
    const bool ok = std::fprintf(file, "%d\n", value) > 0;
    return std::fclose(file) == 0 && ok;
}

// Puts back what the settings were before the suite changed them (safe in a signal handler's
// stead: plain stdio on /proc, once per setting).
void restoreSettings() {
    for (int i = 0; i < 2; ++i) {
        if (savedSettings[i] >= 0) writeSetting(kSettings[i], savedSettings[i]);
    }
}

void restoreAndRaise(int signal) {
    restoreSettings();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class CliSticky : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        for (int i = 0; i < 2; ++i) {
            const int value = readSetting(kSettings[i]);
            // Writing the value back shows whether this process may change it.
            if (value < 0 || !writeSetting(kSettings[i], value)) return;
        }
        for (int i = 0; i < 2; ++i) savedSettings[i] = readSetting(kSettings[i]);
        std::atexit(restoreSettings);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
            std::signal(signal, restoreAndRaise);
        }
    }
    static void TearDownTestSuite() {
        restoreSettings();
        for (int i = 0; i < 2; ++i) {
            if (savedSettings[i] >= 0) {
                EXPECT_EQ(readSetting(kSettings[i]), savedSettings[i]) << kSettings[i] << " put back";
            }
        }
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the links and files belong to uid 65534";
        if (savedSettings[0] < 0) GTEST_SKIP() << "fs.protected_symlinks and fs.protected_regular cannot be set here";
    }
    void TearDown() override { restoreSettings(); }
};

// A root-owned folder of mode 1777 under /tmp, made afresh.
std::string stickyFolder() {
    std::string pattern = "/tmp/epsfilter-sticky-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return "";
    chmod(pattern.c_str(), 01777);
    return pattern;
}

bool isLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

TEST_F(CliSticky, OutputsGoOnlyWhereTheShellsRedirectionWould) {
    const std::string folder = stickyFolder();
    ASSERT_FALSE(folder.empty());
    const std::string input = folder + "/doc.eps", mine = folder + "/mine.bmp";
    const std::string theirLink = folder + "/their-link.bmp";
    const std::string theirDangling = folder + "/their-dangling.bmp";
    const std::string theirFile = folder + "/their-file.bmp", made = folder + "/made.bmp";
    cli::writeFile(input, docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}));
    const std::string precious = "root's own file, not to be replaced\n";
    const std::string theirs = "a file of uid 65534\n";
    ASSERT_EQ(symlink("mine.bmp", theirLink.c_str()), 0);
    ASSERT_EQ(symlink("made.bmp", theirDangling.c_str()), 0);
    ASSERT_EQ(lchown(theirLink.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(lchown(theirDangling.c_str(), kOtherUser, kOtherUser), 0);
    struct Case {
        const char* label;
        int symlinks, regular;  // the settings
        std::string output;
        bool refused;           // what the kernel does with the shell's `>>` there
    };
    const Case cases[] = {
        {"their link, protected", 1, 0, theirLink, true},
        {"their link, not protected", 0, 0, theirLink, false},
        {"their link to no file yet, protected", 1, 0, theirDangling, true},
        {"their link to no file yet, not protected", 0, 0, theirDangling, false},
        {"their regular file, protected", 0, 1, theirFile, true},
        {"their regular file, not protected", 0, 0, theirFile, false},
        {"my own file beside theirs, protected", 1, 1, mine, false},
    };
    for (const char* command : {"extract", "print"}) {
        for (const Case& c : cases) {
            const std::string where = std::string(c.label) + ", " + command;
            cli::writeFile(mine, precious);
            cli::writeFile(theirFile, theirs);
            ASSERT_EQ(chown(theirFile.c_str(), kOtherUser, kOtherUser), 0);
            std::remove(made.c_str());
            ASSERT_TRUE(writeSetting(kSettings[0], c.symlinks) && writeSetting(kSettings[1], c.regular));
            // The shell's own verdict, with an append that changes no byte (and makes no file
            // that is not there: it is removed again).
            const bool madeBefore = cli::exists(made);
            const bool shellRefused =
                cli::runShell("sh -c ': >>\"$1\"' sh " + cli::quoted(c.output)).exit != 0;
            if (!madeBefore) std::remove(made.c_str());
            EXPECT_EQ(shellRefused, c.refused) << where << ": the kernel's verdict was not the expected one";
            const cli::Run run = cli::epsfilter({command, input, c.output});
            restoreSettings();
            EXPECT_EQ(run.exit, c.refused ? 2 : 0) << where << ": " << run.err;
            if (c.refused) {
                EXPECT_NE(run.err.find("refused"), std::string::npos) << where << ": " << run.err;
                EXPECT_EQ(cli::readFile(mine), precious) << where;
                EXPECT_EQ(cli::readFile(theirFile), theirs) << where;
                EXPECT_FALSE(cli::exists(made)) << where;
            } else {
                const std::string landed = c.output == theirLink      ? mine
                                           : c.output == theirDangling ? made
                                                                       : c.output;
                EXPECT_NE(cli::readFile(landed), c.output == theirFile ? theirs : precious) << where;
                EXPECT_FALSE(cli::readFile(landed).empty()) << where;
            }
            EXPECT_TRUE(isLink(theirLink) && isLink(theirDangling)) << where << ": the links stay";
            struct stat info;
            ASSERT_EQ(lstat(theirLink.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kOtherUser) << where;
        }
    }
    std::system(("rm -rf " + cli::quoted(folder)).c_str());
}

}  // namespace
