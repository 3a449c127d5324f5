// Base of every object that raises events, and the event shapes shared across the core.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

class TObject {
public:
    virtual ~TObject() = default;
};

// Events are callbacks with the raising object first; an empty one is skipped.
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TIEProgressEvent = std::function<void(TObject* Sender, int per)>;

inline void Raise(const TNotifyEvent& ev, TObject* sender) {
    if (ev) ev(sender);
}
inline void Raise(const TIEProgressEvent& ev, TObject* sender, int per) {
    if (ev) ev(sender, per);
}

// Errors of the image core carry an English message.
class EIEException : public std::runtime_error {
public:
    explicit EIEException(const std::string& msg) : std::runtime_error(msg) {}
};
