#!/usr/bin/env python3
"""Runs two builds of tandrel on the same inputs and reports every case where
they behave differently; scripts/compare_builds.sh describes the usage.

Each case runs each build in a scratch folder of its own, with that folder as
the working directory, the inputs under the same names (base.264, dep.mvc),
the output named out.mkv, the same argument list (always -y) and stdin from
/dev/null, so that everything the two runs print is comparable byte for byte.
Compared: the output file (its bytes, or that there is none), stdout, stderr,
the exit status, and which files the run left in its folder.
"""

import argparse
import concurrent.futures
import dataclasses
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
from typing import Callable

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"
FUZZ_CORPUS = ROOT / "tests" / "fuzz" / "corpus"
STEMS = sorted(p.stem for p in DATA.glob("*.264") if p.with_suffix(".mvc").exists())

BASE, DEPENDENT, OUTPUT = "base.264", "dep.mvc", "out.mkv"
SMALL_TIMEOUT = 60  # seconds; a small case takes milliseconds
VIEW_BUDGET = 30000  # bytes per generated view, so that a pair stays under 64 KiB
DEFAULT_SEED = 20261212

# A fuzz_mux seed: two load-size bytes, an option byte (bit 0 --no-cues, bit
# 1 -r), the base view, this separator, the dependent view. A fuzz_nal_reader
# seed: a load-size byte, a unit-limit byte, the stream. The load sizes only
# matter in-process; the tool reads in its own windows.
MUX_SEPARATOR = b"\x00\x00\x02mvc"


@dataclasses.dataclass
class Case:
    group: str
    name: str
    args: list
    # Returns (base view, dependent view, detail for the report). A view is
    # bytes, a Path the scratch name links to, or None for no file at all.
    inputs: Callable
    big: bool = False


@dataclasses.dataclass
class Run:
    folder: pathlib.Path
    status: object  # exit code (negative: killed by that signal) or "timeout"
    stdout: bytes
    stderr: bytes


def plain_args(*options):
    return [BASE, DEPENDENT, OUTPUT, "-y", *options]


def fixed(base, dependent, detail=""):
    return lambda: (base, dependent, detail)


# ---------------------------------------------------------------- fixed groups

def sample_cases():
    for stem in STEMS:
        for options in ([], ["--cues"], ["--no-cues"], ["-r"]):
            yield Case("samples", " ".join([stem, *options]), plain_args(*options),
                       fixed(DATA / f"{stem}.264", DATA / f"{stem}.mvc"))


def bench_cases(folder):
    for stem in ("small", "large"):
        base, dependent = folder / f"{stem}.264", folder / f"{stem}.mvc"
        if base.is_file() and dependent.is_file():
            for options in ([], ["--no-cues"]):
                yield Case("bench", " ".join([stem, *options]), plain_args(*options),
                           fixed(base.resolve(), dependent.resolve()), big=True)


def split_mux_seed(data):
    streams = data[3:]
    cut = streams.find(MUX_SEPARATOR)
    if cut < 0:
        return streams, b""
    return streams[:cut], streams[cut + len(MUX_SEPARATOR):]


def fuzz_cases():
    sample_base, sample_dependent = DATA / "MVCDS-4.264", DATA / "MVCDS-4.mvc"
    streams = []
    for seed in sorted((FUZZ_CORPUS / "fuzz_mux").iterdir()):
        data = seed.read_bytes()
        if len(data) < 3:  # the fuzz target skips these too
            continue
        base, dependent = split_mux_seed(data)
        options = (["--no-cues"] if data[2] & 1 else []) + (["-r"] if data[2] & 2 else [])
        name = f"fuzz_mux/{seed.name}"
        yield Case("fuzz", name, plain_args(*options), fixed(base, dependent))
        streams += [(f"{name} base half", base), (f"{name} dependent half", dependent)]
    for seed in sorted((FUZZ_CORPUS / "fuzz_nal_reader").iterdir()):
        streams.append((f"fuzz_nal_reader/{seed.name}", seed.read_bytes()[2:]))
    # Each stream once as the base view beside MVCDS-4.mvc and once as the
    # dependent view beside MVCDS-4.264.
    for name, stream in streams:
        yield Case("fuzz", f"{name} as base view", plain_args(), fixed(stream, sample_dependent))
        yield Case("fuzz", f"{name} as dependent view", plain_args(), fixed(sample_base, stream))


# ---------------------------------------------------------------- random pairs

def split_units(stream):
    """The units between 00 00 01 start codes, without trailing zero bytes."""
    units = (unit.rstrip(b"\x00") for unit in stream.split(b"\x00\x00\x01")[1:])
    return [unit for unit in units if unit]


class Family:
    """The parameter sets and SEI units of one sample pair."""

    def __init__(self, stem):
        base = split_units((DATA / f"{stem}.264").read_bytes())
        dependent = split_units((DATA / f"{stem}.mvc").read_bytes())

        def of_type(units, nal_type):
            return list(dict.fromkeys(u for u in units if u[0] & 0x1F == nal_type))

        self.sps, self.pps = of_type(base, 7), of_type(base, 8)
        self.subset_sps, self.dependent_pps = of_type(dependent, 15), of_type(dependent, 8)
        seis = [u for u in base if u[0] == 0x06 and len(u) > 1]
        self.buffering_period = [u for u in seis if u[1] == 0x00][:1]
        self.pic_timing = [u for u in seis if u[1] == 0x01][:8]
        self.nesting = [u for u in dependent if u[0] == 0x06][:8]
        self.parameter_sets = self.sps + self.pps + self.subset_sps + self.dependent_pps


SAMPLES = {p.name: p.read_bytes() for p in sorted(DATA.iterdir()) if p.is_file()}
FAMILIES = [Family(stem) for stem in STEMS]

# Access unit delimiter payloads: primary_pic_type 0 (I), 1 (I, P), 2 (I, P,
# B) and 7 (anything), each followed by the stop bit.
DELIMITER_PAYLOADS = [b"\x10", b"\x30", b"\x50", b"\xf0"]
SEI_TYPES = [0x00, 0x01, 0x05, 0x06, 0x25]
# Header bytes of every unit kind a stream may hold, known to the tool or not:
# delimiters, slices, slice extensions, SEI, parameter sets, end of sequence,
# end of stream, filler, prefix.
HEADERS = [0x09, 0x18, 0x01, 0x21, 0x41, 0x61, 0x25, 0x45, 0x65, 0x14, 0x34, 0x54, 0x74,
           0x06, 0x67, 0x68, 0x6F, 0x0A, 0x0B, 0x0C, 0x0E]
BASE_SLICES, IDR_SLICES, EXTENSIONS = [0x01, 0x21, 0x41], [0x25, 0x65], [0x14, 0x34, 0x54, 0x74]


def escape(raw):
    """Emulation prevention: 03 after every 00 00 that a byte 00..03 follows."""
    return re.sub(rb"\x00\x00(?=[\x00-\x03])", b"\x00\x00\x03", raw)


def payload(rng, longest):
    raw = bytearray(rng.randbytes(rng.randint(1, longest)))
    for _ in range(len(raw) // 6):  # zeros, so that escapes are needed
        raw[rng.randrange(len(raw))] = 0
    body = escape(bytes(raw))
    if rng.random() < 0.1:  # escape sequences the escaping did not make
        at = rng.randrange(len(body) + 1)
        body = body[:at] + b"\x00\x00\x03" + bytes([rng.randrange(5)]) + body[at:]
    return body + b"\x80"  # rbsp stop bit


def random_unit(rng, family):
    header = rng.choice(HEADERS)
    if header in (0x09, 0x18):
        return bytes([header]) + rng.choice(DELIMITER_PAYLOADS + [b""])
    if header in (0x67, 0x68, 0x6F):
        unit = rng.choice(family.parameter_sets)
        return bytes([rng.choice([unit[0], unit[0] & 0x9F | 0x20])]) + unit[1:]
    if header == 0x06:
        return bytes([0x06, rng.choice(SEI_TYPES)]) + payload(rng, 24)
    if header in (0x0A, 0x0B):
        return bytes([header])
    if header == 0x0C:
        return b"\x0c" + b"\xff" * rng.randint(0, 40) + b"\x80"
    return bytes([header]) + payload(rng, 64)


def serialize(units, rng):
    """An Annex B stream: 3- or 4-byte start codes, now and then zero bytes
    or junk after a unit, before the first start code or at the end."""
    style = rng.choice(["3", "4", "mixed"])
    out = bytearray(rng.randbytes(rng.randint(1, 8)) if rng.random() < 0.05 else b"")
    for unit in units:
        four = style == "4" or (style == "mixed" and rng.random() < 0.5)
        out += (b"\x00\x00\x00\x01" if four else b"\x00\x00\x01") + unit
        if rng.random() < 0.03:
            out += bytes(rng.randint(1, 4))
        if rng.random() < 0.01:
            out += rng.randbytes(rng.randint(1, 16))
    if rng.random() < 0.1:
        out += bytes(rng.randint(1, 8))
    return bytes(out)


def disturb(units, rng, family):
    """Replaces, inserts, drops or repeats units here and there; sometimes
    adds an end of sequence inside or an end of stream at the end."""
    rate = rng.choice([0, 0, 0, 0.02, 0.1])
    out = []
    for unit in units:
        action = rng.randrange(4) if rng.random() < rate else None
        if action is None:
            out.append(unit)
        elif action == 0:
            out.append(random_unit(rng, family))
        elif action == 1:
            out += [random_unit(rng, family), unit]
        elif action == 2:
            out += [unit, unit]
        # action 3 drops the unit
    if out and rng.random() < 0.15:
        out.insert(rng.randrange(len(out) + 1), b"\x0a")
    if rng.random() < 0.05:
        out.append(b"\x0b")
    return out


def structured_view(rng, family, frames, longest, dependent):
    units, size = [], 0
    for frame in range(frames):
        intra = frame == 0 or rng.random() < 0.2
        picture_type = b"\x10" if intra and rng.random() < 0.8 else rng.choice(DELIMITER_PAYLOADS)
        unit_list = [(b"\x18" if dependent else b"\x09") + picture_type]
        if (frame == 0 and rng.random() < 0.9) or (intra and rng.random() < 0.3):
            if dependent:
                unit_list += family.subset_sps[:1] + family.dependent_pps[:1]
            else:
                unit_list += family.sps[:1] + [rng.choice(family.pps)]
        if dependent:
            if family.nesting and rng.random() < 0.8:
                unit_list.append(family.nesting[frame % len(family.nesting)])
        else:
            if intra:
                unit_list += family.buffering_period
            if family.pic_timing and rng.random() < 0.9:
                unit_list.append(family.pic_timing[frame % len(family.pic_timing)])
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            kinds = EXTENSIONS if dependent else IDR_SLICES if intra else BASE_SLICES
            unit_list.append(bytes([rng.choice(kinds)]) + payload(rng, longest))
        size += sum(len(u) + 4 for u in unit_list)
        if size > VIEW_BUDGET and units:
            break
        units += unit_list
    return units


def structured_pair(rng):
    family = rng.choice(FAMILIES)
    dependent_family = family if rng.random() < 0.9 else rng.choice(FAMILIES)
    frames = rng.randint(1, 30)
    longest = rng.choice([16, 200, 1500])
    dependent_frames = max(0, frames + rng.choice([0] * 6 + [-2, -1, 1, 2]))
    base = structured_view(rng, family, frames, longest, False)
    dependent = structured_view(rng, dependent_family, dependent_frames, longest, True)
    return (serialize(disturb(base, rng, family), rng),
            serialize(disturb(dependent, rng, dependent_family), rng))


def soup_pair(rng):
    family = rng.choice(FAMILIES)
    return tuple(serialize([random_unit(rng, family) for _ in range(rng.randint(1, 60))], rng)
                 for _ in range(2))


def sample_piece(rng, name):
    """A piece of a sample stream: mostly its head, sometimes from a later
    start code; mostly cut at a start code."""
    data = SAMPLES[name]
    start = 0
    if rng.random() < 0.2:
        start = max(0, data.find(b"\x00\x00\x01", rng.randrange(len(data))))
    end = min(len(data), start + rng.choice([2000, 8000, VIEW_BUDGET]))
    if end < len(data) and rng.random() < 0.7:
        cut = data.rfind(b"\x00\x00\x01", start + 1, end)
        end = cut if cut > start else end
    return data[start:end]


def mutate(rng, view):
    if not view:
        return view
    at, to = sorted(rng.randrange(len(view) + 1) for _ in range(2))
    action = rng.randrange(5)
    if action == 0:  # byte flips
        out = bytearray(view)
        for _ in range(rng.randint(1, 8)):
            where = rng.randrange(len(out))
            out[where] ^= 1 << rng.randrange(8) if rng.random() < 0.7 else rng.randrange(256)
        return bytes(out)
    if action == 1:  # truncation
        return view[:at]
    if action == 2:  # splice in a piece of any sample stream
        return view[:at] + sample_piece(rng, rng.choice(list(SAMPLES)))[:4000] + view[to:]
    if action == 3:  # a range cut out
        return view[:at] + view[to:]
    return view[:to] + view[at:to] + view[to:]  # a range repeated


def mutated_pair(rng):
    stem = rng.choice(STEMS)
    views = [sample_piece(rng, f"{stem}.264"), sample_piece(rng, f"{stem}.mvc")]
    for _ in range(rng.randint(1, 4)):
        which = rng.randrange(2)
        views[which] = mutate(rng, views[which])[:VIEW_BUDGET]
    return views[0], views[1], f"mutation of {stem}"


def edge_pair(rng):
    stem = rng.choice(STEMS)
    base, dependent = sample_piece(rng, f"{stem}.264"), sample_piece(rng, f"{stem}.mvc")
    family = rng.choice(FAMILIES)
    one_unit = [serialize([random_unit(rng, family)], rng) for _ in range(2)]
    choices = [
        ("empty views", b"", b""),
        ("empty base view", b"", dependent),
        ("empty dependent view", base, b""),
        ("one unit each", *one_unit),
        ("one unit and a sample view", one_unit[0], dependent),
        ("a sample view and one unit", base, one_unit[1]),
        (f"{stem} views swapped", dependent, base),
        ("structured views swapped", *reversed(structured_pair(rng))),
        ("no base view file", None, dependent),
        ("no dependent view file", base, None),
        ("start codes and zeros only", bytes(rng.randint(0, 9)) + b"\x00\x00\x01" * 3,
         b"\x00\x00\x00\x01" * rng.randint(0, 3)),
    ]
    return rng.choice(choices)


def random_inputs(rng):
    roll = rng.random()
    if roll < 0.45:
        return (*structured_pair(rng), "structured")
    if roll < 0.6:
        return (*soup_pair(rng), "unit soup")
    if roll < 0.88:
        return mutated_pair(rng)
    label, base, dependent = edge_pair(rng)
    return base, dependent, label


def random_args(rng):
    """-y and some of -r, --cues and --no-cues, in any order after the file
    names; now and then one before them, where the tool takes it for a file
    name."""
    options = ["-y"] + rng.choice([[], ["--cues"], ["--no-cues"], ["-r"], ["--no-cues", "-r"],
                                   ["--cues", "-r"]])
    rng.shuffle(options)
    args = [BASE, DEPENDENT, OUTPUT] + options
    if rng.random() < 0.03:
        args.insert(rng.randrange(3), args.pop())
    return args


def random_cases(count, seed):
    for index in range(count):
        # A generator of its own per case: a case is the same whatever the
        # count, the order or the number of jobs.
        rng = random.Random(f"{seed}/{index}")
        yield Case("random", f"random/{index:04d}", random_args(rng),
                   lambda rng=rng: random_inputs(rng))


# ---------------------------------------------------------------- running

def place(path, content):
    if isinstance(content, pathlib.Path):
        path.symlink_to(content.resolve())
    elif content is not None:
        path.write_bytes(content)


def run(binary, case, folder, base, dependent):
    folder.mkdir(parents=True)
    place(folder / BASE, base)
    place(folder / DEPENDENT, dependent)
    try:
        done = subprocess.run([binary, *case.args], cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=None if case.big else SMALL_TIMEOUT)
        return Run(folder, done.returncode, done.stdout, done.stderr)
    except subprocess.TimeoutExpired as expired:
        return Run(folder, "timeout", expired.stdout or b"", expired.stderr or b"")


def differences(old, new):
    found = []
    old_output, new_output = old.folder / OUTPUT, new.folder / OUTPUT
    if old_output.exists() != new_output.exists() or (
            old_output.exists() and
            subprocess.run(["cmp", "-s", old_output, new_output]).returncode != 0):
        found.append("output")
    if old.stdout != new.stdout:
        found.append("stdout")
    if old.stderr != new.stderr:
        found.append("stderr")
    if old.status != new.status:
        found.append("status")
    if sorted(os.listdir(old.folder)) != sorted(os.listdir(new.folder)):
        found.append("files")
    return found


def keep_case(case, runs, binaries, found, keep):
    """The inputs (links stay links) and the command line, to run again in
    that folder, and in old/ and new/ what each build wrote and printed."""
    target = keep / re.sub(r"[^\w.+-]+", "_", case.name)
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    first = next(iter(runs.values())).folder
    for name in (BASE, DEPENDENT):
        if os.path.lexists(first / name):
            shutil.copy2(first / name, target / name, follow_symlinks=False)
    lines = [f"{binaries[label]} {' '.join(case.args)}\n" for label in runs]
    (target / "command").write_text("".join(lines) + f"# differ: {', '.join(found)}\n")
    for label, result in runs.items():
        (target / label).mkdir()
        if (result.folder / OUTPUT).exists():
            shutil.copy2(result.folder / OUTPUT, target / label / OUTPUT)
        for name, content in (("stdout", result.stdout), ("stderr", result.stderr),
                              ("status", f"{result.status}\n".encode())):
            (target / label / name).write_bytes(content)


def compare(case, binaries, folder, keep):
    base, dependent, detail = case.inputs()
    runs = {label: run(binary, case, folder / label, base, dependent)
            for label, binary in binaries.items()}
    found = differences(*runs.values())
    if case.big:  # the outputs run to gigabytes: compared, then gone
        for result in runs.values():
            (result.folder / OUTPUT).unlink(missing_ok=True)
    if found and keep:
        keep_case(case, runs, binaries, found, keep)
    shutil.rmtree(folder)
    name = f"{case.name} ({detail})" if detail else case.name
    return case.group, name, case.args, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old", type=pathlib.Path)
    parser.add_argument("new", type=pathlib.Path)
    parser.add_argument("--random", type=int, default=2000, metavar="N")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--bench-corpus", type=pathlib.Path, metavar="DIR")
    parser.add_argument("--keep", type=pathlib.Path, metavar="DIR")
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()
    binaries = {}
    for label, path in (("old", options.old), ("new", options.new)):
        if not (path.is_file() and os.access(path, os.X_OK)):
            parser.error(f"{path} is not an executable file")
        binaries[label] = str(path.resolve())
    keep = options.keep.resolve() if options.keep else None

    groups = [("samples", list(sample_cases()), options.jobs)]
    if options.bench_corpus:
        bench = list(bench_cases(options.bench_corpus))
        if not bench:
            print(f"bench: no small.264/small.mvc or large.264/large.mvc in "
                  f"{options.bench_corpus}")
        groups.append(("bench", bench, 1))  # gigabytes each: one at a time
    groups.append(("fuzz", list(fuzz_cases()), options.jobs))
    groups.append(("random", list(random_cases(options.random, options.seed)), options.jobs))
    print(f"seed {options.seed} for {options.random} random pairs", flush=True)

    totals = {}
    with tempfile.TemporaryDirectory(prefix="compare_builds.") as scratch:
        for group, cases, jobs in groups:
            same = different = 0
            with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
                results = pool.map(
                    lambda item: compare(item[1], binaries,
                                         pathlib.Path(scratch) / f"{group}{item[0]}", keep),
                    enumerate(cases))
                for _, name, args, found in results:
                    if found:
                        different += 1
                        print(f"different: {name} [{' '.join(args)}]: {', '.join(found)}",
                              flush=True)
                    else:
                        same += 1
            totals[group] = (same, different)
    for group, (same, different) in totals.items():
        print(f"{group}: {same} same, {different} different")
    same = sum(s for s, _ in totals.values())
    different = sum(d for _, d in totals.values())
    print(f"{same} same, {different} different")
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
