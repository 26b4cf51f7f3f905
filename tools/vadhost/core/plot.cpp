/*
 * Collects a running summary of samples, frame levels, decisions and segments, and draws it as one
 * SVG string. Each Add call feeds a list that halves itself when full, so memory stays bounded
 * however long the input is. Svg is const and reads only that summary, the ratio, and the rate and
 * length passed to it; it maps everything to x through the same sample-to-pixel function, which
 * keeps the panels and lanes aligned. Elements are appended back to front, since later SVG
 * elements cover earlier ones.
 */
#include "tools/vadhost/core/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vadhost/core/effect_run.h"
#include "tools/vadhost/core/time_axis.h"

namespace vadhost {
namespace {

// Pixel layout. The two lanes fill the gap between the panels: raw spans 177 to 184 and shaped 186
// to 193, between WaveBottom at 174 and LevelTop at 200. Moving a panel edge means moving the
// lanes with it.
constexpr double Width = 960, Height = 354;
constexpr double Left = 56, Right = 944;
constexpr double WaveTop = 34, WaveBottom = 174;
constexpr double RawLane = 177, ShapedLane = 186, LaneHeight = 7;
constexpr double LevelTop = 200, LevelBottom = 300;
// 2^31, so a sample at the 32-bit integer scale divides to the range -1 to 1.
constexpr double FullScale = 2147483648.0;

// One decimal is a tenth of a pixel, which is enough for the drawing and keeps the SVG text short.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// XML text: well-formed UTF-8, markup characters as entities, and the
// control characters XML 1.0 does not allow as U+FFFD.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : ValidUtf8(text)) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be
      // negative there, count as below 0x20 and be replaced one by one.
      out += "&quot;";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// Only `text` is escaped. `extra` is pasted into the tag as it stands, so it must be well-formed
// attributes with a leading space.
std::string Text(double x, double y, const std::string& text, const char* extra = "") {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\"" + extra + ">" + Escape(text) +
         "</text>\n";
}

std::string Rect(double x, double y, double w, double h, const char* style) {
  return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(w) +
         "\" height=\"" + Number(h) + "\" " + style + "/>\n";
}

}  // namespace

// Gathers `span` units in `partial` before storing them as one value. When the list reaches Cap,
// neighbours are merged in pairs and the span doubles: 8192 values of one frame become 4096 values
// of two frames. The halving runs only just after `partial` was stored, so no value is left half
// filled under the old span.
template <typename T>
void PlotSummary::Series<T>::Add(const T& unit) {
  if (partialCount == 0) {
    partial = unit;
  } else {
    partial.Merge(unit);
  }
  if (++partialCount < span) return;
  values.push_back(partial);
  partialCount = 0;
  if (values.size() < Cap) return;
  for (size_t i = 0; i < Cap / 2; ++i) {
    values[i] = values[2 * i];
    values[i].Merge(values[2 * i + 1]);
  }
  values.resize(Cap / 2);
  span *= 2;
}

// The last value may cover fewer units than `span`, so a caller must take its mean from its own
// count and cut its end at the input's length.
template <typename T>
std::vector<T> PlotSummary::Series<T>::All() const {
  std::vector<T> all = values;
  if (partialCount) all.push_back(partial);
  return all;
}

void PlotSummary::Envelope::Merge(const Envelope& other) {
  low = std::min(low, other.low);
  high = std::max(high, other.high);
}

// Keeping the sum and the count apart lets tallies of different sizes merge into a true mean.
void PlotSummary::Tally::Merge(const Tally& other) {
  sum += other.sum;
  count += other.count;
}

// Keeps its place within a unit between calls, so the caller may pass blocks of any size. NaN
// counts as 0, and since each unit starts from low = high = 0, the envelope always includes the
// zero line.
void PlotSummary::AddSamples(const double* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const double value = std::isnan(samples[i]) ? 0.0 : samples[i];
    if (unitFill_ == 0) unit_ = Envelope{};
    unit_.low = std::min(unit_.low, value);
    unit_.high = std::max(unit_.high, value);
    if (++unitFill_ == EnvelopeUnit) {
      envelope_.Add(unit_);
      unitFill_ = 0;
    }
  }
}

// Both series get one tally per call, so they share the same span; Svg relies on this when it
// draws both with the bucket width of `levels_`.
void PlotSummary::AddFrameLevel(double meanSquare, double noise) {
  levels_.Add(Tally{meanSquare, 1});
  noise_.Add(Tally{noise, 1});
}

// Decisions are stored as 1 or 0, so a merged bucket's sum over its count is its share of speech
// frames.
void PlotSummary::AddFrameDecision(bool speech) { decisions_.Add(Tally{speech ? 1.0 : 0.0, 1}); }

// Expects segments in time order. While `mergeGap_` is 0 only a segment that starts before the
// last one's end is joined to it; once the list has been thinned, later segments are held to the
// same gap as the earlier ones.
void PlotSummary::AddSegment(const Segment& segment) {
  if (!segments_.empty() && segment.start - segments_.back().end < mergeGap_) {
    segments_.back().end = segment.end;
  } else {
    segments_.push_back(segment);
  }
  if (segments_.size() < Cap) return;
  // Too many to draw apart: merge those closer than a growing gap.
  while (segments_.size() > Cap / 2) {
    // Doubling 0 would stay 0, so the first round starts from one frame. The gap then doubles each
    // round until at most half of Cap is left, which gives room before the next thinning.
    mergeGap_ = std::max<int64_t>(2 * mergeGap_, FrameSamples);
    std::vector<Segment> merged;
    for (const Segment& s : segments_) {
      if (!merged.empty() && s.start - merged.back().end < mergeGap_) {
        merged.back().end = s.end;
      } else {
        merged.push_back(s);
      }
    }
    segments_ = std::move(merged);
  }
}

std::string PlotSummary::Svg(const std::string& title, uint32_t sampleRate, int64_t length) const {
  // An empty input gets a nominal second, so the time axis never divides by zero; xOfSample guards
  // its own division in the same way.
  const double duration = length > 0 ? static_cast<double>(length) / sampleRate : 1.0;
  auto xOfSample = [&](double n) {
    return Left + (Right - Left) * n / static_cast<double>(std::max<int64_t>(length, 1));
  };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(Width) +
                    "\" height=\"" + Number(Height) + "\" viewBox=\"0 0 " + Number(Width) + " " +
                    Number(Height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n" +
                    Rect(0, 0, Width, Height, "fill=\"white\"") +
                    Text(Left, 20, title, " font-size=\"14\" font-weight=\"bold\"");

  // Waveform panel: speech shaded first, the envelope over it.
  svg +=
      Rect(Left, WaveTop, Right - Left, WaveBottom - WaveTop, "fill=\"#f6f6f6\" stroke=\"#999\"");
  for (const Segment& s : segments_) {
    svg += Rect(xOfSample(static_cast<double>(s.start)), WaveTop,
                xOfSample(static_cast<double>(s.end)) - xOfSample(static_cast<double>(s.start)),
                WaveBottom - WaveTop, "fill=\"#ffcc80\"");
  }
  std::vector<Envelope> envelope = envelope_.All();
  // The samples of an unfinished unit are still only in `unit_`. If the series has a partial
  // value, All put it last and the unit belongs to it; otherwise every value is full and the unit
  // starts a new one.
  if (unitFill_) {
    if (envelope_.partialCount) {
      envelope.back().Merge(unit_);
    } else {
      envelope.push_back(unit_);
    }
  }
  const int64_t unitSamples = static_cast<int64_t>(EnvelopeUnit * envelope_.span);
  const int columns = static_cast<int>(Right - Left);
  // The 2 pixels taken off keep a full-scale wave inside the panel's frame: it spans y 36 to 172
  // in a panel from 34 to 174.
  const double middle = (WaveTop + WaveBottom) / 2, half = (WaveBottom - WaveTop) / 2 - 2;
  std::string upper, lower;
  for (int c = 0; c < columns && length > 0 && !envelope.empty(); ++c) {
    // Each of the 888 columns covers its share of the samples, at least one even when the input is
    // shorter than the panel is wide. With 888000 samples and a span of 1, column 1 covers samples
    // 1000 to 1999, hence units 15 to 31.
    const int64_t from = length * c / columns, to = std::max(from + 1, length * (c + 1) / columns);
    const size_t first = std::min(static_cast<size_t>(from / unitSamples), envelope.size() - 1);
    const size_t last = std::min(static_cast<size_t>((to - 1) / unitSamples), envelope.size() - 1);
    Envelope column = envelope[first];
    for (size_t u = first + 1; u <= last; ++u) column.Merge(envelope[u]);
    const double x = Left + c + 0.5;
    upper += (c ? " L" : "M") + Number(x) + " " +
             Number(middle - half * std::min(1.0, column.high / FullScale));
    // The lower edge is built by prepending, so it runs from right to left; appended to the upper
    // edge it closes into one filled outline.
    lower = " L" + Number(x) + " " +
            Number(middle - half * std::max(-1.0, column.low / FullScale)) + lower;
  }
  if (!upper.empty())
    svg += "<path d=\"" + upper + lower +
           " Z\" fill=\"#1f5fa8\" stroke=\"#1f5fa8\" stroke-width=\"0.5\"/>\n";
  svg += Text(Left + 4, WaveTop + 14, "waveform; shaded: the speech segments (shaped)",
              " fill=\"#444\"");

  // The raw decisions as runs of speech: a coarse bucket counts as speech
  // when most of its frames were.
  const std::vector<Tally> decisions = decisions_.All();
  const double decisionSamples = static_cast<double>(decisions_.span) * FrameSamples;
  std::vector<std::pair<double, double>> raw;  // x from, x to
  for (size_t k = 0; k < decisions.size();) {
    auto speech = [&](size_t i) {
      // A strict majority: a bucket of two frames with one of them speech does not count.
      return 2 * decisions[i].sum > static_cast<double>(decisions[i].count);
    };
    if (!speech(k)) {
      ++k;
      continue;
    }
    const size_t first = k;
    while (k < decisions.size() && speech(k)) ++k;
    // The last bucket can reach past the end of the input, so its right edge is cut at `length`.
    raw.emplace_back(xOfSample(static_cast<double>(first) * decisionSamples),
                     xOfSample(std::min<double>(static_cast<double>(length),
                                                static_cast<double>(k) * decisionSamples)));
  }

  // Two lanes between the panels: what the detector decided, and what
  // shaping made of it.
  svg += Text(Left - 4, RawLane + LaneHeight - 1, "raw", " text-anchor=\"end\" font-size=\"9\"");
  svg +=
      Text(Left - 4, ShapedLane + LaneHeight - 1, "shaped", " text-anchor=\"end\" font-size=\"9\"");
  for (const auto& [x0, x1] : raw)
    svg += Rect(x0, RawLane, x1 - x0, LaneHeight, "fill=\"#43a047\"");
  for (const Segment& s : segments_) {
    const double x0 = xOfSample(static_cast<double>(s.start));
    svg += Rect(x0, ShapedLane, xOfSample(static_cast<double>(s.end)) - x0, LaneHeight,
                "fill=\"#ef6c00\"");
  }

  // Level panel: the raw decisions as green bands; the frame level, the
  // noise level and the threshold as step lines.
  auto decibels = [](const std::vector<Tally>& tallies, double times) {
    std::vector<double> db;
    for (const Tally& t : tallies) {
      const double meanSquare = t.count ? times * t.sum / static_cast<double>(t.count) : 0.0;
      db.push_back(meanSquare > 1e-12 ? 10 * std::log10(meanSquare) : -120.0);
    }
    return db;
  };
  const std::vector<double> levels = decibels(levels_.All(), 1);
  const std::vector<double> noise = decibels(noise_.All(), 1);
  const std::vector<double> threshold = decibels(noise_.All(), ratio_);
  const double bucketSamples = static_cast<double>(levels_.span) * FrameSamples;
  // The scale reaches down to the quietest frame or noise level, in steps
  // of 20 dB, within -100 to -40 dB.
  double quietest = -40;
  for (const std::vector<double>* series : {&levels, &noise})
    for (double level : *series) quietest = std::min(quietest, level);
  // A quietest level of -47 dB gives a floor of -60; -120 dB is held at -100. The floor is never
  // above -40, so yOfDb can divide by it.
  const double floorDb = std::max(-100.0, std::floor(quietest / 20) * 20);
  auto yOfDb = [&](double db) {
    const double clamped = std::min(0.0, std::max(floorDb, db));
    // Both values are zero or negative, so their quotient runs from 0 at the top to 1 at the
    // bottom: with a floor of -60, -30 dB lands at y 250.
    return LevelTop + (LevelBottom - LevelTop) * clamped / floorDb;
  };
  svg += Rect(Left, LevelTop, Right - Left, LevelBottom - LevelTop,
              "fill=\"#f6f6f6\" stroke=\"#999\"");
  for (const auto& [x0, x1] : raw)
    svg += Rect(x0, LevelTop, x1 - x0, LevelBottom - LevelTop, "fill=\"#a5d6a7\"");
  for (double db = 0; db >= floorDb; db -= 20) {
    svg += "<line x1=\"" + Number(Left) + "\" x2=\"" + Number(Right) + "\" y1=\"" +
           Number(yOfDb(db)) + "\" y2=\"" + Number(yOfDb(db)) +
           "\" stroke=\"#ccc\" stroke-dasharray=\"3 3\"/>\n";
    svg +=
        Text(Left - 6, yOfDb(db) + 4, std::to_string(static_cast<int>(db)), " text-anchor=\"end\"");
  }
  // Draws each bucket as a level stretch over its width; the line to the next bucket's start, at
  // the same x, makes the vertical step.
  auto steps = [&](const std::vector<double>& db, const char* style) {
    std::string line;
    for (size_t k = 0; k < db.size(); ++k) {
      const double x0 = xOfSample(static_cast<double>(k) * bucketSamples);
      const double x1 = xOfSample(std::min<double>(static_cast<double>(length),
                                                   static_cast<double>(k + 1) * bucketSamples));
      line += (k ? " L" : "M") + Number(x0) + " " + Number(yOfDb(db[k])) + " L" + Number(x1) + " " +
              Number(yOfDb(db[k]));
    }
    return line.empty() ? "" : "<path d=\"" + line + "\" fill=\"none\" " + style + "/>\n";
  };
  svg += steps(noise, "stroke=\"#37474f\" stroke-width=\"1\"");
  svg += steps(threshold, "stroke=\"#7b1fa2\" stroke-width=\"1\"");
  svg += steps(levels, "stroke=\"#b71c1c\" stroke-width=\"1.5\"");
  char legend[224];
  std::snprintf(legend, sizeof legend,
                "red: frame level as the detector heard it (dB of full scale); grey: its noise "
                "level; purple: threshold (%g \u00d7 noise level); green: frame decided "
                "speech",
                ratio_);
  svg += Text(Left, LevelBottom + 48, legend, " fill=\"#444\" font-size=\"11\"");

  // Time axis under both panels, in seconds, minutes or hours.
  const TimeAxis axis = ChooseTimeAxis(duration);
  // The small allowance keeps the last tick when repeated adding of the step has pushed `t` just
  // over the duration.
  for (double t = 0; t <= duration + 1e-9; t += axis.step) {
    const double x = Left + (Right - Left) * t / duration;
    svg += "<line x1=\"" + Number(x) + "\" x2=\"" + Number(x) + "\" y1=\"" + Number(LevelBottom) +
           "\" y2=\"" + Number(LevelBottom + 5) + "\" stroke=\"#666\"/>\n";
    svg += Text(x, LevelBottom + 18, axis.Label(t), " text-anchor=\"middle\"");
  }
  svg += Text((Left + Right) / 2, LevelBottom + 32, axis.title,
              " text-anchor=\"middle\" fill=\"#444\"");
  return svg + "</svg>\n";
}

}  // namespace vadhost
