// vadhost run: its options and help; the work is Run (core/run_job.h).
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/presets.h"
#include "tools/vadhost/core/run_job.h"
#include "tools/vadhost/host_flags.h"

namespace vadhost {
namespace {

constexpr const char* RunFooter = R"(
Timing: "Output" is the input delayed by one frame (512 samples), and "VAD" is
aligned with it. After the input, vadhost feeds one frame of zero samples, so
the last, partial frame is completed (on its samples padded with zeros) and
every input sample leaves "Output" and gets a decision. --output and --vad are
the pins exactly: 512 leading samples of silence / 0, then the input, length
input + 512. --labels, --segments and --plot are in the input's time line: the
frame delay is taken out, so a label starts where the speech starts in IN.wav,
and the last label ends at the end of the file at the latest.

Sample scale: the detector's starting noise level assumes 16-bit values on
16-bit pins and 32-bit-integer values on every other pin type. vadhost feeds
each pin type at that scale: float and double pins carry the file's samples
scaled to the 32-bit integer range by a power of two (2^31 for float files,
2^16 for 16-bit PCM, ...), so the delayed output scales back exactly and the
same file gives the same segments in every --format. --unscaled hands float
and double pins samples at full scale 1.0 instead (the detector then treats
them as very quiet). --output is written in the input's encoding, one channel;
--vad as the VAD pin's own type (0/1 as pcm16, pcm32, float32 or float64).
Without --format the pins are the type that holds the input's samples
exactly (int16 for 8- and 16-bit PCM, int32 for 24- and 32-bit PCM, float for
float32, double for float64), so --output is the input delayed, bit for bit;
the report's first line names it. An explicit --format that cannot hold the
samples exactly prints one warning line.

Several inputs: every output path must contain {name}, which stands for the
input's file name without its extension (e.g. --labels out/{name}.txt).
"-" as input reads standard input; "-" for one output (any one) writes it to
standard output, and the text report then goes to stderr. --segments - is CSV.

Safety: before any audio is read, vadhost refuses (exit 2, one line for
each) an output that is an input or another output of the run (the same
file by another path or a link counts), a directory, or in a directory that
does not exist or cannot be written. Each output is written to a temporary
file beside it and renamed into place when its input has gone through; if
the input fails, all of its temporaries are removed and the files that were
there stay as they were. With several inputs, each succeeds or fails alone.

Live output: --labels - and --segments - print each segment as soon as it
is closed and flush it, e.g. arecord -f S16_LE -r 16000 | vadhost run -
--labels -. A segment is closed one frame (512 samples) after its end, when
the module's decision for it leaves "VAD", and with shaping once the input
has gone max(--min-silence, 2 x --pad) beyond its end; --min-speech adds no
wait. With one input the report is printed as it goes; with several, each
input's report is printed whole, in order, when all are done.

Streaming: the input is read in pieces and every output is written as it
goes, so memory does not grow with the length of the input; a pipe works
like a file. A "data" chunk whose size is 0 or 0xFFFFFFFF, or larger than
what follows (the header of a writer that cannot seek back, e.g. sox or
espeak-ng writing to a pipe), is read to the end of the input; RF64 and
BW64 files (the 64-bit sizes in "ds64") are read too. A WAV output whose
length is not known up front keeps room for RF64 sizes ("JUNK" chunk); on
standard output its sizes are then 0xFFFFFFFF.
Exit status: 0 done, 1 bad input or module, 2 usage error.

The block length also seeds the detector: its starting noise level is the
block length times the sample-type factor, so --block changes the first
frames' decisions (and can change later ones); the pin format does not.

Finding speech: without --preset and shaping, the segments are the module's
raw decisions, what the host application sees. --preset NAME sets the ratio
and the shaping for a kind of material, adjusted to the input's sample rate
(the frame is always 512 samples: 64 ms at 8 kHz, 11.6 ms at 44.1 kHz);
--threshold, --min-silence, --min-speech and --pad given as well win over the
preset. Built-in presets (docs/finding-speech.md has their figures):
)";

}  // namespace

void AddRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command =
      app.add_subcommand("run", "Run WAV files through the module and write what it decided");
  command->add_option("inputs", options->inputs, "WAV files (- for standard input)")->required();
  CLI::Option* threshold =
      command->add_option("--threshold", options->threshold,
                          "Decision ratio (\"Threshold Dedcision\"): speech when a frame's energy "
                          "is at least X times the noise level (module default 4)");
  threshold->check(FiniteNumber(0, HUGE_VAL));
  command->add_option("--output", options->output,
                      "Write the \"Output\" pin (input delayed by 512 samples)");
  command->add_option("--vad", options->vad, "Write the \"VAD\" pin as a 0/1 track");
  command->add_option("--labels", options->labels,
                      "Write speech segments as an Audacity label track");
  command->add_option(
      "--segments", options->segments,
      "Write start, end and duration of each segment: CSV, or JSON for a .json name");
  command->add_option("--plot", options->plot, "Write an SVG plot: waveform, speech, frame levels");
  command->add_option("--reference", options->reference,
                      "Score the segments against reference labels (see vadhost score)");
  command->add_option("--preset", options->presetName,
                      "Ratio and shaping for a kind of material: a name (below) or a file "
                      "written by sweep --write-preset");
  AddHostOptions(command, &options->host);
  command->footer(std::string(RunFooter) + BuiltinPresetHelp());
  command->callback([options, threshold, command] {
    options->thresholdGiven = threshold->count() > 0;
    const char* shapingFlags[] = {"--min-speech", "--min-silence", "--pad"};
    for (int i = 0; i < 3; ++i)
      options->shapingGiven[i] = command->get_option(shapingFlags[i])->count() > 0;
    if (const int status = Run(*options)) Exit(status);
  });
}

}  // namespace vadhost
