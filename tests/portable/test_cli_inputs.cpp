// Documents that reach epsfilter through standard input ("-") or through anything else that
// cannot seek (a pipe as /dev/stdin, a process substitution, a FIFO): every command gives the
// same bytes as for the same document in a regular file, for text documents and for binary ones
// whose TIFF preview the companion reads (it opens the document a second time).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"
#include "tests/support/tiff_builder.h"

namespace {

std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = cli::scratch() + "/" + name;
    cli::writeFile(path, bytes);
    return path;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Whether this build has the thumbnail command (its --help lists it).
bool haveThumbnail() {
    return cli::epsfilter({"--help"}).out.find("\n  thumbnail ") != std::string::npos;
}

struct Document {
    const char* label;
    std::string path;
};

std::vector<Document> documents() {
    tiffs::Picture picture;
    picture.width = 40;
    picture.height = 30;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> preview = tiffs::epsWithPreview(tiffs::write(picture), "0 0 40 30");
    // More than the inputs kept in memory: this one goes through a temporary file.
    std::vector<std::string> hex(900, std::string(1600, 'A'));
    for (size_t i = 0; i < hex.size(); ++i) hex[i][i % 1600] = "0123456789"[i % 10];
    return {
        {"text, embedded image",
         fixture("in-image.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}))},
        {"text, placeholder",
         fixture("in-box.eps", docs::textDocument("0 0 200 100", std::string(3000, '%') + "\n"))},
        {"binary, TIFF preview", fixture("in-preview.eps", std::string(preview.begin(), preview.end()))},
        {"text, larger than memory holds",
         fixture("in-large.eps", docs::embeddedImage(800, 900, 8, 800, 72, hex))},
    };
}

// The ways a document reaches the program that cannot seek; @IN@ stands for the regular file,
// @RUN@ for the program and its command up to the input, @OUTS@ for the output if any.
struct Way {
    const char* label;
    std::string line;
    std::string name;  // what info and a print job's title call the input
};

TEST(CliInputs, EveryCommandReadsStandardInputAndPipesAsAFile) {
    const std::string fifo = cli::scratch() + "/in-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<Way> ways = {
        {"- from a file", "@RUN@ - @OUTS@ <@IN@", "-"},
        {"- from a pipe", "cat @IN@ | @RUN@ - @OUTS@", "-"},
        {"/dev/stdin on a pipe", "cat @IN@ | @RUN@ /dev/stdin @OUTS@", "/dev/stdin"},
        {"process substitution", "@RUN@ <(cat @IN@) @OUTS@", "/dev/fd/63"},  // bash's first
        // The writer gives up after a while should the program never open the FIFO.
        {"a FIFO", "timeout 30 sh -c 'cat \"$1\" >\"$2\"' sh @IN@ " + cli::quoted(fifo) +
                       " & @RUN@ " + cli::quoted(fifo) + " @OUTS@; s=$?; wait; exit $s",
         fifo},
    };
    struct Command {
        std::vector<std::string> words;  // before the input
        bool writes;                     // takes an output after the input
    };
    std::vector<Command> commands = {
        {{"info"}, false}, {{"info", "--json"}, false}, {{"extract"}, true},
        {{"print", "--raw"}, true}, {{"print"}, true}, {{"strip"}, true},
    };
    if (haveThumbnail()) commands.push_back({{"thumbnail", "-s", "16"}, true});
    const std::string out = cli::scratch() + "/in-out.bmp";  // extract writes what a name says
    for (const Document& d : documents()) {
        for (const Command& c : commands) {
            std::vector<std::string> args = c.words;
            args.push_back(d.path);
            if (c.writes) args.push_back(out);
            std::remove(out.c_str());
            const cli::Run reference = cli::epsfilter(args);
            const std::string expected = c.writes ? cli::readFile(out) : reference.out;
            // A placeholder has no pixels to extract or scale: refused alike, nothing written.
            ASSERT_EQ(expected.empty(), reference.exit != 0) << d.label << ", " << c.words[0]
                                                             << ": " << reference.err;
            std::string run = cli::quoted(cli::epsfilterPath());
            for (const std::string& w : c.words) run += " " + cli::quoted(w);
            for (const Way& w : ways) {
                std::remove(out.c_str());
                std::string line = replaceAll(w.line, "@RUN@", run);
                line = replaceAll(line, "@IN@", cli::quoted(d.path));
                line = replaceAll(line, "@OUTS@", c.writes ? cli::quoted(out) : "");
                const cli::Run result = cli::runShell("bash -c " + cli::quoted(line));
                const std::string where = std::string(d.label) + ", " + c.words[0] +
                                          (c.words.size() > 1 ? " " + c.words[1] : "") + ", " +
                                          w.label;
                EXPECT_EQ(result.exit, reference.exit) << where << ": " << result.err;
                // info and a print job's title name the input (no name here needs a JSON
                // escape); the rest is the same bytes.
                const std::string got = c.writes ? cli::readFile(out) : result.out;
                EXPECT_EQ(result.err, replaceAll(reference.err, d.path, w.name)) << where;
                EXPECT_TRUE(got == replaceAll(expected, d.path, w.name))
                    << where << ": " << got.size() << " bytes, " << expected.size()
                    << " expected, beginning " << got.substr(0, 80);
            }
        }
    }
    std::remove(fifo.c_str());
}

TEST(CliInputs, StandardInputStandsOnceAndIsNeverTheOutputAndDevicesThatSeekAreReadInPlace) {
    const std::string doc = fixture("in-once.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}));
    const std::string copy = fixture("in-copy.eps", cli::readFile(doc));
    const std::string e = cli::quoted(cli::epsfilterPath());
    struct Case {
        const char* label;
        std::string line;
        int exit;
        std::string inErr;
    };
    const Case cases[] = {
        {"- twice among the inputs", e + " info - " + cli::quoted(doc) + " - <" + cli::quoted(doc), 2,
         "may stand only once"},
        {"the output is the file standard input reads",
         e + " extract - " + cli::quoted(copy) + " <" + cli::quoted(copy), 2, "names the input file"},
        {"nothing on standard input", e + " info - </dev/null", 1, "the file is empty"},
        // Read in place, as a file is: read whole first, it would fill the temporary folder.
        {"a device that seeks and never ends", e + " info /dev/zero", 1, "not an EPS document"},
    };
    for (const Case& c : cases) {
        const cli::Run run = cli::runShell(c.line);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_NE((run.out + run.err).find(c.inErr), std::string::npos) << c.label << ": " << run.err;
    }
    EXPECT_EQ(cli::readFile(copy), cli::readFile(doc)) << "the input was replaced";
}

}  // namespace
