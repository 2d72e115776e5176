#include "reader/comment_scans.h"

#include <cstring>

#include "reader/char_reader.h"
#include "reader/numbers.h"
#include "reader/tokens.h"
#include "record/errors.h"

namespace {
constexpr int kScanLineMax = 256;

bool startsWith(const char* line, const char* keyword, size_t length) {
    return std::strncmp(line, keyword, length) == 0;
}

const char kBoundingBox[] = "%%BoundingBox:";
const char kImageData[] = "%ImageData:";
const char kImageStyle[] = "%ImageStyle:";
const char kBeginImage[] = "beginimage";
constexpr size_t kBoundingBoxLength = sizeof(kBoundingBox) - 1;
constexpr size_t kImageDataLength = sizeof(kImageData) - 1;
constexpr size_t kImageStyleLength = sizeof(kImageStyle) - 1;
constexpr size_t kBeginImageLength = sizeof(kBeginImage) - 1;

// Fields 1 to 7 shared by the description lines of one scan (index 0 unused).
struct ImageScan {
    int32_t field[8];
    bool dataSeen;
    bool styleSeen;
};

// An "%ImageData:" line: seven numbers and an eighth token, one channel (field 4 is 1), hex
// data (field 7 is 2), and a width and height that describe pixels (both above 0).
void readImageDataLine(char* text, ImageScan* scan, EpsImage* record) {
    char* tokens[8];
    const int count = splitTokens(text, tokens, 8);
    for (int i = 0; i < count && i < 7; ++i) scan->field[i + 1] = decimalInteger(tokens[i]);
    if (count < 8) return;
    const int32_t* f = scan->field;
    if (f[4] != 1 || f[7] != 2 || f[1] <= 0 || f[2] <= 0) return;
    record->width = f[1];
    record->height = f[2];
    record->bitsPerPixel = static_cast<uint16_t>(f[3]);
    record->bytesPerRow = static_cast<uint16_t>(f[6]);
    scan->dataSeen = true;
}

// An "%ImageStyle:" line: token 2 is the resolution in 16.16 fixed point, stored at once;
// tokens 1, 3, 4 and 5 go into the shared fields; fields 1 and 5 both 1 accept the style.
// Fields a shorter line does not supply keep what earlier lines of the scan put there (0 when
// none did).
void readImageStyleLine(char* text, ImageScan* scan, EpsImage* record) {
    char* tokens[5];
    const int count = splitTokens(text, tokens, 5);
    if (count >= 2) record->resolution = static_cast<uint16_t>(decimalInteger(tokens[1]) / 65536);
    static const int kFieldOfToken[5] = {1, 0, 3, 4, 5};
    for (int i = 0; i < count; ++i) {
        if (kFieldOfToken[i] != 0) scan->field[kFieldOfToken[i]] = decimalInteger(tokens[i]);
    }
    if (scan->field[1] == 1 && scan->field[5] == 1) scan->styleSeen = true;
}
}  // namespace

int32_t scanBoundingBox(EpsImage* record, uint32_t position, float bbox[4]) {
    resetReader();
    record->streamProcs->seek(record->stream, position, 0);
    for (;;) {
        const int more = readLine(lineBuffer, kScanLineMax, record);
        if (startsWith(lineBuffer, kBoundingBox, kBoundingBoxLength)) {
            char* tokens[4];
            const int count = splitTokens(lineBuffer + kBoundingBoxLength, tokens, 4);
            for (int i = 0; i < count; ++i) bbox[i] = toFloat32(decimalReal(tokens[i]));
            return STATUS_OK;
        }
        if (!more) {
            setError(ERR_READ);
            return STATUS_BAD_FILE;
        }
    }
}

int scanImageData(EpsImage* record) {
    ImageScan scan = {};
    while (!(scan.dataSeen && scan.styleSeen)) {
        const int more = readLine(lineBuffer, kScanLineMax, record);
        if (startsWith(lineBuffer, kImageData, kImageDataLength)) {
            readImageDataLine(lineBuffer + kImageDataLength, &scan, record);
        } else if (startsWith(lineBuffer, kImageStyle, kImageStyleLength)) {
            readImageStyleLine(lineBuffer + kImageStyleLength, &scan, record);
        }
        if (!more) {
            if (!(scan.dataSeen && scan.styleSeen)) return 0;
            break;
        }
    }
    for (;;) {
        const int more = readLine(lineBuffer, kScanLineMax, record);
        if (startsWith(lineBuffer, kBeginImage, kBeginImageLength)) {
            record->dataStart = readPosition();
            return 1;
        }
        if (!more) return 0;
    }
}
