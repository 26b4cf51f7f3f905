// The SampleFormat patterns: which words match which pattern, and which one
// a word stands for when it matches several.
#include "effect/sample_format.h"

#include <gtest/gtest.h>

namespace {

using namespace vad;

TEST(SampleFormat, PatternsMatchTheirBitsAndTheFirstMatchWins) {
  struct Row {
    uint32_t word;
    bool matches[4];  // double, int16, int32, float
    SampleFormat first;
  };
  const Row table[] = {
      {0x02, {1, 0, 0, 0}, FormatDouble},     {0x03, {1, 0, 0, 0}, FormatDouble},
      {0x06, {1, 0, 0, 0}, FormatDouble},     {0x41, {1, 0, 0, 0}, FormatDouble},
      {0x43, {1, 0, 0, 0}, FormatDouble},     {0x102, {1, 0, 0, 0}, FormatDouble},
      {0x09, {0, 1, 0, 0}, FormatInt16},      {0x05, {0, 0, 1, 0}, FormatInt32},
      {0x21, {0, 0, 0, 1}, FormatFloat},      {0x0F, {1, 1, 1, 0}, FormatDouble},
      {0x0D, {0, 1, 1, 0}, FormatInt16},      {0x61, {1, 0, 0, 1}, FormatDouble},
      {0x25, {0, 0, 1, 1}, FormatInt32},      {0x29, {0, 1, 0, 1}, FormatInt16},
      {0x00, {0, 0, 0, 0}, FormatNone},       {0x01, {0, 0, 0, 0}, FormatNone},
      {0x04, {0, 0, 0, 0}, FormatNone},       {0x08, {0, 0, 0, 0}, FormatNone},
      {0x10, {0, 0, 0, 0}, FormatNone},       {0x11, {0, 0, 0, 0}, FormatNone},
      {0x20, {0, 0, 0, 0}, FormatNone},       {0x40, {0, 0, 0, 0}, FormatNone},
      {0x80, {0, 0, 0, 0}, FormatNone},       {0x100, {0, 0, 0, 0}, FormatNone},
      {0xFFFFFF90, {0, 0, 0, 0}, FormatNone},
  };
  const SampleFormat patterns[] = {FormatDouble, FormatInt16, FormatInt32, FormatFloat};
  for (const Row& row : table) {
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(MatchesPattern(patterns[p], row.word), row.matches[p])
          << "word " << row.word << " pattern " << p;
    }
    EXPECT_EQ(ClassifyFormat(row.word), row.first) << "word " << row.word;
  }
}

}  // namespace
