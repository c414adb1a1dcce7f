// The detection of documents' types on arbitrary bytes: the printer
// application's detection of its own streams and of JPEGs (DetectFormat,
// which PAPPL calls with the first bytes of a job that names no format),
// its typing of documents at submission (SniffDocumentFormat), and the
// render library's sniffing of a document's type from its first bytes.
//
// The sniffing function is internal to the render library's document
// opener, so that source is compiled into this target as it stands.
//
// Checks: no sanitizer report (each is given a buffer of exactly the
// bytes it may read); a printer stream is never taken for a picture or a
// document, nor a picture for a stream; what the application takes for a
// JPEG, a PDF or a PNG the opener reads as one; the type depends on the
// first bytes the opener reads alone, whatever follows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../render/input/document.cpp"
#include "app.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // PAPPL hands the detector the bytes it has read, however few.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  const char* detected = inkband::app::DetectFormat(exact.get(), size, nullptr);
  const bool stream = inkband::app::StartsAsStream(exact.get(), size);

  using inkband::render::Type;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const Type type = inkband::render::Sniff(all);
  const Type head = inkband::render::Sniff(all.substr(0, inkband::render::kSniffBytes));
  Check(type == head);
  Check(!stream || type == Type::kUnknown);
  Check(stream == (detected != nullptr && std::strcmp(detected, inkband::app::kStreamFormat) == 0));
  // A JPEG whatever marker follows its start of image, as the opener reads it.
  Check((type == Type::kJpeg) == (detected != nullptr && std::strcmp(detected, "image/jpeg") == 0));
  // What submission accepts by content, the opener reads as that type.
  if (const char* sniffed = inkband::app::SniffDocumentFormat(exact.get(), size)) {
    if (std::strcmp(sniffed, "application/pdf") == 0) Check(type == Type::kPdf);
    if (std::strcmp(sniffed, "image/png") == 0) Check(type == Type::kPng);
  }
  if (stream) {
    // A stream is known by its first bytes too: more data does not change it.
    Check(inkband::app::DetectFormat(exact.get(), std::min<size_t>(size, 64), nullptr) == detected);
  }
  return 0;
}
