// Rectangle helpers of the user library.
#include <algorithm>

#include "win_gdi.h"

// Intersects and shifts rectangles whose right and bottom edges are exclusive, refusing null
// pointers with FALSE.
BOOL IntersectRect(LPRECT result, const RECT* a, const RECT* b) {
    if (result == nullptr || a == nullptr || b == nullptr) return FALSE;
    // Worked out in a local first, so `result` may be the same rectangle as `a` or `b`. For
    // example (0, 0, 10, 10) and (5, 5, 20, 20) give (5, 5, 10, 10).
    const RECT r = {std::max(a->left, b->left), std::max(a->top, b->top),
                    std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    const bool emptyA = a->right <= a->left || a->bottom <= a->top;
    const bool emptyB = b->right <= b->left || b->bottom <= b->top;
    // Rectangles that merely touch share no area and count as not intersecting.
    if (emptyA || emptyB || r.right <= r.left || r.bottom <= r.top) {
        *result = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *result = r;
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (rect == nullptr) return FALSE;
    // Wraps as the system's does, without overflow.
    const auto add = [](LONG v, int d) {
        return static_cast<LONG>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d));
    };
    rect->left = add(rect->left, dx);
    rect->right = add(rect->right, dx);
    rect->top = add(rect->top, dy);
    rect->bottom = add(rect->bottom, dy);
    return TRUE;
}
