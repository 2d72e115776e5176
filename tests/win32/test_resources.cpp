// The real DLL's resources read back through the system's own calls: the string table, through
// PXDLerror_string and LoadStringA, and the version block.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/filter_fixture.h"

namespace {

// Checks the texts and version data built into the loaded filter module. Error texts are reached
// by putting codes straight into the filter's thread-local error slot, which findErrorSlot locates
// by causing two different errors and seeing which slot follows both; PXDLerror_string then turns
// the stored code into text. The string table and the version block are read from the module
// itself, so those tests need no slot.
HMODULE filterModule() { return filter().module; }

// The calling thread's error slot of the filter: the one slot whose value follows the errors
// that the entries record.
DWORD findErrorSlot() {
    filter().PXDLimg_name(nullptr, 0);  // ERR_HANDLE, 4
    std::vector<DWORD> candidates;
    // Windows has at most 1088 TLS indexes per process (64 plus 1024), so the scan reaches
    // whichever one the filter was given.
    for (DWORD slot = 0; slot < 1088; ++slot) {
        if (reinterpret_cast<uintptr_t>(TlsGetValue(slot)) == ERR_HANDLE) candidates.push_back(slot);
    }
    memstream::reset();
    Opened o = openDocument(std::string(40, 'x'));  // ERR_HEADER, 10
    filter().PXDLclose_image(o.handle);
    // A slot that held 4 by coincidence drops out here, since only the filter's own moves on to
    // 10.
    for (DWORD slot : candidates) {
        if (reinterpret_cast<uintptr_t>(TlsGetValue(slot)) == ERR_HEADER) return slot;
    }
    // No valid index has this value, so the caller can assert on it.
    return TLS_OUT_OF_INDEXES;
}

TEST(Resources, EveryErrorTextThroughPXDLerrorString) {
    const DWORD slot = findErrorSlot();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    struct Case {
        uint32_t code;
        const char* text;
    };
    // Codes 0, 7, 11 and 999 have no text and must still succeed with an empty string. 999 falls
    // in the same string block as id 1000, so there the block exists but the entry is empty.
    const Case cases[] = {
        {0, ""},
        {ERR_OPEN, "Cannot open file."},
        {ERR_READ, "Error reading from file."},
        {ERR_MEMORY, "Unable to allocate memory for image."},
        {ERR_HANDLE, "Invalid image handle."},
        {ERR_EOF, "Unexpected End of EPSF File reached."},
        {ERR_TIFF_PRINT, "Pixmora Internal Error: Tried to print TIFF file from DLL."},
        {7, ""},
        {ERR_NEED_POSTSCRIPT, "This image requires a PostScript compatible printer."},
        {ERR_METAFILE, "Invalid EPSF image option (Metafile)."},
        {ERR_HEADER, "Invalid EPSF header information."},
        {11, ""},
        {1000 - 1, ""},
    };
    for (const Case& c : cases) {
        // TLS belongs to the calling thread, so the store and the call that reads it must stay on
        // one thread.
        ASSERT_TRUE(TlsSetValue(slot, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(c.code))));
        char buffer[128];
        // The filler proves that an empty result was written by the call and not left over in the
        // buffer.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(filter().PXDLerror_string(buffer, sizeof buffer), STATUS_OK) << c.code;
        EXPECT_STREQ(buffer, c.text) << c.code;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(TlsGetValue(slot)), c.code) << "the code is kept";
    }
    // Cut to the size, the NUL included.
    TlsSetValue(slot, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(ERR_OPEN)));
    char cut[8];
    std::memset(cut, '#', sizeof cut);
    // Size 5 leaves room for four characters and the NUL, so byte 5 is the first that must stay
    // untouched.
    EXPECT_EQ(filter().PXDLerror_string(cut, 5), STATUS_OK);
    EXPECT_STREQ(cut, "Cann");
    EXPECT_EQ(cut[5], '#');
    char one[2] = {'#', '#'};
    EXPECT_EQ(filter().PXDLerror_string(one, 1), STATUS_OK);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], '#');
    // Clears the planted code so that later tests on this thread do not inherit ERR_OPEN.
    TlsSetValue(slot, nullptr);
}

TEST(Resources, StringTableInEnglishWithTheFormatDescription) {
    char buffer[128];
    // LoadStringA returns the length without the NUL, and 0 for an id that has no text.
    EXPECT_EQ(LoadStringA(filterModule(), ID_FORMAT_DESCRIPTION, buffer, sizeof buffer), 30);
    EXPECT_STREQ(buffer, "Encapsulated PostScript~*.eps~");
    EXPECT_EQ(LoadStringA(filterModule(), ERR_HEADER, buffer, sizeof buffer), 32);
    EXPECT_STREQ(buffer, "Invalid EPSF header information.");
    EXPECT_EQ(LoadStringA(filterModule(), 7, buffer, sizeof buffer), 0);
    // Both blocks of the table (ids 0 to 15, and the one that holds 1000) are language 1033.
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    ASSERT_EQ(english, 1033);
    // String resources are stored sixteen to a block, numbered from 1: id 1000 gives 1000 / 16 + 1
    // = 63, which holds ids 992 to 1007.
    for (int block : {1, 1000 / 16 + 1}) {
        EXPECT_NE(FindResourceExA(filterModule(), MAKEINTRESOURCEA(6) /* RT_STRING */,
                                  MAKEINTRESOURCEA(block), english),
                  nullptr)
            << "block " << block;
    }
}

// Copies the value out of the block. A missing entry yields a marker holding its path, so the
// failed comparison names what was not found.
std::string queryText(const std::vector<char>& block, const std::string& path) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || value == nullptr) {
        return "<missing " + path + ">";
    }
    return static_cast<const char*>(value);
}

TEST(Resources, VersionBlock) {
    char path[MAX_PATH];
    // The version calls take a file path, not a module handle; asking the loaded module keeps the
    // check on the same DLL.
    ASSERT_GT(GetModuleFileNameA(filterModule(), path, sizeof path), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

    // VerQueryValueA returns pointers into the block, so the block must outlive them.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The major number sits in the high word and the minor in the low: 8.60 is 0x0008003C.
    EXPECT_EQ(fixed->dwFileVersionMS, (8u << 16) | 60u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, (8u << 16) | 60u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<LPVOID*>(&translations), &length));
    ASSERT_GE(length, sizeof(Translation));
    EXPECT_EQ(translations[0].language, 1033);
    char table[64];
    // The string table's key is language and code page as four hex digits each, so 1033 becomes
    // 0409; the closing backslash lets a field name be appended directly.
    wsprintfA(table, "\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].codePage);

    struct Field {
        const char* name;
        const char* text;
    };
    const Field fields[] = {
        {"FileVersion", "8.60 "},
        {"ProductVersion", "8.60 "},
        {"FileDescription", "Pixmora EPSF File Reader"},
        {"ProductName", "Pixmora"},
        {"InternalName", "PIXMORA"},
        {"OriginalFilename", "DUR.UVO"},
    };
    for (const Field& f : fields) EXPECT_EQ(queryText(block, std::string(table) + f.name), f.text) << f.name;
}

}  // namespace
