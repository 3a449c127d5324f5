// Where a writer's bytes go: into memory, or through a buffer of a megabyte straight into the
// file being saved, so that a large picture's file is never held in memory beside the picture
// and never grows (and is copied) one doubling at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "io/codecs/codec.h"

class TIEWriteSink {
public:
    // Appends to `mem`.
    explicit TIEWriteSink(std::vector<uint8_t>& mem) : mem_(&mem) {}
    // Into ctx.Fd when the I/O object opened the file for the save, else into ctx.Out.
    explicit TIEWriteSink(TIEWriteContext& ctx);
    // Whatever is still buffered goes out (Finish reports errors; this cannot).
    ~TIEWriteSink();
    TIEWriteSink(const TIEWriteSink&) = delete;
    TIEWriteSink& operator=(const TIEWriteSink&) = delete;

    // Expects about `n` more bytes (memory: one allocation for them).
    void Expect(size_t n) {
        if (mem_) mem_->reserve(mem_->size() + n);
    }
    void Put(uint8_t v) {
        if (mem_) {
            mem_->push_back(v);
            return;
        }
        if (len_ == buf_.size()) spill();
        buf_[len_++] = v;
    }
    void Write(const void* p, size_t n);
    void Fill(uint8_t v, size_t n);
    // Room for `n` bytes to fill in place; Advance(n) then takes them. Valid until the next call.
    uint8_t* Room(size_t n);
    void Advance(size_t n) {
        if (!mem_) len_ += n;
    }
    // Bytes written so far (memory: the size of the vector).
    uint64_t Size() const { return mem_ ? mem_->size() : spilled_ + len_; }
    // Rewrites bytes already written at `at` (a header field known only at the end).
    void Patch(uint64_t at, const void* p, size_t n);
    // Everything out. False when the file could not be written (ctx.StreamError says why).
    bool Finish();

private:
    void spill();
    void toFile(const uint8_t* p, size_t n);

    std::vector<uint8_t>* mem_ = nullptr;
    TIEWriteContext* ctx_ = nullptr;
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    size_t len_ = 0;
    uint64_t spilled_ = 0;
    uint64_t flushed_ = 0;  // the file's bytes before this are on their way to the disk
    int err_ = 0;
};

