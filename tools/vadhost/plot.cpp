/*
 * Builds an SVG picture as one string: a waveform panel, a level panel below it and a time axis
 * they share. PlotSvg maps sample numbers and decibels to coordinates with two lambdas, and the
 * small helpers print numbers and elements. SVG paints in document order, so each panel appends
 * its background, then the shaded bands, then its curve. The four vectors that PlotData points to
 * must be set, as they are dereferenced without a test.
 */
#include "tools/vadhost/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vadhost/effect_run.h"

namespace vadhost {
namespace {

constexpr double Width = 960, Height = 330;
constexpr double Left = 56, Right = 944;
constexpr double WaveTop = 34, WaveBottom = 174;
constexpr double LevelTop = 196, LevelBottom = 296;
// 2 to the 31st, the full scale of the 32-bit integer scale the samples come in.
constexpr double FullScale = 2147483648.0;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Quotes are left alone because the result goes between tags; the attributes in Text's `extra` are
// not escaped and must be valid as passed.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

std::string Text(double x, double y, const std::string& text, const char* extra = "") {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\"" + extra + ">" + Escape(text) +
         "</text>\n";
}

std::string Rect(double x, double y, double w, double h, const char* style) {
  return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(w) +
         "\" height=\"" + Number(h) + "\" " + style + "/>\n";
}

// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double TickStep(double span, int count) {
  // For 30 s and 10 ticks raw is 3 and power 1, so the step is 5. For 7.3 s raw is 0.73 and power
  // 0.1; even 0.5 is too small, and the step becomes 1. The span must be above zero for the
  // logarithm.
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= raw) return factor * power;
  }
  return 10 * power;
}

}  // namespace

std::string PlotSvg(const PlotData& data) {
  const std::vector<double>& samples = *data.samples;
  const int64_t length = static_cast<int64_t>(samples.size());
  // An empty input is drawn as one second, which keeps the axis division and TickStep's logarithm
  // defined.
  const double duration = length > 0 ? static_cast<double>(length) / data.sampleRate : 1.0;
  auto xOfSample = [&](double n) {
    return Left + (Right - Left) * n / std::max<int64_t>(length, 1);
  };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(Width) +
                    "\" height=\"" + Number(Height) + "\" viewBox=\"0 0 " + Number(Width) + " " +
                    Number(Height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n" +
                    Rect(0, 0, Width, Height, "fill=\"white\"") +
                    Text(Left, 20, data.title, " font-size=\"14\" font-weight=\"bold\"");

  // Waveform panel: speech shaded first, the envelope over it.
  svg +=
      Rect(Left, WaveTop, Right - Left, WaveBottom - WaveTop, "fill=\"#f6f6f6\" stroke=\"#999\"");
  for (const Segment& s : *data.segments) {
    svg += Rect(xOfSample(s.start), WaveTop, xOfSample(s.end) - xOfSample(s.start),
                WaveBottom - WaveTop, "fill=\"#ffcc80\"");
  }
  const int columns = static_cast<int>(Right - Left);
  const double middle = (WaveTop + WaveBottom) / 2, half = (WaveBottom - WaveTop) / 2 - 2;
  std::string upper, lower;
  for (int c = 0; c < columns && length > 0; ++c) {
    // Each column covers at least one sample, also when there are fewer samples than columns: with
    // 100 samples in 888 columns, column 10 gets from = 1 and to = 2.
    const int64_t from = length * c / columns, to = std::max(from + 1, length * (c + 1) / columns);
    // Starting both at 0 keeps the envelope touching the middle line even where all samples have
    // one sign.
    double low = 0, high = 0;
    for (int64_t n = from; n < to && n < length; ++n) {
      low = std::min(low, samples[n]);
      high = std::max(high, samples[n]);
    }
    const double x = Left + c + 0.5;
    upper += (c ? " L" : "M") + Number(x) + " " +
             Number(middle - half * std::min(1.0, high / FullScale));
    // Putting each lower point in front makes that edge run right to left, so upper followed by
    // lower is one closed outline. Samples beyond full scale are clipped to the panel.
    lower =
        " L" + Number(x) + " " + Number(middle - half * std::max(-1.0, low / FullScale)) + lower;
  }
  if (!upper.empty())
    svg += "<path d=\"" + upper + lower +
           " Z\" fill=\"#1f5fa8\" stroke=\"#1f5fa8\" stroke-width=\"0.5\"/>\n";
  svg += Text(Left + 4, WaveTop + 14, "waveform, speech segments shaded", " fill=\"#444\"");

  // Level panel: the raw per-frame decision as green bands, the level as a step line.
  const std::vector<double>& levels = *data.frameLevelDb;
  // The scale reaches down to the quietest frame, in steps of 20 dB, within -100 to -40 dB.
  double quietest = -40;
  for (double level : levels) quietest = std::min(quietest, level);
  // A quietest frame of -47 dB gives a floor of -60. Minus infinity, as digital silence would
  // give, ends at -100.
  const double floorDb = std::max(-100.0, std::floor(quietest / 20) * 20);
  // 0 dB lies on the panel's top edge and floorDb on its bottom: with a floor of -60, -30 dB comes
  // to 246. floorDb is at most -40, so the division is defined.
  auto yOfDb = [&](double db) {
    const double clamped = std::min(0.0, std::max(floorDb, db));
    return LevelTop + (LevelBottom - LevelTop) * clamped / floorDb;
  };
  svg += Rect(Left, LevelTop, Right - Left, LevelBottom - LevelTop,
              "fill=\"#f6f6f6\" stroke=\"#999\"");
  const std::vector<uint8_t>& decision = *data.decision;
  // These runs come from the raw decisions, so they may differ from the segments shaded in the
  // panel above.
  for (const Segment& run : FindSegments(decision)) {
    svg += Rect(xOfSample(run.start), LevelTop, xOfSample(run.end) - xOfSample(run.start),
                LevelBottom - LevelTop, "fill=\"#a5d6a7\"");
  }
  for (double db = 0; db >= floorDb; db -= 20) {
    svg += "<line x1=\"" + Number(Left) + "\" x2=\"" + Number(Right) + "\" y1=\"" +
           Number(yOfDb(db)) + "\" y2=\"" + Number(yOfDb(db)) +
           "\" stroke=\"#ccc\" stroke-dasharray=\"3 3\"/>\n";
    svg +=
        Text(Left - 6, yOfDb(db) + 4, std::to_string(static_cast<int>(db)), " text-anchor=\"end\"");
  }
  std::string line;
  for (size_t k = 0; k < levels.size(); ++k) {
    const double x0 = xOfSample(static_cast<double>(k * FrameSamples));
    // Two points at the same height for each frame make the steps. The last frame may be partial
    // and is cut at the input's end.
    const double x1 = xOfSample(std::min<double>(length, (k + 1) * FrameSamples));
    line += (k ? " L" : "M") + Number(x0) + " " + Number(yOfDb(levels[k])) + " L" + Number(x1) +
            " " + Number(yOfDb(levels[k]));
  }
  if (!line.empty())
    svg += "<path d=\"" + line + "\" fill=\"none\" stroke=\"#b71c1c\" stroke-width=\"1.5\"/>\n";
  svg += Text(Left + 4, LevelTop + 14,
              "frame level (dB of full scale); green: frame decided speech", " fill=\"#444\"");

  // Time axis under both panels.
  const double step = TickStep(duration, 10);
  // The small margin keeps the last tick when the summed steps drift slightly past the duration.
  for (double t = 0; t <= duration + 1e-9; t += step) {
    const double x = Left + (Right - Left) * t / duration;
    svg += "<line x1=\"" + Number(x) + "\" x2=\"" + Number(x) + "\" y1=\"" + Number(LevelBottom) +
           "\" y2=\"" + Number(LevelBottom + 5) + "\" stroke=\"#666\"/>\n";
    char label[32];
    std::snprintf(label, sizeof label, "%g", std::round(t * 1000) / 1000);
    svg += Text(x, LevelBottom + 18, label, " text-anchor=\"middle\"");
  }
  svg += Text((Left + Right) / 2, LevelBottom + 32, "time (s)",
              " text-anchor=\"middle\" fill=\"#444\"");
  return svg + "</svg>\n";
}

}  // namespace vadhost
