// Frames as the diagnostics tests put them on the wire: a body wrapped as one HDLC frame, and a
// fixed packet's bytes.
#pragma once

#include "protocol/hdlc/Hdlc.h"
#include "support/Bytes.h"

#include <cstddef>

inline Bytes Hdlc(const Bytes& body) {
    Bytes frame(MaxFrameLength(body.size()));
    frame.resize(EncodeFrame(body.data(), body.size(), frame.data(), frame.size()));
    return frame;
}

template <std::size_t N> Bytes Of(const std::uint8_t (&bytes)[N]) {
    return Bytes(bytes, bytes + N);
}
