'use strict';
// Times the batch functions of the veknor add-on (knn, cdist, knnAsync)
// against what a user would write without them: a JS loop calling a pairwise
// function per row, and plain JavaScript. knn is also timed in C (veknor_knn
// on the same bytes, compiled here against the same veknor.node) next to a
// streaming read of the database, the memory bound of one pass. Candidates of
// a case are interleaved round by round; every ratio is given as the median
// of the per-round ratios and their range.
//
//   taskset -c 12,13 node bench/javascript/batch.js [--rounds 11] [--quick] [--out results.json]
//
// The add-on is loaded from $VEKNOR_ADDON, else build/Release/veknor.node.

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { repository, commandLine, random, median } = require('./common.js');

const { quick, rounds, outPath } = commandLine(5, 11);
const addonPath = path.resolve(process.env.VEKNOR_ADDON || path.join(repository, 'build', 'Release', 'veknor.node'));
const veknor = require(addonPath);

// ---- inputs ------------------------------------------------------------------

function floats(count, seed, buffer = new ArrayBuffer(count * 4)) {
  const next = random(seed);
  const array = new Float32Array(buffer, 0, count);
  for (let i = 0; i < count; i++) array[i] = next() * 2 - 1;
  return array;
}

function bytes(count, seed) {
  const next = random(seed);
  return Uint8Array.from({ length: count }, () => next() * 256);
}

// ---- plain JavaScript, as a user writes it -----------------------------------------

// The k best (index, distance) pairs seen, nearest first, by insertion.
class TopK {
  constructor(k) {
    this.k = k;
    this.indices = [];
    this.distances = [];
  }
  push(index, distance) {
    const { k, indices, distances } = this;
    if (distances.length === k && !(distance < distances[k - 1])) return;
    let at = Math.min(distances.length, k - 1);
    if (distances.length < k) {
      indices.push(index);
      distances.push(distance);
    }
    for (; at > 0 && distances[at - 1] > distance; at--) {
      indices[at] = indices[at - 1];
      distances[at] = distances[at - 1];
    }
    indices[at] = index;
    distances[at] = distance;
  }
}

function cosineAt(a, i, b, j, n) {
  let ab = 0, aa = 0, bb = 0;
  for (let t = 0; t < n; t++) {
    const x = a[i + t], y = b[j + t];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa === 0 && bb === 0 ? 0 : 1 - ab / Math.sqrt(aa * bb);
}

function hammingAt(a, i, b, j, n) {
  let count = 0;
  for (let t = 0; t < n; t++) {
    let x = a[i + t] ^ b[j + t];
    x = x - ((x >> 1) & 0x55);
    x = (x & 0x33) + ((x >> 2) & 0x33);
    count += (x + (x >> 4)) & 0x0f;
  }
  return count;
}

function plainKnn(distanceAt, query, database, n, k) {
  const top = new TopK(k);
  for (let row = 0, rows = database.length / n; row < rows; row++) top.push(row, distanceAt(query, 0, database, row * n, n));
  return top;
}

function pairwiseKnn(pairwise, query, rows, k) {
  const top = new TopK(k);
  for (let row = 0; row < rows.length; row++) top.push(row, pairwise(query, rows[row]));
  return top;
}

function plainCdist(a, b, n) {
  const rowsA = a.length / n, rowsB = b.length / n;
  const out = new Float64Array(rowsA * rowsB);
  for (let i = 0; i < rowsA; i++) for (let j = 0; j < rowsB; j++) out[i * rowsB + j] = cosineAt(a, i * n, b, j * n, n);
  return out;
}

const rowsOf = (array, n) => Array.from({ length: array.length / n }, (_, i) => array.subarray(i * n, (i + 1) * n));

// ---- timing ------------------------------------------------------------------------

let sink = 0;
const consume = (result) => {
  sink += result?.distances?.[0] ?? result?.[0] ?? 0;
};

// Calls per sample so that a sample takes at least `floor` ns.
function calibrate(call, floor) {
  let calls = 1;
  for (;;) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) consume(call());
    const elapsed = Number(process.hrtime.bigint() - start);
    if (elapsed >= floor || calls >= 1 << 20) return calls;
    calls *= elapsed < floor / 8 ? 8 : 2;
  }
}

async function sample(candidate) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < candidate.calls; i++) consume(candidate.async ? await candidate.call() : candidate.call());
  return Number(process.hrtime.bigint() - start) / candidate.calls;
}

// Runs the candidates of one case interleaved; ns per call for each round.
async function timeCase(candidates, floor = 2e7) {
  for (const c of candidates) {
    if (c.external) continue;
    for (let i = 0; i < 3; i++) consume(c.async ? await c.call() : c.call());  // warm up the JIT
    c.calls = c.async ? Math.max(1, Math.round(calibrate(c.call, floor))) : calibrate(c.call, floor);
  }
  const samples = candidates.map(() => []);
  for (let round = 0; round < rounds; round++) {
    for (const [index, c] of candidates.entries()) {
      if (c.external) {
        for (const [key, value] of Object.entries(c.run())) (samples[index][key] ??= []).push(value);
      } else {
        samples[index].push(await sample(c));
      }
    }
  }
  return samples;
}


// The ratio p / q of two series of the same rounds: median and range.
function ratio(p, q) {
  const per = p.map((x, i) => x / q[i]);
  return { median: median(per), low: Math.min(...per), high: Math.max(...per) };
}
const show = ({ median: m, low, high }) => `${m.toFixed(2)}× (${low.toFixed(2)}–${high.toFixed(2)})`;
const ms = (values) => `${(median(values) / 1e6).toFixed(3)} ms`;

// ---- the C harness ----------------------------------------------------------------

function buildNative(directory) {
  const binary = path.join(directory, 'knn_native');
  execFileSync('cc', ['-O3', '-march=native', '-std=c99', '-o', binary, path.join(__dirname, 'knn_native.c'),
    `-I${path.join(repository, 'include')}`, `-L${path.dirname(addonPath)}`, `-l:${path.basename(addonPath)}`,
    `-Wl,-rpath,${path.dirname(addonPath)}`], { stdio: 'inherit' });
  return binary;
}

// ---- cases --------------------------------------------------------------------------

async function main() {
  const results = { _about: `Node.js ${process.version}, ${os.cpus()[0].model}; CPUs allowed: ` +
    `${execFileSync('nproc').toString().trim()}; ${rounds} interleaved rounds; ratios are medians of per-round ` +
    'ratios, with their range' };
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'veknor-bench-'));
  try {
    // knn over 100,000 × 128 f32, one query, cosine, k = 10.
    const rows = quick ? 20000 : 100000, n = 128, k = 10;
    const all = floats((rows + 1) * n, 1);
    const query = all.subarray(0, n), database = all.subarray(n);
    const file = path.join(directory, 'rows.f32');
    fs.writeFileSync(file, all);
    const native = buildNative(directory);
    const databaseRows = rowsOf(database, n);
    const expected = veknor.knn(query, database, k, { dimensions: n });
    const plain = plainKnn(cosineAt, query, database, n, k);
    if (plain.indices[0] !== expected.indices[0]) throw new Error('plain JS and veknor disagree on the nearest row');
    const [knnSamples, cosineLoop, plainJs, c] = await timeCase([
      { call: () => veknor.knn(query, database, k, { dimensions: n }) },
      { call: () => pairwiseKnn(veknor.cosine, query, databaseRows, k) },
      { call: () => plainKnn(cosineAt, query, database, n, k) },
      { external: true, run: () => JSON.parse(execFileSync(native, [file, rows, n, k, 5]).toString()) },
    ]);
    const bytesRead = rows * n * 4;
    results.knn = {
      case: `${rows} × ${n} f32, one query, cosine, k = ${k}`,
      knn: ms(knnSamples), cosineLoop: ms(cosineLoop), plainJs: ms(plainJs), cKnn: ms(c.knn), cRead: ms(c.read),
      overCosineLoop: ratio(cosineLoop, knnSamples), overPlainJs: ratio(plainJs, knnSamples),
      overC: ratio(knnSamples, c.knn), memoryBoundFraction: ratio(c.read, knnSamples),
      cMemoryBoundFraction: ratio(c.read, c.knn),
      readBandwidthGBs: bytesRead / median(c.read),
    };
    const r = results.knn;
    console.log(`knn ${r.case}: veknor ${r.knn}, JS loop of cosine ${r.cosineLoop}, plain JS ${r.plainJs}, ` +
      `C veknor_knn ${r.cKnn}, C read ${r.cRead} (${r.readBandwidthGBs.toFixed(1)} GB/s)`);
    console.log(`  speed-up over the cosine loop ${show(r.overCosineLoop)}, over plain JS ${show(r.overPlainJs)}; ` +
      `time against C ${show(r.overC)}; fraction of the read bound: JS ${show(r.memoryBoundFraction)}, ` +
      `C ${show(r.cMemoryBoundFraction)}`);

    // knnAsync with threads against the synchronous call, over ordinary and shared buffers.
    const shared = floats(rows * n, 2, new SharedArrayBuffer(rows * n * 4));
    shared.set(database);
    const threadCounts = [1, 2, 4];
    const asyncCases = await timeCase([
      { call: () => veknor.knn(query, shared, k, { dimensions: n }) },
      ...threadCounts.map((threads) => ({ async: true, call: () => veknor.knnAsync(query, shared, k, { dimensions: n, threads }) })),
      { async: true, call: () => veknor.knnAsync(query, database, k, { dimensions: n, threads: 4 }) },
    ]);
    results.knnAsync = { case: results.knn.case };
    threadCounts.forEach((threads, i) => {
      results.knnAsync[`shared, ${threads} threads`] = ratio(asyncCases[0], asyncCases[i + 1]);
    });
    results.knnAsync['ordinary buffer (copied), 4 threads'] = ratio(asyncCases[0], asyncCases[threadCounts.length + 1]);
    console.log(`knnAsync against knn (speed-up): ${Object.entries(results.knnAsync).slice(1)
      .map(([what, x]) => `${what} ${show(x)}`).join(', ')}`);

    // cdist at 16 dimensions, 1000 × 1000.
    const side = quick ? 300 : 1000, small = 16;
    const a = floats(side * small, 3), b = floats(side * small, 4);
    const pair = [a.subarray(0, small), b.subarray(0, small)];
    const out = new Float64Array(side * side);
    const [cdistSamples, plainCdistSamples, cosineCall, intoOut] = await timeCase([
      { call: () => veknor.cdist(a, b, { dimensions: small }) },
      { call: () => plainCdist(a, b, small) },
      { call: () => veknor.cosine(pair[0], pair[1]) },
      { call: () => veknor.cdist(a, b, { dimensions: small, out }) },
    ]);
    const pairs = side * side;
    const perPair = cdistSamples.map((t) => t / pairs);
    results.cdist = {
      case: `${side} × ${side} rows of ${small} f32, cosine`,
      perPairNs: median(perPair), cosineCallNs: median(cosineCall),
      perPairOverCosineCall: ratio(perPair, cosineCall), overPlainJs: ratio(plainCdistSamples, cdistSamples),
      intoOutOverPlainJs: ratio(plainCdistSamples, intoOut),
    };
    console.log(`cdist ${results.cdist.case}: ${results.cdist.perPairNs.toFixed(2)} ns per pair, one cosine call ` +
      `${results.cdist.cosineCallNs.toFixed(1)} ns: per pair ${show(results.cdist.perPairOverCosineCall)} of a call; ` +
      `speed-up over plain JS ${show(results.cdist.overPlainJs)}, ${show(results.cdist.intoOutOverPlainJs)} into a reused out`);

    // Hamming k-NN over 37- to 48-byte codes.
    results.hamming = {};
    for (const width of [37, 40, 48]) {
      const codes = bytes((rows + 1) * width, 5 + width);
      const probe = codes.subarray(0, width), base = codes.subarray(width);
      const baseRows = rowsOf(base, width);
      const [batch, pairwiseLoop, plainBits] = await timeCase([
        { call: () => veknor.knn(probe, base, k, { dimensions: width, metric: 'hamming' }) },
        { call: () => pairwiseKnn(veknor.hamming, probe, baseRows, k) },
        { call: () => plainKnn(hammingAt, probe, base, width, k) },
      ]);
      results.hamming[width] = { knn: ms(batch), overPlainJs: ratio(plainBits, batch),
                                 pairwiseLoopOverPlainJs: ratio(plainBits, pairwiseLoop) };
      console.log(`hamming knn ${rows} × ${width} bytes: veknor ${ms(batch)}, plain JS ${ms(plainBits)}: ` +
        `speed-up ${show(results.hamming[width].overPlainJs)}; a JS loop of hamming ` +
        `${show(results.hamming[width].pairwiseLoopOverPlainJs)}`);
    }
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
  if (outPath) fs.writeFileSync(outPath, JSON.stringify(results, null, 1));
  if (sink === 0.123) console.log(sink);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
