// Byte strings as the tests build and compare them: frames, file contents, images.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The parts one after the other.
Bytes Concat(std::initializer_list<Bytes> parts);
