#!/usr/bin/env python3
"""Turns one benchmark run into docs/benchmarks.md and its chart.

Inputs: the Google Benchmark JSON of build/bench/veknor_bench (medians of
interleaved repetitions), the accuracy report of build/bench/veknor_accuracy,
optionally the JavaScript benchmark's JSON and a machine description. The
chart is drawn by gnuplot. Standard library only.
"""

import argparse
import collections
import json
import math
import os
import subprocess
import sys

# veknor's capability levels, least preferred first, and every veknor
# candidate: filled from the benchmark's context (its "veknor_levels", which
# the library's level table gives).
LEVELS = []
VEKNOR = {"entry"}
# Measures drawn in the chart and shown first in the tables.
MAIN_MEASURES = ["dot_f32", "cos_f32", "l2sq_f32", "dot_f64", "cos_f64", "l2sq_f64", "dot_i8", "cos_i8",
                 "l2sq_u8", "dot_bf16", "dot_f16", "hamming_b8", "jaccard_b8", "kl_f32", "js_f32",
                 "intersect_u32", "intersect_u16"]
CHART_MEASURES = ["dot_f32", "cos_f32", "l2sq_f32", "dot_i8", "dot_bf16", "hamming_b8"]


def load_native(path):
    """{measure: {candidate: {n: (ns, bytes_per_second)}}} from the medians."""
    with open(path) as f:
        data = json.load(f)
    results = collections.defaultdict(lambda: collections.defaultdict(dict))
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        parts = name.split("/")
        if len(parts) != 3:
            continue
        measure, candidate, n = parts[0], parts[1], int(parts[2])
        ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        results[measure][candidate][n] = (ns, b.get("bytes_per_second", 0.0))
    return data.get("context", {}), results


def is_baseline(candidate):
    return candidate not in VEKNOR


def best_level(candidates, n):
    """The fastest veknor capability level at n, as (name, ns)."""
    timed = [(c, t[n][0]) for c, t in candidates.items() if c in LEVELS and n in t]
    return min(timed, key=lambda x: x[1]) if timed else (None, None)


def veknor_call(candidates, n):
    """What a user calls: the entry point, else the fastest level."""
    if "entry" in candidates and n in candidates["entry"]:
        return "entry", candidates["entry"][n][0]
    return best_level(candidates, n)


def is_target_peer(candidate):
    """The peers the targets name: OpenBLAS, Eigen and loops built -O3 -march=native, without -ffast-math."""
    return is_baseline(candidate) and not candidate.endswith("-fast-math")


def fastest_baseline(candidates, n, only=None):
    """The fastest baseline at n; `only` is a set of names or a predicate."""
    allowed = only if callable(only) else (lambda c: only is None or c in only)
    timed = [(c, t[n][0]) for c, t in candidates.items() if is_baseline(c) and n in t and allowed(c)]
    return min(timed, key=lambda x: x[1]) if timed else (None, None)


def fmt_ns(ns):
    if ns is None:
        return "–"
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f µs" % (ns / 1e3)
    return "%.1f ns" % ns


def fmt_ratio(x):
    return "–" if x is None else ("%.2f×" % x)


def fmt_gbs(bps):
    return "%.1f" % (bps / 1e9) if bps else "–"


def ratio(slow, fast):
    return None if slow is None or fast is None or fast == 0 else slow / fast


# ---- targets -------------------------------------------------------------------

def targets(results, memory_fraction, js):
    """Rows of (target, measured, verdict), preliminary when kernels are missing."""
    rows = []

    def verdict(value, goal):
        if value is None:
            return "not measured (kernel missing)"
        return "met" if value >= goal else "missed by %.0f %%" % (100 * (1 - value / goal))

    def worst_ratio(c, sizes):
        """The lowest speed-up over the fastest peer among `sizes`, and where."""
        found = [(ratio(fastest_baseline(c, n, is_target_peer)[1], veknor_call(c, n)[1]), n) for n in sizes]
        found = [x for x in found if x[0] is not None]
        return min(found) if found else (None, None)

    def at(value, n):
        return fmt_ratio(value) + (" (at %d)" % n if n else "")

    for measure in ["dot_f32", "dot_f64", "l2sq_f32", "l2sq_f64"]:
        c = results.get(measure, {})
        sizes = sorted(c.get("entry", {}))
        worst, where = worst_ratio(c, sizes)
        rows.append(("%s ≥ 1.0× fastest peer at every size" % measure, at(worst, where), verdict(worst, 1.0)))
        worst, where = worst_ratio(c, [n for n in sizes if 128 <= n <= 256])
        rows.append(("%s ≥ 1.2× fastest peer at 128–256" % measure, at(worst, where), verdict(worst, 1.2)))
    for measure in ["cos_f32", "cos_f64"]:
        c = results.get(measure, {})
        worst, where = worst_ratio(c, [n for n in sorted(c.get("entry", {})) if n >= 768])
        rows.append(("%s ≥ 1.3× fastest peer from 768 up" % measure, at(worst, where), verdict(worst, 1.3)))

    def at_level(measure, level, goal, label, only=is_target_peer, n=1536):
        c = results.get(measure, {})
        mine = c.get(level, {}).get(n, (None,))[0]
        base = fastest_baseline(c, n, only)
        r = ratio(base[1], mine)
        rows.append(("%s on %s ≥ %g× %s at %d" % (measure, level, goal, label, n),
                     fmt_ratio(r) + (" (vs %s)" % base[0] if base[0] else ""), verdict(r, goal)))

    for measure in ["dot_i8", "dot_u8", "cos_i8", "cos_u8", "l2sq_i8", "l2sq_u8"]:
        at_level(measure, "ice", 3, "fastest peer")
    at_level("dot_bf16", "genoa", 2, "fastest peer")
    for measure in ["dot_f16", "cos_f16", "l2sq_f16"]:
        at_level(measure, "haswell", 10, "loop with software conversion", only={"loop"})
    for measure in ["hamming_b8", "jaccard_b8"]:
        c = results.get(measure, {})
        level = best_level(c, 1536)[0] or "ice"
        at_level(measure, level, 1.5, "u64 popcount loop", only={"popcount-u64"})
    for measure in ["kl_f32", "js_f32"]:
        c = results.get(measure, {})
        level = best_level(c, 1536)[0] or "skylake"
        at_level(measure, level, 5, "loop calling logf", only={"loop-logf"})
    at_level("intersect_u32", "ice", 2, "branchless merge", only={"branchless-merge"})
    bandwidth_bound = {m: f for m, f in memory_fraction.items()
                       if m.split("_")[0] in ("dot", "cos", "l2sq", "l2", "hamming", "jaccard")
                       and not m.endswith("c")}
    if bandwidth_bound:
        worst = min(bandwidth_bound.items(), key=lambda x: x[1][0])
        value = worst[1][0]
        rows.append(("real dot, cos, l2sq, l2, hamming, jaccard at the memory-bound size ≥ 95 % of the plain pass",
                     "%.0f %% (lowest: %s on %s)" % (100 * value, worst[0], worst[1][1]),
                     "met" if value >= 0.95 else "missed by %.0f points" % (100 * (0.95 - value))))
    if js:
        cos = js.get("cosine", {})
        loop = cos.get("js-loop", {}).get("1536")
        mine = cos.get("veknor", {}).get("1536")
        r = ratio(loop, mine)
        rows.append(("JavaScript cosine ≥ 15× pure-JS loop at 1536", fmt_ratio(r), verdict(r, 15)))
        loop16, mine16 = cos.get("js-loop", {}).get("16"), cos.get("veknor", {}).get("16")
        r16 = ratio(loop16, mine16)
        rows.append(("JavaScript cosine breaks even with the JS loop at 16", fmt_ratio(r16), verdict(r16, 1.0)))
    return rows


# ---- headline --------------------------------------------------------------------

HEADLINE_MEASURES = ["dot_f32", "cos_f32", "l2sq_f32", "dot_f64", "dot_i8", "cos_u8", "dot_bf16", "dot_f16",
                     "hamming_b8", "kl_f32", "intersect_u32"]


def headline(results, js, machine, n=1536):
    """One paragraph for the README: what a user calls against the fastest peer at n."""
    cpu = next((line.split(":", 1)[1].strip() for line in machine.splitlines() if line.startswith("CPU:")),
               "this machine")
    parts = []
    for measure in HEADLINE_MEASURES:
        c = results.get(measure, {})
        mine = veknor_call(c, n)
        peer = fastest_baseline(c, n, is_target_peer)
        r = ratio(peer[1], mine[1])
        if r is not None:
            parts.append("`%s` %.1f× (vs %s)" % (measure, r, peer[0]))
    if not parts:
        return ""
    text = ("At %d dimensions on %s, one thread, a veknor call against the fastest of OpenBLAS, Eigen and a "
            "plain loop compiled `-O3 -march=native`: %s." % (n, cpu, ", ".join(parts)))
    cos = js.get("cosine", {}) if js else {}
    loop, mine = cos.get("js-loop", {}).get(str(n)), cos.get("veknor", {}).get(str(n))
    if loop and mine:
        text += " From JavaScript, `cosine` on a %d-dimensional Float32Array is %.1f× a pure-JS loop." % (
            n, loop / mine)
    return text


def run_spreads(runs, n=1536):
    """Rows of the spread across runs: per measure, the ratio of each run (what a user calls against the
    fastest target peer, and against the fastest -ffast-math loop), lowest to highest."""
    rows = []
    measures = [m for m in HEADLINE_MEASURES + ["l2sq_i8", "l2sq_u8", "dot_u8", "cos_i8", "l2sq_f64", "cos_f64",
                                                "js_f32", "jaccard_b8"]
                if any(m in r for r in runs)]
    for measure in dict.fromkeys(measures):
        peers, fast, named = [], [], set()
        for results in runs:
            c = results.get(measure, {})
            mine = veknor_call(c, n)
            peer = fastest_baseline(c, n, is_target_peer)
            loose = fastest_baseline(c, n, lambda x: x.endswith("-fast-math"))
            if ratio(peer[1], mine[1]) is not None:
                peers.append(ratio(peer[1], mine[1]))
                named.add(peer[0])
            if ratio(loose[1], mine[1]) is not None:
                fast.append(ratio(loose[1], mine[1]))
        if peers:
            rows.append((measure, fmt_spread(peers), ", ".join(sorted(named)), fmt_spread(fast) if fast else "–"))
    return rows


# ---- tables --------------------------------------------------------------------

def candidate_order(candidates):
    levels = [c for c in ["entry"] + LEVELS[::-1] if c in candidates]
    return levels + sorted(c for c in candidates if is_baseline(c))


def measure_table(measure, candidates):
    sizes = sorted({n for t in candidates.values() for n in t})
    lines = ["#### `%s`" % measure, "",
             "| candidate | " + " | ".join(str(n) for n in sizes) + " |",
             "|---|" + "---:|" * len(sizes)]
    for c in candidate_order(candidates):
        cells = []
        for n in sizes:
            if n in candidates[c]:
                ns, bps = candidates[c][n]
                cells.append("%s<br>%s GB/s" % (fmt_ns(ns), fmt_gbs(bps)))
            else:
                cells.append("–")
        lines.append("| %s | %s |" % (c, " | ".join(cells)))
    if any(is_baseline(c) for c in candidates):
        cells = [fmt_ratio(ratio(fastest_baseline(candidates, n)[1], veknor_call(candidates, n)[1]))
                 for n in sizes]
        lines.append("| **veknor ÷ fastest baseline** | %s |" % " | ".join(cells))
    if "serial" in candidates:
        cells = [fmt_ratio(ratio(candidates["serial"].get(n, (None,))[0], best_level(candidates, n)[1]))
                 for n in sizes]
        lines.append("| best level ÷ serial | %s |" % " | ".join(cells))
    return "\n".join(lines) + "\n"


def summary_table(results, n=1536, clock_ghz=None):
    per_cycle = ["B/cycle"] if clock_ghz else []
    lines = ["| " + " | ".join(["measure", "veknor (level)", "GB/s"] + per_cycle +
                               ["fastest baseline", "its time", "speed-up", "vs serial"]) + " |",
             "|---|---:|---:|" + "---:|" * len(per_cycle) + "---|---:|---:|---:|"]
    order = [m for m in MAIN_MEASURES if m in results] + sorted(m for m in results
                                                                 if m not in MAIN_MEASURES and not
                                                                 m.startswith("memory_"))
    for measure in order:
        c = results[measure]
        level, ns = best_level(c, n)
        if level is None:
            continue
        base, base_ns = fastest_baseline(c, n)
        serial = c.get("serial", {}).get(n, (None,))[0]
        bps = c[level][n][1]
        cells = [fmt_gbs(bps)] + (["%.1f" % (bps / (clock_ghz * 1e9))] if clock_ghz else [])
        lines.append("| `%s` | %s (%s) | %s | %s | %s | %s | %s |" % (
            measure, fmt_ns(ns), level, " | ".join(cells), base or "–", fmt_ns(base_ns),
            fmt_ratio(ratio(base_ns, ns)), fmt_ratio(ratio(serial, ns))))
    return "\n".join(lines) + "\n"


def memory_fractions(results):
    """{measure: (fraction of the plain pass, level, GB/s, pass GB/s)} at the memory-bound size."""
    fractions = {}
    for measure, c in results.items():
        # Only measures that read two vectors compare with a read-only pass.
        if measure.split("_")[0] not in ("dot", "vdot", "cos", "l2sq", "l2", "hamming", "jaccard", "kl", "js"):
            continue
        datatype = measure.split("_", 1)[1]
        passes = results.get("memory_" + datatype, {}).get("pass", {})
        if not passes:
            continue
        n = max(passes)
        level, _ = best_level(c, n)
        if level is None:
            continue
        fractions[measure] = (c[level][n][1] / passes[n][1], level, c[level][n][1], passes[n][1])
    return fractions


def memory_table(fractions):
    lines = ["| measure | fastest level | GB/s | plain pass GB/s | fraction |", "|---|---|---:|---:|---:|"]
    for measure in sorted(fractions, key=lambda m: fractions[m][0]):
        f, level, gbs, pass_gbs = fractions[measure]
        lines.append("| `%s` | %s | %s | %s | %.0f %% |" % (measure, level, fmt_gbs(gbs), fmt_gbs(pass_gbs), 100 * f))
    return "\n".join(lines) + "\n"


# Every level, least preferred first, for the accuracy tables (which hold the
# modelled levels too, whatever this processor runs).
ALL_LEVELS = ["serial", "haswell", "skylake", "ice", "genoa", "sapphire", "turin"]


def level_rank(capability):
    return ALL_LEVELS.index(capability) if capability in ALL_LEVELS else len(ALL_LEVELS)


def accuracy_table(accuracy):
    lines = ["| kernel | largest relative error | budget used | worst input | epsilon | term | finish |",
             "|---|---:|---:|---|---:|---:|---:|"]
    for entry in sorted(accuracy, key=lambda e: (e["measure"], e.get("tile", False), level_rank(e["capability"]))):
        budget = entry["budget_used"]
        budget_text = "∞" if budget is None else ("%.2g" % budget)
        if budget is None or budget > 1:
            budget_text = "**%s**" % budget_text
        rel = entry["max_relative_error"]
        name = "`%s`%s" % (entry["kernel"], " (model)" if entry.get("model") else "")
        lines.append("| %s | %s | %s | %s | %.1e | %.1e | %.1e |" % (
            name, "∞" if rel is None else "%.2e" % rel, budget_text, entry["worst_input"],
            entry["epsilon"], entry["term_error"], entry["finish_error"]))
    return "\n".join(lines) + "\n"


ACCURACY_ABOUT = (
    "Largest error of every kernel against a long-double (or exact integer) reference over random "
    "inputs: uniform, normal and wide-magnitude values (integers: full range, small, extremes; "
    "distributions: uniform, exponential and skewed weights), lengths 7 to 65536, three draws each "
    "(`bench/accuracy.cpp`). The levels this processor lacks (sapphire, turin) are measured on the "
    "software model the tests run them on, marked *(model)*; batch tiles (`_tile_`, what `veknor_cdist` "
    "and `veknor_knn` run) on one pair. The same figures per public function, in the unit a caller "
    "reads them in: [accuracy.md](accuracy.md).\n\n"
    "How to read the columns:\n\n"
    "- *largest relative error*: the largest |result − exact| / |exact| over all those inputs. It is "
    "large wherever the exact value is near 0 (dot products that cancel, cosine distances of nearly "
    "parallel vectors); accuracy.md reads those against the terms or absolutely instead.\n"
    "- *epsilon*, *term*, *finish*: the kernel's documented numerics (`core/registry.def`): the "
    "rounding unit of its accumulator, charged once per addition; an error per term (the logarithm "
    "estimate of the divergences, per unit of weight; bfloat16 truncation of squared differences); "
    "the relative error of its finishing step (square root, reciprocal root, or the rounding of a "
    "stored element). 0 means exact at that step.\n"
    "- *budget used*: for each input, the measured error divided by the error those numerics allow "
    "for that very input (they grow with the length and with the magnitude of the terms, as the "
    "tests apply them); the column is the largest such ratio, at the *worst input*. **1.00 means an "
    "input reached the documented bound**: the kernel is exactly as accurate as its documentation "
    "says, no better; 0.99 for the serial roots means their estimate (6.5e-4) really is that "
    "coarse. A small budget means the bound is loose for these inputs. Above 1 (bold) a kernel "
    "breaks its documentation, and the tests fail.\n"
    "- A half-precision accumulator (the sapphire f16 kernels) overflows where a sum passes 65504; "
    "those inputs (normal values at n = 65536) are left out of its figures.")


def accuracy_unit(measure):
    """How docs/accuracy.md reads a measure's error: (unit key, words)."""
    metric = measure.split("_")[0]
    if metric in ("dot", "vdot", "bilinear"):
        return "terms", "relative to Σ\\|terms\\|"
    if metric in ("hamming", "intersect", "y", "z"):
        return "exact", "count"
    if metric in ("cos", "jaccard", "kl"):
        return "absolute", "absolute"
    if metric in ("fma", "wsum"):
        return ("units", "units of the output") if measure.endswith(("_i8", "_u8")) else \
            ("terms", "relative to Σ\\|terms\\|, per element")
    return "relative", "relative"


def fmt_error(value):
    if value is None:
        return "∞"
    if value == 0:
        return "exact"
    return "%.1e" % value


def header_entry_points(header):
    """The names of the public pairwise entry points declared in include/veknor.h."""
    import re
    text = open(header).read() if header and os.path.exists(header) else ""
    return set(re.findall(r"\b(veknor_[a-z0-9]+_[a-z0-9]+)\s*\(", text))


# How the JavaScript and Python functions reach the C entry points.
FUNCTION_NAMES = {"dot": "dot, inner", "cos": "cosine", "l2sq": "sqeuclidean", "l2": "euclidean",
                  "hamming": "hamming", "jaccard": "jaccard", "kl": "kullbackleibler", "js": "jensenshannon"}
JS_ARRAYS = {"f64": "Float64Array", "f32": "Float32Array", "i8": "Int8Array", "u8": "Uint8Array"}
PY_DTYPES = {"f64": "float64", "f32": "float32", "f16": "float16", "bf16": "bf16", "i8": "int8", "u8": "uint8"}


def bindings_of(measure):
    metric, datatype = measure.split("_", 1)
    if metric not in FUNCTION_NAMES:
        return "", ""
    names = FUNCTION_NAMES[metric]
    if datatype == "b8":
        return "`%s` (any typed array, as bytes)" % names, "`%s` (uint8, int8, bool)" % names
    js_types = ("f64", "f32") if metric in ("kl", "js") else JS_ARRAYS
    js = "`%s` (%s)" % (names, JS_ARRAYS[datatype]) if datatype in js_types else ""
    py = "`%s` (%s)" % (names, PY_DTYPES[datatype]) if datatype in PY_DTYPES else ""
    return js, py


def accuracy_page(accuracy, header, command):
    """docs/accuracy.md: what a caller of each public function can expect, per level."""
    entry_points = header_entry_points(header)
    measured = collections.defaultdict(dict)   # measure -> capability -> entry
    tiles = collections.defaultdict(list)
    for entry in accuracy:
        if entry.get("tile"):
            tiles[entry["measure"]].append(entry)
        else:
            measured[entry["measure"]][entry["capability"]] = entry
    levels = [l for l in ALL_LEVELS if any(l in row for row in measured.values())]
    modelled = {e["capability"] for e in accuracy if e.get("model")}
    out = ["# Accuracy of each entry point", "",
           "What the caller of each public function can expect of its result, on each instruction-set level "
           "the library may choose, measured by `build-bench/bench/veknor_accuracy` (`bench/accuracy.cpp`) "
           "against a long-double or exact integer reference and written here by `%s`." % command, "",
           "- **Which level you get.** Each entry point binds, on its first call, to the most preferred kernel "
           "the processor runs. A column is a level; an empty cell means the function has no kernel of its "
           "own there, and a processor of that level runs the nearest filled cell to its left. The JavaScript "
           "and Python functions choose the same kernel as the C entry point of their array's type "
           "(the *JavaScript* and *Python* columns).",
           "- **Inputs.** Random vectors in the type of the function: uniform in [−1, 1] and [0, 1], normal, "
           "and magnitudes spread over four to six decades; bytes over their whole range, small values and "
           "the extremes; distributions (for the divergences) of uniform, exponential and skewed weights, "
           "normalised. Lengths 7, 128, 1536, 4096 and 65536 (4096 at most for half-precision "
           "distributions, whose weights would be subnormal), three draws each; the element-wise functions "
           "over 4099 elements with several weights. Each cell is the worst case over all of them: typical "
           "errors are smaller.",
           "- **Units.** *relative*: |result − exact| / |exact|. *relative to Σ|terms|*: the error over the "
           "sum of the magnitudes of the products (for dot products and bilinear forms, whose result may "
           "cancel to 0, where any rounding is an unbounded relative error); for inputs of one sign it is the "
           "relative error. *absolute*: |result − exact| (cosine distances lie in [0, 2], Jaccard in [0, 1]; "
           "the Kullback-Leibler divergence of close distributions is near 0). *units of the output*: byte "
           "results, 0.5 meaning rounded to nearest.",
           "- **%s** are not processors this machine has: their cells come from the software model of "
           "their instructions the tests run them on, so they follow the model's numerics (which follow the "
           "instruction set lane by lane) and the kernels' documented bounds: half-precision sums (a "
           "rounding of 2^-11 per addition, so the error grows with the length; a sum past 65504 "
           "overflows to infinity, such inputs are left out here) and set intersections that are exact."
           % " and ".join("*%s*" % l for l in sorted(modelled, key=level_rank)) if modelled else
           "- Every level was measured on this processor.",
           "- The documented bound of each kernel and how much of it these inputs use: "
           "[benchmarks.md, Accuracy](benchmarks.md#accuracy).", ""]
    header_row = ["entry point", "JavaScript", "Python", "error"] + \
        ["%s%s" % (l, " (model)" if l in modelled else "") for l in levels] + ["cdist, knn"]
    out += ["| " + " | ".join(header_row) + " |", "|" + "---|" * 4 + "---:|" * (len(levels) + 1)]
    order = ["dot", "vdot", "cos", "l2sq", "l2", "hamming", "jaccard", "kl", "js", "intersect", "bilinear",
             "mahalanobis", "fma", "wsum"]
    types = ["f64", "f32", "f16", "bf16", "i8", "u8", "b8", "u32", "u16", "f64c", "f32c", "f16c", "bf16c"]

    def key(measure):
        metric, datatype = measure.split("_", 1)
        return (order.index(metric) if metric in order else len(order),
                types.index(datatype) if datatype in types else len(types))

    for measure in sorted(measured, key=key):
        name = "veknor_" + measure
        if entry_points and name not in entry_points:
            continue
        unit_key, unit = accuracy_unit(measure)
        js, py = bindings_of(measure)
        scaled = "max_scaled_error"
        cells = []
        for level in levels:
            entry = measured[measure].get(level)
            cells.append("" if entry is None else fmt_error(entry.get(scaled, entry["max_relative_error"])))
        batch = sorted(tiles.get(measure, []), key=lambda e: level_rank(e["capability"]))
        batch_text = ", ".join("%s %s" % (e["capability"], fmt_error(e.get(scaled))) for e in batch) or \
            ("pairwise" if measure.split("_")[0] in ("dot", "vdot", "cos", "l2sq", "l2", "hamming", "jaccard", "kl", "js")
             else "")
        out.append("| `%s` | %s | %s | %s | %s | %s |" % (name, js, py, unit, " | ".join(cells), batch_text))
    out += ["",
            "*cdist, knn*: the batch functions run the level's batch tile where the row has one (the level "
            "named in the cell; each pair is finished in double precision) and the pairwise kernel otherwise "
            "(*pairwise*: the cell of the level in the same row).", ""]
    return "\n".join(out)


def js_table(js):
    lines = []
    for function, candidates in js.items():
        if function.startswith("_"):
            continue
        sizes = sorted({int(n) for t in candidates.values() for n in t})
        lines += ["#### `%s`" % function, "",
                  "| candidate | " + " | ".join(str(n) for n in sizes) + " |",
                  "|---|" + "---:|" * len(sizes)]
        for c in sorted(candidates, key=lambda c: (c != "veknor", c)):
            lines.append("| %s | %s |" % (c, " | ".join(fmt_ns(candidates[c].get(str(n))) for n in sizes)))
        if "veknor" in candidates and "js-loop" in candidates:
            cells = [fmt_ratio(ratio(candidates["js-loop"].get(str(n)), candidates["veknor"].get(str(n))))
                     for n in sizes]
            lines.append("| **veknor ÷ JS loop** | %s |" % " | ".join(cells))
        lines.append("")
    return "\n".join(lines)


# ---- Dask ----------------------------------------------------------------------

DASK_TITLE = "## Dask"


def dask_section(d):
    """The section of bench/python/dask_knn.py's results: veknor.dask.knn by worker processes."""
    largest = max(int(c) for c in d["chunks_per_worker"])
    processors = len(d["processors"])
    lines = [DASK_TITLE, "",
             "`veknor.dask.knn` (k = %d, %s) of %d queries over %s × %d float32 rows in %d chunks of %s rows, "
             "computed by 1, 2 and %d worker processes of one thread each (one local cluster; each computation held "
             "to the workers holding its copy of the database), against one `veknor.knn` call on the whole array "
             "in the client process (1 and %d threads). %d rounds after an "
             "untimed one, candidates in a shuffled order each round; every result checked equal to the single "
             "call's, bit for bit. Ratios are taken within a round: median, with the lowest and highest."
             % (d["k"], d["metric"], d["queries"], "{:,}".format(d["rows"]), d["columns"], d["chunks"],
                "{:,}".format(d["chunk"]), largest, largest, d["rounds"]),
             "",
             "- Processors: %d (%s) of the machine's %s, %s, shared with other work: load average %.1f before the "
             "run and %.1f after, over the whole machine. Levels: %s. %s, commit %s."
             % (processors, ",".join(map(str, d["processors"])), d.get("online", "?"), d["processor_model"],
                d["load_before"][0], d["load_after"][0], " ".join(d["capabilities"]), d["date"], d["commit"]),
             "- Chunks held by each worker: %s. The database is one .npy file mapped by every process, so that "
             "the copies share one in the page cache; every chunk stays on the worker that mapped it."
             % "; ".join("%s worker%s: %s" % (c, "" if c == "1" else "s", "+".join(map(str, placed)))
                         for c, placed in sorted(d["chunks_per_worker"].items(), key=lambda x: int(x[0]))),
             "- Versions: veknor %s, Dask %s, distributed %s, Python %s. Command: `%s`."
             % (d["versions"]["veknor"], d["versions"]["dask"], d["versions"]["distributed"],
                d["versions"]["python"], d["command"]),
             "- Where the time of the threads computing a candidate went (the calling thread; each worker's task "
             "thread; not the threads veknor starts itself, which end with the call), from the kernel's schedstat: "
             "*running*, the share of the candidate's time they ran, averaged over them; *waiting*, the time they "
             "were runnable without a processor, summed over them, in processors' worth (taken by other threads: "
             "Dask's own, or other programs'); the rest they had nothing to run (waiting for a task). *Other work*: "
             "the busy time of the processors less the processor time of this run's own processes, in processors' "
             "worth: other programs on the same processors.",
             "", "| candidate | median | lowest | highest | running | waiting | other work |",
             "|---|---:|---:|---:|---:|---:|---:|"]

    def median(kind, name):
        figure = d.get(kind, {}).get(name)
        return "%.2f" % figure["median"] if figure else "–"

    for name, t in d["times"].items():
        lines.append("| %s | %.2f s | %.2f s | %.2f s | %s | %s | %s |" % (
            name, t["median"], t["low"], t["high"], median("running", name), median("waiting", name),
            median("others", name)))
    # The goals: 4 workers at least 3 times one worker where there are 4
    # processors for them; one worker at most 1.3 times the plain call.
    goals = {"%d workers: speed-up over 1 worker" % largest: (3.0, True),
             "1 worker against veknor.knn, 1 thread": (1.3, False)}
    lines += ["", "| ratio | median | lowest – highest | goal |", "|---|---:|---:|---|"]
    for name, r in d["ratios"].items():
        goal = ""
        if name in goals:
            bound, at_least = goals[name]
            met = r["median"] >= bound if at_least else r["median"] <= bound
            goal = "%s %.1f: %s" % ("≥" if at_least else "≤", bound, "met" if met else "**missed**")
            if at_least and processors < largest:
                goal += " (only %d processors)" % processors
        lines.append("| %s | %.2f | %.2f – %.2f | %s |" % (name, r["median"], r["low"], r["high"], goal))
    most = "veknor.dask, %d workers" % largest
    ceiling = d["ratios"].get("veknor.knn: %d threads' speed-up over 1" % largest)
    speed_up = d["ratios"].get("%d workers: speed-up over 1 worker" % largest)
    if ceiling and speed_up and most in d.get("running", {}):
        lines += ["", "%d workers reached %.2f× one worker where `veknor.knn`'s own %d threads reached %.2f× on the "
                  "same processors; their computing threads ran %d %% of the time and waited %.2f processors' worth "
                  "for a processor (other programs: %.2f); the rest of the time they had no task to run."
                  % (largest, speed_up["median"], largest, ceiling["median"], round(100 * d["running"][most]["median"]),
                     d["waiting"][most]["median"], d["others"][most]["median"])]
    busy_lines = ["%s %s" % (when, " ".join("%s:%d%%" % (p, round(100 * f)) for p, f in d[key].items()))
                  for when, key in (("before", "busy_before"), ("after", "busy_after")) if key in d]
    if busy_lines:
        lines += ["", "Other work on these processors (busy time over 2 s, processor:share) %s."
                  % "; ".join(busy_lines)]
    lines += ["", "To rerun: `scripts/benchmarks.sh --dask` with the rest, or this section alone: `taskset -c CPUS "
              "/usr/bin/python3 bench/python/dask_knn.py --out dask.json && python3 bench/report.py --dask dask.json "
              "--output docs/benchmarks.md` (`--quick` for a first look)."]
    lines.append("")
    return "\n".join(lines)


def page_section(text, title):
    """The section of a page that starts at the heading `title`, up to the next one of its level, or None."""
    start = text.find("\n" + title + "\n")
    if start < 0:
        return None
    end = text.find("\n## ", start + 1)
    return text[start + 1:] if end < 0 else text[start + 1:end + 1]


def with_section(text, title, section, before="## Accuracy"):
    """The page with the section `title` replaced, or added before the heading `before` (else at the end)."""
    old = page_section(text, title)
    if old is not None:
        return text.replace(old, section.rstrip("\n") + "\n\n", 1)
    at = text.find("\n" + before + "\n")
    if at < 0:
        return text.rstrip("\n") + "\n\n" + section
    return text[:at + 1] + section.rstrip("\n") + "\n\n" + text[at + 1:]


# ---- batches -------------------------------------------------------------------

BATCH_TITLE = "## Batches"


def batch_cells(*documents):
    """{cell name: {candidate: [seconds per round]}} of bench/batch.cpp's and bench/batch_peers.py's JSON."""
    cells = {}
    for d in documents:
        for c in d.get("cells", []):
            cells[c["name"]] = c["candidates"]
    return cells


def round_ratios(cells, cell, slow, fast):
    """slow ÷ fast per round of one cell (candidates timed in the same round), or None."""
    c = cells.get(cell, {})
    if slow not in c or fast not in c:
        return None
    return [s / f for s, f in zip(c[slow], c[fast]) if f > 0]


def fmt_spread(values):
    if not values:
        return "not measured"
    ordered = sorted(values)
    return "%.2f× (%.2f–%.2f)" % (ordered[len(ordered) // 2], ordered[0], ordered[-1])


def batch_goals(cells, processors):
    """Rows of (goal, measured, verdict): ratios per round, median (lowest–highest)."""
    rows = []

    def check(goal, values, bound, at_least=True, note=""):
        if not values:
            rows.append((goal, "not measured", "–"))
            return
        median = sorted(values)[len(values) // 2]
        met = median >= bound if at_least else median <= bound
        short = 100 * abs(1 - median / bound)
        verdict = "met" if met else "missed by %s %%" % ("%.1f" % short if short < 1 else "%.0f" % short)
        rows.append((goal, fmt_spread(values), verdict + note))

    for n in (128, 768, 1536):
        cell = "2048 x 2048 rows, n = %d" % n
        check("f32 dot, n = %d: sgemm time ÷ cdist time ≥ 0.9 (goal 1.0)" % n,
              round_ratios(cells, cell, "openblas sgemm", "veknor dot f32"), 0.9)
        for kind in ("cos", "l2sq"):
            check("f32 %s, n = %d: sgemm time ÷ cdist time ≥ 0.8" % (kind, n),
                  round_ratios(cells, cell, "openblas sgemm", "veknor %s f32" % kind), 0.8)
    for n in (128, 768, 1536):
        for kind, peer in (("cos", "cosine"), ("l2sq", "sqeuclidean"), ("l2", "euclidean")):
            cell = "2048 x 2048 rows, n = %d, %s" % (n, kind)
            check("f32 %s, n = %d: ≥ 5× scipy cdist" % (kind, n),
                  round_ratios(cells, cell, "scipy cdist %s" % peer, "veknor %s f32" % kind), 5)
            check("f32 %s, n = %d: ≥ 2× sklearn pairwise_distances" % (kind, n),
                  round_ratios(cells, cell, "sklearn pairwise_distances %s" % peer, "veknor %s f32" % kind), 2)
    for n in (128, 768, 1536):
        cell = "2048 x 2048 rows, n = %d" % n
        for kind in ("dot", "cos", "l2sq"):
            for t in ("i8", "u8"):
                check("%s %s, n = %d: ≥ 2.5× f32 in pairs per second" % (t, kind, n),
                      round_ratios(cells, cell, "veknor %s f32" % kind, "veknor %s %s" % (kind, t)), 2.5)
        for kind in ("dot", "cos"):
            check("bf16 %s, n = %d: ≥ 1.8× f32" % (kind, n),
                  round_ratios(cells, cell, "veknor %s f32" % kind, "veknor %s bf16" % kind), 1.8)
    cell = "4096 x 4096 rows of 1024 bits"
    check("hamming: ≥ 3× a loop of veknor_hamming_b8",
          round_ratios(cells, cell, "loop of veknor_hamming_b8", "veknor hamming b8"), 3)
    check("jaccard: ≥ 3× a loop of veknor_jaccard_b8",
          round_ratios(cells, cell, "loop of veknor_jaccard_b8", "veknor jaccard b8"), 3)
    cell = "one query, 1 GiB of f32 rows of 128"
    for kind in ("dot", "l2sq", "cos"):
        check("one query, 1 GiB, %s: ≥ 0.95 of the read pass's bandwidth" % kind,
              round_ratios(cells, cell, "read pass", "veknor %s f32" % kind), 0.95)
    cell = "4 x 4 rows of 16 f32"
    for kind in ("dot", "cos", "l2sq"):
        check("4 x 4 rows of 16, %s: ≤ 0.5× sixteen pairwise calls (calls ÷ cdist ≥ 2)" % kind,
              round_ratios(cells, cell, "16 calls of veknor_%s_f32" % kind, "veknor cdist %s" % kind), 2)
    cell = "k = 10 of 100 queries among 1,000,000 rows of 128 f32"
    for kind in ("l2sq", "dot"):
        check("knn %s: ≤ 1.15× the cdist time (knn ÷ cdist)" % kind,
              round_ratios(cells, cell, "veknor knn %s" % kind, "veknor cdist %s" % kind), 1.15, at_least=False)
    check("knn l2sq: faster than FAISS IndexFlatL2 (FAISS ÷ knn ≥ 1)",
          round_ratios(cells, cell, "faiss IndexFlatL2", "veknor knn l2sq"), 1.0)
    check("knn dot: faster than FAISS IndexFlatIP (FAISS ÷ knn ≥ 1)",
          round_ratios(cells, cell, "faiss IndexFlatIP", "veknor knn dot"), 1.0)
    cell = "2048 x 2048 rows of 768 f32, dot, by threads"
    most = max((int(c.split()[1]) for c in cells.get(cell, {})), default=0)
    if most:
        goal = 6.0 * most / 8 if most < 8 else 6.0
        check("%d threads ÷ 1 thread on a compute-bound cdist ≥ %.1f (8 threads ≥ 6)" % (most, goal),
              round_ratios(cells, cell, "veknor 1 threads", "veknor %d threads" % most), goal,
              note="" if most >= 8 else " (%d processors here: the goal scaled to them)" % most)
    return rows


def batch_section(native, peers, command):
    """The section of bench/batch.cpp's and bench/batch_peers.py's results."""
    cells = batch_cells(native, peers)
    lines = [BATCH_TITLE, "",
             "`veknor_cdist` and `veknor_knn` (one thread unless a row says otherwise) against what a user would "
             "run for the same job, in one process, the candidates of each cell taking turns round by round "
             "(bench/batch.cpp: OpenBLAS `cblas_sgemm` and oneDNN's int8 GEMM on the same product, FAISS flat "
             "search, loops of pairwise calls, a plain read of the same bytes; bench/batch_peers.py: scipy `cdist` "
             "and scikit-learn `pairwise_distances(n_jobs=1)`, BLAS held to one thread, veknor called through "
             "ctypes in the same Python process). Ratios are taken within a round: median, with the lowest and "
             "highest of %d rounds. veknor writes f64 results (sgemm f32, the int8 GEMM i32)." %
             max((len(t) for c in cells.values() for t in c.values()), default=0),
             "", "| goal | measured | verdict |", "|---|---:|---|"]
    lines += ["| %s | %s | %s |" % row for row in batch_goals(cells, native.get("processors", 0))]
    lines += ["", "Times (median of the rounds, lowest – highest):", ""]
    for name, candidates in cells.items():
        lines += ["#### %s" % name, "", "| candidate | median | lowest – highest |", "|---|---:|---:|"]
        for candidate, times in candidates.items():
            ordered = sorted(times)
            lines.append("| %s | %s | %s – %s |" % (candidate, fmt_ns(1e9 * ordered[len(ordered) // 2]),
                                                     fmt_ns(1e9 * ordered[0]), fmt_ns(1e9 * ordered[-1])))
        lines.append("")
    lines += ["To rerun: `%s`, which runs `build-bench/bench/veknor_batch_bench --out batch.json` (pinned, and the "
              "threads cell on every processor the shell may use) and `/usr/bin/python3 bench/batch_peers.py "
              "--library build-bench/Release/veknor.node --out batch_peers.json`; this section alone: `python3 "
              "bench/report.py --batch batch.json --batch-peers batch_peers.json --output docs/benchmarks.md`."
              % command, ""]
    return "\n".join(lines)


# ---- chart ---------------------------------------------------------------------

def draw_chart(results, png, workdir):
    """Throughput against dimension for the main measures: veknor's call, its
    serial kernel and every baseline, one panel per measure."""
    panels = []
    for measure in CHART_MEASURES:
        c = results.get(measure)
        if not c:
            continue
        series = []
        names = [x for x in ["entry", "serial"] if x in c] + sorted(x for x in c if is_baseline(x))
        for name in names:
            path = os.path.join(workdir, "%s-%s.dat" % (measure, name.replace("/", "-").replace(":", "-")))
            with open(path, "w") as f:
                for n in sorted(c[name]):
                    f.write("%d %g\n" % (n, c[name][n][1] / 1e9))
            label = "veknor" if name == "entry" else ("veknor serial" if name == "serial" else name)
            series.append((path, label))
        panels.append((measure, series))
    if not panels:
        return False
    columns = 3
    rows = (len(panels) + columns - 1) // columns
    script = ["set terminal pngcairo size 1500,%d font 'DejaVu Sans,10'" % (430 * rows),
              "set output '%s'" % png,
              "set multiplot layout %d,%d title 'Throughput (GB/s of input read) against dimension'" % (rows, columns),
              "set logscale x 2", "set logscale y 10", "set grid", "set key bottom center font ',8' maxrows 4",
              "set xlabel 'dimension'", "set ylabel 'GB/s'", "set format x '2^{%L}'"]
    for measure, series in panels:
        script.append("set title '%s' noenhanced" % measure)
        plots = ["'%s' using 1:2 with linespoints lw %d title '%s' noenhanced" % (p, 3 if l == "veknor" else 1, l)
                 for p, l in series]
        script.append("plot " + ", ".join(plots))
    script.append("unset multiplot")
    path = os.path.join(workdir, "chart.gp")
    with open(path, "w") as f:
        f.write("\n".join(script) + "\n")
    try:
        subprocess.run(["gnuplot", path], check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        print("chart not drawn: %s" % error, file=sys.stderr)
        return False
    return True


# ---- the document ----------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--native", help="required but with --dask alone, which rewrites only that section")
    parser.add_argument("--native-runs", nargs="*", default=[],
                        help="more runs of the native benchmark (all cases or some), for the spread across runs")
    parser.add_argument("--accuracy")
    parser.add_argument("--javascript")
    parser.add_argument("--dask", help="bench/python/dask_knn.py's JSON; without it the page keeps its section")
    parser.add_argument("--batch", help="bench/batch.cpp's JSON; without it the page keeps its section")
    parser.add_argument("--batch-peers", help="bench/batch_peers.py's JSON, with --batch")
    parser.add_argument("--machine", help="text file describing the machine")
    parser.add_argument("--accuracy-page", help="also write docs/accuracy.md from --accuracy (alone, only that)")
    parser.add_argument("--header", default="include/veknor.h", help="the public header, for the entry points")
    parser.add_argument("--output")
    parser.add_argument("--chart")
    parser.add_argument("--workdir")
    parser.add_argument("--command", default="./scripts/benchmarks.sh")
    parser.add_argument("--note", default="", help="a remark printed at the top, e.g. which kernels are missing")
    args = parser.parse_args()
    if args.accuracy_page:
        if not args.accuracy:
            parser.error("--accuracy-page needs --accuracy")
        with open(args.accuracy_page, "w") as f:
            f.write(accuracy_page(json.load(open(args.accuracy)), args.header, args.command))
        if not args.output:
            return
    if not args.output:
        parser.error("--output is required")
    previous = open(args.output).read() if os.path.exists(args.output) else ""
    dask = dask_section(json.load(open(args.dask))) if args.dask else page_section(previous, DASK_TITLE)
    if args.batch:
        peers = json.load(open(args.batch_peers)) if args.batch_peers and os.path.exists(args.batch_peers) else {}
        batch = batch_section(json.load(open(args.batch)), peers, args.command)
    else:
        batch = page_section(previous, BATCH_TITLE)
    if not args.native:
        if not (args.dask or args.batch) or not previous:
            parser.error("--native, --chart and --workdir are required unless --dask or --batch updates an "
                         "existing page")
        page = previous
        if args.dask:
            page = with_section(page, DASK_TITLE, dask)
        if args.batch:
            page = with_section(page, BATCH_TITLE, batch, before=DASK_TITLE if dask else "## Accuracy")
        with open(args.output, "w") as f:
            f.write(page)
        return
    if not args.chart or not args.workdir:
        parser.error("--chart and --workdir are required with --native")

    context, results = load_native(args.native)
    if "veknor_levels" not in context:
        sys.exit("%s: no veknor_levels in the benchmark's context (run the benchmark of this tree)" % args.native)
    LEVELS.extend(context["veknor_levels"].split())
    VEKNOR.update(LEVELS)
    accuracy = json.load(open(args.accuracy)) if args.accuracy and os.path.exists(args.accuracy) else []
    js = json.load(open(args.javascript)) if args.javascript and os.path.exists(args.javascript) else {}
    machine = open(args.machine).read().strip() if args.machine and os.path.exists(args.machine) else ""
    fractions = memory_fractions(results)
    charted = draw_chart(results, args.chart, args.workdir)

    out = ["# Benchmarks", "",
           "How fast veknor is against what a user would pick instead, and how accurate each kernel is. "
           "Everything below comes from one run of `%s`, which rebuilds the benchmark, runs it and rewrites "
           "this page and its chart%s." % (args.command, "" if args.batch and (args.dask or not dask) else
                                          "; a section this run left out (Batches with `--no-batch`, Dask without "
                                          "`--dask`) is kept as its own last run wrote it"), ""]
    if args.note:
        out += ["> **Note.** %s" % args.note, ""]
    out += ["## Machine and method", ""]
    if machine:
        out += ["```", machine, "```", ""]
    peers = context.get("library_peers", "").split()
    out += [
        "- Levels this processor runs: %s. %s"
        % (context.get("veknor_capabilities", "?"),
           "Kernels and entry points are timed as loaded from the shipped `veknor.node`."
           if context.get("veknor_library") == "shared object" else
           "The shared object could not be loaded: the statically linked kernels were timed, without entry points."),
        "- Baselines, timed in the same run on the same buffers: plain loops compiled `-O3 -march=native` "
        "(`loop`; one accumulator, libm `logf`/`log` and `sqrt`), the same loops with `-ffast-math` "
        "(`*-fast-math`: the compiler may reorder sums into vector lanes and call vectorised logarithms), "
        "`loop-f16c` (the compiler's `_Float16`, converted by F16C), `popcount-u64` (`__builtin_popcountll` over "
        "64-bit words; GCC vectorises it with VPOPCNTQ where the processor has AVX-512 VPOPCNTDQ), "
        "`std::set_intersection` and a branchless merge for sets%s."
        % ("".join([", OpenBLAS (`cblas_sdot`/`cblas_ddot`, one thread; cosine as three calls, Euclidean through "
                    "the difference vector: copy, axpy, dot or nrm2)" if "openblas" in peers else
                    "; OpenBLAS was not installed",
                    ", Eigen 3 (`dot`, `squaredNorm`, `(a-b).squaredNorm()`, with `cast<float>` for half and "
                    "bfloat16 and `cast<int>` for bytes)" if "eigen" in peers else "; Eigen was not installed"])),
        "- Google Benchmark, %s repetitions per case in random interleaved order; every figure is the median. "
        "Every candidate is called through a function pointer (the entry points through the shared object's "
        "exported symbol)." % context.get("repetitions", "several"),
        "- All operands live in buffers of %d MiB each, allocated once per element type with the same page "
        "advice for every candidate (pages: **%s**, `madvise`; system setting `%s`). Floats are uniform in "
        "[0.01, 1], bytes cover their whole range, sets hold random members of a universe twice their size."
        % (int(context.get("vector_bytes", "0")) >> 20, context.get("pages", "?"),
           context.get("transparent_hugepage", "?")),
        "- GB/s counts the bytes of the inputs a call reads (the matrix too for bilinear forms; the output too "
        "for the element-wise operations). The memory-bound size fills both buffers: far beyond the last-level "
        "cache. `entry` is the public entry point `veknor_<metric>_<type>` (what a user calls); the levels are "
        "the kernels chosen with a one-capability allowed mask.",
        "- Before timing, every baseline is checked against veknor's serial kernel on the same operands "
        "(disagreements: %s)." % context.get("baseline_disagreements", "not checked"),
        "- The machine is shared with other work: compare ratios within one table, not absolute figures "
        "across runs.", "",
        "To rerun: `scripts/benchmarks.sh` (about 25 minutes; `--quick` for a first look in a few minutes, "
        "`--pages=small` for operands on 4 KiB pages, `--runs=N` for the spread of the headline across runs, "
        "`--no-batch` to keep the batch section). It installs Google Benchmark, OpenBLAS, Eigen and gnuplot "
        "from Debian where they are missing and the npm baselines into `bench/javascript/node_modules`, builds in "
        "`build-bench/` and keeps the raw results in `build-bench/benchmarks/`. One case by hand: "
        "`build-bench/bench/veknor_bench --benchmark_filter='^cos_f32/'`; the accuracy report alone: "
        "`build-bench/bench/veknor_accuracy`; the JavaScript part: `node bench/javascript/bench.js`.", ""]

    summary = headline(results, js, machine)
    if summary:
        out += ["## Headline", "", summary, "",
                "(This paragraph is written for the README, with the machine it was measured on; the tables "
                "below give every size and candidate.)", ""]
    runs = [results] + [load_native(path)[1] for path in args.native_runs]
    if len(runs) > 1:
        out += ["## Across runs", "",
                "The headline ratios at 1536 dimensions in each of %d runs of the native benchmark (this one and "
                "%d more, each its own interleaved repetitions): median of the runs' figures, lowest–highest in "
                "brackets. On this shared machine a single run's figure is one draw from that range." %
                (len(runs), len(runs) - 1), "",
                "| measure | against the fastest peer | peers | against the fastest `-ffast-math` loop |",
                "|---|---:|---|---:|"]
        out += ["| `%s` | %s | %s | %s |" % row for row in run_spreads(runs)]
        out += [""]
    out += ["## Against the targets", "", "| target | measured | verdict |", "|---|---:|---|"]
    out += ["| %s | %s | %s |" % row for row in targets(results, fractions, js)]
    out += [""]
    if charted:
        out += ["## Throughput", "", "![Throughput against dimension](%s)" % os.path.basename(args.chart), ""]
    clock = float(context["clock_ghz"]) if context.get("clock_ghz") else None
    out += ["## At 1536 dimensions", "",
            "The fastest veknor level against the fastest baseline and against veknor's own portable kernel." +
            (" *B/cycle* is GB/s over the core clock measured by the benchmark (%.2f GHz: a chain of dependent "
             "additions, one per cycle), to set against what one core can load per cycle from its level-1 "
             "cache (both operands of 1536 dimensions stay there)." % clock if clock else ""), "",
            summary_table(results, clock_ghz=clock)]
    if fractions:
        out += ["## Memory-bound sizes", "",
                "Read bandwidth of the fastest level at the memory-bound size, as a fraction of a plain pass "
                "over the same two buffers (512-bit loads, nothing else) in the same run.", "",
                memory_table(fractions)]
    if js:
        out += ["## JavaScript", "", js.get("_about", ""), "", js_table(js)]
    if batch:
        out += [batch.rstrip("\n"), ""]
    if dask:
        out += [dask.rstrip("\n"), ""]
    if accuracy:
        out += ["## Accuracy", "", ACCURACY_ABOUT, "",
                accuracy_table(accuracy)]
    out += ["## Every measure and size", "",
            "Median time per call and GB/s for every candidate; the last rows give the speed-up of what a user "
            "calls over the fastest baseline and of the fastest level over the serial kernel.", ""]
    order = [m for m in MAIN_MEASURES if m in results] + sorted(m for m in results if m not in MAIN_MEASURES)
    for measure in order:
        out.append(measure_table(measure, results[measure]))
    with open(args.output, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
