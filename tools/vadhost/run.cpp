// vadhost run: its options and help; the work is Run (core/run_job.h).
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>

#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/presets.h"
#include "tools/vadhost/core/run_job.h"
#include "tools/vadhost/core/whitening.h"
#include "tools/vadhost/host_flags.h"

namespace vadhost {
namespace {

// A raw string, so its line breaks reach the help as typed. Its last words announce the built-in
// presets, because AddRunCommand appends BuiltinPresetHelp() directly behind it; text added at the
// end would come between that announcement and the list.
constexpr const char* RunFooter = R"(
Timing: "Output" is the input delayed by one frame (512 samples), and "VAD" is
aligned with it. After the input, vadhost feeds one frame of zero samples, so
the last, partial frame is completed (on its samples padded with zeros) and
every input sample leaves "Output" and gets a decision. --output and --vad are
the pins exactly: 512 leading samples of silence / 0, then the input, length
input + 512. --labels, --segments and --plot are in the input's time line: the
frame delay is taken out, so a label starts where the speech starts in IN.wav,
and the last label ends at the end of the file at the latest.

Pins: --output is written in the input's encoding, one channel: with the
default --format, the input delayed, bit for bit (the pins' scale comes back
exactly); --vad as the VAD pin's own type (0/1 as pcm16, pcm32, float32 or
float64), or with --vad-scale full 1 as that type's full scale (32767 for
pcm16), so the track shows in a sound editor. The report's first line names
the pin type.

Several inputs: every output path must contain {name}, which stands for the
input's file name without its extension (e.g. --labels out/{name}.txt), or
{path}: the input's path from the current folder without its extension
(--labels out/{path}.txt writes out/a/x.txt for a/x.wav), for inputs of the
same name in different folders; {dir} is the input's folder alone. The
folders {dir} and {path} lead to are made below the one named before them
(out/ must exist); an input not below the current folder is refused there.
"-" as input reads standard input; "-" for one output (any one) writes it to
standard output, and the text report then goes to stderr. --segments - is CSV.

Plot: the waveform with the speech segments shaded; a lane of the raw
per-frame decisions above a lane of the shaped segments; each frame's level
as the deciding detector heard it, with its noise level and the threshold
(ratio x noise level; the module does not report its noise level, vadhost
follows it by the detector's rule from the frames' energies). The time axis
is in seconds, minutes:seconds beyond 2 minutes, hours:minutes beyond 2 hours.

Speech-only audio: --speech-audio joins the segments (shaped, as in
--labels) into one WAV, --gap S seconds of silence between two; --split
writes one WAV per segment, {n} in its file name standing for the number
(1, 2, ...). Both hold the input's own sample frames byte for byte: every
channel, in its encoding. A segment is written as its speech arrives, once it
is sure to be kept, so memory stays within --pad + --min-speech +
--min-silence of the input, however long the speech.

Safety: before any audio is read, vadhost refuses (exit 2, one line for
each) an output that is a file the run reads (an input, the reference, the
preset file) or another output of the run (the same file by another path or
a link counts), a directory, a file that may not be written, or in a
directory that does not exist or cannot be written. Each output is written
to a temporary file beside it (beside the target of a symbolic link) and
renamed into place, keeping the old file's permissions, when its input has
gone through; if the input fails, all of its temporaries are removed and the
files that were there stay as they were. With several inputs, each succeeds
or fails alone. Standard output, devices and FIFOs are written directly; a
write error names the output (exit 1).

Interrupts: Ctrl-C (SIGINT, SIGTERM) ends the input where it is and
finishes every output; "interrupted after T s" says where. A second Ctrl-C
quits at once, leaving the old files and no temporaries.

Progress: when stderr is a terminal, one input shows a line there with the
time done, the speed (x real time) and, for a file, the time left; several
inputs show a bar. Messages clear it first; -q leaves it out.

Warnings: one line when more than 95 % of the frames or less than 1 % come
out speech while the detector's noise level never moved, with what to try
(--start-level, --threshold; with --preset raw, the side-chain or --block).

Live output: --labels - and --segments - print each segment as soon as it
is closed and flush it, e.g. arecord -f S16_LE -r 16000 | vadhost run -
--labels -. A segment is closed one frame (512 samples) after its end, when
the decision for it leaves "VAD", and with shaping once the input has gone
max(--min-silence, 2 x --pad) beyond its end (0.3 s at 16 kHz with the
default preset); --min-speech adds no wait. --events - prints "start<TAB>T"
as soon as the first frame of speech is decided, at most one frame (32 ms at
16 kHz) after its onset, and "end<TAB>T" once the pause after it has lasted
--min-silence (--min-speech and --pad do not apply). With --average N the
detector hears an end up to N - 1 frames later (35 ms at 44.1 and 48 kHz
with the default preset). On a pipe the
side-chain holds back its first 0.5 s to measure the background, so the
first lines come 0.5 s late; after that the latencies above hold. With one
input the report is printed as it goes; with several, each input's report
is printed whole, in order, when all are done.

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

Finding speech: the segments come from a second effect, the side-chain,
fed a conditioned copy of the input: its voice band (a 4th-order
Butterworth band-pass, --band 200,4000 Hz), on double pins, with a gain that
puts the detector's starting noise level --start-level dB above the
background measured on that copy (a low percentile of its frame energies,
and no lower than 50 dB under the loudest frame), so the segments are the
same at any input level. With --whiten N (the default preset's: 2) a short
filter fitted to the quietest frames flattens the background's spectrum in
the band first; with --average N (the default preset's: 4 at 44.1 and
48 kHz, where a frame is 11.6 ms) each frame carries the mean energy of the
latest N frames, which a narrow-band background's swings less in. A file is measured whole first (two-pass); a pipe,
or --live, over its first 0.5 s. Both keep measuring as they go: when the
background falls by more than 3 dB over the latest 3 s, or rises by more
than 3 dB under a second the detector marked as speech over a steady floor,
the side-chain effect is started afresh, Release and Init, with the new
gain. The effect that writes
--output and --vad gets the input unchanged, with the module's own ratio
unless --threshold is given, so the pins are exact whatever the detection;
--sidechain S.wav writes what the detector heard. --preset raw takes the
segments from the module's own decisions on the input, unshaped, as before:
what the host application sees (--band, --start-level, --whiten, --average
and --live, which only the side-chain has, are refused with it; --sidechain
then writes the input as the module heard it). The report's first line says which.
--preset NAME sets the ratio, the shaping and the detection for a kind of
material, adjusted to the input's sample rate (the frame is always 512
samples: 64 ms at 8 kHz, 11.6 ms at 44.1 kHz); --threshold, --min-silence,
--min-speech, --pad, --start-level, --whiten and --average given as well
win over the preset. Without --preset, "speech" is used. Built-in presets (docs/finding-speech.md
has their figures):
)";

}  // namespace

// Binds the flags to one RunOptions and leaves the rest to the callback, which runs after parsing.
// Where a typed value must be told from a default, the option's pointer is kept and its count()
// read later; the command owns those options, so the pointers stay valid as long as it does.
void AddRunCommand(CLI::App& app) {
  // add_option keeps plain references into this object and does not own it. The callback's
  // captured copy is what keeps it alive after this function returns, and the same goes for
  // vadScale and band below.
  auto options = std::make_shared<RunOptions>();
  CLI::App* command =
      app.add_subcommand("run", "Run WAV files through the module and write what it decided");
  command->add_option("inputs", options->inputs, "WAV files (- for standard input)")->required();
  CLI::Option* threshold =
      command->add_option("--threshold", options->threshold,
                          "Decision ratio (\"Threshold Dedcision\"): speech when a frame's energy "
                          "is at least X times the noise level (default: the preset's ratio for "
                          "the detection, the module's own 4 where the preset sets none; the "
                          "--output and --vad pins keep the module's own 4 unless this is given)");
  // HUGE_VAL means no upper limit, so the help says "at least 0". Infinity itself is still
  // refused, by the validator's own test for finite values.
  threshold->check(FiniteNumber(0, HUGE_VAL));
  command->add_option("--output", options->output,
                      "Write the \"Output\" pin (input delayed by 512 samples)");
  // Kept so that --vad-scale can name it in needs().
  CLI::Option* vad =
      command->add_option("--vad", options->vad, "Write the \"VAD\" pin as a 0/1 track");
  // The word gets a string of its own because RunOptions holds a bool for it, which the callback
  // sets. Its initial value is also the default the help shows, so it must be one of the two words
  // allowed below.
  auto vadScale = std::make_shared<std::string>("pin");
  command
      ->add_option("--vad-scale", *vadScale,
                   "--vad: pin (the pin exactly, 0/1) or full (1 at the full scale of the file's "
                   "encoding, to see it in an editor)")
      ->check(CLI::IsMember({"pin", "full"}))
      ->needs(vad)
      ->capture_default_str();
  // The output paths are bound as plain text with no check attached. The rules on them in the
  // footer depend on the inputs and the other outputs, which a check on a single option does not
  // see.
  command->add_option("--labels", options->labels,
                      "Write speech segments as an Audacity label track");
  command->add_option(
      "--segments", options->segments,
      "Write start, end and duration of each segment: CSV, or JSON for a .json name");
  command->add_option("--plot", options->plot,
                      "Write an SVG plot: waveform, raw decisions and shaped segments, frame "
                      "levels with the noise level and the threshold (see below)");
  // Kept for --gap, which has no meaning without the joined file: needs() makes --gap alone a
  // usage error.
  CLI::Option* speechAudio = command->add_option(
      "--speech-audio", options->speechAudio,
      "Write the speech segments joined into one WAV: the input's own samples, every channel, "
      "byte for byte");
  command
      ->add_option("--gap", options->gap,
                   "--speech-audio: S seconds of silence between two segments (at most an hour)")
      ->check(FiniteNumber(0, 3600))
      ->needs(speechAudio)
      ->capture_default_str();
  command->add_option("--split", options->split,
                      "Write each speech segment to its own WAV, byte for byte; {n} in the "
                      "name is its number (1, 2, ...), e.g. 'out/{name}-{n}.wav'");
  command->add_option("--reference", options->reference,
                      "Score the segments against reference labels (see vadhost score)");
  // Cannot be checked against a list of names here, as the word may also be the path of a preset
  // file.
  command->add_option("--preset", options->presetName,
                      "Ratio, shaping and detection for a kind of material: a name (below; "
                      "default speech) or a file written by sweep --write-preset");
  command->add_option("--sidechain", options->sidechain,
                      "Write what the side-chain's detector heard (32-bit float WAV)");
  command->add_option("--events", options->events,
                      "Write a line when speech starts and when it ends, as soon as decided");
  // Read into a vector of its own, so that lowHz and highHz keep their defaults unless the
  // callback copies both values over.
  auto band = std::make_shared<std::vector<double>>();
  // The delimiter splits "300,3400" into two values, and expected(2) refuses one alone, so the
  // callback may index both once the option has been given. The check applies to each value by
  // itself. The limit of half the sample rate cannot be tested here, because no input is open yet.
  CLI::Option* bandOption =
      command
          ->add_option("--band", *band,
                       "The side-chain's voice band LOW,HIGH in Hz (200,4000); HIGH at most half "
                       "the input's sample rate")
          ->delimiter(',')
          ->expected(2)
          ->check(FiniteNumber(1, 1e6));
  // Written straight into the nested settings. The value alone does not show whether it was typed,
  // so the pointer is kept and its count becomes startLevelGiven.
  CLI::Option* startLevel =
      command->add_option("--start-level", options->detection.placement.startDb,
                          "Where the side-chain places the detector's starting noise level, in "
                          "dB over the background it measures (default: the preset's)");
  startLevel->check(FiniteNumber(MinStartLevel, MaxStartLevel));
  CLI::Option* whiten =
      command->add_option("--whiten", options->detection.whitening,
                          "The order of the side-chain's whitener, a short filter fitted to the "
                          "background's quietest frames (0: none; default: the preset's)");
  // 0 is a real choice, not a mark for "not set": --whiten 0 turns off the second-order filter of
  // the default preset. That works only because whitenGiven is recorded apart from the number.
  whiten->check(WholeNumber(0, MaxWhiteningOrder));
  CLI::Option* average =
      command->add_option("--average", options->detection.average,
                          "Frames whose mean energy the side-chain's detector hears as each "
                          "frame's (1: its own; default: the preset's)");
  // Starts at 1 because a mean needs at least one frame. As with --whiten, the lowest value still
  // overrides the preset: --average 1 takes the place of the 4 frames the default preset uses at
  // 48 kHz.
  average->check(WholeNumber(1, MaxAverageFrames));
  // Needs no record of having been given, since for a plain flag being present and being true are
  // the same.
  command->add_flag("--live", options->detection.live,
                    "Place the side-chain's level as for a pipe, from the input's start, "
                    "without a first pass");
  // Also declares --min-speech, --min-silence and --pad, which the callback looks up by name.
  // Without this call the lookup would throw.
  AddHostOptions(command, &options->host);
  // SampleScaleHelp comes first because the help on --format and --unscaled refers to it with "see
  // below". The preset list comes last, behind the sentence that introduces it.
  command->footer(std::string(SampleScaleHelp) + RunFooter + BuiltinPresetHelp());
  // CLI11 calls this once the command line has been parsed and its checks have passed, so every
  // count() is final. The shared pointers are captured by value to keep their objects alive, while
  // the option pointers and `command` are plain pointers to objects the app owns.
  command->callback(
      [options, threshold, command, band, bandOption, startLevel, whiten, average, vadScale] {
        // A count above 0 means typed, whatever the value. --threshold 4 equals the module's own
        // ratio and still counts as given, so it wins over a preset that sets another one.
        options->thresholdGiven = threshold->count() > 0;
        // IsMember has admitted only "pin" and "full", so anything other than "full" here is
        // "pin".
        options->vadFullScale = *vadScale == "full";
        options->startLevelGiven = startLevel->count() > 0;
        options->whitenGiven = whiten->count() > 0;
        options->averageGiven = average->count() > 0;
        options->bandGiven = bandOption->count() > 0;
        // The vector is empty when --band was not used, so this test also guards the indexing. For
        // --band 300,3400 it sets lowHz to 300 and highHz to 3400.
        if (options->bandGiven) {
          options->detection.lowHz = (*band)[0];
          options->detection.highHz = (*band)[1];
        }
        // The order fixes the meaning of shapingGiven: index 0 is the minimum speech, 1 the
        // minimum silence, 2 the padding. Reordering the names would attach each mark to the wrong
        // setting without any error.
        const char* shapingFlags[] = {"--min-speech", "--min-silence", "--pad"};
        // AddHostOptions returns no option pointers, so these three are found by name. The
        // spelling must match its declarations, as get_option throws for a name it does not know.
        for (int i = 0; i < 3; ++i)
          options->shapingGiven[i] = command->get_option(shapingFlags[i])->count() > 0;
        // A status other than 0 leaves by the exception that Exit throws, and main passes its code
        // to Finish. On 0 the callback returns and main calls Finish(0), which can still turn
        // success into a failure when stdout could not be written.
        if (const int status = Run(*options)) Exit(status);
      });
}

}  // namespace vadhost
