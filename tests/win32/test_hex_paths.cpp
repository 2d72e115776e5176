// Each version of the hex rows' inner loops as the Windows build compiles them (same compiler,
// same flags as PX8EPS.dll), forced one after another and checked against the plain version on
// this processor: staging digits, passing over digits and decoding pairs, over characters of
// every kind, line ends and runs of characters passed over, at every start and length a reader
// buffer can have. A version the processor cannot run is skipped, saying so. (The native build
// checks the same versions through the whole row decoder, tests/portable/test_fast_path.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader/hex_digits.h"

namespace {

class HexPaths : public ::testing::TestWithParam<HexPath> {
protected:
    void SetUp() override {
        ASSERT_TRUE(useHexPath(HexPath::kPlain));
        plain = hexKernels();
        if (!useHexPath(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << hexPathName(GetParam()) << " path";
        }
        forced = hexKernels();
    }
    void TearDown() override { useHexPath(bestHexPath()); }
    HexKernels plain{};
    HexKernels forced{};
};

INSTANTIATE_TEST_SUITE_P(Paths, HexPaths,
                         ::testing::Values(HexPath::kSse2, HexPath::kSsse3, HexPath::kAvx2),
                         [](const ::testing::TestParamInfo<HexPath>& info) {
                             return std::string(hexPathName(info.param));
                         });

// 512 characters like a reader buffer's: lines of digits of a random length with LF, CR LF or
// spaces, now and then 0x1A bytes, other bytes and long runs of characters passed over.
std::vector<uint8_t> randomBlock(std::mt19937& random) {
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    static const char digits[] = "0123456789ABCDEFabcdef";
    static const char* const ends[] = {"\n", "\r\n", " ", "\x1A", "\r\n\r\n"};
    const uint32_t line = 1 + below(140);
    const uint32_t noise = 1 + below(60);
    std::vector<uint8_t> block;
    uint32_t inLine = 0;
    while (block.size() < 512) {
        if (below(noise) == 0) {
            const uint32_t run = below(4) == 0 ? below(90) : 1;
            for (uint32_t i = 0; i < run; ++i) block.push_back(static_cast<uint8_t>("\r\n \x1A"[below(4)]));
        }
        block.push_back(below(25) == 0 ? static_cast<uint8_t>(below(256))
                                       : static_cast<uint8_t>(digits[below(22)]));
        if (++inLine == line) {
            for (const char* e = ends[below(5)]; *e; ++e) block.push_back(static_cast<uint8_t>(*e));
            inLine = 0;
        }
    }
    block.resize(512);
    return block;
}

TEST_P(HexPaths, StagingAndPassingOverAsThePlainVersion) {
    std::mt19937 random(20261224);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int trial = 0; trial < 4000; ++trial) {
        const std::vector<uint8_t> block = randomBlock(random);
        const uint32_t from = below(4) == 0 ? 0 : below(512);
        const uint32_t to = from + 1 + below(512 - from);
        const uint8_t* p = block.data() + from;
        const uint8_t* end = block.data() + to;
        const uint32_t staged = below(2);
        const uint32_t room = staged + (to - from);
        const uint32_t want = below(3) == 0 ? room : staged + 1 + below(room - staged);
        std::vector<uint8_t> expected(kStagingDigits + kStagingSlack, 0xA5);
        std::vector<uint8_t> got(kStagingDigits + kStagingSlack, 0x5A);
        expected[0] = got[0] = '7';
        const uint8_t* expectedNext = nullptr;
        const uint8_t* gotNext = nullptr;
        const uint32_t expectedCount = plain.stageDigits(p, end, expected.data(), staged, want, &expectedNext);
        const uint32_t gotCount = forced.stageDigits(p, end, got.data(), staged, want, &gotNext);
        ASSERT_EQ(gotCount, expectedCount) << "trial " << trial;
        ASSERT_EQ(gotNext - block.data(), expectedNext - block.data()) << "trial " << trial;
        ASSERT_EQ(0, std::memcmp(got.data(), expected.data(), gotCount)) << "trial " << trial;

        const uint32_t passWant = 1 + below(to - from + 40);
        const uint32_t expectedPassed = plain.passOver(p, end, passWant, &expectedNext);
        const uint32_t gotPassed = forced.passOver(p, end, passWant, &gotNext);
        ASSERT_EQ(gotPassed, expectedPassed) << "trial " << trial;
        ASSERT_EQ(gotNext - block.data(), expectedNext - block.data()) << "trial " << trial;
    }
}

TEST_P(HexPaths, DecodingPairsAsThePlainVersionAndNothingBeyond) {
    std::mt19937 random(77);
    std::vector<uint8_t> digits(2 * 600);
    for (uint8_t& d : digits) d = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : "0123456789ABCDEF"[random() % 16]);
    for (uint32_t pairs = 0; pairs <= 300; ++pairs) {
        std::vector<uint8_t> expected(pairs + 64, 0xC3), got(pairs + 64, 0xC3);
        plain.decodePairs(digits.data() + pairs % 7, pairs, expected.data());
        forced.decodePairs(digits.data() + pairs % 7, pairs, got.data());
        ASSERT_EQ(got, expected) << pairs << " pairs";
    }
}

// Every byte value from its two digits in lower case, upper case and both mixed: 'a' to 'f'
// read as 'A' to 'F', in the plain version and the one forced, with pairs enough for the wide
// loops and a tail.
TEST_P(HexPaths, EveryByteInEitherCaseDecodesToItsValue) {
    static const char* const kForms[] = {"%02x", "%02X", "%X%x", "%x%X"};
    for (const char* form : kForms) {
        std::vector<uint8_t> digits;
        std::vector<uint8_t> expected;
        for (int round = 0; round < 3; ++round) {
            for (int value = 0; value < 256; ++value) {
                char two[3];
                if (form[1] == '0') {
                    std::snprintf(two, sizeof two, form, value);
                } else {
                    std::snprintf(two, sizeof two, form, value >> 4, value & 15);
                }
                digits.push_back(static_cast<uint8_t>(two[0]));
                digits.push_back(static_cast<uint8_t>(two[1]));
                expected.push_back(static_cast<uint8_t>(value));
            }
        }
        const uint32_t pairs = static_cast<uint32_t>(expected.size()) - 5;  // a tail as well
        expected.resize(pairs);
        for (const HexKernels* kernels : {&plain, &forced}) {
            std::vector<uint8_t> got(pairs + 64, 0xC3);
            kernels->decodePairs(digits.data(), pairs, got.data());
            got.resize(pairs);
            EXPECT_EQ(got, expected) << hexPathName(kernels->path) << ", digits as " << form;
        }
    }
}

}  // namespace
