'use strict';
// Times the nine functions of the veknor add-on against pure-JavaScript
// loops over the same typed arrays and against the npm packages a user
// would pick (ml-distance, compute-cosine-similarity), at the dimensions of
// the native benchmark plus n = 1 (the per-call overhead). Candidates are
// interleaved round by round and every figure is the median of the rounds.
//
//   node bench/javascript/bench.js [--out results.json] [--rounds 15] [--quick]
//
// The add-on is loaded from $VEKNOR_ADDON, else from the repository
// (build/Release/veknor.node, or the package's own loader).

const path = require('path');
const fs = require('fs');
const { repository, commandLine, random, median } = require('./common.js');

const { rounds, outPath } = commandLine(7, 15);
const dimensions = [1, 16, 128, 768, 1536, 4096, 65536];

function loadAddon() {
  const places = [process.env.VEKNOR_ADDON, path.join(repository, 'build', 'Release', 'veknor.node'), repository];
  const failures = [];
  for (const place of places.filter(Boolean)) {
    try {
      const addon = require(place);
      if (typeof addon.cosine === 'function') return { addon, place };
      failures.push(`${place}: no cosine function`);
    } catch (error) {
      failures.push(`${place}: ${error.message.split('\n')[0]}`);
    }
  }
  return { addon: null, failures };
}

function optional(name) {
  try {
    return require(name);
  } catch (error) {
    return null;
  }
}

// ---- pure-JavaScript loops, as a user writes them --------------------------

const loops = {
  dot(a, b) {
    let s = 0;
    for (let i = 0; i < a.length; i++) s += a[i] * b[i];
    return s;
  },
  sqeuclidean(a, b) {
    let s = 0;
    for (let i = 0; i < a.length; i++) {
      const d = a[i] - b[i];
      s += d * d;
    }
    return s;
  },
  euclidean(a, b) {
    return Math.sqrt(loops.sqeuclidean(a, b));
  },
  cosine(a, b) {
    let ab = 0, aa = 0, bb = 0;
    for (let i = 0; i < a.length; i++) {
      ab += a[i] * b[i];
      aa += a[i] * a[i];
      bb += b[i] * b[i];
    }
    return aa === 0 && bb === 0 ? 0 : 1 - ab / Math.sqrt(aa * bb);
  },
  hamming(a, b) {
    let count = 0;
    for (let i = 0; i < a.length; i++) {
      let x = a[i] ^ b[i];
      x = x - ((x >> 1) & 0x55);
      x = (x & 0x33) + ((x >> 2) & 0x33);
      count += (x + (x >> 4)) & 0x0f;
    }
    return count;
  },
  jaccard(a, b) {
    let both = 0, either = 0;
    const bits = (x) => {
      x = x - ((x >> 1) & 0x55);
      x = (x & 0x33) + ((x >> 2) & 0x33);
      return (x + (x >> 4)) & 0x0f;
    };
    for (let i = 0; i < a.length; i++) {
      both += bits(a[i] & b[i]);
      either += bits(a[i] | b[i]);
    }
    return either === 0 ? 1 : 1 - both / either;
  },
  kullbackleibler(a, b) {
    const epsilon = 1e-7;
    let s = 0;
    for (let i = 0; i < a.length; i++) s += a[i] * Math.log((a[i] + epsilon) / (b[i] + epsilon));
    return s;
  },
  jensenshannon(a, b) {
    const epsilon = 1e-7;
    let s = 0;
    for (let i = 0; i < a.length; i++) {
      const m = (a[i] + b[i]) / 2 + epsilon;
      s += a[i] * Math.log((a[i] + epsilon) / m) + b[i] * Math.log((b[i] + epsilon) / m);
    }
    return Math.sqrt(s / 2);
  },
};
loops.inner = loops.dot;

// ---- inputs ------------------------------------------------------------------


function inputs(bits, n, seed) {
  const next = random(seed);
  if (bits) {
    const a = new Uint8Array(n), b = new Uint8Array(n);
    for (let i = 0; i < n; i++) (a[i] = next() * 256), (b[i] = next() * 256);
    return { a, b };
  }
  // Positive weights in [0.01, 1]: valid for the divergences too.
  const a = new Float32Array(n), b = new Float32Array(n);
  for (let i = 0; i < n; i++) (a[i] = 0.01 + 0.99 * next()), (b[i] = 0.01 + 0.99 * next());
  return { a, b, arrayA: Array.from(a), arrayB: Array.from(b) };
}

// ---- candidates --------------------------------------------------------------

function candidatesFor(name, addon, mlDistance, cosineSimilarity) {
  const list = [];
  if (addon) {
    // A function whose kernels have not landed throws; it is left out.
    const probe = inputs(name === 'hamming' || name === 'jaccard', 4, 1);
    try {
      addon[name](probe.a, probe.b);
      list.push({ name: 'veknor', call: (x) => addon[name](x.a, x.b) });
    } catch (error) {
      console.error(`note: veknor ${name}: ${error.message}`);
    }
  }
  list.push({ name: 'js-loop', call: (x) => loops[name](x.a, x.b) });
  if (mlDistance) {
    const d = mlDistance.distance, s = mlDistance.similarity;
    const ml = {
      sqeuclidean: (x) => d.squaredEuclidean(x.a, x.b),
      euclidean: (x) => d.euclidean(x.a, x.b),
      cosine: (x) => 1 - s.cosine(x.a, x.b),
      kullbackleibler: (x) => d.kullbackLeibler(x.a, x.b),
      jensenshannon: (x) => d.jensenShannon(x.a, x.b),
    }[name];
    if (ml) list.push({ name: 'ml-distance', call: ml });
  }
  // It accepts plain arrays only; they are made once, outside the timing.
  if (cosineSimilarity && name === 'cosine')
    list.push({ name: 'compute-cosine-similarity', call: (x) => 1 - cosineSimilarity(x.arrayA, x.arrayB) });
  return list;
}

let sink = 0;

// Calls per batch so that one batch takes about a millisecond.
function calibrate(call, x) {
  let calls = 1;
  for (;;) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) sink += call(x);
    const elapsed = Number(process.hrtime.bigint() - start);
    if (elapsed > 1e6 || calls >= 1 << 24) return calls;
    calls *= elapsed < 1e5 ? 8 : 2;
  }
}


function timeInterleaved(candidates, x) {
  const batches = candidates.map((c) => {
    for (let i = 0; i < 200; i++) sink += c.call(x); // warm up the JIT
    return calibrate(c.call, x);
  });
  const samples = candidates.map(() => []);
  for (let round = 0; round < rounds; round++)
    candidates.forEach((c, k) => {
      const start = process.hrtime.bigint();
      for (let i = 0; i < batches[k]; i++) sink += c.call(x);
      samples[k].push(Number(process.hrtime.bigint() - start) / batches[k]);
    });
  return samples.map(median);
}

function main() {
  const { addon, place, failures } = loadAddon();
  const mlDistance = optional('ml-distance');
  const cosineSimilarity = optional('compute-cosine-similarity');
  if (!addon) console.error(`note: the veknor add-on is not loadable, timing the baselines only:\n  ${failures.join('\n  ')}`);
  if (!mlDistance || !cosineSimilarity)
    console.error('note: run `npm install` in bench/javascript for the npm baselines');

  const functions = ['dot', 'inner', 'sqeuclidean', 'euclidean', 'cosine', 'hamming', 'jaccard', 'kullbackleibler',
    'jensenshannon'];
  const results = {
    _about: `Node.js ${process.version}; add-on ${addon ? path.relative(repository, place) || '(package)' : 'not loaded'}; ` +
      `Float32Array inputs (Uint8Array of n bytes for hamming and jaccard); median of ${rounds} interleaved rounds, ` +
      `ns per call. compute-cosine-similarity takes plain arrays, made once outside the timing.`,
  };
  for (const name of functions) {
    const candidates = candidatesFor(name, addon, mlDistance, cosineSimilarity);
    results[name] = Object.fromEntries(candidates.map((c) => [c.name, {}]));
    for (const n of dimensions) {
      const x = inputs(name === 'hamming' || name === 'jaccard', n, n);
      const times = timeInterleaved(candidates, x);
      candidates.forEach((c, k) => (results[name][c.name][String(n)] = times[k]));
      console.log(`${name.padEnd(16)} n=${String(n).padStart(6)}  ` +
        candidates.map((c, k) => `${c.name} ${times[k].toFixed(1)} ns`).join('  '));
    }
  }
  if (outPath) fs.writeFileSync(outPath, JSON.stringify(results, null, 1));
  if (sink === 0.123) console.log(sink);
}

main();
