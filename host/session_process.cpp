// The session engine's Process: host buffers against inaccessible pages,
// poisoned outputs, every byte judged against the stream model.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/session.h"

namespace vadhost {

using vad::PinBuffer;
using vad::SampleFormat;

void SessionEngine::Process(Cohort& cohort) {
  // The cohort keeps its format word from block to block. One block in eight changes it, mostly to
  // a word from the table and now and then to any 32 bits.
  if (choices_.OneIn(8))
    cohort.format = choices_.OneIn(8) ? choices_.Word() : choices_.Pick(FormatWords);
  static const int32_t lengths[] = {0,    1,    2,    3,    5,    7,    13,  31,   127,      160,
                                    255,  256,  257,  509,  511,  512,  513, 1021, 1023,     1024,
                                    1025, 1300, 4093, 4096, 4999, 5000, -1,  -512, INT32_MIN};
  const uint32_t kind = choices_.Below(4);
  // A quarter of the blocks are short, a quarter go up to longestBlock_, and the rest take a
  // length from the table, which gathers around powers of two and has zero and negative entries.
  // longestBlock_ does not bound the table, which reaches 5000.
  const int32_t count = kind == 0   ? choices_.Between(1, 64)
                        : kind == 1 ? choices_.Between(1, longestBlock_)
                                    : choices_.Pick(lengths);
  Process(cohort, count, cohort.format, Samples(cohort.format, count));
}

// Moves the model once, then gives each effect the same bytes in freshly filled buffers. The first
// effect is judged against the model, the others against the first one's bytes. input must hold at
// least count samples of the format; with a count of zero or less the buffers are empty and the
// call is still made.
void SessionEngine::Process(Cohort& cohort, int32_t count, uint32_t formatWord,
                            const std::vector<uint8_t>& input, const char* vadCheck) {
  int patterns = 0;
  for (SampleFormat pattern :
       {vad::FormatDouble, vad::FormatInt16, vad::FormatInt32, vad::FormatFloat})
    patterns += vad::MatchesPattern(pattern, formatWord);
  // Set before the scope below opens, so that this block's own checks already count as beyond the
  // letter. A cohort that has not started is left out, since its model takes in no samples.
  if (patterns > 1 && cohort.started) cohort.beyondTheLetter = true;
  const BeyondScope beyond(*this, cohort.beyondTheLetter);
  const SampleFormat format = StreamModel::FormatOf(formatWord);
  const int size = SampleSize(format);
  const size_t bytes = count > 0 ? static_cast<size_t>(count) * size : 0;
  // 1: "Output" shares the input buffer, 2: "VAD" does.
  bool outNull = false, vadNull = false;
  int shared = 0;
  if (!plainBuffers_) {
    outNull = choices_.OneIn(10), vadNull = choices_.OneIn(10);
    shared = choices_.OneIn(6) ? choices_.Between(1, 2) : 0;
  }
  uint8_t hostBytes[3][sizeof(PinBuffer)];
  for (auto& record : hostBytes) FillBytes(record, sizeof record);
  const uint32_t unused = choices_.Word();
  std::vector<uint8_t> poison(bytes);
  Poison(format, poison.data(), std::max(count, 0));

  // Before Init and after Release the module must do nothing, so the model must not move either,
  // or its decision could part from the one that GetParameter gives.
  const bool moves = cohort.started;
  StreamModel::Block expected;
  if (moves) expected = cohort.model.Process(format, input.data(), count);
  std::vector<uint8_t> first[3];
  for (size_t which = 0; which < cohort.effects.size(); ++which) {
    Effect& e = *cohort.effects[which];
    // Host buffers against an inaccessible page, records and pointer arrays
    // too, reused from block to block.
    GuardedBuffer &in = buffers_[0], &out = buffers_[1], &vad = buffers_[2];
    GuardedBuffer &records = buffers_[3], &inputs = buffers_[4], &outputs = buffers_[5];
    in.Reset(bytes), out.Reset(bytes), vad.Reset(bytes);
    records.Reset(sizeof hostBytes), inputs.Reset(4), outputs.Reset(8);
    if (bytes) std::memcpy(in.data(), input.data(), bytes);
    if (bytes) std::memcpy(out.data(), poison.data(), bytes);
    if (bytes) std::memcpy(vad.data(), poison.data(), bytes);
    // A null pin wins over sharing: with outNull set, shared 1 gives the module no "Output" at
    // all. In place, the pin points at the input samples and the buffer meant for it keeps its
    // poison.
    uint8_t* const outData = outNull ? nullptr : shared == 1 ? in.data() : out.data();
    uint8_t* const vadData = vadNull ? nullptr : shared == 2 ? in.data() : vad.data();
    PinBuffer* pins = reinterpret_cast<PinBuffer*>(records.data());
    std::memcpy(pins, hostBytes, sizeof hostBytes);
    for (int pin = 0; pin < 3; ++pin) {
      pins[pin].data = pin == 0 ? in.data() : pin == 1 ? outData : vadData;
      // The module reads the count from the input record alone; only exact
      // mode leaves the outputs' fields as the host's random bytes.
      if (pin == 0 || !exact_) {
        pins[pin].isInput = pin == 0;
        pins[pin].sampleCount = pins[pin].blockLength = count;
      }
    }
    // Only the input record gets the word. The outputs' format fields stay the host's random
    // bytes, so a module that read the format there would likely show it.
    pins[0].format = formatWord;
    // Taken once the records are complete and before the call, so a difference afterwards comes
    // from the call.
    const std::vector<uint8_t> recordsBefore(records.data(), records.data() + records.size());
    PinBuffer* inputList = &pins[0];
    PinBuffer* outputList[2] = {&pins[1], &pins[2]};
    // Pointers are 4 bytes here, which makes the input list 4 bytes long and the output list 8.
    std::memcpy(inputs.data(), &inputList, 4);
    std::memcpy(outputs.data(), outputList, 8);

    char context[128];
    std::snprintf(context, sizeof context,
                  " (format word %s, %d samples, %s%s%s, x87 %s, MXCSR %s)",
                  Hex(formatWord).c_str(), count, shared ? "in place" : "out of place",
                  outData ? "" : ", no Output", vadData ? "" : ", no VAD",
                  Hex(calls_.setting.x87).c_str(), Hex(calls_.setting.mxcsr).c_str());
    const SlotOutcome outcome =
        Call(e, vad::SlotProcess, {Word(inputs.data()), Word(outputs.data()), unused}, true, count,
             context);
    Expect(outcome.result == 1, "Process returns 1",
           [&] { return "returned " + std::to_string(outcome.result); });
    Requests(e, {}, "Process sends no request");
    Expect(in.GuardsIntact() && out.GuardsIntact() && vad.GuardsIntact() &&
               records.GuardsIntact() && inputs.GuardsIntact() && outputs.GuardsIntact(),
           "Process writes nothing in front of a host buffer",
           "the guard bytes before a buffer changed");
    Expect(std::memcmp(records.data(), recordsBefore.data(), records.size()) == 0,
           "Process writes no field of a pin record", "a PinBuffer record changed");
    Expect(std::memcmp(inputs.data(), &inputList, 4) == 0 &&
               std::memcmp(outputs.data(), outputList, 8) == 0,
           "Process writes no field of a pin record", "a pin array changed");

    // What each buffer must hold now.
    const bool written = moves && expected.written;
    // A buffer should change only if samples were written and a pin pointed at it. With shared 1,
    // in ends up with the expected output and out keeps its poison; with shared 2, in ends up with
    // the expected "VAD"; out of place, in keeps the input.
    const uint8_t* wantIn = input.data();
    if (written && shared == 1 && outData) wantIn = expected.output.data();
    if (written && shared == 2 && vadData) wantIn = expected.vad.data();
    const uint8_t* wantOut =
        written && outData == out.data() ? expected.output.data() : poison.data();
    const uint8_t* wantVad = written && vadData == vad.data() ? expected.vad.data() : poison.data();
    auto same = [&](const GuardedBuffer& buffer, const uint8_t* want) {
      return bytes == 0 || std::memcmp(buffer.data(), want, bytes) == 0;
    };
    if (!moves) {
      Expect(same(in, wantIn) && same(out, wantOut) && same(vad, wantVad),
             "Process before Init or after Release returns 1 and touches nothing",
             "a sample changed");
    } else if (!expected.written) {
      // A word that matches no pattern moves no samples: the pins keep what they held.
      Expect(same(in, wantIn) && same(out, wantOut) && same(vad, wantVad),
             "Process with a format word that matches no pattern writes no sample",
             "an output changed");
    } else if (which == 0) {
      // When a pin shares the input buffer, CheckPins judges what that buffer holds, so the input
      // is compared here only when neither pin does.
      if (outData != in.data() && vadData != in.data()) {
        Expect(same(in, wantIn), "Process leaves the input unchanged when processing out of place",
               "the input samples changed");
      }
      Expect((outData == out.data() || same(out, wantOut)) &&
                 (vadData == vad.data() || same(vad, wantVad)),
             "Process writes only the buffers it is given", "a buffer it was not given changed");
      CheckPins(cohort, format, count, outData, vadData, shared == 2, expected, vadCheck);
    }
    // Keeps all three buffers of the first effect, the input too, since in place it holds an
    // output.
    if (which == 0) {
      for (const GuardedBuffer* buffer : {&in, &out, &vad}) {
        first[buffer == &in    ? 0
              : buffer == &out ? 1
                               : 2]
            .assign(buffer->data(), buffer->data() + bytes);
      }
    } else {
      Expect(same(in, first[0].data()) && same(out, first[1].data()) && same(vad, first[2].data()),
             "two effects fed the same calls give identical bytes", "their outputs differ");
    }
    // Has to come after CheckPins, which still needs the decision read after the previous block;
    // State replaces it.
    State(cohort, e, true);
  }
  // samples counts each effect's share, blocks the cohort's: 160 samples through two effects add
  // 320 and 1.
  if (!moves || count <= 0) return;
  samples += static_cast<long long>(count) * static_cast<long long>(cohort.effects.size());
  ++blocks;
  activeBlocks += cohort.model.Decision() == 1;
}

void SessionEngine::CheckPins(Cohort& cohort, SampleFormat format, int32_t count,
                              const uint8_t* out, const uint8_t* vad, bool vadShared,
                              const StreamModel::Block& expected, const char* vadCheck) {
  if (count <= 0) return;
  // The model has already taken in this block, so its count is the block's end: 1160 after a block
  // of 160 means that the block began at sample 1000.
  const int64_t start = cohort.model.Samples() - count;
  const int size = vad::BytesPerSample(format);
  const bool integer = format == vad::FormatInt16 || format == vad::FormatInt32;
  int32_t unwritten = -1, differs = -1;
  for (int32_t i = 0; out && i < count && unwritten < 0 && differs < 0; ++i) {
    const double delayed = expected.delayed[i];
    // An integer pin has no fixed value for a NaN or an out-of-range value
    // left in the frame by an earlier sample type.
    if (integer && !judgeSaturation_ && !(delayed >= -2147483648.0 && delayed < 2147483648.0))
      continue;
    const uint8_t* got = out + static_cast<size_t>(i) * size;
    const uint8_t* want = expected.output.data() + static_cast<size_t>(i) * size;
    // Equal bytes pass even where the model's own value looks like poison. Otherwise a sample
    // still holding poison where the model wants something else counts as unwritten, any other as
    // different, and the loop stops at the first of either.
    if (std::memcmp(got, want, size) == 0) continue;
    (IsPoison(format, got) && !IsPoison(format, want) ? unwritten : differs) = i;
  }
  if (out) {
    Expect(unwritten < 0, "Process writes every sample of \"Output\"", [&] {
      return "sample " + std::to_string(unwritten) + " of a block of " + std::to_string(count) +
             " still holds the poison pattern";
    });
    Expect(
        differs < 0,
        outputCheck_ ? outputCheck_ : "\"Output\" is the input delayed by 512 samples, bit for bit",
        [&] {
          std::string got, want;
          // Goes from the highest byte down, so a little-endian sample reads as one number: bytes
          // 34 12 print as 1234.
          for (int b = size - 1; b >= 0; --b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", out[differs * size + b]);
            got += hex;
            std::snprintf(hex, sizeof hex, "%02x", expected.output[differs * size + b]);
            want += hex;
          }
          return "sample " + std::to_string(start + differs) + " since Init (block of " +
                 std::to_string(count) + ", position " + std::to_string(differs) +
                 ") differs from the input 512 samples earlier: " + got + " instead of " + want;
        });
  }
  if (!vad) return;
  bool binary = true, constant = true, vadUnwritten = false;
  int32_t firstBad = -1;
  double chunkValue = 0;
  uint8_t zero[8] = {}, one[8] = {};
  // Zero is all-zero bytes in each of the formats, but 1 has to be built in the pin's own.
  // Comparing bytes rather than values keeps -0.0 from passing as 0.
  StoreSample(format, one, false, 0, 1.0, 0);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* got = vad + static_cast<size_t>(i) * size;
    const double value = PinNumber(format, got);
    if (IsPoison(format, got)) vadUnwritten = true;
    if (std::memcmp(got, zero, size) != 0 && std::memcmp(got, one, size) != 0) binary = false;
    // Chunks are counted from Init, not from the block, so a block may open inside one and its
    // first sample then sets the value. With a Frame of 512 and a start of 500, the next change is
    // allowed at i = 12.
    if (i == 0 || (start + i) % StreamModel::Frame == 0)
      chunkValue = value;
    else if (value != chunkValue)
      constant = false;
    if (firstBad < 0 &&
        std::memcmp(got, expected.vad.data() + static_cast<size_t>(i) * size, size) != 0)
      firstBad = i;
  }
  Expect(!vadUnwritten, "Process writes every sample of \"VAD\"",
         "a sample still holds the poison pattern");
  Expect(binary, "\"VAD\" is 0 or 1 in the pin's sample type", "another value");
  Expect(constant, "\"VAD\" is constant within a chunk", "it changes inside a chunk");
  Expect(firstBad < 0,
         vadCheck ? vadCheck : "\"VAD\" carries the decision of the frame leaving on \"Output\"",
         [&] {
           return "sample " + std::to_string(start + firstBad) +
                  " since Init: the model's decision is " +
                  std::to_string(static_cast<int>(PinNumber(
                      format, expected.vad.data() + static_cast<size_t>(firstBad) * size)));
         });
  // decisionRead is still the value read after the previous Process, or 0 after Init. The pin lags
  // behind the input, so a block opens with the decision that was the latest when it began.
  if (!vadShared) {
    const double firstValue = PinNumber(format, vad);
    Expect(firstValue == cohort.decisionRead,
           "the decision read through GetParameter matches the \"VAD\" pin", [&] {
             return "read " + std::to_string(cohort.decisionRead) + ", pin " +
                    std::to_string(firstValue);
           });
  }
}

}  // namespace vadhost
