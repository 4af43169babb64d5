'use strict';
// What the JavaScript benchmarks share: their command line, a deterministic
// generator (every run times the same values) and the median.

const path = require('path');

const repository = path.resolve(__dirname, '..', '..');

// --rounds N, --out FILE and --quick, with the script's default round counts.
function commandLine(roundsQuick, roundsFull) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const quick = args.includes('--quick');
  return { quick, rounds: Number(option('--rounds', quick ? roundsQuick : roundsFull)), outPath: option('--out', null) };
}

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function median(values) {
  const sorted = [...values].sort((p, q) => p - q);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

module.exports = { repository, commandLine, random, median };
