#!/usr/bin/env python3
"""Builds the labelled speech corpus that vadhost's presets are chosen on.

Each file is a sequence of utterances (recorded prompts and words, and
espeak-ng phrases) with pauses between them, over one background at one SNR,
at one sample rate. The reference labels are where the utterances were
placed, so they are exact by construction: a label spans an utterance from
its first to its last sound (leading and trailing silence trimmed), pauses
inside a spoken sentence included.

The corpus has two parts that share no utterance, speaker voice, phrase or
babble source: "tune" (used to choose settings) and "heldout" (used only to
report them). Run by make_corpus.sh, which fetches the sources; standard
library only, sox does the decoding and resampling.

Usage: make_corpus.py SOURCES OUT
"""

import array
import hashlib
import math
import os
import random
import subprocess
import sys
import wave
from concurrent.futures import ProcessPoolExecutor

RATES = [8000, 16000, 44100, 48000]
SNRS = [0, 5, 10, 20, 30]
NOISES = ["white", "pink", "brown", "hum", "babble"]
# Speech over a faint room floor, SNR 50 dB: "clean".
SCENES = [("clean", 50)] + [(n, s) for n in NOISES for s in SNRS]
# Backgrounds that change within a file (a steady noise kind drawn per
# file): a step up or down of 6-10 dB, and noise that starts after the
# speech has begun ("late", over the faint floor before it); and files
# that start in the middle of an utterance ("cut").
CHANGING = ["stepup", "stepdown", "late"]
SCENES += [(c, s) for c in CHANGING for s in (5, 10, 20)] + [("cut", s) for s in SNRS]
# Long pauses, as in a meeting or a dictation: a few utterances in two
# minutes over a steady background drawn per file. A false alarm in a pause
# costs little in a file that is half speech, and a lot here.
SCENES += [("sparse", s) for s in (5, 10, 20)]
FILE_SECONDS = 24.0
SPARSE_SECONDS = 120.0
PARTS = ["tune", "heldout"]

# espeak-ng voices and phrases, split between the parts.
ESPEAK = {
    "tune": (["en-us", "de", "es", "en-us+f3"], [
        "Please hold the line while we connect your call.",
        "The weather tomorrow will be cloudy with some rain.",
        "Turn left at the next junction.",
        "Seven, eight, nine.",
        "Could you say that again, more slowly?",
        "The meeting has been moved to Thursday afternoon.",
        "Yes.",
        "I think so, but I am not sure.",
    ]),
    "heldout": (["en-gb", "fr", "it", "en-gb+m3"], [
        "Your order has been shipped and will arrive soon.",
        "Press one for sales, or two for support.",
        "The train to the airport leaves from platform four.",
        "No.",
        "Thank you for waiting.",
        "We found three results for your search.",
        "It was much colder last night than we expected.",
        "Okay, go ahead.",
    ]),
}


def part_of(key, parts=("tune", "heldout")):
    """A stable split by the name of the source."""
    return parts[int(hashlib.sha1(key.encode()).hexdigest(), 16) % len(parts)]


def read_float(path, rate, trim=True):
    """A source file as mono float samples at `rate`, peak-normalised and
    (with trim) without its leading and trailing silence."""
    effects = ["remix", "-", "norm", "-1"]
    if trim:
        trim_silence = ["silence", "1", "0.015", "-42d"]
        effects += trim_silence + ["reverse"] + trim_silence + ["reverse"]
    raw = subprocess.run(
        ["sox", "-R", "-V1", path, "-t", "raw", "-e", "floating-point", "-b", "32",
         "-r", str(rate), "-c", "1", "-"] + effects,
        check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(x * x for x in samples) / len(samples))


def sources(root, workdir):
    """Every utterance source as (key, path, role): role is the part and
    whether it is target speech or babble."""
    found = []
    tub = os.path.join(root, "ktuberling/usr/share/ktuberling/sounds")
    langs = sorted(d for d in os.listdir(tub) if os.path.isdir(os.path.join(tub, d)))
    for lang in langs:
        # Each language (one or two speakers) belongs to one role only.
        role = part_of("lang:" + lang, ("tune", "heldout", "tune-babble", "heldout-babble"))
        for name in sorted(os.listdir(os.path.join(tub, lang))):
            if name.endswith(".ogg"):
                found.append(("tub-%s-%s" % (lang, name[:-4]), os.path.join(tub, lang, name), role))
    ast = os.path.join(root, "asterisk/usr/share/asterisk/sounds/en_US_f_Allison")
    for name in sorted(os.listdir(ast)):
        if name.endswith(".wav") and os.path.getsize(os.path.join(ast, name)) > 8000:
            found.append(("ast-" + name[:-4], os.path.join(ast, name), part_of("ast:" + name)))
    for part, (voices, phrases) in ESPEAK.items():
        for v, voice in enumerate(voices):
            for p, phrase in enumerate(phrases):
                path = os.path.join(workdir, "espeak-%s-%d-%d.wav" % (part, v, p))
                if not os.path.exists(path):
                    subprocess.run(["espeak-ng", "-v", voice, "-s", str(150 + 10 * (p % 4)),
                                    "-w", path, phrase], check=True)
                found.append(("esp-%s-%d-%d" % (part, v, p), path, part))
    return found


def noise(kind, rate, n, rng, babble_pool):
    """n samples of background at unit-ish level (scaled later by SNR)."""
    seed = str(rng.randrange(1 << 30))
    if kind in ("white", "pink", "brown"):
        raw = subprocess.run(
            ["sox", "-R", "-V1", "-n", "-t", "raw", "-e", "floating-point", "-b", "32",
             "-r", str(rate), "-c", "1", "-", "synth", "%.6f" % (n / rate), kind + "noise"],
            check=True, capture_output=True, env=dict(os.environ, SOX_SEED=seed)).stdout
        out = array.array("f")
        out.frombytes(raw)
        # sox -R gives the same noise every time; shift it by a random offset.
        k = rng.randrange(n)
        return out[k:] + out[:k]
    if kind == "hum":
        mains = rng.choice([50.0, 60.0])
        phases = [rng.uniform(0, 2 * math.pi) for _ in range(6)]
        weights = [1.0, 0.5, 0.35, 0.2, 0.12, 0.08]
        step = 2 * math.pi * mains / rate
        return array.array("f", (
            sum(w * math.sin((h + 1) * step * i + ph)
                for h, (w, ph) in enumerate(zip(weights, phases)))
            + rng.gauss(0, 0.01) for i in range(n)))
    # Babble: five talkers, each speaking one utterance after another.
    total = array.array("f", bytes(4 * n))
    for _ in range(5):
        at = -rng.randrange(rate)
        while at < n:
            u = utterance(rng.choice(babble_pool))
            gain = 10 ** (rng.uniform(-4, 4) / 20) / max(rms(u), 1e-6)
            for i, x in enumerate(u):
                if 0 <= at + i < n:
                    total[at + i] += gain * x
            at += len(u) + rng.randrange(rate // 10)
    return total


def build_file(job):
    """One mix: writes NAME.wav (16-bit PCM) and NAME.txt (reference labels)."""
    part, rate, scene, snr, index, pool, babble_pool, outdir = job
    name = "%s-%02d-%d" % (scene, snr, index)
    rng = random.Random("%s/%d/%s" % (part, rate, name))
    n = int((SPARSE_SECONDS if scene == "sparse" else FILE_SECONDS) * rate)
    speech = array.array("f", bytes(4 * n))
    labels = []
    at = int(rng.uniform(0.5, 1.5) * rate)
    if scene == "cut":
        at = -1  # the first utterance starts before the file
    active = 0.0
    active_n = 0
    end = n - int(0.3 * rate)
    for _ in range(200):
        u = utterance(rng.choice(pool))
        if at < 0:
            if len(u) < 0.6 * rate:
                continue  # a longer one, to cut into
            u = u[int(rng.uniform(0.3, 0.7) * len(u)):]
            at = 0
        if at + len(u) > end:
            continue  # a shorter one may still fit
        gain = 0.1 * 10 ** (rng.uniform(-6, 6) / 20) / max(rms(u), 1e-6)
        for i, x in enumerate(u):
            speech[at + i] = gain * x
        active += sum((gain * x) ** 2 for x in u)
        active_n += len(u)
        labels.append((at, at + len(u)))
        pause = (5, 30) if scene == "sparse" else (0.3, 2.5)
        at += len(u) + int(rng.uniform(*pause) * rate)
    speech_rms = math.sqrt(active / max(active_n, 1))
    kind = scene
    if scene == "clean":
        kind = "white"
    elif scene in CHANGING or scene in ("cut", "sparse"):
        kind = rng.choice(["white", "pink", "brown", "hum"])
    background = noise(kind, rate, n, rng, babble_pool)
    if scene in CHANGING:
        # The SNR holds for the louder part; the step falls between utterances
        # or inside one, wherever it lands.
        step = int(rng.uniform(0.25, 0.75) * n)
        if scene == "late":
            step = labels[0][0] + int(rng.uniform(0.5, 4) * rate)
            low = 10 ** (-(50 - snr) / 20)
        else:
            low = 10 ** (-rng.uniform(6, 10) / 20)
        first, second = (low, 1.0) if scene != "stepdown" else (1.0, low)
        loud = rms(background[step:] if scene != "stepdown" else background[:step])
        background = array.array("f", (
            b * (first if i < step else second) / max(loud, 1e-12)
            for i, b in enumerate(background)))
    g = speech_rms / (max(rms(background), 1e-12) * 10 ** (snr / 20))
    if scene in CHANGING:
        g = speech_rms / 10 ** (snr / 20)
    mix = [s + g * b for s, b in zip(speech, background)]
    # Recordings come at every level: the file's peak lands anywhere from
    # -40 to 0 dBFS (the detector's starting noise estimate and its floor
    # are absolute levels, so a corpus at one level would favour them).
    peak = max(abs(x) for x in mix)
    scale = 10 ** (rng.uniform(-40, 0) / 20) / peak * 32767
    pcm = array.array("h", (int(round(x * scale)) for x in mix))
    if sys.byteorder == "big":
        pcm.byteswap()
    with wave.open(os.path.join(outdir, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())
    with open(os.path.join(outdir, name + ".txt"), "w") as f:
        for start, end in labels:
            f.write("%.6f\t%.6f\tspeech\n" % (start / rate, end / rate))
    return "%s\t%d\t%s\t%s\t%d\t%s" % (
        name, rate, part, scene, snr, os.path.join(outdir, name + ".wav"))


def load(item):
    """Decodes one source at one rate into the cache; returns its length."""
    key, path, rate, cache = item
    target = os.path.join(cache, str(rate), key + ".f32")
    if not os.path.exists(target):
        samples = read_float(path, rate)
        with open(target + ".part", "wb") as f:
            samples.tofile(f)
        os.replace(target + ".part", target)
    return key, rate, os.path.getsize(target) // 4


_cached = {}


def utterance(path):
    """A decoded utterance, read once per worker process."""
    if path not in _cached:
        samples = array.array("f")
        with open(path, "rb") as f:
            samples.frombytes(f.read())
        _cached[path] = samples
    return _cached[path]


def main():
    root, out = sys.argv[1], sys.argv[2]
    files_per_scene = int(os.environ.get("CORPUS_FILES", "2"))
    work = os.path.join(out, "work")
    cache = os.path.join(work, "cache")
    for rate in RATES:
        os.makedirs(os.path.join(cache, str(rate)), exist_ok=True)
    found = sources(root, work)
    with ProcessPoolExecutor() as executor:
        loaded = list(executor.map(load, [(k, p, r, cache) for k, p, _ in found for r in RATES],
                                   chunksize=16))
        # Utterances shorter than 0.1 s after trimming are clicks, not speech.
        # Utterances over 8 s (long announcements) would crowd the files.
        by_key = {(k, r): os.path.join(cache, str(r), k + ".f32")
                  for k, r, length in loaded if r // 10 < length < 8 * r}
        jobs = []
        for part in PARTS:
            for rate in RATES:
                pool = [by_key[(k, rate)] for k, _, role in found
                        if role == part and (k, rate) in by_key]
                babble = [by_key[(k, rate)] for k, _, role in found
                          if role == part + "-babble" and (k, rate) in by_key]
                outdir = os.path.join(out, part, str(rate))
                os.makedirs(outdir, exist_ok=True)
                for scene, snr in SCENES:
                    for index in range(files_per_scene):
                        jobs.append((part, rate, scene, snr, index, pool, babble, outdir))
        manifest = list(executor.map(build_file, jobs))
    with open(os.path.join(out, "corpus.tsv"), "w") as f:
        f.write("name\trate\tpart\tscene\tsnr\tpath\n")
        f.write("\n".join(manifest) + "\n")
    print("corpus: %d files in %s" % (len(manifest), out))


if __name__ == "__main__":
    main()
