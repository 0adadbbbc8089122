// 64-bit FNV-1a: the one hash of names and journal records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlock {

constexpr uint64_t FNV_BASIS = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

// Over n bytes, going on from h.
inline uint64_t fnv1a(const void* data, std::size_t n, uint64_t h = FNV_BASIS) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * FNV_PRIME;
  return h;
}

}  // namespace marlock
