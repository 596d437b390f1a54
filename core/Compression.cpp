/*
 * Runs zlib over a whole buffer in one call each way. Both inflate and deflate fill the output as
 * far as dstCapacity allows, read total_out, and free the stream before they report a result.
 */
#include "core/Compression.h"

#include <zlib.h>

int InflateBuffer(const void* src, int srcLength, void* dst, int dstCapacity) {
    // Negative lengths, and null pointers paired with nonzero lengths, fail before zlib is
    // touched.
    if (srcLength < 0 || dstCapacity < 0 || (srcLength > 0 && !src) || (dstCapacity > 0 && !dst)) return -1;
    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(src));
    stream.avail_in = static_cast<uInt>(srcLength);
    stream.next_out = static_cast<Bytef*>(dst);
    stream.avail_out = static_cast<uInt>(dstCapacity);
    if (inflateInit(&stream) != Z_OK) return -1;
    // With Z_FINISH in one call, output that runs out of room or input that is cut short never
    // reaches Z_STREAM_END, so the call returns -1.
    int result = inflate(&stream, Z_FINISH);
    // Read before inflateEnd frees the stream.
    int length = static_cast<int>(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? length : -1;
}

int DeflateBuffer(const void* src, int srcLength, void* dst, int dstCapacity, int level) {
    if (srcLength < 0 || dstCapacity < 0 || (srcLength > 0 && !src) || (dstCapacity > 0 && !dst)) return -1;
    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(src));
    stream.avail_in = static_cast<uInt>(srcLength);
    stream.next_out = static_cast<Bytef*>(dst);
    stream.avail_out = static_cast<uInt>(dstCapacity);
    if (deflateInit(&stream, level) != Z_OK) return -1;
    // As with inflate, anything short of Z_STREAM_END, such as output that will not fit, returns
    // -1.
    int result = deflate(&stream, Z_FINISH);
    int length = static_cast<int>(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? length : -1;
}
