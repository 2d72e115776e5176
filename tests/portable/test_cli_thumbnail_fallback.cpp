// epsfilter thumbnail --fallback: which thumbnailer entry a document without pixels goes to (the
// user's folder, then each data folder in order, no epsfilter among them), how its Exec line is
// filled in and run, what comes back, and when no fallback runs at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"

namespace {

// A folder of the test's own, made anew (emptied) on each call.
std::string freshFolder(const std::string& name) {
    const std::string path = cli::scratch() + "/" + name;
    // The old tree goes first, so a log or thumbnail left by an earlier case cannot pass for this
    // one's. Both uses of the path are quoted, as the shell would split one that held a space.
    std::system(("rm -rf " + cli::quoted(path) + " && mkdir -p " + cli::quoted(path)).c_str());
    return path;
}

// Unlike freshFolder, this keeps what the folder already holds, so standIn and entry can add
// several files to one folder. Parent folders are made as needed, and a folder that is already
// there is no error.
void makeFolder(const std::string& path) {
    std::system(("mkdir -p " + cli::quoted(path)).c_str());
}

// A program that writes its name, each argument on a line of its own and the guard's value to
// LOG (beside it, named after it), "written by NAME" to its output (the argument after -o when
// there is one, else its last), prints "NAME ran" and exits with `status`.
std::string standIn(const std::string& folder, const std::string& name, int status = 0) {
    makeFolder(folder);
    const std::string path = folder + "/" + name;
    // The empty `for last` loop leaves the final argument in `last`, so an Exec line must end in
    // %o for the thumbnail to land in the output. `${...-unset}` gives "unset" only when the guard
    // is absent; a guard set to nothing would log "guard=". The log lies beside the program, found
    // through `$0`, so it does not depend on the folder the program is started in.
    cli::writeFile(path,
                   "#!/bin/sh\n"
                   "log=\"$(dirname \"$0\")/" + name + ".log\"\n"
                   "{ echo " + name + "; printf '%s\\n' \"$@\";"
                   " echo \"guard=${EPSFILTER_THUMBNAILER_FALLBACK-unset}\"; } >\"$log\"\n"
                   "for last; do :; done\n"
                   "echo \"written by " + name + "\" >\"$last\"\n"
                   "echo " + name + " ran\n"
                   "exit " + std::to_string(status) + "\n");
    // The entries name this script directly, without a shell in front, so it needs its execute bit
    // to be run.
    chmod(path.c_str(), 0755);
    return path;
}

// Adds the group header itself; `lines` holds complete "Key=value" lines with their line ends.
// Writing the same file name into the same folder again replaces the entry.
void entry(const std::string& dataFolder, const std::string& file, const std::string& lines) {
    makeFolder(dataFolder + "/thumbnailers");
    cli::writeFile(dataFolder + "/thumbnailers/" + file, "[Thumbnailer Entry]\n" + lines);
}

// Runs epsfilter with the user's data folder `home` and the data folders `dirs`, nothing else of
// the test's environment's XDG settings or guard.
cli::Run runWith(const std::string& home, const std::string& dirs,
                 const std::vector<std::string>& arguments, const std::string& extra = "") {
    // With XDG_DATA_HOME unset, the XDG rules fall back to a folder under HOME, so HOME is pointed
    // into the scratch folder to keep the tester's own thumbnailers out of the search. `extra`
    // comes after the `-u` options, so it can set the guard again; it goes into the line unquoted
    // and must be shell text already.
    std::string line = "env -u EPSFILTER_THUMBNAILER_FALLBACK -u XDG_DATA_HOME HOME=" +
                       cli::quoted(cli::scratch() + "/no-home") +
                       (home.empty() ? "" : " XDG_DATA_HOME=" + cli::quoted(home)) +
                       " XDG_DATA_DIRS=" + cli::quoted(dirs) + " " + extra + " " +
                       cli::quoted(cli::epsfilterPath());
    for (const std::string& a : arguments) line += " " + cli::quoted(a);
    return cli::runShell(line);
}

// The space in the name is deliberate: it shows whether a path stays one argument and whether it
// becomes %20 in a URI. The text form carries no picture, which is what makes epsfilter look for a
// fallback. Each call writes the same path again, so two calls name the same file.
std::string placeholder() {
    const std::string path = cli::scratch() + "/box drawing.eps";
    cli::writeFile(path, docs::textDocument("0 0 200 100", "0 0 moveto 200 100 lineto stroke\n"));
    return path;
}

// The counterpart of placeholder: this document carries image data, so epsfilter makes the
// thumbnail itself and no other program may run.
std::string embedded() {
    const std::string path = cli::scratch() + "/image.eps";
    cli::writeFile(path, docs::embeddedImage(2, 2, 8, 2, 72, {"00FF", "FF00"}));
    return path;
}

TEST(CliThumbnailFallback, FillsTheExecLineAndPassesTheRunOn) {
    const std::string root = freshFolder("exec");
    const std::string program = standIn(root + "/bin", "other", 0);
    // image/x-eps stands second in MimeType, so the whole list has to be searched, not just its
    // first type.
    entry(root + "/data", "other.thumbnailer",
          "TryExec=" + program + "\n"
          "Exec=" + program + " -s %s %i \"%u\" %% 'single quoted' \"double \\\"quoted\\\"\" "
          "x%zy\\ joined %o\n"
          "MimeType=image/png;image/x-eps;\n");
    const std::string out = root + "/thumb.png";
    const std::string in = placeholder();
    const cli::Run run = runWith("", root + "/data", {"thumbnail", "--fallback", "-s", "128", in, out});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "other ran\n") << "the program's output is passed on";
    EXPECT_NE(run.err.find("no pixels"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(root + "/data/thumbnailers/other.thumbnailer"), std::string::npos)
        << "the message names the entry run: " << run.err;
    const std::vector<std::string> expected = {
        "other", "-s", "128", in,
        "file://" + cli::scratch() + "/box%20drawing.eps", "%", "single quoted",
        "double \"quoted\"", "xy joined", out, "guard=1"};
    EXPECT_EQ(cli::lines(cli::readFile(root + "/bin/other.log")), expected);
    EXPECT_EQ(cli::readFile(out), "written by other\n");
}

TEST(CliThumbnailFallback, StandardOutputCarriesOnlyTheThumbnail) {
    // The other program writes a file of its own, copied to our standard output; what it
    // prints goes to standard error, and no file named "-" is made.
    const std::string root = freshFolder("stdout");
    const std::string program = standIn(root + "/bin", "other");
    entry(root + "/data", "other.thumbnailer", "Exec=" + program + " %i %o\nMimeType=image/x-eps;\n");
    const std::string work = root + "/work";
    makeFolder(work);
    const std::string in = placeholder();
    // The line is built here rather than by runWith because it also needs a working folder and
    // TMPDIR. With the working folder empty, a file named "-" would show up in it; with TMPDIR at
    // `root`, a temporary file left behind would show up there.
    const cli::Run run = cli::runShell(
        "cd " + cli::quoted(work) + " && env -u EPSFILTER_THUMBNAILER_FALLBACK XDG_DATA_HOME=" +
        cli::quoted(root + "/none") + " XDG_DATA_DIRS=" + cli::quoted(root + "/data") + " TMPDIR=" +
        cli::quoted(root) + " " + cli::quoted(cli::epsfilterPath()) + " thumbnail --fallback " +
        cli::quoted(in) + " -");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "written by other\n");
    EXPECT_NE(run.err.find("other ran"), std::string::npos) << run.err;
    EXPECT_TRUE(cli::listing(work).empty()) << "a file was made where the program ran";
    const std::vector<std::string> left = cli::listing(root);
    EXPECT_EQ(left, (std::vector<std::string>{"bin", "data", "work"})) << "the temporary file stays";
    const std::vector<std::string> args = cli::lines(cli::readFile(root + "/bin/other.log"));
    // The log has four lines: the program's name, the input, the output path and the guard.
    ASSERT_EQ(args.size(), 4u);
    // Index 2 is what %o became: a temporary path, not "-". The 20 is the length of
    // "/epsfilter-fallback-"; what follows that prefix is left open.
    EXPECT_EQ(args[2].substr(0, root.size() + 20), root + "/epsfilter-fallback-");
}

TEST(CliThumbnailFallback, TheFirstEntryForTheTypeThatIsNoEpsfilterRuns) {
    struct Case {
        const char* label;
        // Entries as "FOLDER FILE PROGRAM [TYPES]": FOLDER home, first or second (the data
        // folders in order); PROGRAM a stand-in made in bin/ (or "ours", a link of another
        // name to the program under test, or "missing", a program that is not there); TYPES
        // default image/x-eps.
        std::vector<std::vector<std::string>> entries;
        const char* runs;  // the stand-in expected to run, or nullptr for none
    };
    // Where order matters, the file names or the order of writing work against the expected
    // answer. The home entry is z.thumbnailer and the one in first is a.thumbnailer, so sorting
    // all folders together by file name would pick "fromfirst" instead of "fromhome". Likewise
    // b.thumbnailer is written before a.thumbnailer, so order of creation would pick "named-b".
    const Case cases[] = {
        {"the user's folder before the data folders",
         {{"first", "a.thumbnailer", "fromfirst"}, {"home", "z.thumbnailer", "fromhome"}},
         "fromhome"},
        {"the data folders in order",
         {{"second", "a.thumbnailer", "fromsecond"}, {"first", "z.thumbnailer", "fromfirst"}},
         "fromfirst"},
        {"a folder's entries by file name",
         {{"first", "b.thumbnailer", "named-b"}, {"first", "a.thumbnailer", "named-a"}},
         "named-a"},
        {"an entry for other types is passed over",
         {{"first", "a.thumbnailer", "pngonly", "image/png;application/postscript"},
          {"second", "b.thumbnailer", "eps"}},
         "eps"},
        {"a file not ending in .thumbnailer is no entry",
         {{"first", "a.thumbnailer.orig", "stale"}, {"second", "b.thumbnailer", "eps"}},
         "eps"},
        {"a program named epsfilter is passed over",
         {{"first", "a.thumbnailer", "epsfilter"}, {"second", "b.thumbnailer", "eps"}},
         "eps"},
        {"a link to this program is passed over",
         {{"first", "a.thumbnailer", "ours"}, {"second", "b.thumbnailer", "eps"}},
         "eps"},
        {"an entry whose program is not there is passed over",
         {{"first", "a.thumbnailer", "missing"}, {"second", "b.thumbnailer", "eps"}},
         "eps"},
        {"none but epsfilter", {{"first", "a.thumbnailer", "ours"}}, nullptr},
        {"none for the type", {{"first", "a.thumbnailer", "pngonly", "image/png"}}, nullptr},
        {"no entries at all", {}, nullptr},
    };
    const std::string in = placeholder();
    for (const Case& c : cases) {
        const std::string root = freshFolder("choice");
        makeFolder(root + "/bin");
        for (const std::vector<std::string>& e : c.entries) {
            const std::string folder = e[0] == "home" ? root + "/home" : root + "/" + e[0];
            std::string program;
            if (e[2] == "ours") {
                makeFolder(root + "/linked");
                program = root + "/linked/eps-thumbs";
                // Neither the link's name nor its folder mentions epsfilter, so the entry can be
                // recognised only by finding out which file the link leads to.
                symlink(cli::epsfilterPath().c_str(), program.c_str());
            } else if (e[2] == "missing") {
                program = root + "/bin/not-there";
            } else {
                program = standIn(root + "/bin", e[2]);
            }
            entry(folder, e[1],
                  "Exec=" + program + " -s %s %i %o\nMimeType=" +
                      (e.size() > 3 ? e[3] : std::string("image/x-eps;")) + "\n");
        }
        const std::string out = root + "/thumb.png";
        // An output that already exists shows both results: a run without a fallback must leave
        // "kept" in place, and a fallback must replace it.
        cli::writeFile(out, "kept");
        const cli::Run run = runWith(root + "/home", root + "/first:" + root + "/second",
                                     {"thumbnail", "--fallback", in, out});
        std::vector<std::string> ran;
        for (const std::string& name : cli::listing(root + "/bin")) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
                ran.push_back(name.substr(0, name.size() - 4));
            }
        }
        if (c.runs == nullptr) {
            EXPECT_EQ(run.exit, 1) << c.label << ": " << run.err;
            // The message is built only when the check fails, so `ran[0]` is read only when the
            // list has an entry.
            EXPECT_TRUE(ran.empty()) << c.label << ": " << ran[0] << " ran";
            EXPECT_NE(run.err.find("no other thumbnailer takes image/x-eps"), std::string::npos)
                << c.label << ": " << run.err;
            EXPECT_EQ(cli::readFile(out), "kept") << c.label;
        } else {
            EXPECT_EQ(run.exit, 0) << c.label << ": " << run.err;
            EXPECT_EQ(ran, std::vector<std::string>{c.runs}) << c.label << ": " << run.err;
            EXPECT_EQ(cli::readFile(out), "written by " + std::string(c.runs) + "\n") << c.label;
        }
    }
}

TEST(CliThumbnailFallback, RunsOnlyWhenAskedAndThereIsNoPictureOfOurs) {
    const std::string root = freshFolder("when");
    const std::string program = standIn(root + "/bin", "other");
    entry(root + "/data", "other.thumbnailer",
          "Exec=" + program + " %s %i %o\nMimeType=image/x-eps;\n");
    const std::string log = root + "/bin/other.log";
    const std::string notEps = cli::scratch() + "/not-eps.eps";
    // The file exists and can be read but does not hold an EPS document, which sets this case
    // apart from the missing file: here the fallback runs, there the exit is 2 and nothing runs.
    cli::writeFile(notEps, "%PDF-1.4\n%%EOF\n");
    struct Case {
        const char* label;
        std::vector<std::string> args;  // OUT stands for the output
        int exit;
        bool runs;
    };
    // Exit 1 means there was no picture and no fallback was asked for; exit 2 marks a missing
    // document or bad arguments, which --fallback must not hand on to another program. In the last
    // case both placeholder() calls return the same path, so input and output are one file.
    const Case cases[] = {
        {"a placeholder, no --fallback", {"thumbnail", placeholder(), "OUT"}, 1, false},
        {"a placeholder, --fallback", {"thumbnail", "--fallback", placeholder(), "OUT"}, 0, true},
        {"a document the filter refuses", {"thumbnail", "--fallback", notEps, "OUT"}, 0, true},
        {"a document we show", {"thumbnail", "--fallback", embedded(), "OUT"}, 0, false},
        {"a missing document", {"thumbnail", "--fallback", root + "/none.eps", "OUT"}, 2, false},
        {"a bad size", {"thumbnail", "--fallback", "-s", "0", placeholder(), "OUT"}, 2, false},
        {"the output names the input",
         {"thumbnail", "--fallback", placeholder(), placeholder()}, 2, false},
    };
    for (const Case& c : cases) {
        std::remove(log.c_str());
        const std::string out = root + "/thumb.png";
        std::remove(out.c_str());
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "OUT") a = out;
        }
        const cli::Run run = runWith("", root + "/data", args);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_EQ(cli::exists(log), c.runs) << c.label << ": " << run.err;
    }
    // A document we show gets our thumbnail, not the other program's.
    const std::string out = root + "/ours.png";
    ASSERT_EQ(runWith("", root + "/data", {"thumbnail", "--fallback", embedded(), out}).exit, 0);
    EXPECT_EQ(cli::readFile(out).substr(1, 3), "PNG");
}

TEST(CliThumbnailFallback, TheRunsStatusComesBack) {
    struct Case {
        const char* label;
        const char* exec;  // PROGRAM stands for the stand-in
        int status;        // the stand-in's exit status
        int exit;
        const char* inErr;
    };
    // Status 3 differs from the 1 and 2 these tests expect of epsfilter itself, so it can only
    // have come from the program. The shell that kills itself with TERM, signal 15, must give 128
    // + 15 = 143, as shells report it. An open quote stops the run before any program starts, so
    // the exit is epsfilter's own 1.
    const Case cases[] = {
        {"success", "PROGRAM %i %o", 0, 0, "running the thumbnailer"},
        {"a failure of its own", "PROGRAM %i %o", 3, 3, "running the thumbnailer"},
        {"ended by a signal", "/bin/sh -c 'kill -TERM $$'", 0, 128 + 15, "signal 15"},
        {"an Exec line whose quote is not closed", "PROGRAM \"%i %o", 0, 1, "not closed"},
    };
    const std::string in = placeholder();
    for (const Case& c : cases) {
        const std::string root = freshFolder("status");
        const std::string program = standIn(root + "/bin", "other", c.status);
        std::string exec = c.exec;
        if (exec.compare(0, 7, "PROGRAM") == 0) exec = program + exec.substr(7);
        entry(root + "/data", "other.thumbnailer", "Exec=" + exec + "\nMimeType=image/x-eps;\n");
        const cli::Run run = runWith("", root + "/data", {"thumbnail", "--fallback", in, root + "/t.png"});
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << c.label << ": " << run.err;
    }
}

TEST(CliThumbnailFallback, TwoInstallsNeverCallEachOther) {
    // Another install's entry whose program is a wrapper (not named epsfilter) around an
    // epsfilter that falls back too: without the guard each would hand the document on forever.
    const std::string root = freshFolder("loop");
    makeFolder(root + "/bin");
    const std::string wrapper = root + "/bin/eps-thumbnailer";
    // `>>` adds a line for each start, so the file counts the runs. `exec` puts epsfilter in the
    // shell's place, so its exit status is the wrapper's. The outer epsfilter sets the guard and
    // starts the wrapper, and the inner one finds the guard set and gives up with 1, which comes
    // back through the outer one.
    cli::writeFile(wrapper, "#!/bin/sh\necho wrapped >>" + cli::quoted(root + "/runs") + "\nexec " +
                                cli::quoted(cli::epsfilterPath()) + " thumbnail --fallback \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    entry(root + "/data", "wrapper.thumbnailer",
          "Exec=" + wrapper + " %i %o\nMimeType=image/x-eps;\n");
    const std::string out = root + "/t.png";
    const cli::Run run = runWith("", root + "/data", {"thumbnail", "--fallback", placeholder(), out});
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(cli::readFile(root + "/runs"), "wrapped\n") << "the wrapper runs once";
    // This message is the inner epsfilter's, passed on through the outer one's standard error.
    EXPECT_NE(run.err.find("EPSFILTER_THUMBNAILER_FALLBACK is set"), std::string::npos) << run.err;
    EXPECT_FALSE(cli::exists(out));

    // Started with the guard set, no fallback runs at all.
    const std::string program = standIn(root + "/bin", "other");
    entry(root + "/data2", "other.thumbnailer", "Exec=" + program + " %i %o\nMimeType=image/x-eps;\n");
    const cli::Run guarded = runWith("", root + "/data2", {"thumbnail", "--fallback", placeholder(), out},
                                     "EPSFILTER_THUMBNAILER_FALLBACK=1");
    EXPECT_EQ(guarded.exit, 1) << guarded.err;
    EXPECT_FALSE(cli::exists(root + "/bin/other.log"));
}

}  // namespace
