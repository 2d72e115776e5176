// One lock for the whole family, whichever of its modules are loaded and freed: with one module
// kept loaded and the other loaded, used and freed again, a companion entry that a stream
// callback of the EPS filter calls (on the thread that holds the lock) is refused with status 9
// at once, in every round. Were the lock the module's own, or found anew after the module that
// first made it was freed, the companion would wait for a lock of its own and answer instead.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "host/binding/filter_binding.h"
#include "resources/px8tif_texts.h"
#include "resources/texts.h"
#include "tests/support/hex_images.h"
#include "tests/support/memory_stream.h"
#include "tests/support/tiff_builder.h"

namespace {

FilterEntries eps = {};
FilterEntries tif = {};

// What the EPS filter's read callback does once armed: describes the companion's image.
struct CallingTheCompanion {
    bool armed = false;
    HGLOBAL image = nullptr;
    int32_t status = -1;
    bool described = false;
};
CallingTheCompanion calling;

uint32_t PXCALLBACK readCallingTheCompanion(uint32_t handle, void* buffer, uint32_t count) {
    if (calling.armed) {
        calling.armed = false;
        DibInfo info = {};
        calling.status = tif.PXDLbuildDIBhead(calling.image, &info);
        calling.described = info.bitmapInfo != nullptr;
        if (info.bitmapInfo != nullptr) {
            HGLOBAL block = GlobalHandle(info.bitmapInfo);
            GlobalUnlock(block);
            GlobalFree(block);
        }
    }
    return memstream::procs()->read(handle, buffer, count);
}

std::vector<uint8_t> tiffPicture() {
    tiffs::Picture p;
    p.width = 12, p.height = 9, p.compression = COMPRESSION_NONE;
    p.rowsPerStrip = 9;
    p.pixels = tiffs::patternPixels(p, 3);
    return tiffs::write(p);
}

// An image opened through the companion, then the EPS filter reading a document of its own
// whose read callback calls the companion; the images closed again. Fails the test when a
// step the callback does not touch fails.
void callTheCompanionFromInsideTheFilter(const std::string& round) {
    memstream::reset();
    const uint32_t tiffSource = memstream::addDocument(tiffPicture());
    HGLOBAL direct = nullptr;
    ASSERT_EQ(tif.PXDLinit_image(tiffSource, &direct, memstream::openHandle(tiffSource), 0, 0,
                                 memstream::procs()),
              STATUS_OK)
        << round;
    calling = {};
    calling.image = direct;
    calling.armed = true;
    StreamProcs procs = *memstream::procs();
    procs.read = readCallingTheCompanion;
    const uint32_t epsSource = memstream::addDocument(heximages::imageDocument(4, 10, 6));
    HGLOBAL embedded = nullptr;
    EXPECT_EQ(eps.PXDLinit_image(epsSource, &embedded, memstream::openHandle(epsSource), 0, 0,
                                 &procs),
              STATUS_OK)
        << round;
    EXPECT_FALSE(calling.armed) << round << ": the EPS filter read its document's stream";
    if (embedded != nullptr) {
        EXPECT_EQ(eps.PXDLclose_image(embedded), STATUS_OK) << round;
    }
    EXPECT_EQ(tif.PXDLclose_image(direct), STATUS_OK) << round;
    EXPECT_EQ(memstream::openHandles(), 0u) << round;
}

TEST(FamilyLock, IsOneLockAcrossEveryLoadAndFreeOfEitherModule) {
    struct Case {
        const char* label;
        FilterEntries* kept;
        const char* keptName;
        FilterEntries* cycled;
        const char* cycledName;
    };
    const Case cases[] = {
        {"the companion kept, the EPS filter loaded and freed", &tif, TIF_MODULE_NAME, &eps,
         PX_MODULE_NAME},
        {"the EPS filter kept, the companion loaded and freed", &eps, PX_MODULE_NAME, &tif,
         TIF_MODULE_NAME},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(bindFilter(c.keptName, c.kept, &error)) << c.label << ": " << error;
        for (int round = 1; round <= 3; ++round) {
            const std::string label = std::string(c.label) + ", round " + std::to_string(round);
            ASSERT_TRUE(bindFilter(c.cycledName, c.cycled, &error)) << label << ": " << error;
            callTheCompanionFromInsideTheFilter(label);
            EXPECT_EQ(calling.status, STATUS_NOT_SUPPORTED) << label;
            EXPECT_FALSE(calling.described) << label;
            unbindFilter(c.cycled);
            // Freed for real, so the next round loads a fresh copy with fresh statics.
            ASSERT_EQ(GetModuleHandleA(c.cycledName), nullptr) << label;
        }
        unbindFilter(c.kept);
    }
}

}  // namespace
