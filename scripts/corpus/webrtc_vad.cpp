// A neighbour for the figures: WebRTC's voice activity detector (Debian's
// libwebrtc-audio-processing1, which exports its C functions but ships no
// header for them) run on a 16-bit mono WAV, writing Audacity labels.
// Usage: webrtc_vad MODE FRAME_MS IN.wav OUT.txt (rates 8, 16, 32, 48 kHz).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
struct VadInst;
VadInst* WebRtcVad_Create();
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
int WebRtcVad_Process(VadInst* handle, int rate, const int16_t* frame, size_t length);
void WebRtcVad_Free(VadInst* handle);
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  uint32_t rate = 0;
  std::vector<int16_t> samples;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (!std::memcmp(&bytes[at], "fmt ", 4)) std::memcpy(&rate, &bytes[at + 12], 4);
    if (!std::memcmp(&bytes[at], "data", 4)) {
      samples.resize(std::min<size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), &bytes[at + 8], samples.size() * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  VadInst* vad = WebRtcVad_Create();
  if (!vad || WebRtcVad_Init(vad) || WebRtcVad_set_mode(vad, std::atoi(argv[1]))) return 1;
  const size_t frame = rate * std::atoi(argv[2]) / 1000;
  FILE* out = std::fopen(argv[4], "w");
  long start = -1;
  size_t n = 0;
  for (; n + frame <= samples.size(); n += frame) {
    const int speech = WebRtcVad_Process(vad, static_cast<int>(rate), &samples[n], frame);
    if (speech < 0) return 1;
    if (speech && start < 0) start = static_cast<long>(n);
    if (!speech && start >= 0) {
      std::fprintf(out, "%.6f\t%.6f\tspeech\n", double(start) / rate, double(n) / rate);
      start = -1;
    }
  }
  if (start >= 0) std::fprintf(out, "%.6f\t%.6f\tspeech\n", double(start) / rate, double(n) / rate);
  std::fclose(out);
  WebRtcVad_Free(vad);
  return 0;
}
