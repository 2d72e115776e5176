// The placeholder drawn by the real GDI on a memory device context with a DIB section, read
// back pixel by pixel.
#include <string>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

constexpr uint32_t kUntouched = 0x808080;  // what the canvas holds before the drawing
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

// A top-down 32-bit DIB section selected into a memory device context, filled with kUntouched.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height) {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels_ = static_cast<uint32_t*>(bits);
        previous_ = SelectObject(dc_, bitmap_);
        for (int i = 0; i < width * height; ++i) pixels_[i] = kUntouched;
    }
    ~Canvas() {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    bool ready() const { return dc_ != nullptr && pixels_ != nullptr; }
    HDC dc() const { return dc_; }
    // Read after GdiFlush, once the drawing is done.
    uint32_t at(int x, int y) const {
        return pixels_[y * width_ + x] & 0xFFFFFF;
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    uint32_t* pixels_ = nullptr;
};

std::string hex(uint32_t value) {
    char text[16];
    wsprintfA(text, "%06X", value);
    return text;
}

// Black pixels in [x0, x1) x [y0, y1).
int blackIn(const Canvas& canvas, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) count += canvas.at(x, y) == kBlack;
    }
    return count;
}

class RenderPixels : public FilterTest {};

// On a one-to-one memory device context: nothing outside the rectangle and its right and
// bottom edges changes; the frame is black on all four sides; inside there is only white and
// black; the two lines of text put black pixels at the positions the System font's metrics
// give (line height 16, average width 7); a rectangle too narrow for the text cuts it at the
// frame, which the text (drawn last, with its background) covers there.
TEST_F(RenderPixels, WhiteBoxBlackFrameAndTextInsideTheRectangleOnly) {
    const Opened doc = openDocument(docs::textDocument("0 0 100 50", ""));
    ASSERT_EQ(doc.status, STATUS_OK);
    struct Case {
        const char* label;
        RECT rect;
        bool textCut;  // the second line is wider than the rectangle
    };
    const Case cases[] = {
        {"room for the text", {10, 10, 150, 70}, false},
        {"text too long", {10, 10, 80, 70}, true},
    };
    for (const Case& c : cases) {
        Canvas canvas(180, 100);
        ASSERT_TRUE(canvas.ready());
        const HGDIOBJ fontBefore = GetCurrentObject(canvas.dc(), OBJ_FONT);
        const RECT& r = c.rect;

        ASSERT_EQ(filter().PXDLrender(doc.handle, canvas.dc(), &r, 0), STATUS_OK) << c.label;
        GdiFlush();

        int strays = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const uint32_t pixel = canvas.at(x, y);
                const bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
                // Text drawn after the frame covers it where the text reaches the frame.
                const bool underText = c.textCut && y >= r.top + 32 && y < r.top + 48;
                const bool onFrame =
                    inside && (x == r.left || (x == r.right && !underText) || y == r.top ||
                               y == r.bottom);
                if (!inside && pixel != kUntouched) {
                    ++strays;
                    ADD_FAILURE() << c.label << ": outside at " << x << "," << y << " is "
                                  << hex(pixel);
                } else if (onFrame && pixel != kBlack) {
                    ++strays;
                    ADD_FAILURE() << c.label << ": frame at " << x << "," << y << " is "
                                  << hex(pixel);
                } else if (inside && pixel != kBlack && pixel != kWhite) {
                    ++strays;
                    ADD_FAILURE() << c.label << ": inside at " << x << "," << y << " is "
                                  << hex(pixel);
                }
                if (strays > 5) FAIL() << c.label << ": too many wrong pixels";
            }
        }
        // "EPSF" on the text line starting at (left + 7, top + 16), "File: EPS Image" one
        // line below; nothing above the first line and left of the text.
        EXPECT_GT(blackIn(canvas, r.left + 7, r.top + 16, r.left + 7 + 4 * 7, r.top + 32), 20)
            << c.label;
        EXPECT_GT(blackIn(canvas, r.left + 7, r.top + 32, r.left + 7 + 4 * 7, r.top + 48), 20)
            << c.label;
        EXPECT_EQ(blackIn(canvas, r.left + 1, r.top + 1, r.right, r.top + 16), 0) << c.label;
        EXPECT_EQ(blackIn(canvas, r.left + 1, r.top + 1, r.left + 7, r.bottom), 0) << c.label;
        if (c.textCut) {
            // The second line reaches the frame: text pixels in its last columns.
            EXPECT_GT(blackIn(canvas, r.right - 8, r.top + 32, r.right, r.top + 48), 0)
                << c.label;
        }

        // The device context is as it was: mode, clipping region and font.
        EXPECT_EQ(GetROP2(canvas.dc()), R2_COPYPEN) << c.label;
        HRGN probe = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(GetClipRgn(canvas.dc(), probe), 0) << c.label;
        DeleteObject(probe);
        EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_FONT), fontBefore) << c.label;
    }
    filter().PXDLclose_image(doc.handle);
}

// The metrics the pixel positions above rest on: the face "system" at weight 400 is the bitmap
// System font of the test prefix.
TEST_F(RenderPixels, SystemFontHasTheMeasuredMetrics) {
    Canvas canvas(8, 8);
    LOGFONTA description = {};
    description.lfWeight = FW_NORMAL;
    lstrcpyA(description.lfFaceName, "system");
    HFONT font = CreateFontIndirectA(&description);
    HGDIOBJ previous = SelectObject(canvas.dc(), font);
    TEXTMETRICA metrics = {};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &metrics));
    EXPECT_EQ(metrics.tmHeight, 16) << "are the prefix's fonts installed (wine-session start)?";
    EXPECT_EQ(metrics.tmAveCharWidth, 7);
    SelectObject(canvas.dc(), previous);
    DeleteObject(font);
}

TEST_F(RenderPixels, BadHandleDrawsNothing) {
    Canvas canvas(40, 40);
    const RECT r = {5, 5, 30, 30};
    EXPECT_EQ(filter().PXDLrender(nullptr, canvas.dc(), &r, 0), STATUS_INVALID_HANDLE);
    GdiFlush();
    EXPECT_EQ(errorText(), "Invalid image handle.");
    EXPECT_EQ(blackIn(canvas, 0, 0, 40, 40), 0);
    EXPECT_EQ(canvas.at(10, 10), kUntouched);
}

}  // namespace
