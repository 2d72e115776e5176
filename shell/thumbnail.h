// A document's thumbnail through the filter family: the embedded image or the preview, or where
// the filter has none an EPSI preview or Photoshop's image data our picture readers find,
// shrunk with libswscale's area filter strip by strip to fit in a square, its aspect kept and
// never enlarged. No PostScript is run.
#ifndef PX8EPS_SHELL_THUMBNAIL_H
#define PX8EPS_SHELL_THUMBNAIL_H

#include <windows.h>
#include <objidl.h>

#include <stdint.h>

namespace shell {

// The largest side a thumbnail is made with; a larger request gets one of this size.
constexpr uint32_t kLargestSide = 4096;

// The most pixels a document's image may have: reading and scaling it is then bounded.
constexpr uint64_t kLargestImage = uint64_t{1} << 28;

// Makes the thumbnail of the document `stream` holds (`size` bytes from its start), to fit in
// `side` x `side` pixels, as a top-down 32-bit DIB section whose fourth byte is 255. S_OK with
// the bitmap, or a failure with none when the document has nothing to show (a placeholder
// without a picture of ours), is refused by the filter, or cannot be read or scaled.
HRESULT makeThumbnail(IStream* stream, uint32_t size, uint32_t side, HBITMAP* bitmap);

// Frees the filter modules once no thumbnail is being made; false while one is.
bool releaseFilters();

}  // namespace shell

#endif
