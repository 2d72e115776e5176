// The Windows build of epsfilter, run as a program under Wine: the placeholder drawn into a
// BMP file, the rows extracted byte for byte, printing through Wine's PostScript driver, the
// exit statuses of what the Windows build cannot do, outputs through symbolic links, documents
// too large for the stream interface, names outside the ANSI code page, and standard input.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/tiff_builder.h"
#include "tests/win32/support/exe_programs.h"

namespace {

using exe::folderOfThisProgram;
using exe::listing;
using exe::runProgram;
using exe::scratch;
using exe::wide;

// Used both to probe for the printer with CreateDCA and as the --printer argument, so the two name
// the same device.
const char kPrinter[] = "PX8EPS PostScript";

using docs::readFile;

// The file is written in binary mode, so line ends stay as given. The temporary stream closes at
// the end of its statement, which means the document is complete on disk before the path is
// returned. A second call with the same name replaces the first file.
std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = scratch() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// True for folders as well as files; the batch test relies on that to see that no output folder
// was made.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Runs `program` with `arguments`, `input` on its standard input (through a pipe when
// `throughPipe`, else from a file holding it), its standard output into `output`; returns its
// exit status.
int runWithInput(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& input, bool throughPipe, const std::string& output) {
    std::string line = "\"" + program + "\"";
    for (const std::string& a : arguments) line += " \"" + a + "\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = INVALID_HANDLE_VALUE, feed = INVALID_HANDLE_VALUE;
    const std::string inputFile = scratch() + "stdin.bin";
    if (throughPipe) {
        // Both ends come out inheritable, because `inherit` applies to the pair; the next call
        // takes that back for the writing end.
        if (!CreatePipe(&in, &feed, &inherit, 0)) return -1;
        // If the child inherited the writing end, it would hold its own input open and would not
        // see the end of input when this process closes `feed`.
        SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    } else {
        // The temporary stream is closed by the end of this statement, so the whole input is in
        // the file before it is opened for the child.
        std::ofstream(inputFile, std::ios::binary) << input;
        in = CreateFileA(inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HANDLE out = CreateFileW(wide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return -1;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring text = wide(line);
    const BOOL started = CreateProcessW(nullptr, &text[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The child has its own copies by now. Closing the reading end here also means that a child
    // which exits early makes WriteFile fail, instead of leaving this process blocked on a full
    // pipe that nobody reads.
    CloseHandle(in);
    CloseHandle(out);
    if (feed != INVALID_HANDLE_VALUE) {
        // Feeds the pipe in pieces of at most 65536 bytes and moves on by what was actually
        // written: 150000 bytes go as 65536, 65536 and 18928 when each write is taken whole. A
        // failed or empty write ends the loop, and the exit status then tells how the child fared.
        for (size_t at = 0; started && at < input.size();) {
            DWORD written = 0;
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(input.size() - at, 65536));
            if (!WriteFile(feed, input.data() + at, piece, &written, nullptr) || written == 0) break;
            at += written;
        }
        // Closing the last writing end is what the child sees as the end of its input, so it has
        // to come before the wait below.
        CloseHandle(feed);
    }
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Runs epsfilter.exe with `arguments` and returns its exit status.
int run(const std::vector<std::string>& arguments) {
    // With no folder and no output named, the child keeps this process's current folder and gets
    // no redirected output; tests that check printed text call runProgram themselves.
    return runProgram(folderOfThisProgram() + "epsfilter.exe", arguments);
}

// A folder inside the scratch folder, empty; removed with its files by removeFolder.
std::string freshFolder(const std::string& name) {
    // The result of CreateDirectoryA is ignored on purpose of reuse: when the folder is already
    // there, the loop clears the files left in it. The returned path ends in a backslash, so file
    // names can be appended directly.
    const std::string folder = scratch() + name + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const std::string& file : listing(folder)) DeleteFileA((folder + file).c_str());
    return folder;
}

// Lists and deletes through the ANSI calls, and the folder goes only if it is empty by then. Files
// whose names lie outside the ANSI code page are therefore deleted with DeleteFileW by the tests
// that make them, before they call this.
void removeFolder(const std::string& folder) {
    for (const std::string& file : listing(folder)) DeleteFileA((folder + file).c_str());
    RemoveDirectoryA(folder.c_str());
}

// The bytes of the file `path` (UTF-8) names, "" when it cannot be read.
std::string readNamed(const std::string& path) {
    std::string bytes;
    if (FILE* file = _wfopen(wide(path).c_str(), L"rb")) {
        char buffer[4096];
        // fread gives 0 both at the end and on an error, so the loop stops in either case; a short
        // last block is appended with its true length.
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            bytes.append(buffer, got);
        }
        std::fclose(file);
    }
    return bytes;
}

bool writeNamed(const std::string& path, const std::string& bytes) {
    FILE* file = _wfopen(wide(path).c_str(), L"wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

// Wine's own ways to the Unix side, looked up when called: absent outside Wine.
// Runs a Unix program and returns its exit status (-1 outside Wine).
int runUnix(std::vector<std::string> words) {
    // `words` is taken by value because argv needs pointers to modifiable characters; the strings
    // must outlive the call, and the list ends with a null pointer.
    typedef LONG(WINAPI * UnixSpawn)(char* const* argv, int wait);
    const UnixSpawn spawn = reinterpret_cast<UnixSpawn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp")));
    if (spawn == nullptr) return -1;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return static_cast<int>(spawn(argv.data(), TRUE));
}

// The Unix name of a Windows path, without a trailing slash ("" outside Wine).
std::string unixName(const std::string& path) {
    // This export uses the C calling convention, unlike the WINAPI one in runUnix; the type has to
    // say so, or the stack would be unbalanced on 32-bit x86.
    typedef char*(CDECL * UnixFileName)(const wchar_t* dosName);
    const UnixFileName name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* made = name != nullptr ? name(wide(path).c_str()) : nullptr;
    if (made == nullptr) return "";
    std::string out = made;
    // The name was allocated on the process heap and belongs to the caller, so it is copied into
    // `out` first and then freed.
    HeapFree(GetProcessHeap(), 0, made);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Starts at the highest byte and shifts the rest in below it: 36 04 00 00 gives 0x436, which
    // is 1078. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the
    // higher ones.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// A text document with a box of 200 by 100 and no image data. It can be rendered as a placeholder,
// but extract has no rows to take from it. The file is written on the first call and shared by the
// later ones.
const std::string& placeholder() {
    static const std::string path = fixture("box.eps", docs::textDocument("0 0 200 100", "newpath\n"));
    return path;
}
// Begins with a PDF signature instead of a PostScript one, which makes it the document that the
// filter is expected to refuse.
const std::string& notEps() {
    static const std::string path = fixture("not-eps.pdf", "%PDF-1.4\n%%EOF\n");
    return path;
}

// Checks the BMP field by field and then by its pixels, first with a size given and then with the
// document's own.
TEST(EpsfilterExe, RenderSavesThePlaceholderAsABmp) {
    const std::string out = scratch() + "render.bmp";
    ASSERT_EQ(run({"render", placeholder(), out, "--size", "120x80"}), 0);
    const std::string bmp = readFile(out);
    const size_t rowBytes = 120 * 3;  // already a multiple of 4
    // 14 bytes of file header, 40 of info header and 360 * 80 = 28800 of pixels, 28854 together:
    // at 24 bits there is no colour table.
    ASSERT_EQ(bmp.size(), 14 + 40 + rowBytes * 80);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // The offsets are those of the BMP headers: 2 holds the file size, 10 the start of the pixels,
    // 18 the width and 22 the height. At 26 the number of planes takes the low 16 bits and the
    // bits per pixel the high 16, hence the shift.
    EXPECT_EQ(le32(bmp, 2), bmp.size());
    EXPECT_EQ(le32(bmp, 10), 54u);
    EXPECT_EQ(le32(bmp, 18), 120u);
    EXPECT_EQ(le32(bmp, 22), 80u);
    EXPECT_EQ(le32(bmp, 26) >> 16, 24u);
    size_t black = 0, white = 0;
    for (size_t i = 54; i + 2 < bmp.size(); i += 3) {
        // A 24-bit BMP stores its pixels as blue, green, red.
        const uint8_t b = bmp[i], g = bmp[i + 1], r = bmp[i + 2];
        if (r == 0 && g == 0 && b == 0) ++black;
        if (r == 255 && g == 255 && b == 255) ++white;
    }
    EXPECT_GT(black, 0u) << "the frame and the texts are black";
    EXPECT_GT(white, black) << "on a white box";
    // The frame runs along all four edges of the bitmap.
    const auto blackAt = [&](int x, int y) {  // y counted from the top
        // Rows are stored from the bottom up, so the top row y = 0 is the last one, at 54 + 79 *
        // 360 = 28494, and y = 79 begins right after the headers.
        const size_t at = 54 + (79 - y) * rowBytes + 3 * x;
        return bmp[at] == 0 && bmp[at + 1] == 0 && bmp[at + 2] == 0;
    };
    for (int x = 0; x < 120; ++x) {
        EXPECT_TRUE(blackAt(x, 0) && blackAt(x, 79)) << "column " << x;
    }
    for (int y = 0; y < 80; ++y) {
        EXPECT_TRUE(blackAt(0, y) && blackAt(119, y)) << "row " << y;
    }

    // Default size: the size PXDLbuildDIBhead reports.
    ASSERT_EQ(run({"render", placeholder(), out}), 0);
    EXPECT_EQ(le32(readFile(out), 18), 200u);
    EXPECT_EQ(le32(readFile(out), 22), 100u);
}

// Uses a tiny image whose file can be worked out by hand, so that row order, padding and palette
// size are all fixed by exact numbers.
TEST(EpsfilterExe, ExtractWritesTheRowsBottomUp) {
    const std::string in = fixture("image.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}));
    const std::string out = scratch() + "image.bmp";
    ASSERT_EQ(run({"extract", in, out}), 0);
    const std::string bmp = readFile(out);
    // Three 8-bit pixels make a row of 3 bytes, padded to 4, so two rows take 8. The 1024 bytes
    // are a palette of 256 entries of 4 bytes, and the pixels start at 14 + 40 + 1024 = 1078.
    ASSERT_EQ(bmp.size(), 14u + 40 + 1024 + 8);
    EXPECT_EQ(le32(bmp, 10), 1078u);
    // The document's second row comes first, and each row ends in one zero byte of padding. The
    // length 8 is given because a string built from the literal alone would stop at the first
    // zero.
    EXPECT_EQ(bmp.substr(1078), std::string("\x3D\x4E\x5F\x00\x0A\x1B\x2C\x00", 8));
}

// "-" reads standard input in binary mode, from a file or a pipe: a binary document with a TIFF
// preview (bytes such as CR LF and 0x1A among them) and a text one with CR LF line ends give
// what the same document in a file gives.
TEST(EpsfilterExe, StandardInputIsReadAsTheFileItself) {
    tiffs::Picture picture;
    picture.width = 40;
    picture.height = 30;
    picture.pixels = tiffs::patternPixels(picture);
    // Plants a control byte at every seventh pixel, 0x0D at even positions and 0x1A at odd ones: 0
    // gets 0x0D, 7 gets 0x1A, 14 gets 0x0D. Reading in text mode could change or cut the data at
    // such bytes.
    for (size_t i = 0; i < picture.pixels.size(); i += 7) picture.pixels[i] = i % 2 ? 0x1A : 0x0D;
    const std::vector<uint8_t> preview = tiffs::epsWithPreview(tiffs::write(picture), "0 0 40 30");
    std::string crlf = docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    // After the insertion the line feed stands at `at` + 1, so the search resumes at `at` + 2.
    // Resuming any earlier would find the same line feed again and never end.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    // More than the inputs kept in memory: this one goes through a temporary file.
    std::vector<std::string> hex(900, std::string(1600, 'A'));
    // Row i gets a digit at its own column i, so row 12 has a 2 at column 12. Rows that were
    // swapped, lost or shifted would then differ from the expected output. There are 900 rows of
    // 1600 digits, 800 bytes each, 720000 bytes in all.
    for (size_t i = 0; i < hex.size(); ++i) hex[i][i % 1600] = "0123456789"[i % 10];
    const struct {
        const char* label;
        std::string bytes;
    } documents[] = {{"binary, TIFF preview", std::string(preview.begin(), preview.end())},
                     {"text, CR LF", crlf},
                     {"text, larger than memory holds", docs::embeddedImage(800, 900, 8, 800, 72, hex)}};
    const std::string exe = folderOfThisProgram() + "epsfilter.exe";
    const std::string out = scratch() + "stdin-out.bmp", printed = scratch() + "stdin-info.txt";
    for (const auto& d : documents) {
        const std::string in = fixture("stdin.eps", d.bytes);
        // The same bytes read from a named file set the expectation; both ways of feeding standard
        // input are compared with it.
        ASSERT_EQ(run({"extract", in, out}), 0) << d.label;
        const std::string expected = readFile(out);
        ASSERT_GT(expected.size(), 54u) << d.label;
        for (bool pipe : {false, true}) {
            const std::string where = std::string(d.label) + (pipe ? ", through a pipe" : ", from a file");
            // Without this, the output of the preceding run would still be there and could pass
            // for the result of this one.
            DeleteFileA(out.c_str());
            EXPECT_EQ(runWithInput(exe, {"extract", "-", out}, d.bytes, pipe, printed), 0) << where;
            EXPECT_TRUE(readFile(out) == expected) << where << ": " << readFile(out).size()
                                                   << " bytes, " << expected.size() << " expected";
            EXPECT_EQ(runWithInput(exe, {"info", "-"}, d.bytes, pipe, printed), 0) << where;
            // rfind with position 0 tests for a prefix: the report has to begin with "-" where the
            // document's name would otherwise stand.
            EXPECT_EQ(readFile(printed).rfind("-: recognised, ok", 0), 0u) << where << ": " << readFile(printed);
        }
    }
}

// Two statuses are told apart here: 1 when the filter refuses the document itself, 2 when the
// request cannot be carried out, such as a size of nothing or an unknown printer.
TEST(EpsfilterExe, StatusesOfWhatCannotBeDone) {
    const std::string out = scratch() + "none.out";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {"render a document the filter refuses", {"render", notEps(), out}, 1},
        {"render with a size of nothing", {"render", placeholder(), out, "--size", "0x10"}, 2},
        {"raw bytes need the host's own printer device", {"print", placeholder(), out, "--raw"}, 2},
        {"a printer that does not exist", {"print", placeholder(), out, "--printer", "No Such Printer"}, 2},
        {"print a document the filter refuses", {"print", notEps(), out, "--printer", kPrinter}, 1},
#if !defined(PX_HAVE_PNG)
        {"PNG output in a build without libpng", {"extract", placeholder(), scratch() + "x.png"}, 2},
#endif
    };
    for (const Case& c : cases) {
        // Removed before each case, so that a file found afterwards can only come from the run
        // just made.
        DeleteFileA(out.c_str());
        EXPECT_EQ(run(c.args), c.exit) << c.label;
        EXPECT_FALSE(exists(out)) << c.label;
    }
}

// Prints over an existing file and looks into the PostScript that the driver wrote.
TEST(EpsfilterExe, PrintsThroughWinesPostScriptDriver) {
    // Opening a device context is the test for the printer: null means it is not installed, and
    // the test is skipped instead of failed.
    HDC probe = CreateDCA(nullptr, kPrinter, nullptr, nullptr);
    if (probe == nullptr) GTEST_SKIP() << "no printer \"" << kPrinter << "\" (scripts/wine-printer installs it)";
    DeleteDC(probe);
    const std::string in = fixture("drawing.eps", docs::textDocument("0 0 100 200", "0 0 100 200 rectfill\n"));
    const std::string out = scratch() + "printed.ps";
    // An older, longer file there is replaced whole, not written over.
    const std::string junk(200000, 'J');
    std::ofstream(out, std::ios::binary) << junk;
    // Taken after the old output and the document have been written, so both are in the list and
    // only a leftover of the print run would make a difference.
    const std::vector<std::string> before = listing(scratch());
    ASSERT_EQ(run({"print", in, out, "--printer", kPrinter, "--dest", "300,300,700,1100"}), 0);
    EXPECT_EQ(listing(scratch()), before) << "no temporary file left";
    const std::string job = readFile(out);
    EXPECT_EQ(job.find("JJJJ"), std::string::npos) << "bytes of the old file";
    EXPECT_EQ(job.rfind("%!PS-Adobe", 0), 0u);
    EXPECT_NE(job.find("0 0 100 200 rectfill"), std::string::npos) << "the document's bytes";
    // The destination is 400 wide and 800 high, the same 1 to 2 shape as the 100 by 200 document,
    // and the same four numbers are expected twice in front of `locate`.
    EXPECT_NE(job.find(" 300 300 700 1100 300 300 700 1100 locate\n"), std::string::npos);
}

// Gives the output as the input's own file under several names. A command that opened its output
// for writing first would destroy the document before reading it, so status 2, an unchanged input
// and an unchanged folder are expected together.
TEST(EpsfilterExe, AnOutputThatNamesTheInputIsRefused) {
    const std::string folder = freshFolder("same");
    const std::string document = docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    const std::string input = folder + "doc.eps";
    std::ofstream(input, std::ios::binary) << document;
    struct Case {
        const char* label;
        std::string output;
        bool made;  // whether the platform could make the link
    };
    const std::string hard = folder + "hard.eps", soft = folder + "soft.eps";
    // Building this table also makes the links, which is why the input file has to be written
    // before it.
    const Case cases[] = {
        {"the same name", input, true},
        {"another spelling of the name", folder + "." + "\\doc.eps", true},
        {"a hard link", hard, CreateHardLinkA(hard.c_str(), input.c_str(), nullptr) != 0},
        // Wine 8 answers success without making the link: look for it.
        {"a symbolic link", soft,
         CreateSymbolicLinkA(soft.c_str(), input.c_str(), 0) != 0 && exists(soft)},
    };
    for (const Case& c : cases) {
        if (!c.made) {
            // A link that could not be made is reported and passed over, so the other cases still
            // count.
            std::printf("note: %s: this Windows cannot make one; not checked\n", c.label);
            continue;
        }
        for (const char* command : {"extract", "print", "render"}) {
            // Taken anew for each command, since a temporary file left by one run would otherwise
            // be blamed on the next.
            const std::vector<std::string> before = listing(folder);
            EXPECT_EQ(run({command, input, c.output}), 2) << c.label << ", " << command;
            EXPECT_EQ(readFile(input), document) << c.label << ", " << command;
            EXPECT_EQ(listing(folder), before) << c.label << ", " << command;
        }
    }
    removeFolder(folder);
}

// A command that fails must not touch the file already at its output, whether it fails at once or
// after it has begun to produce rows.
TEST(EpsfilterExe, AFailedJobLeavesTheOutputAsItWas) {
    const std::string folder = freshFolder("failing");
    // 200 rows of 300 bytes, each byte written as two hex digits, so a row is 600 digits long.
    const std::string whole =
        docs::embeddedImage(300, 200, 8, 300, 72, std::vector<std::string>(200, std::string(600, '7')));
    struct Case {
        const char* label;
        std::string document;
        const char* command;
        int exit;
    };
    const Case cases[] = {
        {"rows that run out half-way", whole.substr(0, whole.size() / 2), "extract", 1},
        {"a document the filter refuses", "%PDF-1.4\n", "extract", 1},
        {"a render the filter refuses", "%PDF-1.4\n", "render", 1},
        {"a print the filter refuses", "%PDF-1.4\n", "print", 1},
    };
    const std::string old = "the file that stood here before\r\n";
    for (const Case& c : cases) {
        const std::string input = folder + "in.eps", output = folder + "out.bmp";
        // Both files are written again for each case, so damage done by one case does not carry
        // over into the next.
        std::ofstream(input, std::ios::binary) << c.document;
        std::ofstream(output, std::ios::binary) << old;
        const std::vector<std::string> before = listing(folder);
        std::vector<std::string> args = {c.command, input, output};
        // Only print takes a printer, so the option is added for that command alone.
        if (std::string(c.command) == "print") args.insert(args.end(), {"--printer", kPrinter});
        EXPECT_EQ(run(args), c.exit) << c.label;
        EXPECT_EQ(readFile(output), old) << c.label;
        EXPECT_EQ(listing(folder), before) << c.label << ": no temporary file left";
    }
    removeFolder(folder);
}

// Compares what extract writes to standard output with what it writes to a named file.
TEST(EpsfilterExe, StandardOutputAndDevicesGetTheBytes) {
    const std::string in = fixture("piped.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}));
    const std::string regular = scratch() + "regular.bmp", piped = scratch() + "piped.bmp";
    ASSERT_EQ(run({"extract", in, regular}), 0);
    const std::string exe = folderOfThisProgram() + "epsfilter.exe";
    ASSERT_EQ(runProgram(exe, {"extract", in, "-"}, "", piped), 0);
    // The first row holds the byte 0x0A. Standard output in text mode would put a 0x0D in front of
    // it, and the two files would differ.
    EXPECT_EQ(readFile(piped), readFile(regular)) << "extract to -";
    // Nothing can be read back from NUL, so only the status is checked. A device also cannot be
    // replaced by a finished temporary file; it has to be written to directly.
    EXPECT_EQ(run({"extract", in, "NUL"}), 0) << "a device takes the bytes";
}

TEST(EpsfilterExe, LoadsTheFilterOnlyFromItsOwnFolder) {
    // A copy of the program in a folder without the filter, run from a folder that holds one:
    // the planted module must not be loaded.
    const std::string lonely = freshFolder("lonely"), planted = freshFolder("planted");
    const std::string exe = lonely + "epsfilter.exe";
    ASSERT_TRUE(CopyFileA((folderOfThisProgram() + "epsfilter.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((folderOfThisProgram() + "PX8EPS.dll").c_str(),
                          (planted + "PX8EPS.dll").c_str(), FALSE));
    const std::string in = fixture("loaded.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}));
    // Status 2 means that no filter was found although one lay in the current folder; 0 would mean
    // that it had been picked up from there.
    EXPECT_EQ(runProgram(exe, {"info", in}, planted), 2) << "the planted PX8EPS.dll was loaded";
    // With the filter beside it, the same program works.
    ASSERT_TRUE(CopyFileA((folderOfThisProgram() + "PX8EPS.dll").c_str(),
                          (lonely + "PX8EPS.dll").c_str(), FALSE));
    // Run again from the same current folder, so the only change is the filter now lying beside
    // the program.
    EXPECT_EQ(runProgram(exe, {"info", in}, planted), 0);
    // Nor is a companion planted there.
    ASSERT_TRUE(CopyFileA((folderOfThisProgram() + "px8tif.dil").c_str(),
                          (planted + "px8tif.dil").c_str(), FALSE));
    const std::string text = planted + "version.txt";
    // The version report succeeds without the companion and says that it was not found, although a
    // copy lies in the current folder. The text goes into `planted` and is removed with it.
    EXPECT_EQ(runProgram(exe, {"--version"}, planted, text), 0);
    EXPECT_NE(readFile(text).find("px8tif.dil: not found"), std::string::npos) << readFile(text);
    removeFolder(lonely);
    removeFolder(planted);
}

TEST(EpsfilterExe, LoadsTheCompanionBeforeTheFilter) {
    // The real companion lies beside epsfilter.exe: with it the filter hands a TIFF preview to
    // it and the document opens in preview mode; without it (--no-preview) the document is a
    // placeholder.
    tiffs::Picture picture;
    picture.width = 5;
    picture.height = 3;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> bytes = tiffs::epsWithPreview(tiffs::write(picture), "0 0 5 3");
    const std::string in = fixture("preview.eps", std::string(bytes.begin(), bytes.end()));
    const std::string exe = folderOfThisProgram() + "epsfilter.exe";
    const std::string text = scratch() + "info.txt";

    ASSERT_EQ(runProgram(exe, {"info", in}, "", text), 0) << readFile(text);
    EXPECT_NE(readFile(text).find("mode: preview"), std::string::npos) << readFile(text);

    // The same document with only the option added, so the change of mode comes from the companion
    // being left out.
    ASSERT_EQ(runProgram(exe, {"--no-preview", "info", in}, "", text), 0);
    EXPECT_NE(readFile(text).find("mode: placeholder"), std::string::npos) << readFile(text);

    ASSERT_EQ(runProgram(exe, {"--version"}, "", text), 0);
    const std::string version = readFile(text);
    EXPECT_NE(version.find("PX8EPS.dll: EPSF File Reader"), std::string::npos) << version;
    EXPECT_NE(version.find("px8tif.dil: "), std::string::npos) << version;
    // "not found" and "not loaded" both begin with "not", so this one check rules out either
    // report.
    EXPECT_EQ(version.find("px8tif.dil: not"), std::string::npos) << version;
    // Here the option follows --version, while above it stood in front of the command; both orders
    // have to work. "not loaded" also differs from the "not found" of a missing file.
    ASSERT_EQ(runProgram(exe, {"--version", "--no-preview"}, "", text), 0);
    EXPECT_NE(readFile(text).find("px8tif.dil: not loaded"), std::string::npos) << readFile(text);
}

TEST(EpsfilterExe, ASymbolicLinkAtTheOutputKeepsPointingWhereItDid) {
    // Under Wine 8 the Windows calls make no symbolic link, and one made on the Unix side shows
    // to the program as a plain file: the link is made from there.
    const std::string folder = freshFolder("linked");
    const std::string unixFolder = unixName(folder);
    // unixName gives an empty string and runUnix gives -1 outside Wine. Running `true` also shows
    // that Unix programs can really be started before the test depends on ln and test.
    if (unixFolder.empty() || runUnix({"true"}) != 0) {
        GTEST_SKIP() << "not under Wine: the link is made from the Unix side";
    }
    const std::string in = folder + "doc.eps";
    std::ofstream(in, std::ios::binary) << docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    const std::string regular = folder + "regular.bmp", target = folder + "target.bmp",
                      link = folder + "link.bmp";
    for (const char* command : {"extract", "render"}) {
        // A plain output of the same command comes first and serves as the expected content of the
        // link's target.
        ASSERT_EQ(run({command, in, regular}), 0) << command;
        const std::string expected = readFile(regular);
        // Put back to a short text in each round, so the result of extract cannot pass for that of
        // render.
        std::ofstream(target, std::ios::binary) << "the file the link names";
        // The target is given relative to the link's own folder, and -f replaces the link of the
        // round before. unixName has stripped the trailing slash, so one is added here.
        ASSERT_EQ(runUnix({"ln", "-sf", "target.bmp", unixFolder + "/link.bmp"}), 0);
        EXPECT_EQ(run({command, in, link}), 0) << command;
        // `test -L` looks at the name itself instead of following it, so it fails if the program
        // renamed a new file over the link.
        EXPECT_EQ(runUnix({"test", "-L", unixFolder + "/link.bmp"}), 0)
            << command << ": the link was replaced by a plain file";
        EXPECT_TRUE(readFile(target) == expected)
            << command << ": the file the link names holds " << readFile(target).size()
            << " bytes, " << expected.size() << " expected";
        // Written in sorted order, because listing() sorts and the vectors are compared element by
        // element.
        const std::vector<std::string> names = {"doc.eps", "link.bmp", "regular.bmp", "target.bmp"};
        EXPECT_EQ(listing(folder), names) << command << ": no temporary file left";
    }
    removeFolder(folder);
}

// Tries the sizes around 4 GiB, where a 32-bit length stops being enough, with info and extract.
// The readable case has to give the same image as the small document.
TEST(EpsfilterExe, DocumentsOf4GiBOrMoreAreRefused) {
    // The stream positions a filter is given are 32-bit: past 4 GiB they would wrap. The files
    // are sparse: the document, then a hole up to the size.
    const std::string folder = freshFolder("large");
    const std::string document = docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    const std::string input = folder + "large.eps", out = folder + "large.bmp";
    const std::string small = fixture("small.eps", document), reference = folder + "small.bmp";
    ASSERT_EQ(run({"extract", small, reference}), 0);
    struct Case {
        const char* label;
        uint64_t bytes;
        bool read;
    };
    // 4294967296, one more than a 32-bit number can hold. The largest size read is therefore
    // 4294967295, while 4 GiB and 300 bytes, cut to 32 bits, would look like a file of 300.
    const uint64_t four = uint64_t(1) << 32;
    const Case cases[] = {
        {"one byte under 4 GiB", four - 1, true},
        {"exactly 4 GiB", four, false},
        {"4 GiB and 300 bytes", four + 300, false},
    };
    for (const Case& c : cases) {
        HANDLE file = CreateFileA(input.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.label;
        DWORD written = 0;
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(c.bytes);
        // Writes the document at the start, moves the file pointer to the wanted size and sets the
        // end there. The conditions run in this order, and the first that fails stops the rest.
        const bool made = WriteFile(file, document.data(), static_cast<DWORD>(document.size()),
                                    &written, nullptr) &&
                          SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        // Read at once, because closing or deleting the file below may replace the error code.
        const DWORD why = GetLastError();
        CloseHandle(file);
        if (!made) {
            // Deleted before the test gives up, so that a large file does not stay behind on a
            // disk that may be full.
            DeleteFileA(input.c_str());
            if (why == ERROR_DISK_FULL || why == ERROR_FILE_TOO_LARGE) {
                GTEST_SKIP() << "this file system cannot hold a file of " << c.bytes << " bytes";
            }
            FAIL() << c.label << ": error " << why;
        }
        // The readable case leaves an output behind; it has to go before the refused cases check
        // that none exists.
        DeleteFileA(out.c_str());
        EXPECT_EQ(run({"info", input}), c.read ? 0 : 2) << c.label;
        EXPECT_EQ(run({"extract", input, out}), c.read ? 0 : 2) << c.label;
        if (c.read) {
            EXPECT_EQ(readFile(out), readFile(reference)) << c.label;
        } else {
            EXPECT_FALSE(exists(out)) << c.label;
        }
        // Removed after each case, so at most one of these large files exists at a time.
        DeleteFileA(input.c_str());
    }
    removeFolder(folder);
}

TEST(EpsfilterExe, NamesOutsideTheAnsiCodePage) {
    // Documents and outputs of such names open, run from the build's folder and from a folder
    // of such a name (whose modules it then loads); the names it prints are UTF-8. (Wine maps
    // these names to the Unix side only under a UTF-8 locale: the suite runs with LANG=C.UTF-8.)
    const std::string programs = scratch() + "Plug-ins \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC\\";
    // A folder that is already there is accepted, since a run that was cut short may have left it
    // behind.
    ASSERT_TRUE(CreateDirectoryW(wide(programs).c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS)
        << "cannot make the folder " << programs << " (error " << GetLastError()
        << "; under Wine the locale must be UTF-8, LANG=C.UTF-8)";
    // The three modules are copied together because the program looks for the filter and the
    // companion in its own folder.
    for (const char* module : {"epsfilter.exe", "PX8EPS.dll", "px8tif.dil"}) {
        ASSERT_TRUE(CopyFileW(wide(folderOfThisProgram() + module).c_str(),
                              wide(programs + module).c_str(), FALSE))
            << module;
    }
    const std::string exe = programs + "epsfilter.exe";
    const std::string folder = freshFolder("names");
    const std::string document = docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    const std::string reference = folder + "reference.bmp", printed = folder + "printed.txt";
    ASSERT_EQ(run({"extract", fixture("reference.eps", document), reference}), 0);
    const std::string expected = readFile(reference);
    struct Case {
        const char* label;
        std::string document, output;
    };
    const Case cases[] = {
        {"CJK", "\xE7\x81\xB0\xE8\x89\xB2.eps", "\xE7\x81\xB0\xE8\x89\xB2.bmp"},
        {"Cyrillic", "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82.eps",
         "\xD0\x92\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4.bmp"},
        {"the euro sign", "Preis 5 \xE2\x82\xAC.eps", "Preis 5 \xE2\x82\xAC.bmp"},
    };
    std::vector<std::string> made;
    // The first round runs the program from the build's folder, the second runs the copy in the
    // specially named folder, with the same documents.
    for (const std::string& program : {folderOfThisProgram() + "epsfilter.exe", exe}) {
        for (const Case& c : cases) {
            const std::string in = folder + c.document, out = folder + c.output;
            const std::string label = std::string(c.label) + ", run as " + program;
            ASSERT_TRUE(writeNamed(in, document)) << label;
            // Remembered for the deletion at the end. The second round adds the same names again;
            // deleting them twice does no harm, because the result is not looked at.
            made.insert(made.end(), {in, out});
            EXPECT_EQ(runProgram(program, {"info", "--json", in}, "", printed), 0) << label;
            std::string escaped;  // the path as a JSON string holds it
            // JSON escapes a backslash as two, so C:\a has to appear in the report as C:\\a.
            for (char ch : in) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
            EXPECT_EQ(readFile(printed).rfind("{\"file\":\"" + escaped + "\",", 0), 0u)
                << label << ": " << readFile(printed);
            EXPECT_EQ(runProgram(program, {"info", in}, "", printed), 0) << label;
            EXPECT_EQ(readFile(printed).rfind(in + ": recognised, ok", 0), 0u)
                << label << ": " << readFile(printed);
            // Both rounds write to the same output name, so the first round's file is removed
            // before the second could be measured by it.
            DeleteFileW(wide(out).c_str());
            EXPECT_EQ(runProgram(program, {"extract", in, out}), 0) << label;
            // Read with readNamed, whose wide-character open can reach such a name.
            EXPECT_TRUE(readNamed(out) == expected)
                << label << ": " << readNamed(out).size() << " bytes, " << expected.size()
                << " expected";
        }
    }

    // The companion, loaded from the program's folder, reads a preview of a document whose
    // name it gets only through the host's stream.
    tiffs::Picture picture;
    picture.width = 5;
    picture.height = 3;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> bytes = tiffs::epsWithPreview(tiffs::write(picture), "0 0 5 3");
    const std::string preview = folder + "\xE9\xA2\x84\xE8\xA7\x88.eps";
    ASSERT_TRUE(writeNamed(preview, std::string(bytes.begin(), bytes.end())));
    made.push_back(preview);
    // Only the copy in the specially named folder is run here, so a preview shows that the
    // companion was loaded from a path of that kind.
    EXPECT_EQ(runProgram(exe, {"info", preview}, "", printed), 0);
    EXPECT_NE(readFile(printed).find("mode: preview"), std::string::npos) << readFile(printed);
    EXPECT_EQ(runProgram(exe, {"--version"}, "", printed), 0);
    EXPECT_EQ(readFile(printed).find("px8tif.dil: not"), std::string::npos) << readFile(printed);

    // The spooler writes a print of such a name.
    HDC probe = CreateDCA(nullptr, kPrinter, nullptr, nullptr);
    // A missing printer leaves only this part out, with a note; skipping the whole test would hide
    // the checks already made and leave the files behind.
    if (probe != nullptr) {
        DeleteDC(probe);
        const std::string job = folder + "\xD0\x9F\xD0\xB5\xD1\x87\xD0\xB0\xD1\x82\xD1\x8C.ps";
        made.push_back(job);
        // cases[1] is the Cyrillic document, still in the folder from the loops above.
        EXPECT_EQ(runProgram(exe, {"print", folder + cases[1].document, job, "--printer", kPrinter}),
                  0);
        EXPECT_EQ(readNamed(job).rfind("%!PS-Adobe", 0), 0u);
    } else {
        std::printf("note: no printer \"%s\": the print of such a name is not checked\n", kPrinter);
    }
    // These names have to go through the wide-character call before removeFolder, which deletes
    // through ANSI names and then needs the folder empty.
    for (const std::string& name : made) DeleteFileW(wide(name).c_str());
    removeFolder(folder);
    for (const char* module : {"epsfilter.exe", "PX8EPS.dll", "px8tif.dil"}) {
        DeleteFileW(wide(programs + module).c_str());
    }
    // Works only once the three modules are gone, since the call removes empty folders alone.
    RemoveDirectoryW(wide(programs).c_str());
}

// Many documents into a folder: each output is the single-file command's, a refused document
// stops none of the others, and names that differ only in case are refused as one.
TEST(EpsfilterExe, ManyDocumentsIntoAFolder) {
    tiffs::Picture picture;
    picture.width = 7;
    picture.height = 4;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> preview = tiffs::epsWithPreview(tiffs::write(picture), "0 0 7 4");
    const std::string in = freshFolder("batch-in"), single = freshFolder("batch-single");
    // The command gets the folder without a trailing backslash, and `out` is the same folder with
    // one, for building file names. The test does not make it: that is left to the command.
    const std::string outFolder = scratch() + "batch-out", out = outFolder + "\\";
    struct Document {
        std::string name, bytes;
    };
    const Document documents[] = {
        {"image.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"})},
        {"preview.EPSF", std::string(preview.begin(), preview.end())},
        {"Preis 5 \xE2\x82\xAC.eps", docs::embeddedImage(2, 2, 8, 2, 72, {"00FF", "FF00"})},
        {"box.eps", docs::textDocument("0 0 200 100", "newpath\n")},
        {"not-eps.pdf", "%PDF-1.4\n%%EOF\n"},
    };
    // Matched to `documents` by index, so the two lists must keep the same order. The endings .eps
    // and .EPSF are replaced, while .pdf is kept and .bmp added after it.
    const char* outputs[] = {"image.bmp", "preview.bmp", "Preis 5 \xE2\x82\xAC.bmp", "box.bmp",
                             "not-eps.pdf.bmp"};
    std::vector<std::string> words = {"extract", "--format", "bmp", "-o", outFolder, "--jobs", "3"};
    int worst = 0;
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(writeNamed(in + documents[i].name, documents[i].bytes));
        words.push_back(in + documents[i].name);
        // Each document is first extracted by a command of its own. The files become the expected
        // outputs, and the highest status becomes the one expected of the batch.
        worst = std::max(worst, run({"extract", in + documents[i].name, single + outputs[i]}));
    }
    EXPECT_EQ(worst, 1) << "the placeholder and the PDF are refused";
    EXPECT_EQ(run(words), worst);
    for (size_t i = 0; i < 5; ++i) {
        // A refused document has no file on either side, and readNamed gives an empty string for
        // both, so this comparison holds for it too. The count of three below is what shows that
        // nothing was written.
        EXPECT_TRUE(readNamed(out + outputs[i]) == readNamed(single + outputs[i])) << outputs[i];
    }
    EXPECT_EQ(listing(out).size(), 3u) << "nothing for the refused documents";

    const std::string other = freshFolder("batch-other");
    // The two documents lie in different folders, but their outputs would be image.bmp and
    // IMAGE.bmp, which Windows takes for one file.
    ASSERT_TRUE(writeNamed(other + "IMAGE.EPS", documents[0].bytes));
    const std::string clash = scratch() + "batch-clash";
    EXPECT_EQ(run({"extract", "-o", clash, in + "image.eps", other + "IMAGE.EPS"}), 2);
    EXPECT_FALSE(exists(clash)) << "refused before anything is made";
    // Outputs that were never made are named here as well; their deletion fails without effect.
    // The wide-character call is needed for the name with the euro sign, and it has to run before
    // removeFolder.
    for (size_t i = 0; i < 5; ++i) {
        DeleteFileW(wide(in + documents[i].name).c_str());
        DeleteFileW(wide(single + outputs[i]).c_str());
        DeleteFileW(wide(out + outputs[i]).c_str());
    }
    for (const std::string& folder : {in, out, single, other}) removeFolder(folder);
}

}  // namespace
