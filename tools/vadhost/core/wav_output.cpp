#include "tools/vadhost/core/wav_output.h"

namespace vadhost {

void WavOutput::Begin(OutputFile* file, const WavFormat& format, int64_t expectedFrames) {
  file_ = file;
  format_ = format;
  // PCM of more than 16 bits or two channels needs the extensible header;
  // float is read without a word in the plain one (with its "fact" chunk),
  // while sox warns of an extensible float header.
  format_.extensible |=
      !IsFloat(format.encoding) && (format.channels > 2 || BytesPerSample(format.encoding) > 2);
  width_ = static_cast<uint64_t>(format.FrameBytes());
  const uint64_t expected =
      expectedFrames >= 0 ? static_cast<uint64_t>(expectedFrames) * width_ : UnknownLength;
  const bool fits = expected != UnknownLength && expected < 0xFFFF0000u;
  ds64Room_ = !fits && !(file->Streams() && expected == UnknownLength);
  file->Write(WavHeader(format_, expected, ds64Room_));
}

void WavOutput::Add(const double* values, size_t count) {
  bytes_.clear();
  EncodeSamples(format_.encoding, values, count, &bytes_);
  file_->Write(bytes_);
  dataBytes_ += bytes_.size();
}

void WavOutput::AddEncoded(const uint8_t* bytes, size_t size) {
  file_->Write(bytes, size);
  dataBytes_ += size;
}

void WavOutput::End() {
  if (dataBytes_ & 1) file_->Write("\0", 1);
  if (!file_->Streams()) file_->Rewrite(WavHeader(format_, dataBytes_, ds64Room_));
}

}  // namespace vadhost
