/*
 * Cuts speech decisions into half-open sample ranges and renders those as text. FindSegments does
 * it for a whole vector of decisions without shaping. SegmentShaper takes runs one by one and
 * moves speech through three stages, the open run, then merged_, then padded_, before appending it
 * to the caller's list. Each stage holds at most one segment and is released once position_ has
 * gone far enough past it, so runs must arrive in input order and Finish must come last. The
 * writers keep samples as integers and turn them into seconds only when printing.
 */
#include "tools/vadhost/core/segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vadhost {
namespace {

// At 44100 Hz neighbouring samples are about 0.000023 s apart, so six decimals keep them distinct.
// `rate` must not be zero.
std::string Seconds(int64_t samples, uint32_t rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(samples) / rate);
  return text;
}

// Rounds to the nearest sample instead of cutting off: 0.0005 s at 11025 Hz is 5.5125 and gives 6.
// Durations within MaxShapingSeconds stay below 1.4e17 samples even at the largest 32-bit rate,
// well inside int64_t.
int64_t SecondsToSamples(double seconds, uint32_t rate) {
  return static_cast<int64_t>(std::llround(seconds * rate));
}

}  // namespace

// Any non-zero value counts as speech, and a run that reaches the end of the input closes there: 0
// 1 1 0 1 gives [1, 3) and [4, 5).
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

SegmentShaper::SegmentShaper(const Shaping& shaping, uint32_t sampleRate)
    : minSpeech_(SecondsToSamples(shaping.minSpeech, sampleRate)),
      minSilence_(SecondsToSamples(shaping.minSilence, sampleRate)),
      pad_(SecondsToSamples(shaping.pad, sampleRate)) {}

// An empty run is ignored, so it can neither open nor close speech. Successive calls with the same
// `speech` extend one run.
void SegmentShaper::Add(bool speech, int64_t count, std::vector<Segment>* closed) {
  if (count <= 0) return;
  if (speech && !inRun_) {
    inRun_ = true;
    runStart_ = position_;
  } else if (!speech && inRun_) {
    CloseRun(closed);
  }
  // Advances only after the run was opened or closed, because both take position_ as the boundary,
  // the first sample of this call.
  position_ += count;
  Settle(closed);
}

// While a run is open this stays at its start, so a merged segment the run will join is held
// however long the run lasts.
int64_t SegmentShaper::NextStart() const { return inRun_ ? runStart_ : position_; }

void SegmentShaper::CloseRun(std::vector<Segment>* closed) {
  inRun_ = false;
  const Segment raw{runStart_, position_};
  // The gap is measured between unpadded edges, and one of exactly minSilence_ stays open. With
  // minSilence_ 100, speech [0, 50) and then [110, 150) has a gap of 60 and becomes [0, 150).
  if (haveMerged_ && raw.start - merged_.end < minSilence_) {
    merged_.end = raw.end;
    return;
  }
  if (haveMerged_) Merged(merged_, closed);
  merged_ = raw;
  haveMerged_ = true;
}

void SegmentShaper::Merged(const Segment& segment, std::vector<Segment>* closed) {
  // Tested after pauses are closed and before padding, so short bursts can add up to a kept
  // segment but padding cannot rescue one. A length of exactly minSpeech_ is kept.
  if (segment.end - segment.start < minSpeech_) return;
  const Segment padded{std::max<int64_t>(0, segment.start - pad_), segment.end + pad_};
  // Touching counts as overlapping. With pad_ 100, [50, 200) becomes [0, 300) and [400, 500)
  // becomes [300, 600), so the two join as [0, 600).
  if (havePadded_ && padded.start - padded_.end < 1) {
    padded_.end = std::max(padded_.end, padded.end);
    return;
  }
  // The one before ends before this one starts, so within the input.
  if (havePadded_) closed->push_back(padded_);
  padded_ = padded;
  havePadded_ = true;
}

void SegmentShaper::Settle(std::vector<Segment>* closed) {
  // No later segment can start close enough to merge into it.
  if (haveMerged_ && NextStart() - merged_.end >= minSilence_) {
    // Goes before the test of padded_ below, since this may extend padded_ or replace it.
    Merged(merged_, closed);
    haveMerged_ = false;
  }
  // None can reach it with its padding either, and its end is inside the input.
  const int64_t later = haveMerged_ ? merged_.start : NextStart();
  // The mirror of the test in Merged: a later segment must leave at least one sample free after
  // its own padding. With pad_ 100 and speech ending at 1000, padded_ ends at 1100 and silence
  // releases it once position_ reaches 1201.
  if (havePadded_ && later - pad_ - padded_.end >= 1 && position_ >= padded_.end) {
    closed->push_back(padded_);
    havePadded_ = false;
  }
}

// Empties the stages from the newest to the oldest, as each may still change the next. position_
// is not reset, so another input needs a new shaper.
void SegmentShaper::Finish(std::vector<Segment>* closed) {
  if (inRun_) CloseRun(closed);
  if (haveMerged_) Merged(merged_, closed);
  haveMerged_ = false;
  if (havePadded_) {
    // Padding may reach past the last sample; only here is the input's length known.
    padded_.end = std::min(padded_.end, position_);
    closed->push_back(padded_);
  }
  havePadded_ = false;
}

bool SegmentShaper::Pending(Segment* sure) const {
  // The speech after the padded segment: a run still open merges into the
  // merged segment before it (Settle closed that one otherwise), and once it
  // is as long as minSpeech it can only grow.
  Segment open{};
  bool haveOpen = false;
  if (haveMerged_) {
    open = merged_;
    if (inRun_) open.end = position_;
    haveOpen = true;
  } else if (inRun_) {
    open = {runStart_, position_};
    haveOpen = true;
  }
  // Compares the unpadded length, as Merged will when the segment gets there.
  const bool openSure = haveOpen && open.end - open.start >= minSpeech_;
  const Segment openPadded{std::max<int64_t>(0, open.start - pad_), open.end + pad_};
  if (havePadded_) {
    *sure = padded_;
    // Uses the joining rule of Merged, so the answer already covers speech that will extend
    // padded_.
    if (openSure && openPadded.start - padded_.end < 1)
      sure->end = std::max(sure->end, openPadded.end);
    return true;
  }
  if (!openSure) return false;
  *sure = openPadded;
  return true;
}

int64_t SegmentShaper::EarliestStart() const {
  // Asks the oldest stage first, since its segment starts earliest. A merged segment may still be
  // dropped as too short, so this is a lower bound: with nothing held, position_ 1000 and pad_ 100
  // give 900.
  const int64_t start = havePadded_   ? padded_.start
                        : haveMerged_ ? merged_.start - pad_
                                      : NextStart() - pad_;
  return std::max<int64_t>(0, start);
}

int64_t SpeechSamples(const std::vector<Segment>& segments) {
  int64_t total = 0;
  for (const Segment& segment : segments) total += segment.end - segment.start;
  return total;
}

std::string LabelLine(const Segment& s, uint32_t sampleRate) {
  return Seconds(s.start, sampleRate) + "\t" + Seconds(s.end, sampleRate) + "\tspeech\n";
}

std::string CsvLine(const Segment& s, uint32_t sampleRate) {
  // The duration is printed from the sample difference, so it may differ in the last digit from
  // the printed times: samples 1 to 2 at 44100 Hz give 0.000023, 0.000045 and 0.000023.
  return Seconds(s.start, sampleRate) + "," + Seconds(s.end, sampleRate) + "," +
         Seconds(s.end - s.start, sampleRate) + "\n";
}

std::string TableLine(const Segment& s, uint32_t sampleRate) {
  char line[96];
  // Columns line up for times below 10000 s; longer ones widen the line.
  std::snprintf(line, sizeof line, "%11.6f %11.6f %11.6f\n",
                static_cast<double>(s.start) / sampleRate, static_cast<double>(s.end) / sampleRate,
                static_cast<double>(s.end - s.start) / sampleRate);
  return line;
}

std::string LabelTrack(const std::vector<Segment>& segments, uint32_t sampleRate) {
  std::string text;
  for (const Segment& s : segments) text += LabelLine(s, sampleRate);
  return text;
}

std::string ValidUtf8(const std::string& text) {
  std::string out;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    // A length of 0 marks a byte that cannot start a sequence. The bounds test comes first so that
    // the loop never reads past the text.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = byte(i + k);
      valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so the next is tried as a start of its own: E2 82 41 becomes two
      // replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : ValidUtf8(text)) {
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

namespace {

// A number as JSON: as short as it reads back the same to 15 digits.
std::string JsonNumber(double value) {
  char text[32];
  // Fifteen digits print 0.3 as 0.3, where seventeen would give 0.29999999999999999.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

std::string JsonBegin(const std::string& file, uint32_t sampleRate, const SegmentSetting& setting) {
  const Shaping& shaping = setting.shaping;
  std::string made =
      "{\"preset\": " + JsonString(setting.preset) + ", \"ratio\": " + JsonNumber(setting.ratio) +
      ", \"min_speech\": " + JsonNumber(shaping.minSpeech) +
      ", \"min_silence\": " + JsonNumber(shaping.minSilence) +
      ", \"pad\": " + JsonNumber(shaping.pad) +
      ", \"channel\": " + (setting.channel ? std::to_string(setting.channel) : "null") + ",\n    ";
  if (setting.sidechain) {
    made += "\"sidechain\": {\"band\": [" + JsonNumber(setting.lowHz) + ", " +
            JsonNumber(setting.highHz) + "], \"whiten\": " + std::to_string(setting.whitening) +
            ", \"average\": " + std::to_string(setting.average) +
            ", \"start_level\": " + JsonNumber(setting.startLevel) + ", \"placement\": \"" +
            (setting.live ? "live" : "two-pass") + "\"}}";
  } else {
    made += "\"sidechain\": null, \"block\": " + std::to_string(setting.block) + "}";
  }
  // Leaves the array and the outer object open for JsonSegment and JsonEnd. VADHOST_VERSION is
  // joined in as a string literal, without passing through JsonString.
  return "{\n  \"file\": " + JsonString(file) +
         ",\n  \"sample_rate\": " + std::to_string(sampleRate) +
         ",\n  \"vadhost\": \"" VADHOST_VERSION "\",\n  \"setting\": " + made +
         ",\n  \"segments\": [";
}

std::string JsonSegment(const Segment& s, uint32_t sampleRate, size_t index) {
  // The comma goes before each segment but the first, so the writer need not know which is the
  // last.
  return std::string(index ? "," : "") + "\n    {\"start\": " + Seconds(s.start, sampleRate) +
         ", \"end\": " + Seconds(s.end, sampleRate) +
         ", \"duration\": " + Seconds(s.end - s.start, sampleRate) + "}";
}

std::string JsonEnd(size_t count, int64_t speechSamples, int64_t length, uint32_t sampleRate) {
  // `count` must tell whether any segment was written; with none the array closes on the same line
  // as [].
  return std::string(count ? "\n  ]" : "]") + ",\n  \"duration\": " + Seconds(length, sampleRate) +
         ",\n  \"speech\": " + Seconds(speechSamples, sampleRate) + "\n}\n";
}

std::string SegmentSummary(size_t count, int64_t speech, uint32_t sampleRate,
                           const std::string& file, int64_t length) {
  char line[256];
  // Empty input reports 0.0% instead of dividing by zero. The file name is added outside the fixed
  // buffer, so a long one is not cut.
  std::snprintf(line, sizeof line, ": %zu segment%s, speech %.1f%% (%.3f s of %.3f s)\n", count,
                count == 1 ? "" : "s",
                length ? 100.0 * static_cast<double>(speech) / static_cast<double>(length) : 0.0,
                static_cast<double>(speech) / sampleRate, static_cast<double>(length) / sampleRate);
  return file + line;
}

}  // namespace vadhost
