// ICC output profiles: the separation table's nodes converted from sRGB
// through the printer's profile by lcms2 (where it is built: Linux), then
// through the ink model's ink limit and transfer curves (ink_model.h,
// SeparateDevice), into the amounts the table is built from.
//
// A profile is untrusted input: its size is bounded before it is read,
// the memory lcms2 takes for it is bounded (its allocations go through a
// budget of the context's own), and every failure of the file, of lcms2's
// parser or of the transform is a message naming the file, never a table
// built from half a profile.
// lcms2 reports through a handler of its own context, one per call, so
// that calls on several threads keep their messages apart.
#include "core/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/ink_model.h"

#if defined(INKBAND_RENDER_LCMS2)
#include <fcntl.h>
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace inkband::render {

bool RenderHasOutputProfiles() {
#if defined(INKBAND_RENDER_LCMS2)
  return true;
#else
  return false;
#endif
}

namespace {

// Text from a file name or a library's message as one printable line:
// control bytes become '?', and a long text is cut.
std::string Printable(std::string_view text) {
  std::string out;
  for (char ch : text.substr(0, 300)) {
    const auto c = static_cast<unsigned char>(ch);
    out += c < 0x20 || c == 0x7f ? '?' : ch;
  }
  if (text.size() > 300) out += "...";
  return out;
}

}  // namespace

#if !defined(INKBAND_RENDER_LCMS2)

bool UseOutputProfile(const OutputProfile& profile, RenderSettings* settings, std::string* error,
                      ProfileRefusal* refusal) {
  (void)settings;
  if (refusal != nullptr) *refusal = ProfileRefusal::kUnusable;
  *error = "ICC output profiles need the Linux build";
  if (!profile.path.empty()) *error += " (" + Printable(profile.path) + " not used)";
  return false;
}

#else

namespace {

constexpr int kNodes = 17;
constexpr int NodeValue(int i) { return i < 16 ? i * 16 : 255; }
constexpr int kLayoutCmy = 1, kLayoutK = 2, kLayoutCmyk = 3, kLayoutSplit = 4;

// The memory lcms2 may hold at once for one profile: its tables expanded
// (a profile of 16 MiB at most needs far less); a crafted header that
// declares huge tables is refused here instead of being given them.
constexpr size_t kMaxLcmsMemory = size_t{256} << 20;

// A context's first message and the memory it holds.
struct Messages {
  std::string text;
  size_t held = 0;
  bool overBudget = false;
};

void LogError(cmsContext context, cmsUInt32Number /*code*/, const char* text) {
  auto* messages = static_cast<Messages*>(cmsGetContextUserData(context));
  if (messages != nullptr && messages->text.empty() && text != nullptr) messages->text = Printable(text);
}

// lcms2's allocations through a budget: each block is preceded by its
// size and whether it was counted (the context's own first blocks are
// made before its user data is there).
struct alignas(16) BlockHeader {
  size_t size;
  bool counted;
};

void* BudgetMalloc(cmsContext context, cmsUInt32Number size) {
  auto* messages = static_cast<Messages*>(cmsGetContextUserData(context));
  if (messages != nullptr && messages->held + size > kMaxLcmsMemory) {
    messages->overBudget = true;
    return nullptr;
  }
  auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (block == nullptr) return nullptr;
  block->size = size;
  block->counted = messages != nullptr;
  if (block->counted) messages->held += size;
  return block + 1;
}

void BudgetFree(cmsContext context, void* ptr) {
  if (ptr == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(ptr) - 1;
  auto* messages = static_cast<Messages*>(cmsGetContextUserData(context));
  if (block->counted && messages != nullptr) messages->held -= std::min(messages->held, block->size);
  std::free(block);
}

void* BudgetRealloc(cmsContext context, void* ptr, cmsUInt32Number size) {
  void* grown = BudgetMalloc(context, size);
  if (grown == nullptr || ptr == nullptr) return grown;
  const BlockHeader* block = static_cast<BlockHeader*>(ptr) - 1;
  std::memcpy(grown, ptr, std::min<size_t>(block->size, size));
  BudgetFree(context, ptr);
  return grown;
}

cmsPluginMemHandler BudgetPlugin() {
  cmsPluginMemHandler plugin{};
  plugin.base.Magic = cmsPluginMagicNumber;
  plugin.base.ExpectedVersion = 2000;
  plugin.base.Type = cmsPluginMemHandlerSig;
  plugin.base.Next = nullptr;
  plugin.MallocPtr = BudgetMalloc;
  plugin.FreePtr = BudgetFree;
  plugin.ReallocPtr = BudgetRealloc;
  return plugin;
}

std::string Note(const Messages& m) {
  if (m.overBudget) return " (its tables need more than " + Grouped(kMaxLcmsMemory >> 20) + " MiB)";
  return m.text.empty() ? "" : " (lcms2: " + m.text + ")";
}

std::string MiB(int64_t bytes) { return Grouped(bytes >> 20) + " MiB"; }

// The whole file, a regular file of at most kMaxProfileBytes.
bool ReadProfile(const std::string& path, const std::string& name, std::vector<uint8_t>* bytes, std::string* error) {
  // Not blocking on a FIFO: only a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *error = name + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = name + " is not a file (an ICC profile is read from a regular file)";
    ok = false;
  } else if (st.st_size > kMaxProfileBytes) {
    *error = name + " is " + Grouped(st.st_size) + " bytes, more than an ICC output profile may be (" +
             MiB(kMaxProfileBytes) + ")";
    ok = false;
  } else {
    // Read to the end, whatever the size said: the file may change.
    bytes->clear();
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *error = name + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      if (got == 0) break;
      if (static_cast<int64_t>(bytes->size()) + got > kMaxProfileBytes) {
        *error = name + " is more than an ICC output profile may be (" + MiB(kMaxProfileBytes) + ")";
        ok = false;
        break;
      }
      bytes->insert(bytes->end(), buffer, buffer + got);
    }
  }
  close(fd);
  return ok;
}

// Signatures as numbers: a profile's header may hold any value, which
// lcms2's enumerations do not.
const char* SpaceName(uint32_t space) {
  switch (space) {
    case cmsSigCmykData: return "CMYK";
    case cmsSigCmyData: return "CMY";
    case cmsSigGrayData: return "grey";
    case cmsSigRgbData: return "RGB";
    case cmsSigLabData: return "Lab";
    case cmsSigXYZData: return "XYZ";
    default: return nullptr;
  }
}

const char* ClassName(uint32_t c) {
  switch (c) {
    case cmsSigInputClass: return "an input (scanner or camera) profile";
    case cmsSigDisplayClass: return "a display profile";
    case cmsSigLinkClass: return "a device link";
    case cmsSigAbstractClass: return "an abstract profile";
    case cmsSigNamedColorClass: return "a named-colour profile";
    default: return "not an output profile";
  }
}

// The device space a layout prints in, its lcms2 pixel format and words.
struct LayoutSpace {
  uint32_t space;
  cmsUInt32Number format;
  int channels;
  const char* inks;
};

LayoutSpace SpaceOf(int layout) {
  switch (layout) {
    case kLayoutK: return {cmsSigGrayData, TYPE_GRAY_16, 1, "black ink alone"};
    case kLayoutCmyk: return {cmsSigCmykData, TYPE_CMYK_16, 4, "cyan, magenta, yellow and black"};
    case kLayoutCmy:
    case kLayoutSplit:
    default: return {cmsSigCmyData, TYPE_CMY_16, 3, "cyan, magenta and yellow"};
  }
}

cmsUInt32Number IntentOf(RenderingIntent intent) {
  switch (intent) {
    case RenderingIntent::kRelative: return INTENT_RELATIVE_COLORIMETRIC;
    case RenderingIntent::kSaturation: return INTENT_SATURATION;
    case RenderingIntent::kAbsolute: return INTENT_ABSOLUTE_COLORIMETRIC;
    case RenderingIntent::kAuto:
    case RenderingIntent::kPerceptual:
    default: return INTENT_PERCEPTUAL;
  }
}

struct ContextCloser {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};

bool BuildTable(const std::vector<uint8_t>& bytes, const std::string& name, const RenderSettings& settings,
                RenderingIntent intent, ProfileTable* table, std::string* error, ProfileRefusal* refusal) {
  *refusal = ProfileRefusal::kUnusable;
  const ModeInfo& mode = settings.mode;
  const LayoutSpace want = SpaceOf(mode.layout);
  const auto needs = [&] {
    return "mode " + std::to_string(mode.entry) + " prints with " + want.inks + " and takes " +
           (want.space == cmsSigGrayData ? "a grey" : std::string("a ") + SpaceName(want.space)) + " output profile";
  };
  if (bytes.size() < 128) {
    *error = name + " is not an ICC profile (" + std::to_string(bytes.size()) + " bytes, shorter than its header)";
    return false;
  }
  Messages messages;
  static cmsPluginMemHandler budget = BudgetPlugin();
  std::unique_ptr<_cmsContext_struct, ContextCloser> context(cmsCreateContext(&budget, &messages));
  if (context == nullptr) {
    *error = "lcms2 could not start (out of memory)";
    return false;
  }
  cmsSetLogErrorHandlerTHR(context.get(), LogError);
  std::unique_ptr<void, ProfileCloser> output(
      cmsOpenProfileFromMemTHR(context.get(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (output == nullptr) {
    *error = name + " is not an ICC profile lcms2 can read" + Note(messages);
    return false;
  }
  const auto cls = static_cast<uint32_t>(cmsGetDeviceClass(output.get()));
  if (cls != cmsSigOutputClass && cls != cmsSigColorSpaceClass) {
    *refusal = ProfileRefusal::kDoesNotFit;
    *error = name + " is " + ClassName(cls) + "; the separation takes a printer's output profile";
    return false;
  }
  const auto space = static_cast<uint32_t>(cmsGetColorSpace(output.get()));
  if (space != want.space) {
    *refusal = ProfileRefusal::kDoesNotFit;
    const char* spaceName = SpaceName(space);
    // "an RGB", "an XYZ", "a CMYK"
    const bool vowel = spaceName != nullptr && (spaceName[0] == 'R' || spaceName[0] == 'X');
    *error = name + (spaceName == nullptr ? std::string(" is a profile of another colour space")
                                          : std::string(vowel ? " is an " : " is a ") + spaceName + " profile") +
             "; " + needs();
    return false;
  }
  std::unique_ptr<void, ProfileCloser> srgb(cmsCreate_sRGBProfileTHR(context.get()));
  if (srgb == nullptr) {
    *error = "lcms2 could not make the sRGB profile" + Note(messages);
    return false;
  }
  // No optimisation: every node is evaluated through the profile's own
  // tables, not a resampled approximation of them.
  std::unique_ptr<void, TransformCloser> transform(
      cmsCreateTransformTHR(context.get(), srgb.get(), TYPE_RGB_8, output.get(), want.format, IntentOf(intent),
                            cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
  if (transform == nullptr) {
    *error = "lcms2 could not convert sRGB through " + name + Note(messages);
    return false;
  }
  // The nodes, then the neutral row.
  constexpr int kCount = kNodes * kNodes * kNodes + 256;
  std::vector<uint8_t> in(3 * kCount);
  size_t at = 0;
  for (int r = 0; r < kNodes; ++r) {
    for (int g = 0; g < kNodes; ++g) {
      for (int b = 0; b < kNodes; ++b) {
        in[at++] = static_cast<uint8_t>(NodeValue(r));
        in[at++] = static_cast<uint8_t>(NodeValue(g));
        in[at++] = static_cast<uint8_t>(NodeValue(b));
      }
    }
  }
  for (int v = 0; v < 256; ++v) {
    for (int c = 0; c < 3; ++c) in[at++] = static_cast<uint8_t>(v);
  }
  std::vector<uint16_t> out(static_cast<size_t>(want.channels) * kCount);
  cmsDoTransform(transform.get(), in.data(), out.data(), kCount);
  if (!messages.text.empty() || messages.overBudget) {
    *error = "lcms2 could not convert sRGB through " + name + Note(messages);
    return false;
  }
  const core::ResolvedInkModel model = core::ResolveInkModel(mode, settings.ink, settings.halftone);
  std::vector<int> amounts(static_cast<size_t>(kMaxInputPlanes) * kCount, 0);
  for (int i = 0; i < kCount; ++i) {
    int coverage[kMaxInputPlanes] = {};
    const uint16_t* device = &out[static_cast<size_t>(i) * want.channels];
    for (int c = 0; c < want.channels; ++c) coverage[c] = device[c];
    // Grey device values are light: 0 is black.
    if (want.space == cmsSigGrayData) coverage[0] = 65535 - coverage[0];
    core::SeparateDevice(model, mode.layout, coverage, &amounts[static_cast<size_t>(i) * kMaxInputPlanes]);
  }
  const auto split = amounts.begin() + kMaxInputPlanes * kNodes * kNodes * kNodes;
  table->layout = mode.layout;
  table->nodes.assign(amounts.begin(), split);
  table->neutral.assign(split, amounts.end());
  return true;
}

}  // namespace

bool UseOutputProfile(const OutputProfile& profile, RenderSettings* settings, std::string* error,
                      ProfileRefusal* refusal) {
  ProfileRefusal ignored;
  if (refusal == nullptr) refusal = &ignored;
  *refusal = ProfileRefusal::kUnusable;
  std::string name = "the output profile";
  std::vector<uint8_t> file;
  const std::vector<uint8_t>* bytes = &profile.data;
  if (!profile.path.empty()) {
    name = Printable(profile.path);
    if (!ReadProfile(profile.path, name, &file, error)) return false;
    bytes = &file;
  } else if (static_cast<int64_t>(profile.data.size()) > kMaxProfileBytes) {
    *error = name + " is " + Grouped(static_cast<int64_t>(profile.data.size())) +
             " bytes, more than an ICC output profile may be (" + MiB(kMaxProfileBytes) + ")";
    return false;
  }
  auto table = std::make_shared<ProfileTable>();
  if (!BuildTable(*bytes, name, *settings, profile.intent, table.get(), error, refusal)) return false;
  settings->profileTable = std::move(table);
  return true;
}

#endif

bool UseOutputProfile(const OutputProfile& profile, RenderSettings* settings, std::string* error) {
  return UseOutputProfile(profile, settings, error, nullptr);
}

}  // namespace inkband::render
