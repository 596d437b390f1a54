#pragma once
// One-shot zlib (RFC 1950) compression of memory buffers. Each returns the
// output length, or -1 on any error, including a result that does not fit
// dstCapacity in the one call.
int InflateBuffer(const void* src, int srcLength, void* dst, int dstCapacity);
// level: 0 to 9, or -1 (Z_DEFAULT_COMPRESSION).
int DeflateBuffer(const void* src, int srcLength, void* dst, int dstCapacity, int level);
