// The DLL's export table, read from the loaded module's own PE headers:
// exactly fourteen undecorated names, in alphabetical order at ordinals 1 to
// 14, each resolving by name and by ordinal to the same address.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "inkband/output.h"

namespace {

#if defined(_WIN64)
// Walks the loaded image's headers to its export directory and checks what it finds there against
// a fixed list, then against what GetProcAddress returns. The fixture loads the DLL for each test
// and leaves the directory pointer and image base for the helpers, which turn image-relative
// addresses into pointers. The last test goes beyond the table and calls three functions through
// their ordinals.
constexpr const char* kDllName = "inkband64.dll";
#else
// A process can load only a DLL of its own bitness, and IMAGE_NT_HEADERS follows the same build
// setting.
constexpr const char* kDllName = "inkband.dll";
#endif

constexpr DWORD kExportCount = 14;

// The exports in alphabetical order: entry i has ordinal i + 1.
const char* const kExports[kExportCount] = {
    "OutputClose",
    "OutputComplete",
    "OutputCompleteThree",
    "OutputFlush",
    "OutputFlushThree",
    "OutputFormFeed",
    "OutputFormFeedThree",
    "OutputInit",
    "OutputInitPart",
    "OutputInitTwo",
    "OutputOpen",
    "OutputProduce",
    "OutputProduceThree",
    "OutputProduceTwo",
};

// The module loaded once more by name, and its export directory.
class ExportTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module handle is the image's base address. Sections are already mapped, so a relative
    // address is added to it directly, with no file offset conversion.
    module_ = LoadLibraryA(kDllName);
    ASSERT_NE(module_, nullptr) << "cannot load " << kDllName << ", error " << GetLastError();
    base_ = reinterpret_cast<const uint8_t*>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base_ + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u) << "no export directory";
    exports_ = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base_ + dir.VirtualAddress);
  }
  // Runs even when an ASSERT in SetUp failed, hence the null test for a load that did not succeed.
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  template <class T>
  const T* At(DWORD rva) const {
    return reinterpret_cast<const T*>(base_ + rva);
  }
  // Two steps: the name array holds relative addresses, and entry i leads to the string. The index
  // must be below NumberOfNames, as nothing here checks it.
  const char* NameAt(DWORD i) const { return At<char>(At<DWORD>(exports_->AddressOfNames)[i]); }

  HMODULE module_ = nullptr;
  const uint8_t* base_ = nullptr;
  const IMAGE_EXPORT_DIRECTORY* exports_ = nullptr;
};

TEST_F(ExportTable, FourteenNamesInAlphabeticalOrderAtOrdinalsOneToFourteen) {
  EXPECT_STRCASEEQ(At<char>(exports_->Name), kDllName);
  // The counts must match before the loop indexes kExports and the name array. Equal name and
  // function counts also leave no room for an export without a name.
  ASSERT_EQ(exports_->NumberOfNames, kExportCount);
  ASSERT_EQ(exports_->NumberOfFunctions, kExportCount);
  ASSERT_EQ(exports_->Base, 1u);

  const WORD* ordinals = At<WORD>(exports_->AddressOfNameOrdinals);
  for (DWORD i = 0; i < kExportCount; ++i) {
    SCOPED_TRACE(kExports[i]);
    EXPECT_STREQ(NameAt(i), kExports[i]);
    // The ordinal array stores indexes without the base: OutputOpen is entry 10, stores 10 and has
    // ordinal 1 + 10 = 11.
    EXPECT_EQ(exports_->Base + ordinals[i], i + 1) << "ordinal of " << NameAt(i);
    // The loader searches the names by binary search: they must be sorted.
    if (i > 0) {
      EXPECT_LT(std::strcmp(NameAt(i - 1), NameAt(i)), 0);
    }
  }
}

TEST_F(ExportTable, NoDecoratedNameIsExported) {
  // Runs over the table's own count, so an extra name would be checked too.
  for (DWORD i = 0; i < exports_->NumberOfNames; ++i) {
    SCOPED_TRACE(NameAt(i));
    EXPECT_EQ(std::strchr(NameAt(i), '@'), nullptr);
    EXPECT_NE(NameAt(i)[0], '_');
  }
  // Nor is a decorated name found by the loader.
  EXPECT_EQ(GetProcAddress(module_, "OutputOpen@4"), nullptr);
  // The 32-bit stdcall form: a leading underscore and the argument bytes, 4 for one pointer.
  EXPECT_EQ(GetProcAddress(module_, "_OutputOpen@4"), nullptr);
}

TEST_F(ExportTable, NameAndOrdinalResolveToTheSameAddress) {
  for (DWORD i = 0; i < kExportCount; ++i) {
    SCOPED_TRACE(kExports[i]);
    const auto byName = reinterpret_cast<uintptr_t>(GetProcAddress(module_, kExports[i]));
    const auto byOrdinal =
        reinterpret_cast<uintptr_t>(GetProcAddress(module_, MAKEINTRESOURCEA(i + 1)));
    // Without this, two failed lookups would compare equal as null.
    EXPECT_NE(byName, 0u);
    EXPECT_EQ(byName, byOrdinal);
  }
  // No ordinal outside 1 to 14.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(kExportCount + 1)), nullptr);
}

TEST_F(ExportTable, OpenAndCloseWorkThroughTheResolvedAddresses) {
  using Open = StatusWord(INKBAND_CALL*)(OutputContext**);
  using Close = void(INKBAND_CALL*)(OutputContext**);
  using Placeholder = StatusWord(INKBAND_CALL*)(void*, void*, void*);
  // Ordinals 11, 1 and 12 are OutputOpen, OutputClose and OutputProduce in the list above.
  // INKBAND_CALL in the pointer types must match the exports, or a 32-bit call could unbalance the
  // stack.
  auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(11))));
  auto close = reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))));
  auto produce =
      reinterpret_cast<Placeholder>(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(12))));
  ASSERT_NE(open, nullptr);
  ASSERT_NE(close, nullptr);
  ASSERT_NE(produce, nullptr);

  OutputContext* ctx = nullptr;
  // Opening reports StatusOpened, not StatusOk, and fills ctx; closing takes the same address and
  // must set it back to null.
  EXPECT_EQ(open(&ctx), StatusOpened);
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(produce(nullptr, nullptr, nullptr), StatusRefused);
  close(&ctx);
  EXPECT_EQ(ctx, nullptr);
}

}  // namespace
#endif  // _WIN32
