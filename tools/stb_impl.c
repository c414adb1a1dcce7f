// The one translation unit that holds stb's image writer: decode's PNG
// previews and plane images. The tool reads every input through the render
// library.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
