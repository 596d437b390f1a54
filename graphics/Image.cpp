/*
 * Decodes PNG streams and owns an image's pixel buffer. LoadPNG drives a PngDecoder through Open,
 * which sets up libpng and reads and checks the header, and then through Decode, which makes an
 * A8R8G8B8 buffer and has libpng read every row straight into it. The image's buffer is replaced
 * only after a complete decode. A libpng error jumps back to the setjmp in whichever of ReadHeader
 * or ReadRows is running, and that function returns false.
 */
#include "graphics/Image.h"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <vector>

namespace {

// Lives only inside one LoadPNG; libpng reaches it through its io pointer, so
// decoders on different threads share nothing.
struct PngDecoder {
    PngByteSource* source = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int height = 0;

    ~PngDecoder() { Close(); }
    void Close() {
        // Frees info along with png when it was made. Nulling both means a second Close, such as
        // the destructor's, does nothing.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
    }

    static void ReadCallback(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
        std::int64_t got = self->source->Read(data, static_cast<std::int64_t>(length));
        // Raising a libpng error ends in ErrorCallback's jump, so a truncated stream makes
        // ReadHeader or ReadRows return false.
        if (got != static_cast<std::int64_t>(length)) png_error(png, "short read");
    }
    // Never returns: png_longjmp goes to the setjmp in ReadHeader or ReadRows.
    static void ErrorCallback(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    // Warnings are ignored and decoding carries on.
    static void WarningCallback(png_structp, png_const_charp) {}

    // Makes the libpng structures and reads the header and the conversions.
    bool Open(PngByteSource* s);
    // A new A8R8G8B8 buffer with the whole picture, or null.
    std::unique_ptr<PixelBuffer32> Decode();
    bool ReadHeader();
    bool ReadRows(png_bytep* rows);
};

bool PngDecoder::Open(PngByteSource* s) {
    source = s;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, ErrorCallback, WarningCallback);
    if (!png) return false;
    info = png_create_info_struct(png);
    // On these failures png may already exist; the destructor frees it.
    if (!info) return false;
    png_set_read_fn(png, this, ReadCallback);
    // With these limits libpng itself rejects larger sides while it reads the header.
    png_set_user_limits(png, Image::kMaxPngSide, Image::kMaxPngSide);
    return ReadHeader();
}

std::unique_ptr<PixelBuffer32> PngDecoder::Decode() {
    auto buffer = std::make_unique<PixelBuffer32>(PixelFormat::A8R8G8B8);
    if (!buffer->Create(width, height)) return nullptr;
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    const int pitch = buffer->GetMemory()->GetPitch();
    // Row pointers aim into the buffer at its pitch of width * 4 bytes, so libpng writes the
    // pixels in place.
    for (int y = 0; y < height; ++y) rows[y] = buffer->GetData() + static_cast<std::size_t>(y) * pitch;
    if (!ReadRows(rows.data())) return nullptr;
    return buffer;
}

// Nothing with a destructor lives in the frames that libpng's error exit
// jumps over: the two functions below hold only plain values.
bool PngDecoder::ReadHeader() {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    // Zero sizes and sides over kMaxPngSide fail before any buffer is made.
    if (w == 0 || h == 0 || w > static_cast<png_uint_32>(Image::kMaxPngSide) ||
        h > static_cast<png_uint_32>(Image::kMaxPngSide))
        return false;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Together these conversions turn every colour type into 8-bit B, G, R, A. Palettes and
    // low-depth grey expand, transparency becomes an alpha channel, 16-bit samples drop to 8 bits,
    // and pictures without alpha get an alpha byte of 0xFF.
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // no effect where alpha exists
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Confirms that the conversions gave exactly four bytes a pixel, which the buffer made in
    // Decode relies on.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool PngDecoder::ReadRows(png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    // With interlace handling on, this one call runs every pass over the full set of rows.
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Image::~Image() { delete buffer_; }

bool Image::MakeBuffer(std::uint32_t format) {
    PixelBuffer* made = nullptr;
    switch (format) {
    case PixelFormat::A4R4G4B4: made = new PixelBufferARGB4444(); break;
    case PixelFormat::X8R8G8B8:
    case PixelFormat::A8R8G8B8: made = new PixelBuffer32(format); break;
    case PixelFormat::UYVY:
    case PixelFormat::YUY2: made = new PixelBufferYUV422(format); break;
    default: return false;
    }
    // The old buffer is deleted only once a new one exists.
    delete buffer_;
    buffer_ = made;
    return true;
}

bool Image::Create(int width, int height, std::uint32_t format) {
    // An unknown format fails in MakeBuffer and leaves the old buffer in place.
    return MakeBuffer(format) && buffer_->Create(width, height);
}

bool Image::LoadPNG(PngByteSource* source) {
    if (!source) return false;
    PngDecoder decoder;  // closed on every path by its destructor
    if (!decoder.Open(source)) return false;
    std::unique_ptr<PixelBuffer32> buffer = decoder.Decode();
    if (!buffer) return false;
    delete buffer_;
    buffer_ = buffer.release();
    return true;
}

// -1 signals no buffer or no memory, for example after a failed Create.
int Image::GetWidth() const { return buffer_ && buffer_->GetMemory() ? buffer_->GetMemory()->GetWidth() : -1; }
int Image::GetHeight() const { return buffer_ && buffer_->GetMemory() ? buffer_->GetMemory()->GetHeight() : -1; }
int Image::GetPitch() const { return buffer_ && buffer_->GetMemory() ? buffer_->GetMemory()->GetPitch() : -1; }
std::uint8_t* Image::GetBits() const { return buffer_ ? buffer_->GetData() : nullptr; }
std::int32_t Image::GetFormat() const { return buffer_ ? static_cast<std::int32_t>(buffer_->GetFormat()) : -1; }
