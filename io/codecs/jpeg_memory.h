// What the JPEG reader, the writer and the writer that keeps a file's blocks share when they
// drive libjpeg in memory: an error handler that jumps back instead of exiting and says nothing,
// and a destination that grows a vector (or, with a sink, passes through it into the file).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "io/codecs/write_sink.h"

namespace iejpeg {

// libjpeg reports a fatal error with a longjmp to `jump`; warnings (corrupt data it can go
// on through) are counted.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int warnings = 0;
};

[[noreturn]] inline void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1); }
inline void CountWarning(j_common_ptr cinfo, int level) {
    if (level < 0) ++reinterpret_cast<ErrorMgr*>(cinfo->err)->warnings;
}
inline void Silent(j_common_ptr) {}

// Makes `err` the handler of `cinfo`; the caller sets the jump with setjmp(err.jump).
inline void UseErrors(j_common_ptr cinfo, ErrorMgr& err) {
    cinfo->err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = CountWarning;
    err.pub.output_message = Silent;
}

// Into the vector, or, with a sink, through the vector as a buffer of fixed size into the file.
struct VectorDest {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out = nullptr;
    size_t used = 0;
    TIEWriteSink* sink = nullptr;
};

inline void DestInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
    if (d->out->size() < 65536) d->out->resize(d->sink ? 256 << 10 : 65536);
    d->used = 0;
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

inline boolean DestEmpty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
    if (d->sink) {
        d->sink->Write(d->out->data(), d->out->size());
        d->pub.next_output_byte = d->out->data();
        d->pub.free_in_buffer = d->out->size();
        return TRUE;
    }
    const size_t old = d->out->size();
    d->out->resize(old * 2);
    d->pub.next_output_byte = d->out->data() + old;
    d->pub.free_in_buffer = d->out->size() - old;
    return TRUE;
}

inline void DestTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
    if (d->sink) {
        d->sink->Write(d->out->data(), d->out->size());
        d->out->clear();
    }
}

// Makes `dest` the destination of `cinfo`, writing into `out` (emptied first) or through it
// into `sink`.
inline void UseVector(j_compress_ptr cinfo, VectorDest& dest, std::vector<uint8_t>* out, TIEWriteSink* sink = nullptr) {
    dest.pub.init_destination = DestInit;
    dest.pub.empty_output_buffer = DestEmpty;
    dest.pub.term_destination = DestTerm;
    dest.out = out;
    dest.sink = sink;
    out->clear();
    cinfo->dest = &dest.pub;
}

}  // namespace iejpeg
