// Scoring against reference labels: the figures on tiny label files worked
// out by hand, the reference parser's messages, and vadhost score end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/vadhost/tool.h"
#include "tools/vadhost/core/labels.h"
#include "tools/vadhost/core/scoring.h"

namespace vadhost_test {
namespace {

using vadhost::Label;
using vadhost::ScoreCounts;
using vadhost::Segment;
namespace fs = std::filesystem;

// Label text becomes segments through ParseLabels and LabelSegments, and Score turns a reference
// list and a detected list into ScoreCounts, whose figures are compared with numbers worked out by
// hand. The table rows and the pooling test take that whole path, while the clipping test hands
// Score raw segments. The malformed and JSON cases look at the parser itself. The ScoreCommand
// tests run the tool in a directory of their own and check exit status, printed text and report
// files, so they also fix column widths, wording and field order.
constexpr double Micro = 1e6;  // label files are scored in microseconds

// A parse failure is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value; the test then goes on with whatever labels were read. The name ref.txt is fixed
// here, and the warning test expects it at the front of its message.
std::vector<Segment> Segments(const std::string& text, std::vector<std::string>* warnings) {
  std::istringstream in(text);
  std::vector<Label> labels;
  std::string error;
  EXPECT_TRUE(vadhost::ParseLabels(in, "ref.txt", &labels, &error)) << error;
  return vadhost::LabelSegments(labels, Micro, "ref.txt", warnings);
}

// Rows fill these fields by position, so a field inserted in the middle shifts the meaning of the
// values after it in the whole table.
struct ScoreCase {
  const char* name;
  const char* reference;
  const char* detected;
  // Becomes the time line given to Score. The labels in the table all end within it, so clipping
  // is left to a test of its own.
  double length;                 // seconds
  // A figure is undefined when it would divide by zero. With an empty detection precision is 0/0,
  // yet recall is 0/1 and F1 is still 0; F1 is undefined only when neither side has speech.
  double precision, recall, f1;  // -1: undefined
  // Missed counts reference segments that no detection overlaps, and false counts detections that
  // overlap no reference. Both can be 0 although the segment counts differ: in
  // OverlappingReference two detections fall on one reference segment.
  int64_t referenceSegments, detectedSegments, missed, falseSegments;
  // Mean distance of the boundaries over matched reference segments, early or late alike. In
  // OneDetectionOverTwo, 0.5-4.5 is 0.5 s and 2.5 s off the two starts, which averages to 1500 ms.
  double startMs, endMs;  // -1: no matched segment
  int warnings;           // about the reference
};

const ScoreCase ScoreCases[] = {
    {"ExactMatch", "1\t2\tspeech\n3\t4\tx\n", "1\t2\tspeech\n3\t4\tspeech\n", 4, 1, 1, 1, 2, 2, 0,
     0, 0, 0, 0},
    {"NoOverlap", "1\t2\n", "3\t4\n", 4, 0, 0, 0, 1, 1, 1, 1, -1, -1, 0},
    // 1 s shared of 2 s each: every figure one half, both boundaries 1 s off.
    {"PartialOverlap", "1\t3\n", "2\t4\n", 4, 0.5, 0.5, 0.5, 1, 1, 0, 0, 1000, 1000, 0},
    {"EmptyReference", "", "1\t2\tspeech\n", 4, 0, -1, 0, 0, 1, 0, 1, -1, -1, 0},
    {"EmptyDetection", "1\t2\n", "", 4, -1, 0, 0, 1, 0, 1, 0, -1, -1, 0},
    {"NeitherHasSpeech", "", "", 4, -1, -1, -1, 0, 0, 0, 0, -1, -1, 0},
    // A point label (a click someone marked) holds no speech.
    {"PointLabels", "1\t1\tclick\n2\t3\tspeech\n", "2\t3\n", 4, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    // 1-3 and 2-4 are one segment 1-4. Detected 1-2 and 3.5-5: 1.5 s shared
    // of 2.5 s detected and 3 s referenced; 1-2 overlaps most, ends 2 s early.
    {"OverlappingReference", "1\t3\n2\t4\n", "1\t2\n3.5\t5\n", 5, 0.6, 0.5, 3.0 / 5.5, 1, 2, 0, 0,
     0, 2000, 1},
    // One detection over two references: both pair with it.
    {"OneDetectionOverTwo", "1\t2\n3\t4\n", "0.5\t4.5\n", 5, 0.5, 1, 2.0 / 3, 2, 1, 0, 0, 1500,
     1500, 0},
    // The CSV that --segments writes, against a label track.
    {"CsvReference", "start,end,duration\n1.000000,2.000000,1.000000\n", "1\t2\tspeech\n", 2, 1, 1,
     1, 1, 1, 0, 0, 0, 0, 0},
    // CSV without a header line, and with another one, spaced out.
    {"CsvWithoutHeader", "1.000000,2.000000,1.000000\n3,4,1\n", "1\t2\n3\t4\n", 4, 1, 1, 1, 2, 2, 0,
     0, 0, 0, 0},
    {"CsvOtherHeader", "Start, End\n1, 2\n", "start,end,duration\n1,2,1\n", 2, 1, 1, 1, 1, 1, 0, 0,
     0, 0, 0},
    // CRLF lines, a byte-order mark, Audacity's spectral line, labels out of order.
    {"AudacityExtras",
     "\xEF\xBB\xBF"
     "3\t4\tb\r\n\\\t100\t2000\r\n1\t2\ta\r\n",
     "1\t2\n3\t4\n", 4, 1, 1, 1, 2, 2, 0, 0, 0, 0, 0},
};

// Needs no state; it exists so that TEST_P and the instantiation below can refer to the same suite
// name.
class ScoreTable : public testing::TestWithParam<ScoreCase> {};

// Returns void so that ASSERT may be used. A failed ASSERT leaves only this helper, so the calling
// test still checks its other figures.
void ExpectFigure(std::optional<double> figure, double expected, const char* what) {
  if (expected < 0) {
    EXPECT_FALSE(figure.has_value()) << what;
  } else {
    // Must come before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(figure.has_value()) << what;
    EXPECT_NEAR(*figure, expected, 1e-12) << what;
  }
}

TEST_P(ScoreTable, GivesTheHandComputedFigures) {
  const ScoreCase& c = GetParam();
  // Kept apart so that a row's warning count covers the reference alone; the detected side must
  // give none.
  std::vector<std::string> warnings, detectedWarnings;
  const std::vector<Segment> reference = Segments(c.reference, &warnings);
  const std::vector<Segment> detected = Segments(c.detected, &detectedWarnings);
  // With Micro as the rate, one sample is one microsecond, the unit LabelSegments was given. Both
  // must agree or the seconds come out wrong. The lengths are whole seconds, so the cast loses
  // nothing.
  const ScoreCounts counts =
      vadhost::Score(reference, detected, static_cast<int64_t>(c.length * Micro), Micro);
  ExpectFigure(counts.Precision(), c.precision, "precision");
  ExpectFigure(counts.Recall(), c.recall, "recall");
  ExpectFigure(counts.F1(), c.f1, "F1");
  EXPECT_EQ(counts.referenceSegments, c.referenceSegments);
  EXPECT_EQ(counts.detectedSegments, c.detectedSegments);
  EXPECT_EQ(counts.missedSegments, c.missed);
  EXPECT_EQ(counts.falseSegments, c.falseSegments);
  // The start value alone decides for both boundaries, so a row without a match sets both to -1.
  if (c.startMs < 0) {
    EXPECT_EQ(counts.matchedSegments, 0);
  } else {
    // Stops the test before the divisions below could divide by zero.
    ASSERT_GT(counts.matchedSegments, 0);
    // The sums are in seconds over the matched segments, so this is their mean in milliseconds.
    // For PartialOverlap it is 1000 * 1 / 1.
    EXPECT_NEAR(1000 * counts.startErrorSum / counts.matchedSegments, c.startMs, 1e-9);
    EXPECT_NEAR(1000 * counts.endErrorSum / counts.matchedSegments, c.endMs, 1e-9);
  }
  EXPECT_EQ(static_cast<int>(warnings.size()), c.warnings);
  EXPECT_TRUE(detectedWarnings.empty());
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ScoreTable, testing::ValuesIn(ScoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Score, PoolsSecondsNotFileAverages) {
  // File a: perfect, 1 s. File b: 1 s of reference, none found, 3 s long.
  std::vector<std::string> warnings;
  // A fresh result counts as one file, so the sum below reaches 2 without the test setting
  // anything.
  ScoreCounts pooled = vadhost::Score(Segments("0\t1\n", &warnings), Segments("0\t1\n", &warnings),
                                      1 * Micro, Micro);
  // The empty list adds 1 s of missed speech and no detected speech, so precision stays 1/1 while
  // recall falls to 1/2.
  pooled += vadhost::Score(Segments("1\t2\n", &warnings), {}, 3 * Micro, Micro);
  EXPECT_EQ(pooled.files, 2);
  EXPECT_DOUBLE_EQ(*pooled.Precision(), 1.0);
  EXPECT_DOUBLE_EQ(*pooled.Recall(), 0.5);
  EXPECT_DOUBLE_EQ(pooled.length, 4.0);
  // This is where pooling shows: 2 s of reference over 4 s gives 0.5, whereas averaging the two
  // files' shares, 1 and 1/3, would give about 0.67.
  EXPECT_DOUBLE_EQ(pooled.ReferenceSpeech() / pooled.length, 0.5);
  EXPECT_EQ(pooled.missedSegments, 1);
}

TEST(Score, ClipsToTheTimeLineAndCountsInSamples) {
  // At 8 kHz: reference 0.5-2 s on a 1 s file is scored as 0.5-1 s.
  const std::vector<Segment> reference = {{4000, 16000}};
  // In samples, this is 0.75-1 s, so it covers the second half of what is left of the reference
  // after clipping.
  const std::vector<Segment> detected = {{6000, 8000}};
  // The length is in samples and the rate in samples per second; both are 8000 here because the
  // file lasts one second.
  const ScoreCounts counts = vadhost::Score(reference, detected, 8000, 8000);
  // Times come back in seconds: samples 6000-8000 are shared, 2000 / 8000 = 0.25, and 4000-6000
  // are missed, another 0.25.
  EXPECT_DOUBLE_EQ(counts.truePositive, 0.25);
  EXPECT_DOUBLE_EQ(counts.falseNegative, 0.25);
  EXPECT_DOUBLE_EQ(counts.falsePositive, 0.0);
  // Holds only if the reference is clipped before the boundaries are compared; its own end at
  // 16000 would be 1 s away.
  EXPECT_DOUBLE_EQ(counts.endErrorSum, 0.0);  // both end at the end of the file
}

// The second label lies wholly inside the first, and the third stands clear of both, so exactly
// one warning is due.
TEST(Labels, OverlapWarningNamesBothLines) {
  std::vector<std::string> warnings;
  Segments("0\t5\tlong\n1\t2\tinside\n6\t7\n", &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "ref.txt: line 2: overlaps the label on line 1; both count as one segment");
}

// The message is the parser's complete error text, not a part of it.
struct MalformedCase {
  const char* text;
  const char* message;
};

TEST(Labels, MalformedFilesNameTheLineAndWhatWasExpected) {
  const MalformedCase cases[] = {
      {"abc\t2\tspeech\n", "ref.txt: line 1: expected a start time in seconds, found \"abc\""},
      {"1\n", "ref.txt: line 1: expected an end time in seconds after the start and a tab"},
      {"1\t2\n3\tx\n",
       "ref.txt: line 2: expected an end time in seconds after the start, found "
       "\"x\""},
      {"1,5\t2\n", "ref.txt: line 1: expected a start time in seconds, found \"1,5\""},
      {"nan\t2\n", "ref.txt: line 1: expected a start time in seconds, found \"nan\""},
      {"1\tinf\n",
       "ref.txt: line 1: expected an end time in seconds after the start, found "
       "\"inf\""},
      {"2\t1\tspeech\n", "ref.txt: line 1: start 2 is after end 1"},
      {"\n\n1\t2\n3\t2.5\n", "ref.txt: line 4: start 3 is after end 2.5"},
      {"-1\t2\n", "ref.txt: line 1: negative time -1"},
      {"0\t-0.5\n", "ref.txt: line 1: negative time -0.5"},
      {"start,end,duration\n1,\n",
       "ref.txt: line 2: expected an end time in seconds after the "
       "start, found \"\""},
      {"1,2\nx,3\n", "ref.txt: line 2: expected a start time in seconds, found \"x\""},
      {"start,end,duration\n1\n",
       "ref.txt: line 2: expected an end time in seconds after the "
       "start and a comma"},
      // The JSON segment list run writes.
      {"{\"segments\": [{\"start\": 1}]}",
       "ref.txt: segment 1: expected \"end\", a time in seconds"},
      {"{\"segments\": [{\"start\": 1, \"end\": 2}, {\"start\": \"3\", \"end\": 4}]}",
       "ref.txt: segment 2: expected \"start\", a time in seconds"},
      {"{\"segments\": [{\"start\": 2, \"end\": 1.5}]}",
       "ref.txt: segment 1: start 2 is after end 1.5"},
      {"{\"segments\": [{\"start\": -1, \"end\": 1}]}", "ref.txt: segment 1: negative time"},
      {"{\"file\": \"a.wav\", \"segments\": 3}",
       "ref.txt: expected a JSON object with a \"segments\" list, as run --segments writes"},
      {"\xEF\xBB\xBF {\"segments\": [",
       "ref.txt: byte 18: not a JSON segment list: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::vector<Label> labels;
    std::string error;
    // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
    EXPECT_FALSE(vadhost::ParseLabels(in, "ref.txt", &labels, &error));
    EXPECT_EQ(error, c.message);
  }
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// {name} stands for the detected file's name without its extension, so b.csv is scored against
// refs/b.txt. The length of a comes from its last label on either side, here the detected end at 4
// s.
TEST(ScoreCommand, ScoresSeveralFilesAndWritesTheReport) {
  const fs::path directory = FreshDirectory("score");
  fs::create_directories(directory / "refs");
  WriteText(directory / "refs/a.txt", "1\t3\tspeech\n");
  WriteText(directory / "refs/b.txt", "0.5\t1\tspeech\n");
  WriteText(directory / "a.txt", "2\t4\tspeech\n");
  WriteText(directory / "b.csv", "start,end,duration\n");
  const ToolResult result =
      RunTool(directory, "score --reference refs/{name}.txt a.txt b.csv --report r.json");
  ASSERT_EQ(result.status, 0) << result.err;
  // a: 1 s of 2 s found; b: nothing found. Pooled: 1 s found of 2.5 s.
  EXPECT_NE(result.out.find("    0.500   0.500   0.500"), std::string::npos) << result.out;
  // File b has no detected speech, so its precision is undefined and printed as n/a, while recall
  // is 0 of 0.5 s.
  EXPECT_NE(result.out.find("      n/a   0.000   0.000"), std::string::npos) << result.out;
  // Precision is 1 s of 2 s detected, recall 1 s of 2.5 s, and F1 2 / 4.5 = 0.444.
  EXPECT_NE(result.out.find("    0.500   0.400   0.444"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("pooled (2 files"), std::string::npos);
  const std::string report = ReadText(directory / "r.json");
  EXPECT_NE(report.find("\"file\": \"b.csv\""), std::string::npos) << report;
  // An undefined figure is written as null in the JSON report, where the printed table has n/a.
  EXPECT_NE(report.find("\"precision\": null"), std::string::npos) << report;
  // Only the pooled entry can match, since the recalls of the two files are 0.5 and 0.
  EXPECT_NE(report.find("\"recall\": 0.400000"), std::string::npos) << report;

  // The upper-case extension must still select CSV, and -q must leave standard output empty.
  const ToolResult csv =
      RunTool(directory, "score --reference refs/{name}.txt a.txt --report r.CSV -q");
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "");
  const std::string table = ReadText(directory / "r.CSV");
  // Compares the whole header line, so adding, renaming or moving a column fails here. The setting
  // column appears only for inputs that carry a setting.
  EXPECT_EQ(table.substr(0, table.find('\n')),
            "file,precision,recall,f1,duration,reference_speech,detected_speech,"
            "reference_fraction,detected_fraction,reference_segments,detected_segments,"
            "missed_segments,false_segments,matched_segments,start_error_ms,end_error_ms");
  EXPECT_NE(table.find("\na.txt,0.500000,0.500000,0.500000,4.000000,"), std::string::npos);

  // A JSON list knows its audio's duration, which the fractions are of; a
  // label file is scored to its last label.
  WriteText(directory / "refs/c.txt", "1\t2\tspeech\n");
  // The duration of 10 s lies well past the last label at 2 s, so a fraction of 0.1 shows that it
  // was used; scoring to the last label would give 0.5.
  WriteText(directory / "c.json", "{\"segments\": [{\"start\": 1, \"end\": 2}], \"duration\": 10}");
  const ToolResult json =
      RunTool(directory, "score --reference refs/{name}.txt c.json --report c.csv -q");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(ReadText(directory / "c.csv")
                .find("\nc.json,1.000000,1.000000,1.000000,10.000000,1.000000,1.000000,0.100000,"
                      "0.100000,"),
            std::string::npos)
      << ReadText(directory / "c.csv");
}

// The first list is out of order and the second has its keys swapped, yet both must give the same
// sorted segments. A setting that is absent or null comes back as an empty string.
TEST(Labels, AJsonSegmentListGivesItsSegmentsAndItsSetting) {
  const struct {
    const char* text;
    const char* setting;
  } cases[] = {
      {"{\"file\": \"a.wav\", \"setting\": {\"ratio\": 2, \"sidechain\": null},\n"
       " \"segments\": [{\"start\": 3, \"end\": 4}, {\"start\": 1, \"end\": 2.5}]}",
       "{\"ratio\":2,\"sidechain\":null}"},
      {"\n  {\"segments\": [{\"start\": 3, \"end\": 4}, {\"end\": 2.5, \"start\": 1}]}", ""},
      {"{\"setting\": null, \"segments\": [{\"start\": 1, \"end\": 2.5}, {\"start\": 3, "
       "\"end\": 4}]}",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::vector<Label> labels;
    // Starts non-empty to show that the parser clears it when the list has no setting.
    std::string error, setting = "stale";
    ASSERT_TRUE(vadhost::ParseLabels(in, "s.json", &labels, &error, &setting)) << error;
    EXPECT_EQ(setting, c.setting);
    std::vector<std::string> warnings;
    const std::vector<Segment> segments =
        vadhost::LabelSegments(labels, Micro, "s.json", &warnings);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].start, 1000000);
    EXPECT_EQ(segments[0].end, 2500000);
    EXPECT_EQ(segments[1].start, 3000000);
    EXPECT_EQ(segments[1].end, 4000000);
  }
}

// The lists come from one recording: two with default options, one with a different preset and an
// override, and one as CSV, which carries no setting.
TEST(ScoreCommand, SaysHowEachJsonListWasMadeAndWhenTheSettingsDiffer) {
  const fs::path directory = FreshDirectory("score_settings");
  fs::copy_file(VADHOST_EXAMPLE, directory / "in.wav");
  fs::create_directories(directory / "refs");
  // One reference per output, since {name} picks the file by the detected list's name.
  for (const char* name : {"a", "b", "c", "same"})
    WriteText(directory / "refs" / (std::string(name) + ".txt"),
              "0.8\t2.4\tone\n3.2\t4.45\ttwo\n4.8\t5.95\tthree\n");
  const std::pair<const char*, const char*> runs[] = {
      {"a.json", ""}, {"same.json", ""}, {"c.csv", ""}, {"b.json", " --preset noisy --whiten 0"}};
  for (const auto& [output, options] : runs)
    ASSERT_EQ(
        RunTool(directory, std::string("run in.wav -q --segments ") + output + options).status, 0);
  // The JSON list scores as the CSV of the same run, but that it knows the
  // audio's duration, which the fractions are of.
  const ToolResult json = RunTool(directory,
                                  "score --reference refs/{name}.txt a.json -q "
                                  "--report a.csv");
  // The report needs a name other than c.csv, because that is the input and a report over an input
  // is refused.
  const ToolResult csv = RunTool(directory,
                                 "score --reference refs/{name}.txt c.csv -q "
                                 "--report c.csv.csv");
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::string aReport = ReadText(directory / "a.csv");
  const std::string cReport = ReadText(directory / "c.csv.csv");
  // The first row's figures: its fields after the name, up to a setting,
  // without the duration and the two fractions.
  const auto figures = [](const std::string& report, std::string* duration) {
    // Skips the header line; the row then runs up to the next newline.
    const size_t row = report.find('\n') + 1;
    const std::string line = report.substr(row, report.find('\n', row) - row);
    std::vector<std::string> fields;
    // The setting is a quoted field with commas inside, so the line is cut before its opening
    // quote. Without one, find gives npos and the whole line is kept.
    std::istringstream in(line.substr(0, line.find(",\"")));
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // Guards the fixed indices below. The duration then stays empty, so the checks on it fail for
    // a short row.
    if (fields.size() < 9) return fields;
    *duration = fields[4];
    // Erases from the back so that the earlier indices stay valid: fields 7 and 8 are the
    // fractions, 4 the duration and 0 the file name.
    fields.erase(fields.begin() + 7, fields.begin() + 9);
    fields.erase(fields.begin() + 4);
    fields.erase(fields.begin());
    return fields;
  };
  std::string aDuration, cDuration;
  // The calls also fill in the two durations, which the next checks read.
  EXPECT_EQ(figures(aReport, &aDuration), figures(cReport, &cDuration)) << aReport << cReport;
  EXPECT_EQ(aDuration, "6.717562");  // the example's length
  EXPECT_EQ(cDuration, "5.950000");  // its last label's end
  // Takes the last eight characters of the header line, the length of ",setting".
  EXPECT_EQ(aReport.substr(0, aReport.find('\n')).substr(aReport.find('\n') - 8), ",setting");
  EXPECT_EQ(cReport.find("setting"), std::string::npos) << "a label file's report is as before";

  const ToolResult mixed = RunTool(
      directory, "score --reference refs/{name}.txt a.json b.json c.csv --report mixed.json");
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_NE(
      mixed.out.find("\na.json: made with preset speech, ratio 1.4, min-speech 0.1, "
                     "min-silence 0.3, pad 0, all channels, side-chain 200-4000 Hz, whiten 2, "
                     "average 1, start 18 dB, two-pass placement\n"),
      std::string::npos)
      << mixed.out;
  EXPECT_NE(mixed.out.find("\nb.json: made with preset noisy, "), std::string::npos) << mixed.out;
  EXPECT_EQ(mixed.out.find("c.csv: made with"), std::string::npos) << mixed.out;
  // Names just the keys whose values differ, with a dot for a nested one; the CSV's missing
  // setting adds none.
  EXPECT_NE(mixed.out.find("\nthe files were made with different settings (preset, ratio, "
                           "min_speech, min_silence, sidechain.whiten): the pooled figures mix "
                           "them\n"),
            std::string::npos)
      << mixed.out;
  const nlohmann::json report = nlohmann::json::parse(ReadText(directory / "mixed.json"));
  const nlohmann::json list = nlohmann::json::parse(ReadText(directory / "a.json"));
  EXPECT_EQ(report["files"][0]["setting"], list["setting"]);
  // The override on the command line must be what is recorded, not the preset's own value.
  EXPECT_EQ(report["files"][1]["setting"]["sidechain"]["whiten"], 0);
  EXPECT_TRUE(report["files"][2]["setting"].is_null());
  EXPECT_EQ(report["settings_differ"],
            nlohmann::json::parse(
                R"(["preset", "ratio", "min_speech", "min_silence", "sidechain.whiten"])"));

  // Equal settings are still stated for each list, but the note about mixing must not appear.
  const ToolResult same = RunTool(directory, "score --reference refs/{name}.txt a.json same.json");
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("\nsame.json: made with preset speech"), std::string::npos) << same.out;
  EXPECT_EQ(same.out.find("different settings"), std::string::npos) << same.out;
}

// Status 1 stands for a reference that cannot be read or parsed and 2 for a wrong command line. An
// overlap is only a warning: the status stays 0, and it is printed even with -q.
TEST(ScoreCommand, RefusesBadFilesAndOptions) {
  const fs::path directory = FreshDirectory("score_errors");
  WriteText(directory / "ref.txt", "1\t2\n2.5\t1\n");
  WriteText(directory / "overlap.txt", "1\t3\n2\t4\n");
  WriteText(directory / "hyp.txt", "1\t2\tspeech\n");
  const struct {
    const char* arguments;
    int status;
    const char* message;
  } cases[] = {
      {"score --reference ref.txt hyp.txt", 1, "ref.txt: line 2: start 2.5 is after end 1\n"},
      {"score --reference missing.txt hyp.txt", 1, "missing.txt: cannot open the reference\n"},
      {"score --reference overlap.txt hyp.txt hyp.txt", 2,
       "vadhost score: --reference overlap.txt: several files need {name} or {path} in the path\n"},
      {"score --reference overlap.txt hyp.txt --report r.txt", 2,
       "vadhost score: --report r.txt: the name must end in .json or .csv\n"},
      {"score --reference - -", 2, "vadhost score: standard input given twice\n"},
      {"score --reference overlap.txt hyp.txt -q", 0,
       "warning: overlap.txt: line 2: overlaps the label on line 1; both count as one segment\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolResult result = RunTool(directory, c.arguments);
    EXPECT_EQ(result.status, c.status);
    // Compares the whole of standard error, so an extra line fails too.
    EXPECT_EQ(result.err, c.message);
  }
  // A report over an input is refused before anything is written.
  WriteText(directory / "hyp.csv", "start,end,duration\n1,2,1\n");
  const ToolResult over =
      RunTool(directory, "score --reference overlap.txt hyp.csv --report hyp.csv");
  EXPECT_EQ(over.status, 2);
  // The input must be unchanged, so the check has to come before the report is opened for writing.
  EXPECT_EQ(ReadText(directory / "hyp.csv"), "start,end,duration\n1,2,1\n");
}

}  // namespace
}  // namespace vadhost_test
