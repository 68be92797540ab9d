// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, initial and final value all ones),
// the checksum of every frame and sample line of mkvsplit.
//
// Crc32(0, data, n) is the checksum of n bytes; Crc32(Crc32(0, a, n), b, m) that of a followed
// by b. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t length);
