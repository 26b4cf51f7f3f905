// The streaming shaper against the shaping done the plain way, on the whole
// list of segments at once.
#include "tools/vadhost/core/segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace vadhost_test {
namespace {

using vadhost::Segment;
using vadhost::Shaping;

// Close short pauses, drop short speech, pad within the input, merge what
// touches: each step over the whole list.
std::vector<Segment> ShapeWhole(std::vector<Segment> segments, const Shaping& shaping,
                                uint32_t rate, int64_t length) {
  const auto samples = [&](double seconds) { return std::llround(seconds * rate); };
  const int64_t minSilence = samples(shaping.minSilence), minSpeech = samples(shaping.minSpeech),
                pad = samples(shaping.pad);
  auto merge = [](const std::vector<Segment>& in, int64_t gap) {
    std::vector<Segment> out;
    for (const Segment& s : in) {
      if (!out.empty() && s.start - out.back().end < gap) {
        out.back().end = std::max(out.back().end, s.end);
      } else {
        out.push_back(s);
      }
    }
    return out;
  };
  segments = merge(segments, minSilence);
  segments.erase(std::remove_if(segments.begin(), segments.end(),
                                [&](const Segment& s) { return s.end - s.start < minSpeech; }),
                 segments.end());
  for (Segment& s : segments) {
    s.start = std::max<int64_t>(0, s.start - pad);
    s.end = std::min(length, s.end + pad);
  }
  return merge(segments, 1);
}

bool operator==(const Segment& a, const Segment& b) { return a.start == b.start && a.end == b.end; }

TEST(SegmentShaper, StreamsTheSameSegmentsAsTheWholeListAndAsSoonAsFinal) {
  std::mt19937 random(7);
  const Shaping shapings[] = {{0, 0, 0},           {0.01, 0, 0}, {0, 0.02, 0},     {0, 0, 0.005},
                              {0.01, 0.02, 0.005}, {0, 0, 0.05}, {0.05, 0.3, 0.1}, {1, 0, 0}};
  for (const Shaping& shaping : shapings) {
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(testing::Message()
                   << "shaping " << shaping.minSpeech << " " << shaping.minSilence << " "
                   << shaping.pad << ", trial " << trial);
      const uint32_t rate = 1000;
      // Decisions in runs of 1 to 60 samples, from frames of 1 to 16 samples.
      std::vector<uint8_t> decision;
      const size_t length = 200 + random() % 3000;
      while (decision.size() < length) {
        const bool speech = random() % 3 == 0;
        decision.insert(decision.end(), 1 + random() % 60, speech);
      }
      decision.resize(length);
      const std::vector<Segment> expected =
          ShapeWhole(vadhost::FindSegments(decision), shaping, rate, static_cast<int64_t>(length));

      vadhost::SegmentShaper shaper(shaping, rate);
      std::vector<Segment> streamed;
      for (size_t n = 0; n < length;) {
        size_t count = 1 + random() % 16;
        count = std::min(count, length - n);
        // Cut at decision changes too, as a frame would be uniform.
        size_t same = 1;
        while (same < count && decision[n + same] == decision[n]) ++same;
        const size_t before = streamed.size();
        shaper.Add(decision[n], static_cast<int64_t>(same), &streamed);
        n += same;
        // A segment comes out only when it is final: the whole-list answer
        // for the input so far, cut at this point, already holds it.
        for (size_t k = before; k < streamed.size(); ++k) {
          ASSERT_LT(k, expected.size());
          EXPECT_TRUE(streamed[k] == expected[k]) << streamed[k].start << "-" << streamed[k].end;
          EXPECT_LE(streamed[k].end, static_cast<int64_t>(n));
        }
      }
      shaper.Finish(&streamed);
      ASSERT_EQ(streamed.size(), expected.size());
      for (size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(streamed[k] == expected[k]) << k;
    }
  }
}

TEST(SegmentShaper, ClosesASegmentOnceTheInputHasGoneMinSilenceAndTwicePadPastIt) {
  // Speech 100-200 at 1000 Hz; 50 ms closes pauses, 20 ms pad.
  vadhost::SegmentShaper shaper({0, 0.05, 0.02}, 1000);
  std::vector<Segment> closed;
  shaper.Add(false, 100, &closed);
  shaper.Add(true, 100, &closed);
  shaper.Add(false, 49, &closed);
  EXPECT_TRUE(closed.empty());  // a pause of 49 samples may still be closed
  shaper.Add(false, 1, &closed);
  ASSERT_EQ(closed.size(), 1u);  // 50 >= max(50, 2 * 20 + 1)
  EXPECT_TRUE(closed[0] == (Segment{80, 220}));
}

}  // namespace
}  // namespace vadhost_test
