// Block processing (Detector::Process, detector.h): each chunk of the block
// is offered to the fast path, which moves it where the state is steady in
// the block's format and the pins allow it, and hands it back to the plain
// path otherwise.
#include <algorithm>
#include <cstdint>

#include "detector/detector.h"
#include "detector/fast_path.h"
#include "detector/plain_path.h"
#include "effect/float_env.h"

namespace vad {

void Detector::MoveChunks(const Block& block, bool frameEnvironment) {
  while (readPos < block.count) {
    const int32_t chunk = std::min(block.count - readPos, FrameLength - frameFill);
    if (!fastPath_.Take(*this, block, chunk)) {
      MovePlainChunk(*this, block.format, block.in, block.out, block.decision, chunk);
    }
    readPos += chunk;
    frameFill += chunk;
    if (frameFill == FrameLength) {
      frameFill = 0;
      if (frameEnvironment) {
        DefaultFloatEnvironment fp;
        CompleteFrame();
      } else {
        CompleteFrame();
      }
    }
  }
  readPos = 0;
}

}  // namespace vad
