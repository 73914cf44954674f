// Bounded text copies into fixed-size character arrays: never past the
// array, always terminated. Every copy into a text field goes through these.
#pragma once

#include <cstddef>
#include <cstring>

inline char* textcpy(char* dst, const char* src, size_t size)
{
    if (size == 0)
        return dst;
    size_t n = std::strlen(src);
    if (n >= size)
        n = size - 1;
    std::memmove(dst, src, n);
    dst[n] = 0;
    return dst;
}

inline char* textcat(char* dst, const char* src, size_t size)
{
    size_t have = strnlen(dst, size);
    if (have < size)
        textcpy(dst + have, src, size - have);
    return dst;
}

// True when src fits the array whole (so a path is never cut into another).
inline bool textfits(const char* src, size_t size)
{
    return std::strlen(src) < size;
}

template <size_t N> char* textcpy(char (&dst)[N], const char* src)
{
    return textcpy(dst, src, N);
}
template <size_t N> char* textcat(char (&dst)[N], const char* src)
{
    return textcat(dst, src, N);
}
