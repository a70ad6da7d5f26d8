#pragma once
// The published SuperFastHash, the oracle of the hash tests.

#include <cstddef>
#include <cstdint>

uint32_t SuperFastHashReference(const char* data, int len);
