#include "io/codecs/write_sink.h"

#include "io/file_commit.h"

namespace {

constexpr size_t kBuffer = size_t{1} << 20;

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

void TIEWriteSink::spill() {
    if (len_ && !err_ && !IEWriteAt(fd_, buf_.data(), len_, spilled_, err_)) {
        // Later bytes are dropped; Finish reports the error.
    }
    spilled_ += len_;
    len_ = 0;
}

void TIEWriteSink::Write(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (mem_) {
        mem_->insert(mem_->end(), b, b + n);
        return;
    }
    if (n > buf_.size() - len_) {
        spill();
        if (n >= buf_.size()) {
            if (!err_) IEWriteAt(fd_, b, n, spilled_, err_);
            spilled_ += n;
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
