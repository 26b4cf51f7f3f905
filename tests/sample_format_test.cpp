// The SampleFormat patterns: which words match which pattern, and which one
// a word stands for when it matches several, in the module's reading and in
// the stream model's, against the table of host/boundary_expectations.h.
#include "effect/sample_format.h"

#include <gtest/gtest.h>

#include "host/boundary_expectations.h"
#include "host/stream_model.h"

namespace {

using namespace vad;

TEST(SampleFormat, PatternsMatchTheirBitsAndTheFirstMatchWins) {
  const SampleFormat patterns[] = {FormatDouble, FormatInt16, FormatInt32, FormatFloat};
  for (const vadhost::ExpectedFormatWord& row : vadhost::ExpectedFormatWords) {
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(MatchesPattern(patterns[p], row.word), row.matches[p])
          << "word " << row.word << " pattern " << p;
    }
    EXPECT_EQ(ClassifyFormat(row.word), row.first) << "word " << row.word;
    EXPECT_EQ(vadhost::StreamModel::FormatOf(row.word), row.first)
        << "the model, word " << row.word;
  }
}

}  // namespace
