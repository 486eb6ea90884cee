// The two functions of the C library that the compiler itself may call
// (to copy or clear an object) and that the program's sources call: the DOS
// program has no C library. Byte loops: nothing copied or cleared here is
// large enough for speed to matter.
#include <cstddef>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < size; ++i) {
    to[i] = from[i];
  }
  return destination;
}

void* memset(void* destination, int value, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  for (std::size_t i = 0; i < size; ++i) {
    to[i] = static_cast<unsigned char>(value);
  }
  return destination;
}

}  // extern "C"
