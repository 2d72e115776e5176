// The row decoder's inner loops against the straightforward reading they replace: one nextChar
// call a character, both reading on from where the reader stands (positioning passes over rows
// from the data start). For every document, slicing of the stream and sequence of calls, both must
// make the same host calls in the same order, store the same bytes (and no others), return the
// same status with the same error code, and leave the reader in the same state. Every test runs
// once for each version of the inner loops (plain, SSE2, SSSE3, AVX2) this processor can run.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reader/char_reader.h"
#include "reader/hex_digits.h"
#include "reader/hex_rows.h"
#include "record/eps_image.h"
#include "record/errors.h"
#include "tests/support/corpus.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/memory_stream.h"

namespace {

using memstream::Call;

// ---- The straightforward reading ------------------------------------------------------------

namespace straightforward {

constexpr int kNoDigit = -1;

// The next character that is not CR, LF, space or a 0x1A byte; kNoDigit once a refill has
// delivered nothing.
int readDigit(const EpsImage* record) {
    for (;;) {
        const int c = nextChar(record);
        if (c == kEndOfData) {
            if (reader.readCount == 0) return kNoDigit;
            continue;
        }
        if (c == '\r' || c == '\n' || c == ' ') continue;
        return c;
    }
}

int digitValue(int c) {
    if (c >= 'a' && c <= 'f') return c - 87;  // lower case reads as upper case
    return c > '9' ? c - 55 : c - 48;
}

bool passOverDigits(const EpsImage* record, uint64_t count) {
    for (; count != 0; --count) {
        if (readDigit(record) == kNoDigit) return false;
    }
    return true;
}

bool decodeBytes(const EpsImage* record, uint8_t* row, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int high = readDigit(record);
        if (high == kNoDigit) return false;
        const int low = readDigit(record);
        if (low == kNoDigit) return false;
        row[i] = static_cast<uint8_t>((digitValue(high) * 16) | digitValue(low));
    }
    return true;
}

// Positioning from the data start: the reader made the record's at `dataStart` (one seek), then
// every digit before the row passed over.
void seekFromDataStart(EpsImage* record, uint16_t row) {
    resumeReader(record, record->dataStart);
    passOverDigits(record, 2ull * record->bytesPerRow * row);
}

int32_t decodeHexRows(EpsImage* record, uint8_t* buffer, uint16_t rows, uint16_t rowSize,
                      uint16_t skipBytes) {
    if (rows == 0) return STATUS_OK;
    const uint32_t bytesPerRow = record->bytesPerRow;
    const uint32_t skipped = skipBytes < bytesPerRow ? skipBytes : bytesPerRow;
    const uint32_t available = bytesPerRow - skipped;
    const uint32_t count = available < rowSize ? available : rowSize;
    const uint64_t restDigits = 2ull * (available - count);
    uint8_t* destination = buffer + static_cast<size_t>(rows - 1) * rowSize;
    for (uint32_t r = 0; r < rows; ++r, destination -= rowSize) {
        if (!passOverDigits(record, 2ull * skipped) || !decodeBytes(record, destination, count) ||
            !passOverDigits(record, restDigits)) {
            setError(ERR_EOF);
            return STATUS_BAD_FILE;
        }
    }
    return STATUS_OK;
}

}  // namespace straightforward

// ---- Running a sequence of calls both ways --------------------------------------------------

// PXDLset_row(row) when `position`, else PXDLread_rows(rows, rowSize, skipBytes).
struct Step {
    bool position;
    uint16_t row;
    uint16_t rows;
    uint16_t rowSize;
    uint16_t skipBytes;
};
Step setRow(uint16_t row) { return Step{true, row, 0, 0, 0}; }
Step readRows(uint16_t rows, uint16_t rowSize, uint16_t skipBytes = 0) {
    return Step{false, 0, rows, rowSize, skipBytes};
}

struct ReaderSnapshot {
    std::vector<uint8_t> bytes;
    uint32_t readCount;
    int32_t readIndex;
    uint32_t readBase;
    bool operator==(const ReaderSnapshot& o) const {
        return bytes == o.bytes && readCount == o.readCount && readIndex == o.readIndex &&
               readBase == o.readBase;
    }
};

struct StepOutcome {
    int32_t status;
    uint32_t error;
    std::vector<uint8_t> buffer;  // the rows and a guard after them
    ReaderSnapshot reader;
};

struct Outcome {
    std::vector<StepOutcome> steps;
    std::vector<Call> calls;
};

struct Document {
    std::string bytes;
    uint32_t dataStart;
    uint16_t bytesPerRow;
};

constexpr size_t kGuardBytes = 16;

Outcome run(const Document& doc, uint32_t slice, const std::vector<Step>& steps, bool fast) {
    filter();  // the module is attached, so that its error slot exists
    memstream::reset();
    memstream::setSlice(slice);
    EpsImage record;
    std::memset(&record, 0, sizeof record);
    record.stream = memstream::openHandle(memstream::addDocument(doc.bytes));
    record.streamProcs = memstream::procs();
    record.dataStart = doc.dataStart;
    record.bytesPerRow = doc.bytesPerRow;
    record.readerSerial = newReaderSerial();
    // A reader that holds bytes of something else, as it does after another document's parse.
    for (uint32_t i = 0; i < kReadBufferBytes; ++i) reader.readBuffer[i] = static_cast<uint8_t>(i * 37 + 11);
    reader.readCount = kReadBufferBytes;
    reader.readBase = 0x7777;
    resetReader();

    Outcome out;
    for (const Step& step : steps) {
        setError(0);
        StepOutcome o;
        if (step.position) {
            // Where a positioning starts is not the inner loops' matter: both start from the
            // data start and pass over the rows before the one wanted.
            if (fast) {
                resumeReader(&record, record.dataStart);
                record.nextRow = 0;
                passOverHexRows(&record, step.row);
            } else {
                straightforward::seekFromDataStart(&record, step.row);
            }
            o.status = STATUS_OK;
        } else {
            o.buffer.resize(static_cast<size_t>(step.rows) * step.rowSize + kGuardBytes);
            for (size_t i = 0; i < o.buffer.size(); ++i) o.buffer[i] = static_cast<uint8_t>(0xA5 ^ i);
            o.status = fast ? decodeHexRows(&record, o.buffer.data(), step.rows, step.rowSize,
                                            step.skipBytes)
                            : straightforward::decodeHexRows(&record, o.buffer.data(), step.rows,
                                                             step.rowSize, step.skipBytes);
        }
        o.error = lastError();
        o.reader.bytes.assign(reader.readBuffer, reader.readBuffer + kReadBufferBytes);
        o.reader.readCount = reader.readCount;
        o.reader.readIndex = reader.readIndex;
        o.reader.readBase = reader.readBase;
        out.steps.push_back(std::move(o));
    }
    // The handle number differs from run to run; which stream a call names does not.
    for (Call call : memstream::log()) {
        if (call.handle == record.stream) call.handle = 0;
        out.calls.push_back(call);
    }
    return out;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Runs `steps` both ways and reports the first difference.
::testing::AssertionResult sameBothWays(const Document& doc, uint32_t slice,
                                        const std::vector<Step>& steps) {
    const Outcome want = run(doc, slice, steps, false);
    const Outcome got = run(doc, slice, steps, true);
    for (size_t i = 0; i < steps.size(); ++i) {
        const StepOutcome& w = want.steps[i];
        const StepOutcome& g = got.steps[i];
        std::ostringstream where;
        where << "slice " << slice << ", step " << i << " ("
              << (steps[i].position ? "set_row " : "read_rows ")
              << (steps[i].position ? steps[i].row : steps[i].rows) << "): ";
        if (w.status != g.status || w.error != g.error) {
            return ::testing::AssertionFailure()
                   << where.str() << "status " << g.status << " error " << g.error
                   << ", straightforward status " << w.status << " error " << w.error;
        }
        if (w.buffer != g.buffer) {
            return ::testing::AssertionFailure() << where.str() << "rows " << hexOf(g.buffer)
                                                 << ", straightforward " << hexOf(w.buffer);
        }
        if (!(w.reader == g.reader)) {
            return ::testing::AssertionFailure()
                   << where.str() << "reader index " << g.reader.readIndex << " count "
                   << g.reader.readCount << " base " << g.reader.readBase
                   << ", straightforward index " << w.reader.readIndex << " count "
                   << w.reader.readCount << " base " << w.reader.readBase
                   << (w.reader.bytes != g.reader.bytes ? " (buffer bytes differ)" : "");
        }
    }
    if (want.calls != got.calls) {
        size_t i = 0;
        while (i < want.calls.size() && i < got.calls.size() && want.calls[i] == got.calls[i]) ++i;
        return ::testing::AssertionFailure()
               << "slice " << slice << ": host call " << i << " is "
               << (i < got.calls.size() ? memstream::describe(got.calls[i]) : "missing")
               << ", straightforward "
               << (i < want.calls.size() ? memstream::describe(want.calls[i]) : "missing") << " ("
               << got.calls.size() << " calls, straightforward " << want.calls.size() << ")";
    }
    return ::testing::AssertionSuccess();
}

const uint32_t kSlices[] = {1, 2, 3, 7, 512};

// Call sequences every fixture goes through: whole image at once, strips, rows one by one to
// the end and past it, narrow and wide buffer rows, skipped bytes, positioning forward, back
// and past the end.
std::vector<std::vector<Step>> sequencesFor(uint16_t bytesPerRow, uint16_t rowsInData) {
    const uint16_t all = static_cast<uint16_t>(rowsInData + 1);
    const uint16_t wide = static_cast<uint16_t>(bytesPerRow + 3);
    const uint16_t narrow = static_cast<uint16_t>(bytesPerRow / 2);
    std::vector<Step> oneByOne = {setRow(0)};
    for (int i = 0; i <= rowsInData; ++i) oneByOne.push_back(readRows(1, bytesPerRow));
    oneByOne.push_back(readRows(1, bytesPerRow));
    return {
        {setRow(0), readRows(all, wide)},
        {setRow(0), readRows(2, bytesPerRow), readRows(0, bytesPerRow), readRows(3, narrow),
         readRows(1, 0), readRows(all, bytesPerRow)},
        oneByOne,
        {setRow(1), readRows(2, wide, 1), setRow(0), readRows(1, bytesPerRow, 2),
         readRows(2, narrow, static_cast<uint16_t>(bytesPerRow + 5))},
        {setRow(static_cast<uint16_t>(rowsInData / 2)), readRows(all, bytesPerRow),
         setRow(all), readRows(1, bytesPerRow), setRow(65535)},
    };
}

// Data rows of the fixture and decoding test, built as text around `data`.
Document dataDocument(const std::string& data, uint16_t bytesPerRow,
                      const std::string& before = "%!PS\nbeginimage\n") {
    return Document{before + data, static_cast<uint32_t>(before.size()), bytesPerRow};
}

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Hex text of `rows` rows of `bytesPerRow` bytes, `lineDigits` digits a line (0: a line a row).
std::string hexImage(uint16_t bytesPerRow, int rows, int lineDigits, const std::string& eol) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    int inLine = 0;
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < 2 * bytesPerRow; ++i) {
            text += digits[(r * 131 + i * 7 + (i >> 3)) & 15];
            if (lineDigits != 0 && ++inLine == lineDigits) {
                text += eol;
                inLine = 0;
            }
        }
        if (lineDigits == 0) text += eol;
    }
    return text;
}

struct Fixture {
    const char* label;
    Document doc;
    uint16_t rows;  // data rows the sequences are built for
};

std::vector<Fixture> fixtures() {
    const std::string ctrlZ(1, '\x1A');
    std::string allBytes;
    for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
    return {
        {"two rows of three bytes", dataDocument("0A1B2C\n3D4E5F\n", 3), 2},
        {"breaks and spaces inside bytes",
         dataDocument("0\nA 1B\r\n2\r\r\nC    3D4\nE5 F\n", 3), 2},
        {"lower case, tab and other characters as digits",
         dataDocument("0aa0\t0zz~!@09GgFf{}\x7f\x80\xff\x01", 4), 3},
        {"every byte value as data", dataDocument(allBytes + allBytes, 16), 15},
        {"0x1A bytes between and inside bytes",
         dataDocument("0A" + ctrlZ + "1B2" + ctrlZ + ctrlZ + "C3D\n" + ctrlZ + "4E5F", 3), 2},
        {"ends inside a byte", dataDocument("0A1B2C3D4", 3), 2},
        {"ends inside a row", dataDocument("0A1B2C3D\n", 3), 2},
        {"ends in white space", dataDocument("0A1B2C\r\n   \r\n", 3), 2},
        {"no data at all", dataDocument("", 3), 1},
        {"white space only", dataDocument(repeated(" \r\n", 400), 3), 1},
        {"white space runs longer than the buffer",
         dataDocument("0A" + repeated(" ", 700) + "1B2C" + repeated("\r\n", 600) + "3D4E5F" +
                          repeated("\n", 1100) + "6A7B8C", 3), 3},
        {"0x1A runs across buffers",
         dataDocument("0A1" + repeated(ctrlZ, 1030) + "B2C3D4E5F", 3), 2},
        {"one digit of a byte each side of a buffer edge",
         dataDocument(repeated("0", 509) + "\n12345678", 5), 51},
        {"an odd number of digits before a buffer edge, then 32 digits",
         Document{"0" + std::string(511, ' ') + hexImage(16, 3, 0, ""), 0, 16}, 3},
        {"64-digit lines with LF", dataDocument(hexImage(40, 30, 64, "\n"), 40), 30},
        {"128-digit lines with CR LF", dataDocument(hexImage(200, 12, 128, "\r\n"), 200), 12},
        {"a line a row with CR LF", dataDocument(hexImage(300, 6, 0, "\r\n"), 300), 6},
        {"odd line length", dataDocument(hexImage(33, 20, 63, "\n"), 33), 20},
        {"64-digit lines, rows of many lines", dataDocument(hexImage(600, 8, 64, "\n"), 600), 8},
        {"128-digit lines with CR LF, rows of many lines",
         dataDocument(hexImage(700, 6, 128, "\r\n"), 700), 6},
        {"lines of 64 digits, then of 96, then of 62",
         dataDocument(hexImage(300, 3, 64, "\n") + hexImage(300, 3, 96, "\n") +
                          hexImage(300, 3, 62, "\r\n"), 300), 9},
        {"data at the start of the stream", Document{hexImage(10, 8, 6, " "), 0, 10}, 8},
        {"one byte a row", dataDocument(hexImage(1, 40, 2, "\n"), 1), 40},
        {"rows of 0 bytes", dataDocument("0A1B", 0), 2},
    };
}

// Each test runs with the inner loops of one path forced, and skips, saying so, a path this
// processor cannot run.
class FastPath : public ::testing::TestWithParam<HexPath> {
protected:
    void SetUp() override {
        if (!useHexPath(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << hexPathName(GetParam()) << " path";
        }
    }
    void TearDown() override { useHexPath(bestHexPath()); }
};

INSTANTIATE_TEST_SUITE_P(Paths, FastPath,
                         ::testing::Values(HexPath::kPlain, HexPath::kSse2, HexPath::kSsse3,
                                           HexPath::kAvx2),
                         [](const ::testing::TestParamInfo<HexPath>& info) {
                             return std::string(hexPathName(info.param));
                         });

TEST_P(FastPath, SameAsStraightforwardOnEveryFixtureAndSlice) {
    for (const Fixture& f : fixtures()) {
        for (const std::vector<Step>& steps : sequencesFor(f.doc.bytesPerRow, f.rows)) {
            for (uint32_t slice : kSlices) {
                EXPECT_TRUE(sameBothWays(f.doc, slice, steps)) << f.label;
            }
        }
    }
}

// Random documents: digits of both cases, white space runs of every length, 0x1A bytes and
// other characters, cut off anywhere; random calls with random arguments.
TEST_P(FastPath, SameAsStraightforwardOnRandomDocuments) {
    std::mt19937 random(20261222);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    static const char digits[] = "0123456789ABCDEFabcdef";
    static const char spaces[] = "\r\n \x1A";
    for (int trial = 0; trial < 400; ++trial) {
        const uint16_t bytesPerRow = static_cast<uint16_t>(below(5) == 0 ? below(3) : 1 + below(90));
        const uint32_t rowsInData = 1 + below(12);
        const uint32_t digitsWanted = 2 * bytesPerRow * rowsInData;
        const uint32_t spaceChance = 1 + below(40);
        std::string data;
        for (uint32_t d = 0; d < digitsWanted; ++d) {
            if (below(spaceChance) == 0) {
                const uint32_t run = below(8) == 0 ? below(1200) : 1 + below(3);
                for (uint32_t i = 0; i < run; ++i) data += spaces[below(4)];
            }
            data += below(30) == 0 ? static_cast<char>(below(256)) : digits[below(22)];
        }
        if (below(3) == 0) data.resize(below(static_cast<uint32_t>(data.size()) + 1));
        const Document doc = dataDocument(data, bytesPerRow, std::string(below(600), '%') + "\n");

        std::vector<Step> steps = {setRow(static_cast<uint16_t>(below(3)))};
        const uint32_t calls = 1 + below(5);
        for (uint32_t c = 0; c < calls; ++c) {
            if (below(5) == 0) {
                steps.push_back(setRow(static_cast<uint16_t>(below(rowsInData + 2))));
            } else {
                const uint16_t rowSize = static_cast<uint16_t>(below(6) == 0 ? below(3) : bytesPerRow + below(9) - 4);
                const uint16_t skip = static_cast<uint16_t>(below(4) == 0 ? below(bytesPerRow + 3) : 0);
                steps.push_back(readRows(static_cast<uint16_t>(below(rowsInData + 2)), rowSize, skip));
            }
        }
        const uint32_t slice = kSlices[below(5)];
        ASSERT_TRUE(sameBothWays(doc, slice, steps)) << "trial " << trial;
    }
}

// Real-world documents and the kept fixtures, read as if their bytes were image data from a
// third of the way in: every kind of byte, line end and 0x1A that other programs write.
TEST_P(FastPath, SameAsStraightforwardOnCorpusBytes) {
    const std::string folder = corpus::folder();
    DIR* probe = opendir(folder.c_str());
    const bool corpusThere = probe != nullptr;
    if (probe != nullptr) closedir(probe);
    std::vector<std::string> paths;
    std::vector<std::string> pending = {folder, PX_FIXTURE_DIR};
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) continue;
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            if (entry->d_type == DT_DIR) {
                pending.push_back(path);
            } else if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".eps") == 0 ||
                                           name.compare(name.size() - 3, 3, ".ps") == 0)) {
                paths.push_back(path);
            }
        }
        closedir(d);
    }
    if (paths.empty()) GTEST_SKIP() << "no documents under " << folder << " or the fixtures";
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        const uint32_t size = static_cast<uint32_t>(text.size());
        for (uint16_t bytesPerRow : {61, 4096}) {
            const Document doc{text, size / 3, bytesPerRow};
            const uint16_t rows = static_cast<uint16_t>(size / bytesPerRow / 2 + 2);
            const std::vector<Step> steps = {setRow(0), readRows(rows, bytesPerRow),
                                             setRow(3), readRows(2, bytesPerRow, 7)};
            for (uint32_t slice : {7u, 512u}) {
                EXPECT_TRUE(sameBothWays(doc, slice, steps)) << path;
            }
        }
    }
    if (!corpusThere) GTEST_SKIP() << "no corpus at " << folder << ": only the fixtures were read";
}

}  // namespace
