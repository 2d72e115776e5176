// The filter and the stand-in companion as a behaviour suite sees them: bound by ordinal,
// loaded once per test program.
#ifndef PX8EPS_TESTS_FILTER_FIXTURE_H
#define PX8EPS_TESTS_FILTER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/binding/filter_binding.h"
#include "resources/texts.h"
#include "tests/support/companion/px8tif_control.h"
#include "tests/support/memory_stream.h"

// The filter's entries, bound once for the whole program.
const FilterEntries& filter();

// The stand-in companion: loaded by loadCompanion, gone again after unloadCompanion.
struct Companion {
    HMODULE module;
    StubResetFn reset;
    StubScriptOfFn script;
    StubCallCountFn callCount;
    StubCallAtFn callAt;
    StubOpenStreamsFn openStreams;
    std::vector<StubCall> calls() const;
};
Companion loadCompanion();
void unloadCompanion(Companion* companion);

// The text PXDLerror_string gives the calling thread now.
std::string errorText();

// A record made by PXDLinit_image over a document held in memory.
struct Opened {
    int32_t status;
    HGLOBAL handle;
    uint32_t source;
    uint32_t stream;
};
Opened openDocument(const std::string& bytes, uint32_t baseOffsetPadding = 0);
Opened openDocument(const std::vector<uint8_t>& bytes, uint32_t baseOffsetPadding = 0);

// Gives back a header block that PXDLbuildDIBhead handed over (the host owns it).
void releaseHeaderBlock(const void* header);

// Each test starts with a clean memory stream.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { memstream::reset(); }
};

// A test with the stand-in companion loaded for its whole run.
class CompanionTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        companion = loadCompanion();
        ASSERT_NE(companion.module, nullptr);
    }
    void TearDown() override { unloadCompanion(&companion); }
    Companion companion = {};
};

#endif
