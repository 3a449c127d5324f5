#include "io/codecs/write_sink.h"

#include <fcntl.h>

#include "io/file_commit.h"

namespace {

constexpr size_t kBuffer = size_t{1} << 20;
// Pieces this large go into the file as they are, without a copy into the buffer.
constexpr size_t kDirect = size_t{64} << 10;
// Every time this much more is in the file, the kernel is asked to start writing it to the
// disk: the save's final sync then waits for the last two megabytes only, where it would
// otherwise start the whole file's writing after the encoder is done.
constexpr uint64_t kFlushStep = uint64_t{2} << 20;

}  // namespace

TIEWriteSink::TIEWriteSink(TIEWriteContext& ctx) : ctx_(&ctx) {
    if (ctx.Fd >= 0) {
        fd_ = ctx.Fd;
        buf_.resize(kBuffer);
        // From here on the file, not Out, holds what this writer produces.
        ctx.Streamed = true;
    } else {
        mem_ = ctx.Out;
    }
}

TIEWriteSink::~TIEWriteSink() {
    if (mem_) return;
    spill();
    if (ctx_ && err_) ctx_->StreamError = err_;
}

void TIEWriteSink::toFile(const uint8_t* p, size_t n) {
    // After a failed write later bytes are dropped; Finish reports the error.
    if (n && !err_) IEWriteAt(fd_, p, n, spilled_, err_);
    spilled_ += n;
    if (!err_ && spilled_ - flushed_ >= kFlushStep) {
        // Only a start: the call returns once the writing is queued. File systems without it
        // refuse, which changes nothing.
        ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(spilled_ - flushed_),
                          SYNC_FILE_RANGE_WRITE);
        flushed_ = spilled_;
    }
}

void TIEWriteSink::spill() {
    toFile(buf_.data(), len_);
    len_ = 0;
}

void TIEWriteSink::Write(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (mem_) {
        mem_->insert(mem_->end(), b, b + n);
        return;
    }
    if (n >= kDirect || n > buf_.size() - len_) {
        spill();
        if (n >= kDirect) {
            toFile(b, n);
            return;
        }
    }
    std::memcpy(buf_.data() + len_, b, n);
    len_ += n;
}

void TIEWriteSink::Fill(uint8_t v, size_t n) {
    if (mem_) {
        mem_->insert(mem_->end(), n, v);
        return;
    }
    while (n > 0) {
        if (len_ == buf_.size()) spill();
        const size_t k = std::min(n, buf_.size() - len_);
        std::memset(buf_.data() + len_, v, k);
        len_ += k;
        n -= k;
    }
}

uint8_t* TIEWriteSink::Room(size_t n) {
    if (mem_) {
        const size_t at = mem_->size();
        mem_->resize(at + n);
        return mem_->data() + at;
    }
    if (n > buf_.size() - len_) {
        spill();
        if (n > buf_.size()) buf_.resize(n);
    }
    return buf_.data() + len_;
}

void TIEWriteSink::Patch(uint64_t at, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (mem_) {
        if (at + n <= mem_->size()) std::memcpy(mem_->data() + at, b, n);
        return;
    }
    // The part already in the file, then the part still in the buffer.
    if (at < spilled_) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, spilled_ - at));
        if (!err_) IEWriteAt(fd_, b, k, at, err_);
        at += k;
        b += k;
        n -= k;
    }
    if (n > 0 && at >= spilled_ && at - spilled_ + n <= len_) std::memcpy(buf_.data() + (at - spilled_), b, n);
}

bool TIEWriteSink::Finish() {
    if (mem_) return true;
    spill();
    if (ctx_ && err_) ctx_->StreamError = err_;
    return err_ == 0;
}

