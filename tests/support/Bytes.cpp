/*
 * Joins byte strings end to end into one new vector, in order.
 */
#include "support/Bytes.h"

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
