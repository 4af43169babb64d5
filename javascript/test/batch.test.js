'use strict';
// The batch functions, cdist and knn and their asynchronous forms: every
// measure over every element type against the pairwise functions, shapes,
// ordering of neighbours, options, errors, buffers that are shared, resizable
// or detached, results equal between the calls and across thread counts, and
// the event loop while a long job runs.

const test = require('node:test');
const assert = require('node:assert/strict');
const v8 = require('node:v8');
const vm = require('node:vm');
const { veknor } = require('./load.js');
const { generator, bf16ToNumber, numberToBf16, f16ToNumber, numberToF16 } = require('./fixtures.js');

const METRICS = ['dot', 'inner', 'cosine', 'sqeuclidean', 'euclidean', 'hamming', 'jaccard', 'kullbackleibler',
                 'jensenshannon'];
const BITS = ['hamming', 'jaccard'];
const DIVERGENCES = ['kullbackleibler', 'jensenshannon'];
const LARGEST_FIRST = ['dot', 'inner'];
const MISSING = 0xFFFFFFFF;

const ESTIMATE = 6.51e-4;  // relative error of the portable square-root estimates
const LOG_ERROR = 1e-5;    // absolute error of the logarithms, per unit of weight

// The element types of the batch functions. Values are drawn on a grid every
// type holds exactly (eighths up to 2, or bytes), so one pairwise call over
// Float32Array (halves) or the same type is the reference. `unit` is the
// roundoff of the kernels' sums.
const HALF = {
  f16: { encode: numberToF16, decode: f16ToNumber, unit: 2 ** -11 },  // some levels sum f16 in f16
  bf16: { encode: numberToBf16, decode: bf16ToNumber, unit: 2 ** -24 },
};
const TYPES = [
  { name: 'Float64Array', make: (x) => Float64Array.from(x), unit: 2 ** -53, options: {} },
  { name: 'Float32Array', make: (x) => Float32Array.from(x), unit: 2 ** -24, options: {} },
  { name: 'Int8Array', make: (x) => Int8Array.from(x), unit: 0, integer: true, options: {} },
  { name: 'Uint8Array', make: (x) => Uint8Array.from(x), unit: 0, integer: true, options: {} },
  ...['f16', 'bf16'].map((type) => ({
    name: `Uint16Array of ${type}`, make: (x) => Uint16Array.from(x, HALF[type].encode), unit: HALF[type].unit,
    half: type, options: { type },
  })),
];
if (typeof Float16Array === 'function') {
  TYPES.push({ name: 'Float16Array', make: (x) => Float16Array.from(x), unit: 2 ** -11, half: 'f16', options: {} });
}
const floatType = (type) => !type.integer;
const typesOf = (metric) => (DIVERGENCES.includes(metric) ? TYPES.filter(floatType) : TYPES);

// Values for `count` elements: positive weights for the divergences, else signed.
function values(type, metric, count, random) {
  if (type.name === 'Int8Array') return Array.from({ length: count }, () => Math.floor(random() * 256) - 128);
  if (type.name === 'Uint8Array') return Array.from({ length: count }, () => Math.floor(random() * 256));
  if (DIVERGENCES.includes(metric)) return Array.from({ length: count }, () => (1 + Math.floor(random() * 16)) / 8);
  return Array.from({ length: count }, () => (Math.floor(random() * 33) - 16) / 8);
}

const rowsOf = (array, dimensions) =>
  Array.from({ length: array.length / dimensions }, (_, i) => array.subarray(i * dimensions, (i + 1) * dimensions));

// What the pairwise function reads for a row: the same bytes for packed bits,
// the decoded values as a Float32Array for halves, the row itself otherwise.
function referenceRow(row, type, metric) {
  if (BITS.includes(metric)) return new Uint8Array(row.buffer, row.byteOffset, row.byteLength);
  if (type.half) return Float32Array.from(row instanceof Uint16Array ? Array.from(row, HALF[type.half].decode) : row);
  return row;
}

// How far a batch result may be from the pairwise one.
function tolerance(metric, unit, a, b, expected) {
  const n = a.length;
  let terms = 0, weight = 0;
  for (let i = 0; i < n; i++) (terms += Math.abs(a[i] * b[i])), (weight += Math.abs(a[i]) + Math.abs(b[i]));
  switch (metric) {
  case 'dot': case 'inner': return 2 * (n + 2) * unit * terms;
  case 'sqeuclidean': return 2 * (n + 3) * unit * expected;
  case 'euclidean': return (2 * ESTIMATE + 2 ** -21 + 2 * n * unit) * expected;
  case 'cosine': return 4 * ESTIMATE + 2 ** -20 + 8 * n * unit;
  case 'hamming': return 0;
  case 'jaccard': return 1e-12;
  default: return 4 * LOG_ERROR * weight + 0.1 * Math.abs(expected) + 1e-6;  // the divergences
  }
}

function assertClose(actual, expected, allowed, what) {
  if (Number.isNaN(expected)) return assert.ok(Number.isNaN(actual), `${what}: ${actual}, expected NaN`);
  assert.ok(Math.abs(actual - expected) <= allowed, `${what}: ${actual}, expected ${expected} within ${allowed}`);
}

// Checks a cdist result against the pairwise function, pair by pair.
function checkCdist(result, a, b, dimensions, type, metric, what) {
  const rowsA = rowsOf(a, dimensions), rowsB = rowsOf(b, dimensions);
  assert.ok(result instanceof Float64Array, what);
  assert.equal(result.length, rowsA.length * rowsB.length, what);
  const pairwise = veknor[metric];
  rowsA.forEach((x, i) => rowsB.forEach((y, j) => {
    const [p, q] = [referenceRow(x, type, metric), referenceRow(y, type, metric)];
    const expected = pairwise(p, q);
    assertClose(result[i * rowsB.length + j], expected, tolerance(metric, type.unit, p, q, expected),
                `${what}: (${i}, ${j})`);
  }));
}

// Checks a knn result against its distance matrix: each query's neighbours
// are the k best rows, nearest first (largest first for dot), ties by the
// smaller index, NaN last, missing slots after the last row.
function checkKnn(result, matrix, queries, rows, k, metric, what) {
  const { indices, distances } = result;
  assert.ok(indices instanceof Uint32Array && distances instanceof Float64Array, what);
  assert.equal(indices.length, queries * k, what);
  assert.equal(distances.length, queries * k, what);
  const sign = LARGEST_FIRST.includes(metric) ? -1 : 1;
  const before = (x, i, y, j) => {  // (x, i) ranks before (y, j)
    if (Number.isNaN(x) !== Number.isNaN(y)) return Number.isNaN(y);
    return x === y || Number.isNaN(x) ? i < j : sign * x < sign * y;
  };
  for (let q = 0; q < queries; q++) {
    const expected = Array.from({ length: rows }, (_, i) => i).sort((i, j) => {
      const x = matrix[q * rows + i], y = matrix[q * rows + j];
      return before(x, i, y, j) ? -1 : before(y, j, x, i) ? 1 : 0;
    });
    for (let slot = 0; slot < k; slot++) {
      const at = `${what}: query ${q}, slot ${slot}`;
      if (slot >= rows) {
        assert.equal(indices[q * k + slot], MISSING, at);
        assert.ok(Number.isNaN(distances[q * k + slot]), at);
        continue;
      }
      assert.equal(indices[q * k + slot], expected[slot], at);
      assert.ok(Object.is(distances[q * k + slot], matrix[q * rows + expected[slot]]), at);
    }
  }
}

for (const metric of METRICS) {
  for (const type of typesOf(metric)) {
    test(`cdist and knn with ${metric} over ${type.name} match the pairwise function`, async () => {
      const random = generator(metric.length * 131 + type.name.length);
      for (const [rowsA, rowsB, dimensions] of [[7, 5, 37], [1, 9, 1], [3, 1, 16], [2, 3, 64]]) {
        const a = type.make(values(type, metric, rowsA * dimensions, random));
        const b = type.make(values(type, metric, rowsB * dimensions, random));
        const options = { ...type.options, dimensions, metric };
        const what = `${rowsA} × ${rowsB} rows of ${dimensions}`;
        const matrix = veknor.cdist(a, b, options);
        checkCdist(matrix, a, b, dimensions, type, metric, what);
        for (const k of [0, 1, 3, rowsB + 2]) {
          checkKnn(veknor.knn(a, b, k, options), matrix, rowsA, rowsB, k, metric, `${what}, k = ${k}`);
        }
        assert.deepEqual(await veknor.cdistAsync(a, b, options), matrix, `${what}: cdistAsync`);
        assert.deepEqual(await veknor.knnAsync(a, b, 3, options), veknor.knn(a, b, 3, options), `${what}: knnAsync`);
      }
    });
  }
}

test('shapes: no rows, one row, rows longer than one block', () => {
  const f32 = TYPES[1];
  const random = generator(7);
  for (const [rowsA, rowsB, dimensions] of [[0, 0, 3], [0, 4, 3], [4, 0, 3], [1, 1, 1], [1, 1, 1000], [5, 3, 129]]) {
    const a = Float32Array.from(values(f32, 'cosine', rowsA * dimensions, random));
    const b = Float32Array.from(values(f32, 'cosine', rowsB * dimensions, random));
    const what = `${rowsA} × ${rowsB} rows of ${dimensions}`;
    for (const metric of ['cosine', 'dot', 'sqeuclidean']) {
      const matrix = veknor.cdist(a, b, { dimensions, metric });
      checkCdist(matrix, a, b, dimensions, f32, metric, `${what}, ${metric}`);
      for (const k of [0, 2]) checkKnn(veknor.knn(a, b, k, { dimensions, metric }), matrix, rowsA, rowsB, k, metric, what);
    }
  }
});

test('knn: ties go to the smaller index, NaN distances last, dot largest first', () => {
  // Rows 1, 3 and 4 are copies: equal distances from any query.
  const database = new Float32Array([5, 5, 1, 1, 9, 9, 1, 1, 1, 1, NaN, 0, 2, 2]);
  const query = new Float32Array([0, 0]);
  const nearest = veknor.knn(query, database, 7, { dimensions: 2, metric: 'sqeuclidean' });
  assert.deepEqual(Array.from(nearest.indices), [1, 3, 4, 6, 0, 2, 5]);
  assert.deepEqual(Array.from(nearest.distances), [2, 2, 2, 8, 50, 162, NaN]);
  const largest = veknor.knn(new Float32Array([1, 1]), database, 8, { dimensions: 2, metric: 'dot' });
  assert.deepEqual(Array.from(largest.indices), [2, 0, 6, 1, 3, 4, 5, MISSING]);
  assert.deepEqual(Array.from(largest.distances), [18, 10, 4, 2, 2, 2, NaN, NaN]);
  // Packed bits: distances are whole numbers, so ties are common.
  const codes = new Uint8Array([0xFF, 0x0F, 0xF0, 0x00, 0x0F]);
  const bits = veknor.knn(new Uint8Array([0x0F]), codes, 5, { dimensions: 1, metric: 'hamming' });
  assert.deepEqual(Array.from(bits.indices), [1, 4, 0, 3, 2]);
  assert.deepEqual(Array.from(bits.distances), [0, 0, 4, 4, 8]);
});

test('options: default measure, its names, thread counts and out', () => {
  const random = generator(11);
  const f32 = TYPES[1];
  const a = Float32Array.from(values(f32, 'cosine', 40 * 24, random));
  const b = Float32Array.from(values(f32, 'cosine', 70 * 24, random));
  assert.deepEqual(veknor.cdist(a, b, { dimensions: 24 }), veknor.cdist(a, b, { dimensions: 24, metric: 'cosine' }));
  assert.deepEqual(veknor.cdist(a, b, { dimensions: 24, metric: 'inner' }),
                   veknor.cdist(a, b, { dimensions: 24, metric: 'dot' }));
  // Results do not depend on how the work is split.
  for (const metric of ['cosine', 'sqeuclidean', 'dot']) {
    const one = veknor.cdist(a, b, { dimensions: 24, metric, threads: 1 });
    const nearest = veknor.knn(a, b, 5, { dimensions: 24, metric, threads: 1 });
    for (const threads of [0, 2, 3, 64]) {
      assert.deepEqual(veknor.cdist(a, b, { dimensions: 24, metric, threads }), one, `${metric}, ${threads} threads`);
      assert.deepEqual(veknor.knn(a, b, 5, { dimensions: 24, metric, threads }), nearest, `${metric}, ${threads} threads`);
    }
  }
  const out = new Float64Array(40 * 70).fill(-1);
  assert.equal(veknor.cdist(a, b, { dimensions: 24, out }), out);
  assert.deepEqual(out, veknor.cdist(a, b, { dimensions: 24 }));
  // Into a view at an offset, over a SharedArrayBuffer.
  const shared = new Float64Array(new SharedArrayBuffer(8 * (40 * 70 + 2)));
  const view = shared.subarray(1, 1 + 40 * 70);
  veknor.cdist(a, b, { dimensions: 24, out: view });
  assert.deepEqual(new Float64Array(view), out);
  assert.equal(shared[0], 0);
  assert.equal(shared[shared.length - 1], 0);
});

// ---- errors -------------------------------------------------------------------

const f32a = new Float32Array(12), f32b = new Float32Array(9);
// [what, function, arguments, code, error class, message pattern]
const REJECTED = [
  ['no options', 'cdist', [f32a, f32b], 'ERR_VEKNOR_ARGUMENTS', TypeError, /^cdist takes 3 arguments \(a, b, options\), got 2$/],
  ['four arguments', 'cdist', [f32a, f32b, {}, {}], 'ERR_VEKNOR_ARGUMENTS', TypeError, /got 4$/],
  ['no k', 'knn', [f32a, f32b, { dimensions: 3 }], 'ERR_VEKNOR_ARGUMENTS', TypeError,
   /^knn takes 4 arguments \(queries, database, k, options\), got 3$/],
  ['options of 3', 'cdist', [f32a, f32b, 3], 'ERR_VEKNOR_OPTIONS', TypeError, /`options` must be an object.*got a number/],
  ['options null', 'knn', [f32a, f32b, 1, null], 'ERR_VEKNOR_OPTIONS', TypeError, /got null/],
  ['a plain array', 'cdist', [[1, 2, 3], f32b, { dimensions: 3 }], 'ERR_VEKNOR_ARRAY', TypeError,
   /^`a` must be a typed array holding rows back to back, got an Array$/],
  ['a DataView', 'knn', [f32a, new DataView(new ArrayBuffer(8)), 1, { dimensions: 3 }], 'ERR_VEKNOR_ARRAY', TypeError,
   /^`database` must be a typed array .* got a DataView$/],
  ['an unknown metric', 'cdist', [f32a, f32b, { dimensions: 3, metric: 'cos' }], 'ERR_VEKNOR_OPTIONS', TypeError,
   /^options\.metric must be 'dot', .* or 'jensenshannon', got 'cos'$/],
  ['a metric with a NUL', 'cdist', [f32a, f32b, { dimensions: 3, metric: 'dot\0' }], 'ERR_VEKNOR_OPTIONS', TypeError,
   /options\.metric must be/],
  ['a metric of 1', 'cdist', [f32a, f32b, { dimensions: 3, metric: 1 }], 'ERR_VEKNOR_OPTIONS', TypeError, /got a number$/],
  ['an unknown type', 'cdist', [f32a, f32b, { dimensions: 3, type: 'f8' }], 'ERR_VEKNOR_OPTIONS', TypeError,
   /^options\.type must be 'f64', 'f32', 'f16', 'bf16', 'i8' or 'u8', got 'f8'$/],
  ['mixed element types', 'cdist', [f32a, new Float64Array(9), { dimensions: 3 }], 'ERR_VEKNOR_ARRAY', TypeError,
   /^`a` is a Float32Array but `b` is a Float64Array: both must hold the same element type$/],
  ['Int16Array', 'knn', [new Int16Array(3), new Int16Array(3), 1, { dimensions: 3 }], 'ERR_VEKNOR_TYPE', TypeError,
   /^`queries` is an Int16Array; knn takes Float64Array, /],
  ['Uint16Array without a type', 'cdist', [new Uint16Array(3), new Uint16Array(3), { dimensions: 3 }],
   'ERR_VEKNOR_TYPE', TypeError, /^`a` is a Uint16Array: options\.type must say whether it holds 'f16' or 'bf16'/],
  ['Uint16Array of i8', 'cdist', [new Uint16Array(3), new Uint16Array(3), { dimensions: 3, type: 'i8' }],
   'ERR_VEKNOR_TYPE', TypeError, /Uint16Array/],
  ['a type that is not the array\'s', 'cdist', [f32a, f32b, { dimensions: 3, type: 'f16' }], 'ERR_VEKNOR_TYPE',
   TypeError, /^options\.type is 'f16' but `a` is a Float32Array$/],
  ['no dimensions', 'cdist', [f32a, f32b, {}], 'ERR_VEKNOR_DIMENSIONS', TypeError,
   /^options\.dimensions must be an integer of at least 1, got undefined$/],
  ['dimensions 0', 'cdist', [f32a, f32b, { dimensions: 0 }], 'ERR_VEKNOR_DIMENSIONS', RangeError, /got 0$/],
  ['dimensions 1.5', 'knn', [f32a, f32b, 1, { dimensions: 1.5 }], 'ERR_VEKNOR_DIMENSIONS', RangeError, /got 1\.5$/],
  ['dimensions NaN', 'cdist', [f32a, f32b, { dimensions: NaN }], 'ERR_VEKNOR_DIMENSIONS', RangeError, /got NaN$/],
  ['dimensions "3"', 'cdist', [f32a, f32b, { dimensions: '3' }], 'ERR_VEKNOR_DIMENSIONS', TypeError, /got a string$/],
  ['dimensions not dividing a', 'cdist', [new Float32Array(1000), f32b, { dimensions: 384 }], 'ERR_VEKNOR_DIMENSIONS',
   RangeError, /^`a` holds 1000 elements, which is not a multiple of options\.dimensions = 384$/],
  ['dimensions not dividing the database', 'knn', [f32a, new Float32Array(10), 1, { dimensions: 3 }],
   'ERR_VEKNOR_DIMENSIONS', RangeError, /^`database` holds 10 elements, which is not a multiple of options\.dimensions = 3$/],
  ['k = -1', 'knn', [f32a, f32b, -1, { dimensions: 3 }], 'ERR_VEKNOR_K', RangeError,
   /^`k` must be an integer of at least 0, got -1$/],
  ['k = 2.5', 'knn', [f32a, f32b, 2.5, { dimensions: 3 }], 'ERR_VEKNOR_K', RangeError, /got 2\.5$/],
  ['k = Infinity', 'knn', [f32a, f32b, Infinity, { dimensions: 3 }], 'ERR_VEKNOR_K', RangeError, /got Infinity$/],
  ['k = 1n', 'knn', [f32a, f32b, 1n, { dimensions: 3 }], 'ERR_VEKNOR_K', TypeError, /got a bigint$/],
  ['threads = -1', 'cdist', [f32a, f32b, { dimensions: 3, threads: -1 }], 'ERR_VEKNOR_THREADS', RangeError,
   /^options\.threads must be an integer of at least 0, got -1$/],
  ['threads = "2"', 'knn', [f32a, f32b, 1, { dimensions: 3, threads: '2' }], 'ERR_VEKNOR_THREADS', TypeError, /string/],
  ['a divergence over bytes', 'knn', [new Int8Array(3), new Int8Array(3), 1, { dimensions: 3, metric: 'jensenshannon' }],
   'ERR_VEKNOR_KERNEL', Error, /^knn has no 'jensenshannon' kernel for Int8Array: the divergences take floating-point arrays$/],
  ['out a Float32Array', 'cdist', [f32a, f32b, { dimensions: 3, out: new Float32Array(12) }], 'ERR_VEKNOR_OUT', TypeError,
   /^options\.out must be a Float64Array, got a Float32Array$/],
  ['out an Array', 'cdist', [f32a, f32b, { dimensions: 3, out: [] }], 'ERR_VEKNOR_OUT', TypeError, /got an Array$/],
  ['out too short', 'cdist', [f32a, f32b, { dimensions: 3, out: new Float64Array(11) }], 'ERR_VEKNOR_OUT', RangeError,
   /^options\.out holds 11 elements, but 4 × 3 rows give 12 distances$/],
  ['out too long', 'cdist', [f32a, f32b, { dimensions: 3, out: new Float64Array(13) }], 'ERR_VEKNOR_OUT', RangeError,
   /holds 13 elements/],
  // Node-API would end the process where an ArrayBuffer cannot be allocated.
  ['a result too large to count', 'knn', [f32a, f32b, 2 ** 52, { dimensions: 3 }], 'ERR_VEKNOR_MEMORY', RangeError,
   /^knn: a result of 4 × 4503599627370496 is too large$/],
  ['a result too large to allocate', 'knn', [f32a, f32b, 2 ** 50, { dimensions: 3 }], 'ERR_VEKNOR_MEMORY', RangeError,
   /^knn cannot allocate 4 × 1125899906842624 neighbours$/],
  ['a distance matrix too large to allocate', 'cdist', [new Float32Array(2 ** 20), new Float32Array(2 ** 20), { dimensions: 1 }],
   'ERR_VEKNOR_MEMORY', RangeError, /^cdist cannot allocate 1048576 × 1048576 distances$/],
];

test('bad arguments: the error names the argument and the numbers, for the calls and their promises', async () => {
  for (const [what, name, args, code, ErrorClass, message] of REJECTED) {
    const expected = (error) => {
      assert.ok(error instanceof ErrorClass, `${name}, ${what}: ${error}`);
      assert.equal(error.code, code, `${name}, ${what}`);
      assert.match(error.message, message, `${name}, ${what}`);
      return true;
    };
    assert.throws(() => veknor[name](...args), expected);
    await assert.rejects(veknor[`${name}Async`](...args), expected);
  }
});

test('a rejected call writes nothing into out; out must not overlap the inputs', async () => {
  const rows = new Float64Array([1, 2, 3, 4, 5, 6]);
  for (const [what, args] of [
    ['wrong dimensions', [rows, rows, { dimensions: 4, out: new Float64Array(4) }]],
    ['no kernel', [new Uint8Array(6), new Uint8Array(6), { dimensions: 3, metric: 'kullbackleibler', out: new Float64Array(4) }]],
    ['an unknown metric', [rows, rows, { dimensions: 3, metric: 'cosin', out: new Float64Array(4) }]],
  ]) {
    const out = args[2].out.fill(7);
    assert.throws(() => veknor.cdist(...args), { name: /Error/ }, what);
    await assert.rejects(veknor.cdistAsync(...args), { name: /Error/ }, what);
    assert.deepEqual(Array.from(out), [7, 7, 7, 7], what);
  }
  const buffer = new Float64Array(10).fill(1);
  const [a, out] = [buffer.subarray(0, 6), buffer.subarray(5, 9)];
  assert.throws(() => veknor.cdist(a, new Float64Array(6), { dimensions: 3, out }),
                { name: 'RangeError', code: 'ERR_VEKNOR_OUT', message: 'options.out overlaps `a`' });
  assert.deepEqual(Array.from(buffer), Array(10).fill(1));
  // Adjacent is not overlapping.
  veknor.cdist(buffer.subarray(0, 6), buffer.subarray(0, 6), { dimensions: 3, out: buffer.subarray(6, 10) });
});

test('the pairwise functions keep their messages and gain codes', () => {
  assert.throws(() => veknor.dot(f32a), { name: 'Error', message: 'Wrong number of arguments', code: 'ERR_VEKNOR_ARGUMENTS' });
  assert.throws(() => veknor.dot(f32a, f32b), { code: 'ERR_VEKNOR_ARRAY' });
  assert.throws(() => veknor.dot(new Int16Array(2), new Int16Array(2)), { code: 'ERR_VEKNOR_TYPE' });
  assert.throws(() => veknor.kullbackleibler(new Int8Array(2), new Int8Array(2)), { code: 'ERR_VEKNOR_KERNEL' });
});

// ---- buffers ---------------------------------------------------------------------

const gc = (() => {
  v8.setFlagsFromString('--expose-gc');
  return vm.runInNewContext('gc');
})();
const detach = (buffer) => structuredClone(buffer, { transfer: [buffer] });

test('views over shared, resizable and detached buffers', () => {
  const f32 = TYPES[1];
  const random = generator(5);
  const content = Float32Array.from(values(f32, 'cosine', 6 * 8, random));
  const expected = veknor.cdist(content, content, { dimensions: 8 });

  const shared = new Float32Array(new SharedArrayBuffer(content.byteLength, { maxByteLength: 4 * content.byteLength }));
  shared.set(content);
  assert.deepEqual(veknor.cdist(shared, content, { dimensions: 8 }), expected);
  shared.buffer.grow(2 * content.byteLength);  // a length-tracking view grows with its buffer
  assert.equal(veknor.cdist(shared, content, { dimensions: 8 }).length, 12 * 6);

  const resizable = new ArrayBuffer(2 * content.byteLength, { maxByteLength: 4 * content.byteLength });
  const tracking = new Float32Array(resizable);
  const fixed = new Float32Array(resizable, 0, content.length);
  tracking.set(content);
  resizable.resize(content.byteLength);
  assert.deepEqual(veknor.cdist(tracking, content, { dimensions: 8 }), expected);
  resizable.resize(content.byteLength - 4 * 8);  // five rows left
  assert.deepEqual(veknor.cdist(tracking, content, { dimensions: 8 }), expected.subarray(0, 5 * 6));
  assert.equal(veknor.cdist(fixed, content, { dimensions: 8 }).length, 0);  // partly out of bounds
  resizable.resize(4);  // a fixed-length view past the end reads as empty
  assert.equal(veknor.cdist(fixed, content, { dimensions: 8 }).length, 0);

  // A detached array holds no rows.
  const gone = content.slice();
  detach(gone.buffer);
  assert.equal(veknor.cdist(gone, content, { dimensions: 8 }).length, 0);
  const none = veknor.knn(content.subarray(0, 8), gone, 2, { dimensions: 8 });
  assert.deepEqual(Array.from(none.indices), [MISSING, MISSING]);

  // Options are read before the arrays: a getter that detaches one leaves it empty, never read.
  const victim = content.slice();
  const options = { get dimensions() { detach(victim.buffer); gc(); return 8; } };
  assert.equal(veknor.cdist(victim, content, options).length, 0);
});

test('async: inputs may be detached or freed once the call is made; out must stay', async () => {
  const f32 = TYPES[1];
  const random = generator(9);
  const a = Float32Array.from(values(f32, 'cosine', 300 * 64, random));
  const b = Float32Array.from(values(f32, 'cosine', 2000 * 64, random));
  const expected = veknor.cdist(a, b, { dimensions: 64 });

  // Ordinary buffers are copied when the call is made, so detaching, freeing
  // or changing them afterwards changes nothing.
  const [x, y] = [a.slice(), b.slice()];
  const pending = veknor.cdistAsync(x, y, { dimensions: 64 });
  x.fill(0);
  detach(y.buffer);
  gc();
  assert.deepEqual(await pending, expected);
  const self = a.slice();  // one copy serves both arguments
  const selfPending = veknor.cdistAsync(self, self, { dimensions: 64 });
  detach(self.buffer);
  gc();
  assert.deepEqual(await selfPending, veknor.cdist(a, a, { dimensions: 64 }));

  // Shared inputs are read in place; out over a SharedArrayBuffer is written in place.
  const sharedA = new Float32Array(new SharedArrayBuffer(a.byteLength));
  sharedA.set(a);
  const sharedOut = new Float64Array(new SharedArrayBuffer(expected.byteLength));
  assert.equal(await veknor.cdistAsync(sharedA, b, { dimensions: 64, out: sharedOut }), sharedOut);
  assert.deepEqual(new Float64Array(sharedOut), expected);

  // out over an ordinary buffer is filled when the job is done, if it is still whole.
  const out = new Float64Array(expected.length).fill(7);
  assert.equal(await veknor.cdistAsync(a, b, { dimensions: 64, out }), out);
  assert.deepEqual(out, expected);

  const detached = new Float64Array(expected.length).fill(7);
  const lost = veknor.cdistAsync(a, b, { dimensions: 64, out: detached });
  const moved = new Float64Array(detach(detached.buffer));
  await assert.rejects(lost, { code: 'ERR_VEKNOR_DETACHED', name: 'Error',
                               message: 'options.out was detached or resized while cdistAsync ran; nothing was written' });
  assert.ok(moved.every((value) => value === 7), 'nothing was written into the detached memory');

  const resizable = new ArrayBuffer(expected.byteLength, { maxByteLength: 2 * expected.byteLength });
  const shrunk = veknor.cdistAsync(a, b, { dimensions: 64, out: new Float64Array(resizable) });
  resizable.resize(8);
  await assert.rejects(shrunk, { code: 'ERR_VEKNOR_DETACHED' });
});

test('async results equal the synchronous ones, for every thread count', async () => {
  const random = generator(21);
  for (const type of TYPES) {
    const a = type.make(values(type, 'sqeuclidean', 33 * 20, random));
    const b = type.make(values(type, 'sqeuclidean', 101 * 20, random));
    for (const metric of ['sqeuclidean', 'dot', 'hamming']) {
      const options = { ...type.options, dimensions: 20, metric };
      const matrix = veknor.cdist(a, b, options), nearest = veknor.knn(a, b, 4, options);
      const calls = [0, 1, 4].flatMap((threads) => [
        veknor.cdistAsync(a, b, { ...options, threads }), veknor.knnAsync(a, b, 4, { ...options, threads })]);
      const results = await Promise.all(calls);
      for (let i = 0; i < results.length; i += 2) {
        assert.deepEqual(results[i], matrix, `${type.name}, ${metric}`);
        assert.deepEqual(results[i + 1], nearest, `${type.name}, ${metric}`);
      }
    }
  }
});

test('Float16Array reads as Uint16Array of f16', { skip: typeof Float16Array !== 'function' && 'no Float16Array in this runtime' },
     () => {
       const values16 = [1, -0.5, 2, 0.125, 0, 1.5];
       const halves = Float16Array.from(values16), bits = Uint16Array.from(values16, numberToF16);
       assert.deepEqual(veknor.cdist(halves, halves, { dimensions: 3 }), veknor.cdist(bits, bits, { dimensions: 3, type: 'f16' }));
       assert.throws(() => veknor.cdist(halves, halves, { dimensions: 3, type: 'bf16' }), { code: 'ERR_VEKNOR_TYPE' });
     });

// ---- the event loop ----------------------------------------------------------------

// Rows for a k-nearest job of about `seconds` on one thread (queries = database
// = rows), from the time of a small one. A k-nearest job keeps its memory to
// its inputs: a distance matrix of a second's work would take gigabytes.
function rowsForSeconds(seconds, dimensions) {
  const rows = 200;
  const sample = new Float32Array(rows * dimensions).fill(0.5);
  const start = process.hrtime.bigint();
  veknor.knn(sample, sample, 10, { dimensions });
  const perPair = Number(process.hrtime.bigint() - start) / 1e9 / (rows * rows);
  return Math.min(30000, Math.max(rows, Math.ceil(Math.sqrt(seconds / Math.max(perPair, 1e-12)))));
}

test('a timer keeps firing while a long job runs off the event loop', async () => {
  const dimensions = 64;
  const rows = rowsForSeconds(1, dimensions);
  const random = generator(3);
  const a = Float32Array.from({ length: rows * dimensions }, random);
  let ticks = 0;
  const timer = setInterval(() => ticks++, 10);
  try {
    const result = await veknor.knnAsync(a, a, 10, { dimensions, metric: 'sqeuclidean', threads: 1 });
    assert.equal(result.indices.length, rows * 10);
    // About a hundred ticks fit in a second; a blocked loop would see none.
    assert.ok(ticks >= 10, `the timer fired ${ticks} times during the job`);
    ticks = 0;
    veknor.cdist(a.subarray(0, 100 * dimensions), a, { dimensions });
    assert.equal(ticks, 0, 'no timer runs during a synchronous call');
  } finally {
    clearInterval(timer);
  }
});
