// stb's image reader for the tests alone: they read back the grey PNGs that
// decode writes. Limited to PNG, whose 8-bit decoding is integer-only.
#define STBI_ONLY_PNG
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_NO_SIMD
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
