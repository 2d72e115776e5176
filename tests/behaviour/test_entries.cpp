// The entries that do no image work: version, escape, extension, options and error texts.
#include <cstring>
#include <thread>

#include "tests/support/filter_fixture.h"

namespace {

TEST(Entries, VersionIsOneConstantText) {
    const char* first = filter().PXDLget_ver();
    EXPECT_STREQ(first, "EPSF File Reader V1.0");
    // Compares pointers, not texts: both calls must return the same address.
    EXPECT_EQ(first, filter().PXDLget_ver());
}

TEST(Entries, EscapeIsNotSupportedAndLeavesTheErrorText) {
    // Records an error text first, so the check after PXDLescape can show that its refusal did not
    // replace it.
    EXPECT_EQ(filter().PXDLimg_name(nullptr, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(filter().PXDLescape(1, 2, 3, 4), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(errorText(), "Invalid image handle.");
    EXPECT_EQ(filter().PXDLset_ext(7, 8), STATUS_OK);
}

TEST(Options, NamesReportTheirSizeAndCopyTenBytes) {
    uint32_t size = 0;
    // The size goes in as the room available and comes back as the room needed: nine letters and a
    // NUL make 10.
    EXPECT_EQ(filter().PXDLOptionNames(0, nullptr, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 10u);

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // One short: the letters would fit but the NUL would not, so nothing at all is copied.
    size = 9;
    EXPECT_EQ(filter().PXDLOptionNames(0, buffer, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer[0], '#');

    size = 12;
    EXPECT_EQ(filter().PXDLOptionNames(0, buffer, &size), STATUS_OK);
    // On success the size stays as the caller gave it and is not cut to the 10 bytes used.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(std::memcmp(buffer, "EXTENSION\0", 10), 0);
    EXPECT_EQ(buffer[10], '#');  // no second NUL

    EXPECT_EQ(filter().PXDLOptionNames(0, buffer, nullptr), STATUS_BAD_POINTER);
}

TEST(Options, ValueIsEpsWithTypeCode256) {
    char value[8];
    uint32_t type = 0xDEAD;
    uint32_t size = 3;
    std::memset(value, '#', sizeof value);

    struct Case {
        const char* label;
        const char* name;
        void* value;
        uint32_t size;
        int32_t status;
        uint32_t sizeAfter;
    };
    // The name is checked first and is case-sensitive; an unknown one leaves the size alone. A
    // known name with too little room reports 4, for "EPS" and its NUL. In none of these cases is
    // the type or the buffer written.
    const Case cases[] = {
        {"mixed case name", "Extension", value, 8, STATUS_UNKNOWN_OPTION, 8},
        {"null name", nullptr, value, 8, STATUS_UNKNOWN_OPTION, 8},
        {"null value asks size", "EXTENSION", nullptr, 0, STATUS_NO_ROOM, 4},
        {"size 3", "EXTENSION", value, 3, STATUS_NO_ROOM, 4},
    };
    for (const Case& c : cases) {
        // Set again for each case, because the call before may have overwritten it.
        size = c.size;
        EXPECT_EQ(filter().PXDLOptionValue(0, c.name, c.value, &type, &size), c.status) << c.label;
        EXPECT_EQ(size, c.sizeAfter) << c.label;
        EXPECT_EQ(type, 0xDEADu) << c.label;
        EXPECT_EQ(value[0], '#') << c.label;
    }
    EXPECT_EQ(filter().PXDLOptionValue(0, "EXTENSION", value, &type, nullptr), STATUS_BAD_POINTER);

    size = 4;
    EXPECT_EQ(filter().PXDLOptionValue(0, "EXTENSION", value, &type, &size), STATUS_OK);
    EXPECT_EQ(std::memcmp(value, "EPS\0", 4), 0);
    EXPECT_EQ(value[4], '#');
    EXPECT_EQ(type, 256u);
    EXPECT_EQ(size, 4u);
}

TEST(Options, UnwritableBufferIsABadPointer) {
    // The text of a constant lies in read-only memory on both builds.
    static const char readOnly[64] = "constant text, not to be written";
    // The size given is sufficient, so the call goes as far as the write itself, and the failed
    // write has to come back as a status instead of ending the process.
    char* target = const_cast<char*>(readOnly);
    uint32_t size = 10;
    EXPECT_EQ(filter().PXDLOptionNames(0, target, &size), STATUS_BAD_POINTER);
    uint32_t type = 0;
    size = 4;
    EXPECT_EQ(filter().PXDLOptionValue(0, "EXTENSION", target, &type, &size), STATUS_BAD_POINTER);
    EXPECT_EQ(readOnly[0], 'c');
    // The type stays unset although its own pointer is writable, so a failed copy of the value
    // leaves no half-filled answer.
    EXPECT_EQ(type, 0u);
}

TEST(ErrorString, EmptyWithoutAnErrorAndCutToTheSize) {
    // A fresh thread has recorded nothing.
    std::string fresh = "unset";
    // The last error is kept for each thread separately, so what earlier tests recorded here does
    // not show there. The join has to come before fresh is read.
    std::thread([&] { fresh = errorText(); }).join();
    EXPECT_EQ(fresh, "");

    Opened o = openDocument(std::string("not an EPS document at all, but long enough to read"));
    EXPECT_EQ(o.status, STATUS_BAD_FILE);
    // A refused document still has a handle to close, and closing it keeps the error text.
    filter().PXDLclose_image(o.handle);
    EXPECT_EQ(errorText(), "Invalid EPSF header information.");

    // Room for five bytes means four characters and the closing NUL.
    char cut[5];
    EXPECT_EQ(filter().PXDLerror_string(cut, 5), STATUS_OK);
    EXPECT_STREQ(cut, "Inva");

    char untouched[4] = {'#', '#', '#', '#'};
    // A size of zero, a null buffer and a negative size all succeed without writing anything.
    EXPECT_EQ(filter().PXDLerror_string(untouched, 0), STATUS_OK);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(filter().PXDLerror_string(nullptr, 10), STATUS_OK);
    EXPECT_EQ(filter().PXDLerror_string(untouched, -1), STATUS_OK);
    EXPECT_EQ(untouched[0], '#');
}

}  // namespace
