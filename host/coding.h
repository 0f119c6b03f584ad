// Little-endian encoding of the 16- and 32-bit integers of every file format
// of the system (dictionaries, slots, index nodes, the transaction log, the
// lock registry). Endianness is decided here and nowhere else.
#pragma once

#include <cstdint>
#include <cstring>

namespace coding {

inline std::uint16_t getu16(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::int16_t get16(const void* p)
{
    return static_cast<std::int16_t>(getu16(p));
}

inline std::uint32_t getu32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline std::int32_t get32(const void* p)
{
    return static_cast<std::int32_t>(getu32(p));
}

inline void put16(void* p, std::uint16_t v)
{
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v & 0xFF);
    b[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(void* p, std::uint32_t v)
{
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v & 0xFF);
    b[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    b[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
    b[3] = static_cast<unsigned char>(v >> 24);
}

// IEEE 754 values stored little-endian (index keys of types 3 and 5).
inline float getf32(const void* p)
{
    std::uint32_t u = getu32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline double getf64(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t u =
        static_cast<std::uint64_t>(getu32(b)) | (static_cast<std::uint64_t>(getu32(b + 4)) << 32);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

inline void putf32(void* p, float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    put32(p, u);
}

inline void putf64(void* p, double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    auto* b = static_cast<unsigned char*>(p);
    put32(b, static_cast<std::uint32_t>(u));
    put32(b + 4, static_cast<std::uint32_t>(u >> 32));
}

} // namespace coding
