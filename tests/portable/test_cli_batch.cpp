// epsfilter's batch form: extract, thumbnail, add-preview and strip over many documents into an
// output folder. Every output must have the bytes the single-file command gives, a broken
// document must not stop the others, and names that would clash are refused before anything
// runs.
#include <gtest/gtest.h>
#include <pty.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"

namespace {

// The name goes into the shell line unquoted, so pass only plain words such as "gs". "command -v"
// prints where the shell would find the command and exits 0 only when it resolves.
bool haveCommand(const std::string& name) {
    return cli::runShell("command -v " + name).exit == 0;
}

// Whether this build has the thumbnail command (its help would be the program's help anyway).
bool haveThumbnail() {
    // Being static, this runs the program once, on the first call, and later calls reuse the
    // answer. The command is given no documents, so it need not succeed: any error text other than
    // "unknown command" counts as having it.
    static const bool have =
        cli::epsfilter({"thumbnail"}).err.find("unknown command") == std::string::npos;
    return have;
}

// Our samples of every kind and a few broken documents, in a folder of their own.
const std::vector<std::string>& documents() {
    // The list is built on the first call and shared by all the tests, so the order and
    // documents()[0] stay the same throughout. The vector is on the heap and never freed, which
    // keeps the returned reference valid until the process ends.
    static const std::vector<std::string>& made = *new std::vector<std::string>([] {
        const std::string folder = cli::scratch() + "/documents";
        const cli::Run run = cli::runShell(
            "python3 " + cli::quoted(std::string(PX_SOURCE_DIR) + "/scripts/make-samples") + " " +
            cli::quoted(folder));
        std::vector<std::string> paths;
        // A failed script yields an empty list rather than a failure here; the size check at the
        // start of the first test reports it.
        if (run.exit != 0) return paths;
        // The folder is listed before the broken documents are written into it. Listed afterwards,
        // junk.eps, cut.EPS and empty.epsi would appear here and again through the push_backs
        // below, and a batch refuses an input given twice.
        for (const std::string& name : cli::listing(folder)) paths.push_back(folder + "/" + name);
        const std::string gray = cli::readFile(folder + "/gray8.eps");
        cli::writeFile(folder + "/junk.eps", "not a document at all\n");
        // Half of a real sample begins like a proper document and then breaks off, unlike
        // junk.eps, which is wrong from its first byte. The upper-case ending also puts the
        // case-blind naming rule to use.
        cli::writeFile(folder + "/cut.EPS", gray.substr(0, gray.size() / 2));
        cli::writeFile(folder + "/empty.epsi", "");
        paths.push_back(folder + "/junk.eps");
        paths.push_back(folder + "/cut.EPS");
        paths.push_back(folder + "/empty.epsi");
        paths.push_back(folder + "/missing.eps");  // never made
        return paths;
    }());
    return made;
}

// Removes what an earlier use left and returns the path without making the folder. Tests that
// write into it run mkdir themselves; output folders are left absent so that the batch has to make
// them.
std::string fresh(const std::string& name) {
    const std::string folder = cli::scratch() + "/" + name;
    cli::runShell("rm -rf " + cli::quoted(folder));
    return folder;
}

// The output name the batch gives an input (the rule its users read in the manual).
std::string outputFor(const std::string& path, const std::string& extension) {
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // The last dot decides, and a dot in first place is no extension. With ".ps" as the extension,
    // "two.eps.eps" has its last dot at 7 and becomes "two.eps.ps", while ".eps" has its dot at 0
    // and becomes ".eps.ps".
    if (dot != std::string::npos && dot > 0) {
        std::string last = name.substr(dot);
        std::transform(last.begin(), last.end(), last.begin(), ::tolower);
        if (last == ".eps" || last == ".epsf" || last == ".epsi" || last == ".ept") {
            return name.substr(0, dot) + extension;
        }
    }
    // Any other ending stays and the extension is added after it, so "page.ps" stripped becomes
    // "page.ps.ps".
    return name + extension;
}

// Parallel jobs may finish in any order, so messages are compared as sorted lines. Repeated lines
// are kept, so one printed too often or too seldom still makes a difference.
std::vector<std::string> stderrLines(const std::string& err) {
    std::vector<std::string> out = cli::lines(err);
    std::sort(out.begin(), out.end());
    return out;
}

// One row of the table that the byte-for-byte test walks. words[0] must be the command's own name,
// since usable() tests it and the expected summary line is built from it.
struct Command {
    const char* label;
    std::vector<std::string> words;  // the command and its options
    // Includes the dot. The test names the single-file outputs with it while the batch picks its
    // own, so it must match the batch's choice: "--format TIF" gives ".tif" and "--format jpeg"
    // gives ".jpeg", not ".jpg".
    const char* extension;
    bool needsGhostscript;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"thumbnail", {"thumbnail"}, ".png", false},
        {"thumbnail at 40", {"thumbnail", "-s", "40"}, ".png", false},
        {"extract: PNG by default", {"extract"}, ".png", false},
        {"extract to BMP", {"extract", "--format", "bmp"}, ".bmp", false},
        {"extract to TIFF", {"extract", "--format", "TIF"}, ".tif", false},
        {"extract to JPEG", {"extract", "--format", "jpeg", "--quality", "70"}, ".jpeg", false},
        {"strip", {"strip"}, ".ps", false},
        {"add-preview", {"add-preview", "--gray"}, ".eps", true},
    };
    return all;
}

// A row that cannot run here is skipped, not failed. Rows that need Ghostscript need bwrap as
// well, so either one missing is enough to skip them.
bool usable(const Command& c) {
    if (c.words[0] == "thumbnail" && !haveThumbnail()) return false;
    if (c.needsGhostscript && !(haveCommand("gs") && haveCommand("bwrap"))) return false;
    return true;
}

TEST(CliBatch, EveryOutputHasTheSingleFileCommandsBytes) {
    // Four entries in the list are broken or absent, so more than 8 means at least five real
    // samples. After a failed script the list is empty and the test stops here.
    ASSERT_GT(documents().size(), 8u) << "the samples could not be made";
    for (const Command& c : commands()) {
        SCOPED_TRACE(c.label);
        if (!usable(c)) {
            std::printf("skipped: %s (its command or its tools are not here)\n", c.label);
            continue;
        }
        const std::string single = fresh("single"), batch = fresh("batch");
        cli::runShell("mkdir -p " + cli::quoted(single));
        // The single runs set what the batch must report: the highest exit status among them, how
        // many gave 0, and all their error lines.
        int worst = 0, succeeded = 0;
        std::vector<std::string> expectedErr;
        for (const std::string& in : documents()) {
            std::vector<std::string> words = c.words;
            words.push_back(in);
            words.push_back(single + "/" + outputFor(in, c.extension));
            const cli::Run run = cli::epsfilter(words);
            worst = std::max(worst, run.exit);
            if (run.exit == 0) ++succeeded;
            for (const std::string& line : cli::lines(run.err)) expectedErr.push_back(line);
        }
        // Without one success both folders could be empty, and the comparisons below would pass
        // without comparing a single byte.
        ASSERT_GT(succeeded, 0);
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"-o", batch, "--jobs", "3"});
        words.insert(words.end(), documents().begin(), documents().end());
        const cli::Run run = cli::epsfilter(words);
        EXPECT_EQ(run.exit, worst) << run.err;
        // The loop below walks only the single folder's names, so this check is what catches an
        // extra file in the batch folder, such as a partial output left by a failed document.
        EXPECT_EQ(cli::listing(batch), cli::listing(single));
        for (const std::string& name : cli::listing(single)) {
            EXPECT_EQ(cli::readFile(batch + "/" + name), cli::readFile(single + "/" + name)) << name;
        }
        // With 12 documents of which 9 succeed, strip would have to end with "epsfilter: strip: 9
        // of 12 documents succeeded, 3 failed".
        const std::string summary = "epsfilter: " + c.words[0] + ": " + std::to_string(succeeded) +
                                    " of " + std::to_string(documents().size()) +
                                    " documents succeeded, " +
                                    std::to_string(documents().size() - succeeded) + " failed";
        // Added before the sort, because the batch's own lines are sorted with the summary among
        // them.
        expectedErr.push_back(summary);
        std::sort(expectedErr.begin(), expectedErr.end());
        // Lines are matched whole, so messages of two jobs that ran into each other would fail
        // here even if all their text were present.
        EXPECT_EQ(stderrLines(run.err), expectedErr) << "every document's messages, whole, and the "
                                                        "summary";
        // The sorted comparison says nothing of position, so the summary's place as the last line
        // is checked separately.
        EXPECT_EQ(cli::lines(run.err).back(), summary);
        EXPECT_EQ(run.out, "");
    }
}

TEST(CliBatch, OneJobAndEightGiveTheSameOutputs) {
    const std::string one = fresh("one"), eight = fresh("eight");
    const std::vector<std::string> command =
        haveThumbnail() ? std::vector<std::string>{"thumbnail"} : std::vector<std::string>{"extract"};
    std::vector<std::string> inputs;  // more documents than jobs
    const std::string copies = cli::scratch() + "/copies";
    cli::runShell("rm -rf " + cli::quoted(copies) + " && mkdir -p " + cli::quoted(copies));
    for (int copy = 0; copy < 4; ++copy) {
        for (const std::string& in : documents()) {
            // The copy number in front keeps names apart: gray8.eps becomes 0-gray8.eps to
            // 3-gray8.eps. Without it the four copies would want the same output, and the batch
            // would refuse to run.
            const std::string to = copies + "/" + std::to_string(copy) + "-" + in.substr(in.rfind('/') + 1);
            // The document that was never made stays absent in each copy, but its path still joins
            // the inputs, so both runs also have to report files they cannot open.
            if (cli::exists(in)) cli::writeFile(to, cli::readFile(in));
            inputs.push_back(to);
        }
    }
    cli::Run runs[2];
    const std::string folders[2] = {one, eight};
    const char* jobs[2] = {"1", "8"};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> words = command;
        words.insert(words.end(), {"-o", folders[i], "--jobs", jobs[i]});
        words.insert(words.end(), inputs.begin(), inputs.end());
        // Both runs get the same inputs in the same order and differ only in folder and job count,
        // so any difference below comes from those.
        runs[i] = cli::epsfilter(words);
    }
    EXPECT_EQ(runs[0].exit, runs[1].exit);
    EXPECT_EQ(stderrLines(runs[0].err), stderrLines(runs[1].err));
    // Two empty listings would compare equal, so at least one output is required first.
    ASSERT_FALSE(cli::listing(one).empty());
    EXPECT_EQ(cli::listing(one), cli::listing(eight));
    for (const std::string& name : cli::listing(one)) {
        EXPECT_EQ(cli::readFile(one + "/" + name), cli::readFile(eight + "/" + name)) << name;
    }
}

TEST(CliBatch, OutputsAreNamedAfterTheInputs) {
    const std::string in = fresh("named"), out = fresh("named-out");
    cli::runShell("mkdir -p " + cli::quoted(in));
    // Each case gets the same sample, which must be one that strip accepts; only the names matter
    // here.
    const std::string doc = cli::readFile(documents()[0]);
    struct Case {
        const char* input;
        const char* output;
    };
    // The cases cover endings in any letter case, endings that are not replaced, a doubled ending,
    // a name that is only an ending, and a name with a space and a line break.
    const Case cases[] = {
        {"plain.eps", "plain.ps"},     {"upper.EPS", "upper.ps"},  {"form.epsf", "form.ps"},
        {"mixed.EpsI", "mixed.ps"},    {"t.ept", "t.ps"},          {"page.ps", "page.ps.ps"},
        {"none", "none.ps"},           {"two.eps.eps", "two.eps.ps"}, {".eps", ".eps.ps"},
        {"sp ace\nline.eps", "sp ace\nline.ps"},
    };
    std::vector<std::string> words = {"strip", "-o", out, "--quiet"};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        cli::writeFile(in + "/" + c.input, doc);
        words.push_back(in + "/" + c.input);
        expected.push_back(c.output);
    }
    // The cases are not in name order, and the comparison with the folder's listing depends on
    // order.
    std::sort(expected.begin(), expected.end());
    const cli::Run run = cli::epsfilter(words);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(cli::listing(out), expected);
}

TEST(CliBatch, ClashesAndMisuseAreRefusedBeforeAnythingRuns) {
    const std::string in = fresh("clash");
    cli::runShell("mkdir -p " + cli::quoted(in + "/a") + " " + cli::quoted(in + "/b"));
    const std::string doc = cli::readFile(documents()[0]);
    // The names are chosen to collide: a/x.eps and b/x.eps want the same output, b/x.ps is where
    // stripping b/x.eps into b would write, and y.eps and Y.eps differ only in case.
    for (const char* name : {"/a/x.eps", "/b/x.eps", "/b/x.ps", "/a/y.eps", "/a/Y.eps"}) {
        cli::writeFile(in + name, doc);
    }
    cli::writeFile(in + "/a/y.ps", "an earlier output\n");
    struct Case {
        const char* label;
        std::vector<std::string> words;  // "@" stands for the case's folder of documents
        const char* message;
    };
    // Each row is refused for one reason. In the third, stripping @/b/x.eps into @/b would write
    // @/b/x.ps, which is itself the second input.
    const Case cases[] = {
        {"two inputs of one name", {"strip", "-o", "@/out", "@/a/x.eps", "@/b/x.eps"},
         "both @/a/x.eps and @/b/x.eps would be written there; nothing was written"},
        {"an input given twice", {"strip", "-o", "@/out", "@/a/x.eps", "@/a/x.eps"},
         "would be written there"},
        {"an output that is an input", {"strip", "-o", "@/b", "@/b/x.eps", "@/b/x.ps"},
         "@/b/x.ps: names the input file @/b/x.ps; nothing was written"},
        {"the output folder is a file", {"strip", "-o", "@/a/x.eps", "@/b/x.eps"},
         "is not a folder"},
        {"add-preview --from", {"add-preview", "--from", "@/a/y.ps", "-o", "@/out", "@/a/x.eps"},
         "--from takes one preview for one document"},
        {"no documents", {"strip", "-o", "@/out"}, "-o needs at least one document"},
        {"--jobs without -o", {"strip", "--jobs", "2", "@/a/x.eps", "@/out.ps"}, "--jobs needs -o DIR"},
        {"--quiet without -o", {"strip", "--quiet", "@/a/x.eps", "@/out.ps"}, "--quiet needs -o DIR"},
        {"-0 without --from-list", {"strip", "-o", "@/out", "-0", "@/a/x.eps"}, "-0 needs --from-list"},
        {"no jobs", {"strip", "-o", "@/out", "--jobs", "0", "@/a/x.eps"}, "--jobs"},
        {"an unknown format", {"extract", "--format", "gif", "-o", "@/out", "@/a/x.eps"},
         "--format gif is none of"},
        {"a missing list", {"strip", "-o", "@/out", "--from-list", "@/nowhere"}, "cannot open the list"},
    };
    const auto place = [&in](std::string text) {
        // The search resumes after the inserted path, at + in.size(), so an "@" within the
        // folder's own path is not replaced again and the loop ends.
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + in.size())) {
            text.replace(at, 1, in);
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> words;
        for (const std::string& w : c.words) words.push_back(place(w));
        // Taken anew for each case, since one of them names b itself as the output folder, where a
        // stray file would not show up as a new "out".
        const std::vector<std::string> before = cli::listing(in + "/b");
        const cli::Run run = cli::epsfilter(words);
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_NE(run.err.find(place(c.message)), std::string::npos) << run.err;
        EXPECT_FALSE(cli::exists(in + "/out")) << "nothing is made";
        EXPECT_FALSE(cli::exists(in + "/out.ps"));
        EXPECT_EQ(cli::listing(in + "/b"), before);
        // An unchanged listing does not prove unchanged contents; this shows that the input which
        // was also an output was not overwritten.
        EXPECT_EQ(cli::readFile(in + "/b/x.ps"), doc);
    }
    // Names that differ only in case are two files here.
    const std::string out = fresh("case-out");
    const cli::Run run = cli::epsfilter({"strip", "-o", out, "--quiet", in + "/a/y.eps", in + "/a/Y.eps"});
    EXPECT_EQ(run.exit, 0) << run.err;
    // Upper case sorts before lower case in the listing, so "Y.ps" comes first.
    EXPECT_EQ(cli::listing(out), (std::vector<std::string>{"Y.ps", "y.ps"}));
}

TEST(CliBatch, NamesComeFromAList) {
    const std::string in = fresh("listed");
    cli::runShell("mkdir -p " + cli::quoted(in));
    const std::string doc = cli::readFile(documents()[0]);
    // Spaces at either end must survive the reading of the list, and the name with a line break
    // can be listed only in the NUL-separated form.
    const std::vector<std::string> names = {"plain.eps", "with space.eps", "new\nline.eps",
                                            " lead and tail .eps"};
    std::string nul, lines;
    for (const std::string& name : names) {
        cli::writeFile(in + "/" + name, doc);
        // The NUL is built with an explicit length, because appending the literal "\0" would add
        // nothing: it reads as an empty string.
        nul += in + "/" + name + std::string(1, '\0');
        // In a list with one name a line, the name with the line break would read as two names. It
        // is left out here, and the second case gives it on the command line, so both cases expect
        // the same four outputs.
        if (name.find('\n') == std::string::npos) lines += in + "/" + name + "\n";
    }
    cli::writeFile(in + "/list0", nul);
    cli::writeFile(in + "/list", lines + "\n");  // an empty line is no name
    struct Case {
        const char* label;
        // Run through the shell for the sake of the "<" redirection, so each path in it has to be
        // quoted.
        std::string command;  // after the program's name
        std::vector<std::string> expected;
    };
    const std::string out = cli::scratch() + "/listed-out";
    const Case cases[] = {
        {"NUL-separated from standard input",
         "strip -o " + cli::quoted(out) + " -0 --from-list - <" + cli::quoted(in + "/list0"),
         {" lead and tail .ps", "new\nline.ps", "plain.ps", "with space.ps"}},
        {"one a line from a file, with a document named too",
         "strip -o " + cli::quoted(out) + " --from-list " + cli::quoted(in + "/list") + " " +
             cli::quoted(in + "/new\nline.eps"),
         {" lead and tail .ps", "new\nline.ps", "plain.ps", "with space.ps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both cases write the same four names into one folder; without this the second could pass
        // on what the first left.
        cli::runShell("rm -rf " + cli::quoted(out));
        const cli::Run run = cli::runShell(cli::quoted(cli::epsfilterPath()) + " " + c.command);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(cli::listing(out), c.expected);
        // In the second case three names come from the list and one from the command line. The
        // count also shows that the empty line at the list's end was not taken for a document.
        EXPECT_NE(run.err.find("4 of 4 documents succeeded, 0 failed"), std::string::npos) << run.err;
    }
    // Standard input cannot be both the list and a document.
    const cli::Run both = cli::runShell(cli::quoted(cli::epsfilterPath()) + " strip -o " +
                                        cli::quoted(out + "2") + " --from-list - - </dev/null");
    EXPECT_EQ(both.exit, 2);
    EXPECT_FALSE(cli::exists(out + "2"));
}

// Runs epsfilter with its standard error on a pseudo-terminal: what the terminal showed.
std::string onTerminal(const std::vector<std::string>& arguments, int* exitStatus) {
    int master = -1;
    // The child starts with the new terminal as its standard input, output and error; the parent
    // reads what is written there through master.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);  // only standard error on the terminal
        std::vector<std::string> all = {cli::epsfilterPath()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of "all", which must therefore stay alive and
        // unchanged until execv.
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves without running the exit handlers or flushing
        // the buffers that the child copied from the test process; 127 is the shell's status for a
        // command not found.
        _exit(127);
    }
    std::string shown;
    // If the fork fails, the result is empty and *exitStatus keeps the caller's value.
    if (child < 0) return shown;
    char buffer[4096];
    // Everything is read before waitpid. A terminal holds only so much unread output, so waiting
    // first could leave the child blocked on a write and the parent waiting for it for good.
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the program has ended
        shown.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    int status = 0;
    // Collects the ended child, so that no zombie is left. A child killed by a signal has no exit
    // status and is reported as -1.
    waitpid(child, &status, 0);
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

TEST(CliBatch, ProgressShowsOnlyOnATerminal) {
    const std::vector<std::string> inputs = documents();
    const std::string shownOut = fresh("shown"), quietOut = fresh("quiet"), plainOut = fresh("plain");
    const std::vector<std::string> command =
        haveThumbnail() ? std::vector<std::string>{"thumbnail"} : std::vector<std::string>{"extract"};
    std::vector<std::string> words = command;
    words.insert(words.end(), {"--jobs", "2", "-o", shownOut});
    words.insert(words.end(), inputs.begin(), inputs.end());
    int status = -1;
    const std::string shown = onTerminal(words, &status);
    EXPECT_EQ(status, 2) << "a missing document is a file error";
    // The total counts broken and missing documents too, as the batch was given them all.
    const std::string total = " of " + std::to_string(inputs.size()) + " done, ";
    EXPECT_NE(shown.find(total), std::string::npos) << shown;
    EXPECT_NE(shown.find("documents/s, about"), std::string::npos) << shown;
    EXPECT_NE(shown.find('\r'), std::string::npos) << "updated in place";
    EXPECT_NE(shown.find("documents succeeded"), std::string::npos);
    // The progress display must not swallow the errors, which share the terminal with it.
    EXPECT_NE(shown.find("missing.eps: cannot open file"), std::string::npos) << shown;

    words = command;
    words.insert(words.end(), {"--jobs", "2", "--quiet", "-o", quietOut});
    words.insert(words.end(), inputs.begin(), inputs.end());
    const std::string quiet = onTerminal(words, &status);
    EXPECT_EQ(status, 2);
    // --quiet drops both the progress and the summary, even on a terminal, and leaves the errors
    // and the exit status as they were.
    EXPECT_EQ(quiet.find(" done, "), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("documents succeeded"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("missing.eps: cannot open file"), std::string::npos) << "errors still";

    words = command;
    words.insert(words.end(), {"--jobs", "2", "-o", plainOut});
    words.insert(words.end(), inputs.begin(), inputs.end());
    // Here standard error is captured rather than shown on a terminal, so the progress must stay
    // away without --quiet being given.
    const cli::Run plain = cli::epsfilter(words);
    EXPECT_EQ(plain.err.find(" done, "), std::string::npos) << "no terminal, no progress";
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);

    // The plain run is the yardstick for the other two, so it must have produced something; the
    // comparisons then show that neither the display nor --quiet alters any output.
    ASSERT_FALSE(cli::listing(plainOut).empty());
    EXPECT_EQ(cli::listing(shownOut), cli::listing(plainOut));
    EXPECT_EQ(cli::listing(quietOut), cli::listing(plainOut));
    for (const std::string& name : cli::listing(plainOut)) {
        EXPECT_EQ(cli::readFile(shownOut + "/" + name), cli::readFile(plainOut + "/" + name)) << name;
        EXPECT_EQ(cli::readFile(quietOut + "/" + name), cli::readFile(plainOut + "/" + name)) << name;
    }
}

}  // namespace
