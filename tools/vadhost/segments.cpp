/*
 * Turns a per-sample decision vector into half-open sample ranges, cleans those up, and renders
 * them as text. Data runs from FindSegments through ShapeSegments to one of the writers, which
 * take the ranges with a sample rate and share no state. Positions stay whole samples until they
 * are printed, so shaping adds no rounding beyond that of its three settings. The ranges are
 * expected in ascending order, as FindSegments yields them; merging looks only at the previous
 * range and depends on it.
 */
#include "tools/vadhost/segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vadhost {
namespace {

// Six decimals are fine enough to get the sample back at audio rates: sample 1 at 48000 prints as
// 0.000021, and 0.000021 * 48000 = 1.008 rounds to 1. The rate must not be 0.
std::string Seconds(int64_t samples, uint32_t rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(samples) / rate);
  return text;
}

// Rounds to the nearest sample rather than truncating, because a decimal setting may fall just
// under a whole number in binary: 0.29 * 100 is 28.999..., which must give 29, not 28.
int64_t SecondsToSamples(double seconds, uint32_t rate) {
  return static_cast<int64_t>(std::llround(seconds * rate));
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

// One pass over the vector: {0,1,1,0,1} gives [1,3) and [4,5). Any nonzero value counts as speech,
// a run reaching the end closes at the vector's size, and an empty vector gives no segments.
std::vector<Segment> FindSegments(const std::vector<uint8_t>& decision) {
  std::vector<Segment> segments;
  const int64_t length = static_cast<int64_t>(decision.size());
  for (int64_t n = 0; n < length;) {
    if (!decision[n]) {
      ++n;
      continue;
    }
    Segment segment{n, n};
    while (n < length && decision[n]) ++n;
    segment.end = n;
    segments.push_back(segment);
  }
  return segments;
}

// Example at rate 1000 with minSilence 0.1, minSpeech 0.05, pad 0.02 and length 1000: [10,40) and
// [100,150) are 60 samples apart, under 100, and join to [10,150); [400,430) has 30 samples, under
// 50, and goes; padding by 20 gives [0,170). Closing gaps first lets short bursts survive
// together.
std::vector<Segment> ShapeSegments(std::vector<Segment> segments, const Shaping& shaping,
                                   uint32_t sampleRate, int64_t length) {
  const int64_t minSilence = SecondsToSamples(shaping.minSilence, sampleRate);
  const int64_t minSpeech = SecondsToSamples(shaping.minSpeech, sampleRate);
  const int64_t pad = SecondsToSamples(shaping.pad, sampleRate);
  auto mergeCloserThan = [](std::vector<Segment> in, int64_t gap) {
    std::vector<Segment> out;
    for (const Segment& segment : in) {
      // Strictly less: a gap of exactly `gap` samples stays open, so a minSilence of 0 joins only
      // ranges that already overlap.
      if (!out.empty() && segment.start - out.back().end < gap) {
        // The max keeps the longer end when a range lies wholly inside the previous one.
        out.back().end = std::max(out.back().end, segment.end);
      } else {
        out.push_back(segment);
      }
    }
    return out;
  };
  segments = mergeCloserThan(std::move(segments), minSilence);
  segments.erase(std::remove_if(segments.begin(), segments.end(),
                                [&](const Segment& s) { return s.end - s.start < minSpeech; }),
                 segments.end());
  for (Segment& segment : segments) {
    segment.start = std::max<int64_t>(0, segment.start - pad);
    segment.end = std::min(length, segment.end + pad);
  }
  // Padding may make neighbours touch or overlap: merge those (gap 0 or less).
  return mergeCloserThan(std::move(segments), 1);
}

// Overlapping ranges would be counted twice, so the total is right only for disjoint ones, such as
// FindSegments returns.
int64_t SpeechSamples(const std::vector<Segment>& segments) {
  int64_t total = 0;
  for (const Segment& segment : segments) total += segment.end - segment.start;
  return total;
}

std::string LabelTrack(const std::vector<Segment>& segments, uint32_t sampleRate) {
  std::string text;
  for (const Segment& s : segments) {
    text += Seconds(s.start, sampleRate) + "\t" + Seconds(s.end, sampleRate) + "\tspeech\n";
  }
  return text;
}

std::string SegmentsCsv(const std::vector<Segment>& segments, uint32_t sampleRate) {
  std::string text = "start,end,duration\n";
  for (const Segment& s : segments) {
    // The duration is rounded from the sample count, not from the printed times, so the last digit
    // may differ: samples 2 to 4 at 48000 print 0.000042, 0.000083 and a duration of 0.000042.
    text += Seconds(s.start, sampleRate) + "," + Seconds(s.end, sampleRate) + "," +
            Seconds(s.end - s.start, sampleRate) + "\n";
  }
  return text;
}

std::string SegmentsJson(const std::vector<Segment>& segments, uint32_t sampleRate,
                         const std::string& file, int64_t length) {
  std::string text =
      "{\n  \"file\": " + JsonString(file) + ",\n  \"duration\": " + Seconds(length, sampleRate) +
      ",\n  \"speech\": " + Seconds(SpeechSamples(segments), sampleRate) + ",\n  \"segments\": [";
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    text += std::string(i ? "," : "") + "\n    {\"start\": " + Seconds(s.start, sampleRate) +
            ", \"end\": " + Seconds(s.end, sampleRate) +
            ", \"duration\": " + Seconds(s.end - s.start, sampleRate) + "}";
  }
  // With no segments the bracket closes on the same line, giving "segments": [].
  return text + (segments.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

std::string SegmentTable(const std::vector<Segment>& segments, uint32_t sampleRate) {
  std::string text = "      start         end    duration\n";
  char line[96];
  for (const Segment& s : segments) {
    // Columns stay aligned up to 9999.999999 seconds, which fills the 11 characters; longer times
    // widen the line but are not cut.
    std::snprintf(
        line, sizeof line, "%11.6f %11.6f %11.6f\n", static_cast<double>(s.start) / sampleRate,
        static_cast<double>(s.end) / sampleRate, static_cast<double>(s.end - s.start) / sampleRate);
    text += line;
  }
  return text;
}

std::string SegmentSummary(const std::vector<Segment>& segments, uint32_t sampleRate,
                           const std::string& file, int64_t length) {
  const int64_t speech = SpeechSamples(segments);
  char line[256];
  // The file name stays out of the fixed buffer and is prepended afterwards, so a long path is not
  // truncated. A length of 0 reports 0.0% instead of dividing by zero. For 8000 of 32000 samples
  // at rate 16000 the line ends "1 segment, speech 25.0% (0.500 s of 2.000 s)".
  std::snprintf(line, sizeof line, ": %zu segment%s, speech %.1f%% (%.3f s of %.3f s)\n",
                segments.size(), segments.size() == 1 ? "" : "s",
                length ? 100.0 * static_cast<double>(speech) / static_cast<double>(length) : 0.0,
                static_cast<double>(speech) / sampleRate, static_cast<double>(length) / sampleRate);
  return file + line;
}

}  // namespace vadhost
