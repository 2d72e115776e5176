/*
 * Decodes a JPEG image one row at a time, with libjpeg pulling its input from a DataStream through
 * the callbacks here. begin() must succeed before the sizes or row() are used. Errors, warnings
 * and early ends of the data leave libjpeg by longjmp to the setjmp of the method that is running,
 * which turns the stored message into its error text. The callbacks find the shared State through
 * client_data.
 */
#include "pictures/jpeg_rows.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

struct JpegRows::State {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    std::jmp_buf failed;
    char message[JMSG_LENGTH_MAX];
    DataStream* in = nullptr;
    bool created = false, started = false, endedEarly = false;
    JOCTET buffer[16 * 1024];
    JOCTET fakeEnd[2] = {0xFF, JPEG_EOI};
};

namespace {
// In bytes: 536870912, which still fits a 32-bit long.
constexpr long kJpegMemory = 512L << 20;

JpegRows::State* stateOf(j_common_ptr info);

// libjpeg requires that error_exit never return, so this jumps out once the message is stored.
void failJpeg(j_common_ptr info) {
    JpegRows::State* s = stateOf(info);
    (*info->err->format_message)(info, s->message);
    std::longjmp(s->failed, 1);
}

// A warning means the data are damaged (a bad code, a missing marker): the image is refused
// rather than shown with made-up rows. Trace messages are dropped.
void warn(j_common_ptr info, int level) {
    // libjpeg gives warnings level -1 and trace messages 0 or more.
    if (level < 0) failJpeg(info);
}

void noOp(j_decompress_ptr) {}

// It never returns FALSE, which would ask libjpeg to suspend: it either supplies at least one byte
// or jumps out.
boolean fill(j_decompress_ptr info) {
    JpegRows::State* s = stateOf(reinterpret_cast<j_common_ptr>(info));
    const size_t got = s->in->read(s->buffer, sizeof s->buffer);
    if (got == 0) {
        // The data end before the image does: a broken image, never rows made up.
        s->endedEarly = true;
        std::snprintf(s->message, sizeof s->message, "the JPEG data end before the image does");
        std::longjmp(s->failed, 1);
    }
    info->src->next_input_byte = s->buffer;
    info->src->bytes_in_buffer = got;
    return TRUE;
}

// A skip may outrun the buffer: with 5000 bytes left and 20000 to skip, it drops the 5000,
// refills, and drops 15000 from what follows, refilling again if needed. A count of zero or less
// does nothing.
void skip(j_decompress_ptr info, long count) {
    while (count > 0) {
        if (info->src->bytes_in_buffer == 0) fill(info);
        const size_t step = static_cast<size_t>(count) < info->src->bytes_in_buffer
                                ? static_cast<size_t>(count)
                                : info->src->bytes_in_buffer;
        info->src->next_input_byte += step;
        info->src->bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}
}  // namespace

namespace {
JpegRows::State* stateOf(j_common_ptr info) {
    return static_cast<JpegRows::State*>(info->client_data);
}
}  // namespace

JpegRows::JpegRows() : state_(new State()) {}

JpegRows::~JpegRows() {
    // Destroying is allowed in mid-image, so a caller may stop before the last row.
    if (state_->created) jpeg_destroy_decompress(&state_->info);
    delete state_;
}

bool JpegRows::begin(DataStream* in, std::string* error) {
    State* s = state_;
    s->in = in;
    s->info.err = jpeg_std_error(&s->errors);
    s->errors.error_exit = failJpeg;
    s->errors.emit_message = warn;
    // The handlers are set before this, as creating the decompressor can already fail. Neither `s`
    // nor `error` changes afterwards, so both still hold their values after a jump.
    if (setjmp(s->failed) != 0) {
        *error = std::string("the JPEG data cannot be read: ") + s->message;
        return false;
    }
    jpeg_create_decompress(&s->info);
    s->created = true;
    s->info.client_data = s;
    s->source.init_source = noOp;
    s->source.fill_input_buffer = fill;
    s->source.skip_input_data = skip;
    s->source.resync_to_restart = jpeg_resync_to_restart;
    s->source.term_source = noOp;
    s->source.bytes_in_buffer = 0;
    s->source.next_input_byte = nullptr;
    s->info.src = &s->source;
    // A bound on what libjpeg may allocate (a progressive image holds all its coefficients):
    // past it the image is refused, never the machine's memory taken.
    s->info.mem->max_memory_to_use = kJpegMemory;
    jpeg_read_header(&s->info, TRUE);
    // The output colour space must be chosen between reading the header and starting, when libjpeg
    // sets up its conversion.
    switch (s->info.num_components) {
        case 1:
            s->info.out_color_space = JCS_GRAYSCALE;
            break;
        case 3:
            s->info.out_color_space = JCS_RGB;
            break;
        case 4:
            s->info.out_color_space = JCS_CMYK;
            break;
        default:
            std::snprintf(s->message, sizeof s->message, "%d components",
                          s->info.num_components);
            *error = std::string("the JPEG data cannot be read: ") + s->message;
            return false;
    }
    jpeg_start_decompress(&s->info);
    s->started = true;
    return true;
}

// The output sizes are worked out by jpeg_start_decompress(), so they hold only after begin() has
// succeeded.
uint32_t JpegRows::width() const { return state_->info.output_width; }
uint32_t JpegRows::height() const { return state_->info.output_height; }
int JpegRows::components() const { return state_->info.output_components; }
bool JpegRows::adobe() const { return state_->info.saw_Adobe_marker != 0; }

bool JpegRows::row(uint8_t* out, std::string* error) {
    State* s = state_;
    // The jump target is set anew for each row, because the one from begin() died when that call
    // returned.
    if (setjmp(s->failed) != 0) {
        *error = s->endedEarly ? std::string(s->message)
                               : std::string("the JPEG data cannot be read: ") + s->message;
        return false;
    }
    JSAMPROW rows[1] = {out};
    // The row count is tested first: asking libjpeg for a row past the last raises a warning,
    // which warn() would turn into a jump with another message.
    if (s->info.output_scanline >= s->info.output_height ||
        jpeg_read_scanlines(&s->info, rows, 1) != 1) {
        *error = "the JPEG data end before the image does";
        return false;
    }
    return true;
}
