#include "tools/vadhost/core/voice_band_lanes.h"

#include <emmintrin.h>

#include <cstddef>

namespace vadhost {
namespace {

// N sections over two stretches at once, in the two lanes of SSE2 registers.
template <size_t N>
void PairStepsOf(LaneState<2>* state, const double* in, double* out, size_t, size_t offset,
                 size_t steps) {
  __m128d z1[N];
  for (size_t k = 0; k < N; ++k) z1[k] = _mm_load_pd(state->z1[k]);
  const __m128d gain = _mm_load_pd(state->gain);
  for (size_t t = 0; t < steps; ++t) {
    __m128d x = _mm_loadh_pd(_mm_load_sd(in + t), in + offset + t);
    for (size_t k = 0; k < N; ++k) {
      LaneSection<2>& s = state->sections[k];
      const __m128d y = _mm_add_pd(x, z1[k]);
      z1[k] = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(s.b1), x), _mm_load_pd(s.z2)),
                         _mm_mul_pd(_mm_load_pd(s.a1), y));
      _mm_store_pd(s.z2, _mm_sub_pd(x, _mm_mul_pd(_mm_load_pd(s.a2), y)));
      x = y;
    }
    x = _mm_mul_pd(x, gain);
    _mm_store_sd(out + t, x);
    _mm_storeh_pd(out + offset + t, x);
  }
  for (size_t k = 0; k < N; ++k) _mm_store_pd(state->z1[k], z1[k]);
}

static_assert(sizeof(LaneSection<2>) == 64 && offsetof(LaneState<2>, z1) == 256 &&
                  offsetof(LaneState<2>, gain) == 320,
              "the offsets below");
static_assert(sizeof(LaneSection<4>) == 128 && offsetof(LaneState<4>, z1) == 512 &&
                  offsetof(LaneState<4>, gain) == 640,
              "the offsets below");

// Four sections, the band's usual shape, by hand: i386 has eight SSE
// registers, and the compiler's choice spills the recursions' own values
// (z1), which then wait for memory on every step. Here z1 stays in
// xmm0-xmm3; z2, whose chain has time to spare, and the coefficients are
// read from memory. x is in xmm4, y in xmm5.
// clang-format off
#define VB_SECTION(at, z)            \
  "movapd %%xmm4, %%xmm5\n"          \
  "addpd " z ", %%xmm5\n"            \
  "movapd %%xmm4, " z "\n"           \
  "mulpd " at "+0(%[s]), " z "\n"    \
  "addpd " at "+48(%[s]), " z "\n"   \
  "movapd %%xmm5, %%xmm7\n"          \
  "mulpd " at "+16(%[s]), %%xmm7\n"  \
  "subpd %%xmm7, " z "\n"            \
  "movapd %%xmm5, %%xmm7\n"          \
  "mulpd " at "+32(%[s]), %%xmm7\n"  \
  "subpd %%xmm7, %%xmm4\n"           \
  "movapd %%xmm4, " at "+48(%[s])\n" \
  "movapd %%xmm5, %%xmm4\n"

template <>
void PairStepsOf<4>(LaneState<2>* state, const double* in, double* out, size_t, size_t offset,
                    size_t steps) {
  if (steps == 0) return;
  __asm__ __volatile__(
      "movapd 256(%[s]), %%xmm0\n"
      "movapd 272(%[s]), %%xmm1\n"
      "movapd 288(%[s]), %%xmm2\n"
      "movapd 304(%[s]), %%xmm3\n"
      "1:\n"
      "movsd (%[in]), %%xmm4\n"
      "movhpd (%[in],%[offset],8), %%xmm4\n"
      VB_SECTION("0", "%%xmm0")
      VB_SECTION("64", "%%xmm1")
      VB_SECTION("128", "%%xmm2")
      VB_SECTION("192", "%%xmm3")
      "mulpd 320(%[s]), %%xmm4\n"
      "movlpd %%xmm4, (%[out])\n"
      "movhpd %%xmm4, (%[out],%[offset],8)\n"
      "add $8, %[in]\n"
      "add $8, %[out]\n"
      "dec %[steps]\n"
      "jnz 1b\n"
      "movapd %%xmm0, 256(%[s])\n"
      "movapd %%xmm1, 272(%[s])\n"
      "movapd %%xmm2, 288(%[s])\n"
      "movapd %%xmm3, 304(%[s])\n"
      : [in] "+r"(in), [out] "+r"(out), [steps] "+r"(steps)
      : [s] "r"(state), [offset] "r"(offset)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
}

#undef VB_SECTION

// The same in the four lanes of AVX registers (VEX-encoded, so that the
// tool's own code can stay SSE2; multiplications and additions apart, as
// in the plain form, never fused), for 1 to 4 sections: z1 in ymm0-ymm3,
// x in one of ymm4 and ymm5 and y in the other, in turns, b1 x in ymm6.
// VEX operations take unaligned
// memory, so nothing faults on the i686 Windows stack, which is only
// 4-byte aligned; the caller aligns the state to a cache line all the
// same, as reads across two lines cost twice.
#define VB_QUAD_SECTION(at, z, x, y)             \
  "vaddpd " z ", " x ", " y "\n"                 \
  "vmulpd " at "+0(%[s]), " x ", %%ymm6\n"      \
  "vaddpd " at "+96(%[s]), %%ymm6, %%ymm6\n"    \
  "vmulpd " at "+32(%[s]), " y ", %%ymm7\n"     \
  "vsubpd %%ymm7, %%ymm6, " z "\n"              \
  "vmulpd " at "+64(%[s]), " y ", %%ymm7\n"     \
  "vsubpd %%ymm7, " x ", " x "\n"               \
  "vmovupd " x ", " at "+96(%[s])\n"

// Lanes 0 and 1 from in, in + step; 2 and 3 from in + 2 step, in + last
// (`step` and `last` in bytes here). All four z1 move in and out, used or
// not; the unused ones stay 0.
#define VB_QUAD_STEPS(N, SECTIONS, Y, YLOW)                                          \
  template <>                                                                            \
  void QuadStepsOf<N>(LaneState<4>* state, const double* in, double* out, size_t step,  \
                      size_t last, size_t steps) {                                       \
    if (steps == 0) return;                                                              \
    const size_t stepBytes = step * 8, lastBytes = last * 8;                             \
    __asm__ __volatile__(                                                                \
        "vmovupd 512(%[s]), %%ymm0\n"                                                    \
        "vmovupd 544(%[s]), %%ymm1\n"                                                    \
        "vmovupd 576(%[s]), %%ymm2\n"                                                    \
        "vmovupd 608(%[s]), %%ymm3\n"                                                    \
        "1:\n"                                                                           \
        "vmovsd (%[in]), %%xmm4\n"                                                       \
        "vmovhpd (%[in],%[step],1), %%xmm4, %%xmm4\n"                                    \
        "vmovsd (%[in],%[step],2), %%xmm5\n"                                             \
        "vmovhpd (%[in],%[last],1), %%xmm5, %%xmm5\n"                                    \
        "vinsertf128 $1, %%xmm5, %%ymm4, %%ymm4\n"                                       \
        SECTIONS                                                                         \
        "vmulpd 640(%[s]), " Y ", " Y "\n"                                             \
        "vextractf128 $1, " Y ", %%xmm6\n"                                              \
        "vmovlpd " YLOW ", (%[out])\n"                                                   \
        "vmovhpd " YLOW ", (%[out],%[step],1)\n"                                         \
        "vmovlpd %%xmm6, (%[out],%[step],2)\n"                                           \
        "vmovhpd %%xmm6, (%[out],%[last],1)\n"                                           \
        "add $8, %[in]\n"                                                                \
        "add $8, %[out]\n"                                                               \
        "decl %[steps]\n"                                                                \
        "jnz 1b\n"                                                                       \
        "vmovupd %%ymm0, 512(%[s])\n"                                                    \
        "vmovupd %%ymm1, 544(%[s])\n"                                                    \
        "vmovupd %%ymm2, 576(%[s])\n"                                                    \
        "vmovupd %%ymm3, 608(%[s])\n"                                                    \
        "vzeroupper\n"                                                                   \
        : [in] "+r"(in), [out] "+r"(out), [steps] "+rm"(steps)                           \
        : [s] "r"(state), [step] "r"(stepBytes), [last] "r"(lastBytes)                   \
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc"); \
  }

template <size_t N>
void QuadStepsOf(LaneState<4>* state, const double* in, double* out, size_t step, size_t last,
                 size_t steps);

VB_QUAD_STEPS(1,
              VB_QUAD_SECTION("0", "%%ymm0", "%%ymm4", "%%ymm5"),
              "%%ymm5", "%%xmm5")
VB_QUAD_STEPS(2,
              VB_QUAD_SECTION("0", "%%ymm0", "%%ymm4", "%%ymm5")
              VB_QUAD_SECTION("128", "%%ymm1", "%%ymm5", "%%ymm4"),
              "%%ymm4", "%%xmm4")
VB_QUAD_STEPS(3,
              VB_QUAD_SECTION("0", "%%ymm0", "%%ymm4", "%%ymm5")
              VB_QUAD_SECTION("128", "%%ymm1", "%%ymm5", "%%ymm4")
              VB_QUAD_SECTION("256", "%%ymm2", "%%ymm4", "%%ymm5"),
              "%%ymm5", "%%xmm5")
VB_QUAD_STEPS(4,
              VB_QUAD_SECTION("0", "%%ymm0", "%%ymm4", "%%ymm5")
              VB_QUAD_SECTION("128", "%%ymm1", "%%ymm5", "%%ymm4")
              VB_QUAD_SECTION("256", "%%ymm2", "%%ymm4", "%%ymm5")
              VB_QUAD_SECTION("384", "%%ymm3", "%%ymm5", "%%ymm4"),
              "%%ymm4", "%%xmm4")
// clang-format on

#undef VB_QUAD_STEPS
#undef VB_QUAD_SECTION

}  // namespace

LaneSteps<2> PairSteps(size_t sections) {
  return sections == 1   ? PairStepsOf<1>
         : sections == 2 ? PairStepsOf<2>
         : sections == 3 ? PairStepsOf<3>
                         : PairStepsOf<4>;
}

LaneSteps<4> QuadSteps(size_t sections) {
  return sections == 1   ? QuadStepsOf<1>
         : sections == 2 ? QuadStepsOf<2>
         : sections == 3 ? QuadStepsOf<3>
                         : QuadStepsOf<4>;
}

bool HasAvx() {
  // GCC's check includes the system's saving of the upper halves (XGETBV).
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}

}  // namespace vadhost
