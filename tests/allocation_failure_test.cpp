// Out of memory: LoadEffect returns null and Init leaves both frame buffers
// null (never one), and a Process after such an Init passes the block
// untouched. The Windows build makes the module's malloc fail by patching
// its import table, as a host process could.
#include "tests/support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vadtest {
namespace {

#ifdef _WIN32
using MallocFn = void*(__cdecl*)(size_t);

// Replaces the module's import of msvcrt's malloc; restores it on destruction.
class FailingMalloc {
 public:
  // Allocations before the failing one succeed.
  explicit FailingMalloc(int succeedFirst) {
    remaining_ = succeedFirst;
    slot_ = FindImport(static_cast<uint8_t*>(TheModule().Handle()), "malloc");
    if (!slot_) return;
    original_ = reinterpret_cast<MallocFn>(*slot_);
    Write(reinterpret_cast<void*>(&Fail));
  }
  ~FailingMalloc() {
    if (slot_) Write(reinterpret_cast<void*>(original_));
  }
  bool Installed() const { return slot_ != nullptr; }

 private:
  static void* __cdecl Fail(size_t size) { return remaining_-- > 0 ? original_(size) : nullptr; }

  static void** FindImport(uint8_t* base, const char* name) {
    const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         desc->Name; ++desc) {
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + desc->OriginalFirstThunk);
      auto* slots = reinterpret_cast<void**>(base + desc->FirstThunk);
      for (int i = 0; names[i].u1.AddressOfData; ++i) {
        if (names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
        const auto* byName =
            reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) return &slots[i];
      }
    }
    return nullptr;
  }
  void Write(void* value) {
    DWORD old;
    VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &old);
    *slot_ = value;
    VirtualProtect(slot_, sizeof(void*), old, &old);
  }

  static inline int remaining_ = 0;
  static inline MallocFn original_ = nullptr;
  void** slot_ = nullptr;
};
#endif

TEST(OutOfMemory, LoadEffectReturnsNull) {
#ifdef _WIN32
  FailingMalloc failing(0);
  ASSERT_TRUE(failing.Installed());
  EXPECT_EQ(TheModule().loadEffect(RecordingHost::Callback(), 0, 0), nullptr);
  EXPECT_EQ(vadhost::StrayRequestCount(), 0);
#else
  GTEST_SKIP() << "the Windows build patches the DLL's import table";
#endif
}

class OutOfMemoryInit : public EffectTest, public ::testing::WithParamInterface<int> {};

TEST_P(OutOfMemoryInit, LeavesBothBuffersNullAndProcessPassesTheBlockUntouched) {
#ifdef _WIN32
  {
    FailingMalloc failing(GetParam());  // fail the first or the second buffer
    ASSERT_TRUE(failing.Installed());
    Call(effect, vad::SlotInit, {});
  }
  EXPECT_EQ(At<void*>(effect, offsets::frameBuffer), nullptr);
  EXPECT_EQ(At<void*>(effect, offsets::delayBuffer), nullptr);
  std::vector<int16_t> in(600, 5), out(600, -7), vad(600, -7);
  EXPECT_EQ(Pins(9, 600, in.data(), out.data(), vad.data()).Process(effect), 1u);
  EXPECT_EQ(out, std::vector<int16_t>(600, -7));
  EXPECT_EQ(vad, std::vector<int16_t>(600, -7));
  Call(effect, vad::SlotInit, {});  // memory is back: a new Init works
  EXPECT_NE(At<void*>(effect, offsets::frameBuffer), nullptr);
  EXPECT_NE(At<void*>(effect, offsets::delayBuffer), nullptr);
#else
  GTEST_SKIP() << "the Windows build patches the DLL's import table";
#endif
}

INSTANTIATE_TEST_SUITE_P(FirstOrSecondBuffer, OutOfMemoryInit, ::testing::Values(0, 1));

}  // namespace
}  // namespace vadtest
