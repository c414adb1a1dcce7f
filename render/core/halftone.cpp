// Halftone of ink amounts into levels, and the packing of levels.
#include "core/core.h"
#include "core/reference/reference.h"

namespace inkband::render::core {

namespace {

class FirstHalftoner final : public Halftoner {
 public:
  FirstHalftoner(HalftoneMethod method, int levels, int width)
      : h_(method == HalftoneMethod::kOrdered ? reference::Method::kOrdered : reference::Method::kDiffusion, levels,
           width) {}
  void Row(int y, const uint8_t* ink, uint8_t* level) override { h_.Row(y, ink, level); }

 private:
  reference::Halftoner h_;
};

}  // namespace

std::unique_ptr<Halftoner> MakeHalftoner(HalftoneMethod method, int levels, int /*plane*/, int width) {
  return std::make_unique<FirstHalftoner>(method, levels, width);
}

int PackedBytes(int width, int bitsPerPixel) { return reference::PackedBytes(width, bitsPerPixel); }

void PackRow(const uint8_t* level, int width, int bitsPerPixel, uint8_t* packed) {
  reference::PackRow(level, width, bitsPerPixel, packed);
}

}  // namespace inkband::render::core
