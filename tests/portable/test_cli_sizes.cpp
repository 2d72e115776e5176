// The sizes of document epsfilter reads: the stream positions a filter is given are 32-bit, so
// a file of 4 GiB or more is refused with a message before the filter sees it (its positions
// would wrap and bytes go missing without a word), and one just under is read whole, also by
// the 32-bit build. The files are sparse: a small document, then a hole up to the size.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"

namespace {

TEST(CliSizes, DocumentsOf4GiBOrMoreAreRefused) {
    ASSERT_EQ(sizeof(off_t), 8u) << "built without 64-bit file offsets";
    const std::string document = docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    const std::string input = cli::scratch() + "/large.eps", small = cli::scratch() + "/small.eps";
    const std::string bmp = cli::scratch() + "/large.bmp", ps = cli::scratch() + "/large.ps";
    cli::writeFile(small, document);
    ASSERT_EQ(cli::epsfilter({"extract", small, bmp}).exit, 0);
    const std::string rows = cli::readFile(bmp);
    struct Case {
        const char* label;
        uint64_t bytes;
        bool read;
    };
    const uint64_t four = uint64_t(1) << 32;
    const Case cases[] = {
        {"one byte under 4 GiB", four - 1, true},
        {"exactly 4 GiB", four, false},
        {"4 GiB and 300 bytes", four + 300, false},
    };
    for (const Case& c : cases) {
        cli::writeFile(input, document);
        if (truncate(input.c_str(), static_cast<off_t>(c.bytes)) != 0) {
            const int why = errno;
            std::remove(input.c_str());
            if (why == EFBIG || why == ENOSPC) {
                GTEST_SKIP() << "this file system cannot hold a file of " << c.bytes << " bytes";
            }
            FAIL() << c.label << ": " << std::strerror(why);
        }
        std::remove(bmp.c_str());
        std::remove(ps.c_str());
        const cli::Run info = cli::epsfilter({"info", input});
        const cli::Run extract = cli::epsfilter({"extract", input, bmp});
        if (c.read) {
            EXPECT_EQ(info.exit, 0) << c.label << ": " << info.err;
            EXPECT_EQ(extract.exit, 0) << c.label << ": " << extract.err;
            EXPECT_EQ(cli::readFile(bmp), rows) << c.label;
        } else {
            const cli::Run print = cli::epsfilter({"print", input, ps});
            // Standard input redirected from the file: refused unread, as the file is.
            const cli::Run fromStdin = cli::runShell(cli::quoted(cli::epsfilterPath()) +
                                                     " extract - " + cli::quoted(bmp) + " <" +
                                                     cli::quoted(input));
            const struct {
                const cli::Run* run;
                std::string name;
            } runs[] = {{&info, input}, {&extract, input}, {&print, input}, {&fromStdin, "-"}};
            for (const auto& r : runs) {
                EXPECT_EQ(r.run->exit, 2) << c.label << ": " << r.run->err;
                EXPECT_NE(r.run->err.find(r.name + ": cannot open file: it holds " +
                                          std::to_string(c.bytes) + " bytes"),
                          std::string::npos)
                    << c.label << ": " << r.run->err;
                EXPECT_EQ(r.run->out, "") << c.label;
            }
            EXPECT_FALSE(cli::exists(bmp)) << c.label;
            EXPECT_FALSE(cli::exists(ps)) << c.label;
        }
        std::remove(input.c_str());
    }
}

}  // namespace
