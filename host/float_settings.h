// Host side: the floating-point settings of the host's thread around a call,
// one table for the session engine, the validator and the test suite. A
// host may run with any x87 precision and rounding, SSE flush-to-zero,
// denormals-are-zero, any SSE rounding and sticky status flags already set;
// the module must give the same bits under each and hand each back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadhost {

struct FloatSetting {
  const char* name;  // for messages; the tests derive their names from it
  uint16_t x87;
  uint32_t mxcsr;
  // Beyond what a careful host does: an unmasked exception, which the
  // module promises to survive. Only the tests use these rows; the engine
  // and the validator, which judge any module, leave them out.
  bool testsOnly = false;
};

inline constexpr FloatSetting DefaultSetting{"default", 0x037F, 0x1F80};

// The default first, the rows for the tests only last.
inline constexpr FloatSetting FloatSettings[] = {
    DefaultSetting,
    {"x87 24-bit toward zero", 0x0C7F, 0x1F80},
    {"x87 24-bit upward", 0x087F, 0x1F80},
    {"x87 24-bit", 0x007F, 0x1F80},
    {"SSE FTZ+DAZ", 0x037F, 0x9FC0},
    {"SSE downward", 0x037F, 0x3F80},
    {"SSE upward", 0x037F, 0x5F80},
    {"SSE toward zero", 0x037F, 0x7F80},
    {"sticky status flags set", 0x037F, 0x1FBF},
    {"x87 24-bit toward zero, SSE upward, FTZ+DAZ", 0x0C7F, 0xDFC0},
    {"x87 24-bit toward zero, SSE toward zero, FTZ+DAZ", 0x0C7F, 0xFFC0},
    {"x87 24-bit upward, SSE FTZ+DAZ", 0x087F, 0x9FC0},
    {"SSE toward zero, FTZ+DAZ", 0x037F, 0xFFC0},
    {"SSE upward, x87 53-bit downward", 0x067F, 0x5F80},
    {"SSE upward, sticky status flags set", 0x037F, 0x5FBF},
    {"x87 24-bit downward", 0x047F, 0x1F80},
    {"SSE toward zero, underflow unmasked", 0x037F, 0x7780, true},
};

// The rows a host may call with: all but the last, tests-only ones.
inline constexpr size_t HostSettingCount = 16;
static_assert(!FloatSettings[HostSettingCount - 1].testsOnly &&
                  FloatSettings[HostSettingCount].testsOnly,
              "the tests-only rows come last");
struct FloatSettingRange {
  const FloatSetting* begin() const { return FloatSettings; }
  const FloatSetting* end() const { return FloatSettings + HostSettingCount; }
};
inline constexpr FloatSettingRange HostFloatSettings{};

// Loads the setting into the calling thread's x87 control word and MXCSR.
inline void SetFloatSetting(const FloatSetting& setting) {
  __asm__ __volatile__("fldcw %0" : : "m"(setting.x87));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(setting.mxcsr));
}

}  // namespace vadhost
