#!/usr/bin/env python3
"""Measures vadhost's speech segments against the corpus's reference labels.

  measure.py grid [--part tune]   search ratio x shaping (x hysteresis) per rate
  measure.py eval SETTING...      figures per scene and rate for fixed settings

A SETTING is "name:ratio=3,min-silence=0.5,min-speech=0.1,pad=0.2" or
"name:preset=noisy" (a built-in preset or a preset file), with an
optional "low=2" for hysteresis (a segment of the ratio-2 effect counts only
where the ratio-3 effect also found speech), and optional per-rate ratios as
"ratio@8000=2.5".

eval runs vadhost run with the setting and vadhost score on the result, so
its figures are the tool's own (hysteresis is combined here from two runs'
raw labels). grid is the fast search: it runs vadhost once per ratio for the
raw labels and applies the shaping and scoring here, the same rules as
vadhost's (ShapeSegments, Score), checked against vadhost on one setting
per rate. Nothing is asserted: the figures are printed.

Needs the corpus (scripts/corpus/make_corpus.sh) and a vadhost build
(default build/bench/bin/vadhost, the optimised native one).
"""

import argparse
import csv
import hashlib
import itertools
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from collections import defaultdict

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
RATES = [8000, 16000, 44100, 48000]
RATIOS = [1.1, 1.2, 1.3, 1.4, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6, 8]
MIN_SILENCE = [0, 0.1, 0.2, 0.3, 0.5]
MIN_SPEECH = [0, 0.05, 0.1, 0.2]
PAD = [0, 0.05, 0.1, 0.2]
# The block length the host reports seeds the noise estimate and its floor.
BLOCKS = [128, 512, 2048, 8192]
MATCH = ""
# The scenes whose background holds still, babble apart: clean and the
# steady noises.
STEADY = ["clean", "white", "pink", "brown", "hum"]


def manifest(corpus, part):
    with open(os.path.join(corpus, "corpus.tsv")) as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t")
                if r["part"] == part and re.search(MATCH, r["name"])]
    for r in rows:
        r["rate"] = int(r["rate"])
        # Recorded from the checkout that built it, as build/corpus/...: read
        # from where the corpus is, so that --corpus may name another one.
        r["path"] = os.path.join(corpus, os.path.relpath(r["path"], "build/corpus"))
    return rows


def read_labels(path, rate):
    segments = []
    with open(path) as f:
        for line in f:
            start, end = line.split("\t")[:2]
            segments.append((round(float(start) * rate), round(float(end) * rate)))
    return segments


def run_key(args, ratio, block):
    """Names the vadhost build, its module, the options, ratio and block:
    raw labels cached under another key are not this run's."""
    parts = [args.options, ratio, block]
    folder = os.path.dirname(os.path.realpath(args.vadhost))
    for path in [args.vadhost] + [os.path.join(folder, m) for m in ("VAD.so", "VAD.dll")]:
        if os.path.exists(path):
            st = os.stat(path)
            parts += [os.path.realpath(path), st.st_size, st.st_mtime_ns]
    return hashlib.sha1(repr(parts).encode()).hexdigest()[:12]


def run_raw(args, files, ratio, block, outdir):
    """Raw labels of every file at one ratio and block length, cached per
    run_key."""
    outdir = os.path.join(outdir, run_key(args, ratio, block))
    os.makedirs(outdir, exist_ok=True)
    if not all(os.path.exists(os.path.join(outdir, f["name"] + ".txt")) for f in files):
        subprocess.run([args.vadhost, "run", *[f["path"] for f in files], "-q", "-j",
                        str(args.jobs), *args.options.split(), "--threshold", str(ratio),
                        "--block", str(block), "--min-silence", "0", "--min-speech", "0",
                        "--pad", "0", "--labels", os.path.join(outdir, "{name}.txt")], check=True)
    return {f["name"]: read_labels(os.path.join(outdir, f["name"] + ".txt"), f["rate"])
            for f in files}


def shape(segments, rate, length, min_silence, min_speech, pad):
    """vadhost's ShapeSegments: close short gaps, drop short speech, pad, merge."""
    def merge(items, gap):
        out = []
        for s, e in items:
            if out and s - out[-1][1] < gap:
                out[-1] = (out[-1][0], max(out[-1][1], e))
            else:
                out.append((s, e))
        return out
    silence, speech, p = (round(x * rate) for x in (min_silence, min_speech, pad))
    out = [(s, e) for s, e in merge(segments, silence) if e - s >= speech]
    out = [(max(0, s - p), min(length, e + p)) for s, e in out]
    return merge(out, 1)


def hysteresis(loose, strict):
    """The loose effect's segments that hold some of the strict effect's speech."""
    out, j = [], 0
    for s, e in loose:
        while j < len(strict) and strict[j][1] <= s:
            j += 1
        if j < len(strict) and strict[j][0] < e:
            out.append((s, e))
    return out


def overlap(ref, det):
    total, j = 0, 0
    for s, e in ref:
        while j < len(det) and det[j][1] <= s:
            j += 1
        k = j
        while k < len(det) and det[k][0] < e:
            total += min(e, det[k][1]) - max(s, det[k][0])
            k += 1
    return total


class Pool:
    def __init__(self):
        self.tp = self.fp = self.fn = 0.0

    def add(self, ref, det, rate):
        tp = overlap(ref, det)
        self.tp += tp / rate
        self.fp += (sum(e - s for s, e in det) - tp) / rate
        self.fn += (sum(e - s for s, e in ref) - tp) / rate

    def add_pool(self, other):
        self.tp += other.tp
        self.fp += other.fp
        self.fn += other.fn

    def figures(self):
        p = self.tp / (self.tp + self.fp) if self.tp + self.fp else float("nan")
        r = self.tp / (self.tp + self.fn) if self.tp + self.fn else float("nan")
        d = 2 * self.tp + self.fp + self.fn
        return p, r, (2 * self.tp / d if d else float("nan"))


def parse_setting(text):
    name, _, body = text.partition(":")
    setting = {"name": name}
    for item in filter(None, body.split(",")):
        key, _, value = item.partition("=")
        setting[key] = value
    return setting


def options_setting(text):
    """Setting keys from vadhost options: "--start-level 21 --live"."""
    words, setting, i = text.split(), {}, 0
    while i < len(words):
        key = words[i].lstrip("-")
        if i + 1 < len(words) and not words[i + 1].startswith("--"):
            setting[key] = words[i + 1]
            i += 2
        else:
            setting[key] = ""
            i += 1
    return setting


def ratio_for(setting, key, rate):
    return setting.get("%s@%d" % (key, rate), setting.get(key))


def grid(args):
    files = manifest(args.corpus, args.part)
    lengths = {}
    refs = {}
    for f in files:
        refs[f["name"], f["rate"]] = read_labels(
            os.path.join(os.path.dirname(f["path"]), f["name"] + ".txt"), f["rate"])
        lengths[f["name"], f["rate"]] = os.path.getsize(f["path"]) // 2 - 22
    best_overall = defaultdict(Pool)
    for rate in args.rates:
        here = [f for f in files if f["rate"] == rate]
        raw = {(r, b): run_raw(args, here, r, b, os.path.join(
            args.work, args.part, str(rate), "r%g-b%d" % (r, b))) for r in args.ratios
               for b in args.blocks}
        results = []
        pairs = [(r, None) for r in args.ratios]
        if args.hysteresis:
            pairs += [(h, l) for h in args.ratios for l in args.ratios if l < h]
        for (high, low), block, ms, sp, pad in itertools.product(
                pairs, args.blocks, MIN_SILENCE, MIN_SPEECH, PAD):
            pool = Pool()
            for f in here:
                key = f["name"], rate
                det = raw[high, block][f["name"]]
                if low is not None:
                    det = hysteresis(raw[low, block][f["name"]], det)
                pool.add(refs[key], shape(det, rate, lengths[key], ms, sp, pad), rate)
            setting = (high, low, block, ms, sp, pad)
            results.append((pool.figures(), setting, pool))
            best_overall[setting].add_pool(pool)
        results.sort(key=lambda x: -x[0][2])
        print("\n%d Hz, %s part: best settings by pooled F1" % (rate, args.part))
        print(HEADER)
        for figures, setting, _ in results[:args.top]:
            print(row(setting, figures))
        for block in args.blocks:
            plain = [x for x in results if x[1][1] is None and x[1][2] == block][0]
            print("best plain at block %d:\n%s" % (block, row(plain[1], plain[0])))
        plain = [x for x in results if x[1][1] is None][0]
        high, _, block, ms, sp, pad = plain[1]
        check = Pool()
        for _, pool in tool_rows(args, here, {**options_setting(args.options), "name": "check",
                                              "ratio": high,
                                              "block": block, "min-silence": ms,
                                              "min-speech": sp, "pad": pad}, rate):
            check.add_pool(pool)
        print("  best plain F1 %.4f, by vadhost run + score: %.4f" % (
            plain[0][2], check.figures()[2]))
    overall = sorted(best_overall.items(), key=lambda x: -x[1].figures()[2])
    print("\nAll rates pooled: best settings")
    print(HEADER)
    for setting, pool in overall[:args.top]:
        print(row(setting, pool.figures()))


HEADER = "  ratio    low  block  min-sil  min-sp    pad   precision  recall     F1"


def row(setting, figures):
    high, low, block, ms, sp, pad = setting
    return "  %5g %6s %6d %8g %7g %6g %11.3f %7.3f %6.3f" % (
        high, "-" if low is None else "%g" % low, block, ms, sp, pad, *figures)


def vadhost_options(setting, rate):
    """The vadhost run options of a setting: every key but the measuring ones
    is an option (ratio as --threshold, per rate as ratio@8000=...); a key
    without a value is a flag."""
    options = []
    for key in dict.fromkeys(k.partition("@")[0] for k in setting):
        if key in ("name", "low", "gain", "pipe", "webrtc", "frame"):
            continue
        flag = "--threshold" if key == "ratio" else "--" + key
        value = ratio_for(setting, key, rate)
        if value is not None:
            options += [flag] if value == "" else [flag, str(value)]
    return options


def gained(args, f, gain):
    """The file as 32-bit float, scaled by `gain` dB (nothing clips in float)."""
    path = os.path.join(args.work, "gain", "%+g" % gain, str(f["rate"]), f["name"] + ".wav")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["sox", "-V1", f["path"], "-e", "floating-point", "-b", "32", path + ".part.wav",
                        "vol", "%gdB" % gain], check=True)
        os.replace(path + ".part.wav", path)
    return path


def resampled(args, f, rate):
    """The file at another rate (sox), for a neighbour that does not take its own."""
    path = os.path.join(args.work, "rate", str(rate), str(f["rate"]), f["name"] + ".wav")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["sox", "-V1", f["path"], "-r", str(rate), path + ".part.wav"], check=True)
        os.replace(path + ".part.wav", path)
    return path


def tool_rows(args, here, setting, rate):
    """Runs vadhost with `setting` on the files of one rate and scores them
    with vadhost score; returns (name, Pool) per file. pipe=1 feeds each file
    through a pipe (live placement), gain=DB runs float copies scaled by DB."""
    outdir = os.path.join(args.work, "eval", args.part, setting["name"], str(rate))
    os.makedirs(outdir, exist_ok=True)
    paths = [f["path"] for f in here]
    if "gain" in setting:
        with ThreadPoolExecutor(args.jobs) as pool:
            paths = list(pool.map(lambda f: gained(args, f, float(setting["gain"])), here))
    low = ratio_for(setting, "low", rate)
    options = vadhost_options(setting, rate)
    if low is not None:
        block = int(ratio_for(setting, "block", rate) or 512)
        high = float(ratio_for(setting, "ratio", rate))
        strict = run_raw(args, here, high, block, os.path.join(outdir, "strict"))
        loose = run_raw(args, here, float(low), block, os.path.join(outdir, "loose"))
        for f in here:
            length = os.path.getsize(f["path"]) // 2 - 22
            segs = shape(hysteresis(loose[f["name"]], strict[f["name"]]), rate, length,
                         float(setting.get("min-silence", 0)), float(setting.get("min-speech", 0)),
                         float(setting.get("pad", 0)))
            with open(os.path.join(outdir, f["name"] + ".txt"), "w") as out:
                for s, e in segs:
                    out.write("%.6f\t%.6f\tspeech\n" % (s / rate, e / rate))
    elif "webrtc" in setting:
        # The neighbour takes 8, 16, 32 and 48 kHz: 44.1 kHz goes at 48 kHz.
        def neighbour(item):
            f, path = item
            if f["rate"] not in (8000, 16000, 32000, 48000):
                path = resampled(args, f, 48000)
            subprocess.run([args.webrtc, setting["webrtc"], setting.get("frame", "30"), path,
                            os.path.join(outdir, f["name"] + ".txt")], check=True)
        with ThreadPoolExecutor(args.jobs) as pool:
            list(pool.map(neighbour, zip(here, paths)))
    elif setting.get("pipe"):
        def through_pipe(item):
            f, path = item
            cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
            subprocess.run([args.vadhost, "run", "-", "-q", *options, "--labels",
                            os.path.join(outdir, f["name"] + ".txt")], stdin=cat.stdout, check=True)
            cat.stdout.close()
            cat.wait()
        with ThreadPoolExecutor(args.jobs) as pool:
            list(pool.map(through_pipe, zip(here, paths)))
    else:
        subprocess.run([args.vadhost, "run", *paths, "-q", "-j", str(args.jobs), *options,
                        "--labels", os.path.join(outdir, "{name}.txt")], check=True)
    report = os.path.join(outdir, "score.csv")
    refdir = os.path.dirname(here[0]["path"])
    subprocess.run([args.vadhost, "score", "-q", "--reference",
                    os.path.join(refdir, "{name}.txt"), "--report", report,
                    *[os.path.join(outdir, f["name"] + ".txt") for f in here]], check=True)
    rows = []
    with open(report) as f:
        for row in csv.DictReader(f):
            if row["file"] == "pooled":
                continue
            ref = float(row["reference_speech"])
            det = float(row["detected_speech"])
            tp = float(row["recall"]) * ref if row["recall"] else 0.0
            pool = Pool()
            pool.tp, pool.fp, pool.fn = tp, det - tp, ref - tp
            rows.append((os.path.basename(row["file"])[:-4], pool))
    return rows


def evaluate(args):
    files = manifest(args.corpus, args.part)
    settings = [parse_setting(s) for s in args.settings]
    table = {}
    for setting in settings:
        for rate in args.rates:
            here = [f for f in files if f["rate"] == rate]
            for name, pool in tool_rows(args, here, setting, rate):
                scene, snr = name.split("-")[0], int(name.split("-")[1])
                groups = [scene, "all"]
                if scene != "babble":
                    groups.append("all but babble")
                if scene in STEADY:
                    groups += ["steady but babble", "snr%02d" % snr]
                if scene in ("stepup", "stepdown", "late"):
                    groups.append("changing")
                for group in groups:
                    table.setdefault((setting["name"], group, rate), Pool()).add_pool(pool)
    groups = ["all but babble", "steady but babble", "changing", "all", "clean", "white", "pink",
              "brown", "hum", "babble", "stepup", "stepdown", "late", "cut", "sparse",
              "snr00", "snr05", "snr10", "snr20", "snr30"]
    print("| preset | scene | " + " | ".join("%d Hz P / R / F1" % r for r in args.rates) + " |")
    print("|---|---|" + "---|" * len(args.rates))
    for setting in settings:
        for group in groups:
            cells = []
            for rate in args.rates:
                pool = table.get((setting["name"], group, rate))
                cells.append("%.3f / %.3f / **%.3f**" % pool.figures() if pool else "-")
            if any(c != "-" for c in cells):
                print("| %s | %s | %s |" % (setting["name"], group, " | ".join(cells)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["grid", "eval"])
    parser.add_argument("settings", nargs="*")
    parser.add_argument("--part", default="tune")
    parser.add_argument("--corpus", default=os.path.join(ROOT, "build/corpus"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build/corpus/measure"))
    parser.add_argument("--vadhost", default=os.path.join(ROOT, "build/bench/bin/vadhost"))
    parser.add_argument("--rates", type=lambda s: [int(x) for x in s.split(",")], default=RATES)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--top", type=int, default=8)
    parser.add_argument("--hysteresis", action="store_true")
    parser.add_argument("--blocks", type=lambda s: [int(x) for x in s.split(",")],
                        default=BLOCKS)
    parser.add_argument("--ratios", type=lambda s: [float(x) for x in s.split(",")],
                        default=RATIOS, help="grid's ratios (default %s)" % RATIOS)
    parser.add_argument("--webrtc", default=os.path.join(ROOT, "build/corpus/webrtc_vad"),
                        help="the neighbour's harness (scripts/corpus/neighbours.sh builds it)")
    parser.add_argument("--options", default="",
                        help="vadhost run options for grid's runs, e.g. \"--start-level 21\" "
                             "or \"--preset raw\" (the module on the input itself)")
    parser.add_argument("--match", default="",
                        help="only the files whose name matches this regular expression")
    args = parser.parse_args()
    global MATCH
    MATCH = args.match
    if args.mode == "grid":
        grid(args)
    else:
        evaluate(args)


if __name__ == "__main__":
    sys.exit(main())
