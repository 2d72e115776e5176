// What the readers of pictures/ share inside the room.
#ifndef PX8EPS_PICTURES_PICTURE_PARTS_H
#define PX8EPS_PICTURES_PICTURE_PARTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pictures/byte_reader.h"
#include "pictures/pictures.h"

// The value of a hex digit (either case), or -1.
int hexValue(int c);

// The whole numbers that follow `keyword` in `line`, at most `most`; stops at the first word that
// is not one. Each must fit in 31 bits.
std::vector<int64_t> numbersAfter(const std::string& line, size_t keyword, size_t most);

// The readers, given the line that announces their picture, with `bytes` standing just after it.
std::unique_ptr<PictureReader> makeEpsiReader(std::unique_ptr<ByteReader> bytes,
                                              const std::string& line, std::string* error);
std::unique_ptr<PictureReader> makePhotoshopReader(std::unique_ptr<ByteReader> bytes,
                                                   const std::string& line, std::string* error);

// A gray palette of `entries` entries in `facts`, index i the gray `levels[i]`.
void grayPalette(PictureFacts* facts, uint32_t entries, const uint8_t* levels);

#endif
