'use strict';
// Bad input for every JavaScript function: every kind of argument alone, in
// pairs and in threes, views over shared, resizable and detached buffers,
// large arrays, then a seeded stream of random calls; the same for the batch
// functions with every kind of option. The process must never crash; a
// rejected call must throw an Error (a batch call: with the code and class)
// of the first check that fails, in the binding's order, and write nothing;
// an accepted call must agree with a reference computed here.

const test = require('node:test');
const assert = require('node:assert/strict');
const { veknor } = require('./load.js');
const { f16ToNumber, bf16ToNumber } = require('./fixtures.js');

const FUNCTIONS = ['dot', 'inner', 'sqeuclidean', 'euclidean', 'cosine', 'hamming', 'jaccard', 'kullbackleibler',
                   'jensenshannon'];

// The binding's checks, in order, and the message of each.
const CHECKS = {
  count: 'Wrong number of arguments',
  arrays: 'Both arguments must be typed arrays of matching types and dimensionality',
  type: 'Only `float64`, `float32`, `int8` and `uint8` arrays are supported in JavaScript bindings',
  kernel: 'Unsupported datatype for given metric',
};
const SUPPORTED = ['Float64Array', 'Float32Array', 'Int8Array', 'Uint8Array'];
const DIVERGENCES = ['kullbackleibler', 'jensenshannon'];

// The element kind of a typed array ('Uint8Array' for a Buffer, the base kind
// for a subclass), or undefined for anything else, proxies included.
const kindOf = (() => {
  const tag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Int8Array.prototype), Symbol.toStringTag).get;
  return (value) => tag.call(value);
})();

// What the binding must do with these arguments: the failing check, or 'accept'.
function expectedOutcome(name, args) {
  if (args.length !== 2) return 'count';
  const [a, b] = args;
  const kind = kindOf(a);
  if (kind === undefined || kind !== kindOf(b) || a.length !== b.length) return 'arrays';
  if (!SUPPORTED.includes(kind)) return 'type';
  if (DIVERGENCES.includes(name) && (kind === 'Int8Array' || kind === 'Uint8Array')) return 'kernel';
  return 'accept';
}

// ---- references -------------------------------------------------------------

const ESTIMATE = 6.51e-4;  // relative error of the portable square-root estimates
const LOG_ERROR = 1e-5;    // absolute error of the logarithms, per unit of weight
const EPSILON = 1e-7;      // added inside the divergences' ratios
const unitOf = (a) => ({ Float64Array: 2 ** -53, Float32Array: 2 ** -24 })[kindOf(a)] ?? 0;
const total = (n, term) => { let s = 0; for (let i = 0; i < n; i++) s += term(i); return s; };
const bitsSet = (byte) => { let c = 0; for (; byte; byte &= byte - 1) c++; return c; };

// Every byte of both arrays, whatever their element size.
const bytesOf = (array) => (array.byteLength ? new Uint8Array(array.buffer, array.byteOffset, array.byteLength)
                                              : new Uint8Array(0));  // a detached buffer has no bytes to view
function bitCounts(a, b) {
  const x = bytesOf(a), y = bytesOf(b);
  const n = x.length;
  return { differ: total(n, (i) => bitsSet(x[i] ^ y[i])), both: total(n, (i) => bitsSet(x[i] & y[i])),
           either: total(n, (i) => bitsSet(x[i] | y[i])) };
}

// { value, tolerance } for an accepted call.
const REFERENCES = {
  dot(a, b, unit = unitOf(a)) {
    const n = a.length;
    return { value: total(n, (i) => a[i] * b[i]), tolerance: (n + 3) * unit * total(n, (i) => Math.abs(a[i] * b[i])) };
  },
  sqeuclidean(a, b, unit = unitOf(a)) {
    const value = total(a.length, (i) => (a[i] - b[i]) ** 2);
    return { value, tolerance: (a.length + 3) * unit * value };
  },
  euclidean(a, b, unit = unitOf(a)) {
    const value = Math.sqrt(total(a.length, (i) => (a[i] - b[i]) ** 2));
    return { value, tolerance: (ESTIMATE + 2 ** -22 + a.length * unit) * value };
  },
  cosine(a, b, unit = unitOf(a)) {
    const n = a.length;
    const ab = total(n, (i) => a[i] * b[i]), aa = total(n, (i) => a[i] ** 2), bb = total(n, (i) => b[i] ** 2);
    const value = aa === 0 && bb === 0 ? 0 : ab === 0 ? 1 : Math.max(0, 1 - ab / Math.sqrt(aa * bb));
    return { value, tolerance: 2 * ESTIMATE + 2 ** -21 + 4 * n * unit };
  },
  hamming: (a, b) => ({ value: bitCounts(a, b).differ, tolerance: 0 }),
  jaccard(a, b) {
    const { both, either } = bitCounts(a, b);
    return { value: either === 0 ? 1 : 1 - both / either, tolerance: 1e-12 };
  },
  kullbackleibler(p, q) {
    const n = p.length;
    const value = total(n, (i) => p[i] * Math.log((p[i] + EPSILON) / (q[i] + EPSILON)));
    return { value, tolerance: 2 * LOG_ERROR * total(n, (i) => Math.abs(p[i])) + 1e-2 * Math.abs(value) };
  },
  jensenshannon(p, q) {
    const n = p.length;
    const half = (x, i) => x[i] * Math.log((x[i] + EPSILON) / ((p[i] + q[i]) / 2 + EPSILON));
    const divergence = total(n, (i) => (half(p, i) + half(q, i)) / 2);
    // An unrefined reciprocal (2^-14) on one level moves the sum by up to
    // about 1e-4 per unit of weight; carried through the square root.
    const bound = 2e-4 * total(n, (i) => p[i] + q[i]) / 2 + 5e-2 * Math.abs(divergence);
    const value = Math.sqrt(Math.max(0, divergence));
    const carried = value > 0 ? Math.min(bound / value, Math.sqrt(bound)) : Math.sqrt(bound);
    return { value, tolerance: ESTIMATE * value + carried };
  },
};
REFERENCES.inner = REFERENCES.dot;

// Calls veknor[name](...args) and checks the outcome against the model.
function check(name, args, label) {
  const expected = expectedOutcome(name, args);
  let result, error;
  try {
    result = veknor[name](...args);
  } catch (thrown) {
    error = thrown;
  }
  const what = `${name}(${label})`;
  if (expected !== 'accept') {
    assert.ok(error instanceof Error, `${what}: expected the error "${CHECKS[expected]}", got ${error ?? result}`);
    assert.equal(error.message, CHECKS[expected], what);
    return;
  }
  assert.equal(error, undefined, `${what}: rejected with "${error?.message}"`);
  assert.equal(typeof result, 'number', what);
  const { value, tolerance } = REFERENCES[name](args[0], args[1]);
  assert.ok(Math.abs(result - value) <= tolerance, `${what}: ${result}, expected ${value} within ${tolerance}`);
}

// ---- the kinds of argument --------------------------------------------------

const TYPED_ARRAYS = [Float64Array, Float32Array, Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array,
                      Int32Array, Uint32Array, BigInt64Array, BigUint64Array];

// Contents that every measure reads alike on every level: floats positive
// and within 5% of one shared profile (so that any two divergences have
// ratios near 1), bytes over their whole range.
function element(TypedArray, i, variant) {
  switch (TypedArray) {
  case Float64Array:
  case Float32Array: return (0.5 + ((i * 37) % 11) / 20) * (1 + 0.05 * Math.sin(variant * 7 + i));
  case Int8Array: return ((i * 29 + variant * 13) % 256) - 128;
  // Bits that read as positive normal numbers both as f16 (1 to 1.125) and as bf16 (2^-7 to 2^-6).
  case Uint16Array: return 0x3C00 + ((i * 31 + variant * 17) % 128);
  case BigInt64Array:
  case BigUint64Array: return BigInt(i + variant);
  default: return (i * 31 + variant * 17) % 256;
  }
}
function filled(TypedArray, length, variant, buffer, byteOffset = 0) {
  const array = buffer ? new TypedArray(buffer, byteOffset, length) : new TypedArray(length);
  for (let i = 0; i < length; i++) array[i] = element(TypedArray, i, variant);
  return array;
}

// [label, make(variant)]: each call makes a fresh value.
const KINDS = [
  ['0', () => 0], ['1.5', () => 1.5], ['NaN', () => NaN], ['-Infinity', () => -Infinity], ['a string', () => 'abc'],
  ['an empty string', () => ''], ['true', () => true], ['null', () => null], ['undefined', () => undefined],
  ['a BigInt', () => 3n], ['a Symbol', () => Symbol('x')], ['an object', () => ({})],
  ['an object with a length', () => ({ length: 3, 0: 1, 1: 2, 2: 3 })], ['an empty Array', () => []],
  ['an Array of numbers', (v) => [1 + v, 2, 3]], ['a function', () => () => 1], ['a Date', () => new Date(0)],
  ['an ArrayBuffer', () => new ArrayBuffer(12)], ['a SharedArrayBuffer', () => new SharedArrayBuffer(12)],
  ['a DataView', () => new DataView(new ArrayBuffer(12))],
  ['a proxy of a Float32Array', (v) => new Proxy(filled(Float32Array, 3, v), {})],
  ['an object inheriting from Float32Array', () => Object.create(Float32Array.prototype)],
  ...TYPED_ARRAYS.map((T) => [`${T.name} of 3`, (v) => filled(T, 3, v)]),
  ...SUPPORTED.map((name) => globalThis[name]).flatMap((T) => [
    [`empty ${T.name}`, () => new T(0)],
    [`${T.name} of 17`, (v) => filled(T, 17, v)],
    [`${T.name} of 17 over a SharedArrayBuffer`, (v) => filled(T, 17, v, new SharedArrayBuffer(17 * 8))],
    [`${T.name} of 3 at an offset`, (v) => filled(T, 3, v, new ArrayBuffer(64), 2 * T.BYTES_PER_ELEMENT)],
  ]),
  ['a Buffer of 3', (v) => Buffer.from(filled(Uint8Array, 3, v))],
  ['a Float64Array subclass of 3', (v) => {
    class Measured extends Float64Array {}
    return filled(Measured, 3, v);
  }],
  ['a Float32Array over a detached buffer', (v) => {
    const array = filled(Float32Array, 3, v);
    structuredClone(array.buffer, { transfer: [array.buffer] });
    return array;
  }],
  ['a Float64Array tracking a resizable buffer shrunk to 3', (v) => {
    const buffer = new ArrayBuffer(17 * 8, { maxByteLength: 64 * 8 });
    filled(Float64Array, 17, v, buffer);
    buffer.resize(3 * 8);
    return new Float64Array(buffer);
  }],
  ['a Uint8Array of 3 whose resizable buffer shrank past its end', (v) => {
    const buffer = new ArrayBuffer(8, { maxByteLength: 64 });
    const array = filled(Uint8Array, 3, v, buffer, 4);
    buffer.resize(2);
    return array;
  }],
];

test('every function rejects 0, 1 and 3 arguments of every kind by their count', () => {
  for (const name of FUNCTIONS) {
    check(name, [], 'no arguments');
    for (const [label, make] of KINDS) {
      check(name, [make(0)], label);
      check(name, [make(0), make(1), make(2)], `three of ${label}`);
    }
  }
});

test('every function over every pair of kinds', () => {
  for (const name of FUNCTIONS) {
    for (const [first, makeFirst] of KINDS) {
      for (const [second, makeSecond] of KINDS) check(name, [makeFirst(0), makeSecond(1)], `${first}, ${second}`);
    }
  }
});

test('large arrays', () => {
  const n = 1 << 20;
  const floats = Float64Array.from({ length: n }, (_, i) => i % 4);
  const bytes = Int8Array.from({ length: n }, (_, i) => (i % 7) - 3);
  // Small integers keep every sum exact, so any misread element shows.
  for (const name of ['dot', 'sqeuclidean', 'hamming', 'jaccard']) {
    check(name, [floats, floats.map((x) => 3 - x)], `Float64Array of ${n}`);
    check(name, [bytes, bytes.map((x) => -x)], `Int8Array of ${n}`);
  }
  const wide = new Uint8Array(1 << 23).fill(0xA5);
  check('hamming', [wide, wide.map((x, i) => (i % 3 ? x : 0x5A))], 'Uint8Array of 2^23');
});

// A small xorshift generator: the same stream of calls on every run.
function randomStream(seed) {
  let state = seed >>> 0 || 1;
  return (limit) => {
    state ^= state << 13, state >>>= 0, state ^= state >>> 17, state ^= state << 5, state >>>= 0;
    return state % limit;
  };
}

test('a seeded stream of random calls', () => {
  const next = randomStream(0x5EED);
  const argumentCounts = [0, 1, 2, 2, 2, 2, 2, 3];
  for (let call = 0; call < 20000; call++) {
    const name = FUNCTIONS[next(FUNCTIONS.length)];
    const picks = Array.from({ length: argumentCounts[next(argumentCounts.length)] }, () => KINDS[next(KINDS.length)]);
    const variant = next(5);
    check(name, picks.map(([, make], i) => make(variant + i)), picks.map(([label]) => label).join(', '));
  }
});

// ---- the batch functions ----------------------------------------------------------

const BATCH = ['cdist', 'knn', 'cdistAsync', 'knnAsync'];
const MISSING = 0xFFFFFFFF;
const BATCH_TYPES = { Float64Array: 'f64', Float32Array: 'f32', Int8Array: 'i8', Uint8Array: 'u8', Float16Array: 'f16' };
const TYPE_NAMES = ['f64', 'f32', 'f16', 'bf16', 'i8', 'u8'];
const HALF_UNIT = { f16: 2 ** -11, bf16: 2 ** -24 };  // some levels sum f16 in f16
const DECODE = { f16: f16ToNumber, bf16: bf16ToNumber };

// null for a count the binding accepts, else the class of the error it throws.
function countError(value, minimum) {
  if (typeof value !== 'number') return TypeError;
  return value >= minimum && value <= Number.MAX_SAFE_INTEGER && Number.isInteger(value) ? null : RangeError;
}

const overlap = (x, y) => x.length > 0 && y.length > 0 && x.buffer === y.buffer &&
  x.byteOffset < y.byteOffset + y.byteLength && y.byteOffset < x.byteOffset + x.byteLength;

// What a batch call must do: { code, type } of the first failing check, or
// { accept } with what the reference needs. Options are plain objects.
function expectedBatch(name, args) {
  const knn = name.startsWith('knn');
  const rejected = (code, type) => ({ code: `ERR_VEKNOR_${code}`, type });
  if (args.length !== (knn ? 4 : 3)) return rejected('ARGUMENTS', TypeError);
  const options = args[args.length - 1];
  if (typeof options !== 'object' || options === null) return rejected('OPTIONS', TypeError);
  const { metric = 'cosine', type, dimensions, threads, out } = options;
  const [first, second] = args;
  const kind = kindOf(first);
  if (kind === undefined || kindOf(second) === undefined) return rejected('ARRAY', TypeError);
  if (!FUNCTIONS.includes(metric) || (type !== undefined && !TYPE_NAMES.includes(type))) return rejected('OPTIONS', TypeError);
  if (kind !== kindOf(second)) return rejected('ARRAY', TypeError);
  let datatype = BATCH_TYPES[kind];
  if (kind === 'Uint16Array') {
    if (type !== 'f16' && type !== 'bf16') return rejected('TYPE', TypeError);
    datatype = type;
  } else if (!datatype || (type !== undefined && type !== datatype)) {
    return rejected('TYPE', TypeError);
  }
  let error = countError(dimensions, 1);
  if (error) return rejected('DIMENSIONS', error);
  if (first.length % dimensions || second.length % dimensions) return rejected('DIMENSIONS', RangeError);
  if (knn && (error = countError(args[2], 0))) return rejected('K', error);
  if (threads !== undefined && (error = countError(threads, 0))) return rejected('THREADS', error);
  if (DIVERGENCES.includes(metric) && (datatype === 'i8' || datatype === 'u8')) return rejected('KERNEL', Error);
  const [rowsA, rowsB] = [first.length / dimensions, second.length / dimensions];
  if (!knn && out !== undefined) {
    if (kindOf(out) !== 'Float64Array') return rejected('OUT', TypeError);
    if (out.length !== rowsA * rowsB || overlap(out, first) || overlap(out, second)) return rejected('OUT', RangeError);
  }
  return { accept: { metric, datatype, dimensions, rowsA, rowsB } };
}

// The reference of one pair of rows: packed bits as they are, halves decoded.
function pairReference({ metric, datatype, dimensions }, first, second, i, j) {
  let [x, y] = [first.subarray(i * dimensions, (i + 1) * dimensions), second.subarray(j * dimensions, (j + 1) * dimensions)];
  if (metric === 'hamming' || metric === 'jaccard') return REFERENCES[metric](x, y);
  if (DECODE[datatype] && x instanceof Uint16Array) [x, y] = [x, y].map((row) => Float64Array.from(row, DECODE[datatype]));
  return REFERENCES[metric](x, y, HALF_UNIT[datatype] ?? unitOf(x));
}

function checkAccepted(name, args, expected, result, what) {
  const [first, second] = args;
  const { rowsA, rowsB, metric } = expected;
  if (!name.startsWith('knn')) {
    assert.ok(result instanceof Float64Array && result.length === rowsA * rowsB, what);
    if (args[2].out !== undefined) assert.equal(result, args[2].out, what);
    for (let i = 0; i < rowsA; i++) {
      for (let j = 0; j < rowsB; j++) {
        const { value, tolerance } = pairReference(expected, first, second, i, j);
        const got = result[i * rowsB + j];
        assert.ok(Math.abs(got - value) <= tolerance, `${what}: (${i}, ${j}) ${got}, expected ${value} within ${tolerance}`);
      }
    }
    return;
  }
  const k = args[2];
  const { indices, distances } = result;
  assert.ok(indices instanceof Uint32Array && distances instanceof Float64Array, what);
  assert.ok(indices.length === rowsA * k && distances.length === rowsA * k, what);
  const order = metric === 'dot' || metric === 'inner' ? -1 : 1;
  for (let q = 0; q < rowsA; q++) {
    const seen = new Set();
    for (let slot = 0; slot < k; slot++) {
      const [index, distance] = [indices[q * k + slot], distances[q * k + slot]];
      const at = `${what}: query ${q}, slot ${slot}`;
      if (slot >= rowsB) {
        assert.ok(index === MISSING && Number.isNaN(distance), at);
        continue;
      }
      assert.ok(index < rowsB && !seen.has(index), `${at}: index ${index}`);
      seen.add(index);
      const { value, tolerance } = pairReference(expected, first, second, q, index);
      assert.ok(Math.abs(distance - value) <= tolerance, `${at}: ${distance}, expected ${value} within ${tolerance}`);
      if (slot > 0) assert.ok(order * (distance - distances[q * k + slot - 1]) >= 0, `${at}: out of order`);
    }
  }
}

// Calls a batch function and checks the outcome against the model; out,
// where given, must be untouched by a rejected call.
async function checkBatch(name, args, label) {
  const expected = expectedBatch(name, args);
  const out = args[2]?.out;
  const before = kindOf(out) === 'Float64Array' ? Float64Array.from(out) : null;
  let result, error;
  try {
    result = veknor[name](...args);
    if (name.endsWith('Async')) {
      assert.ok(result instanceof Promise, `${name}(${label}) returns a promise`);
      result = await result;
    }
  } catch (thrown) {
    error = thrown;
  }
  const what = `${name}(${label})`;
  if (!expected.accept) {
    assert.ok(error instanceof expected.type && error.code === expected.code,
              `${what}: expected ${expected.type.name} ${expected.code}, got ${error?.code} ${error ?? result}`);
    if (before) assert.deepEqual(Array.from(out), Array.from(before), `${what}: wrote into out`);
    return;
  }
  assert.equal(error, undefined, `${what}: rejected with ${error?.code} "${error?.message}"`);
  checkAccepted(name.replace('Async', ''), args, expected.accept, result, what);
}

// For every option: [label, make(first, second, dimensions)] pairs that are
// valid, then pairs that are not.
const rightSizeOut = (a, b, d) => {
  const rows = (x) => (kindOf(x) ? x.length / d : NaN);
  const size = typeof d === 'number' ? rows(a) * rows(b) : NaN;
  return new Float64Array(Number.isSafeInteger(size) ? size : 1);
};
const typeOf = (a) => ({ Float64Array: 'f64', Float32Array: 'f32', Int8Array: 'i8', Uint8Array: 'u8' })[kindOf(a)];
const OPTION_VALUES = {
  metric: [[['no metric', () => undefined], ...FUNCTIONS.map((m) => [m, () => m])],
           [['"cos"', () => 'cos'], ['metric 1', () => 1], ['"dot\\0"', () => 'dot\0']]],
  type: [[['no type', (a) => (kindOf(a) === 'Uint16Array' ? 'f16' : undefined)],
          ['the array\'s type', (a) => (kindOf(a) === 'Uint16Array' ? 'bf16' : typeOf(a))]],
         [...TYPE_NAMES.map((t) => [t, () => t]), ['type "f8"', () => 'f8'], ['type null', () => null]]],
  dimensions: [[1, 3, 17].map((d) => [`dimensions ${d}`, () => d]),
               [['no dimensions', () => undefined], ...[4, 0, -1, 1.5, NaN, 2 ** 53 - 1, 2 ** 53]
                 .map((d) => [`dimensions ${d}`, () => d]), ['dimensions "3"', () => '3'], ['dimensions 3n', () => 3n]]],
  threads: [[['no threads', () => undefined], ['threads 1', () => 1], ['threads 2', () => 2], ['threads 0', () => 0]],
            [['threads -1', () => -1], ['threads 0.5', () => 0.5], ['threads "1"', () => '1']]],
  out: [[['no out', () => undefined], ['out of the right size', rightSizeOut]],
        [['out of 1', () => new Float64Array(1)], ['an empty out', () => new Float64Array(0)],
         ['out a Float32Array', () => new Float32Array(3)],
         ['out over a', (a) => (kindOf(a) === 'Float64Array' ? a : new Float64Array(2))], ['out null', () => null]]],
};
const K_VALUES = [[[0, () => 0], [1, () => 1], [2, () => 2], [30, () => 30]],
                  [[-1, () => -1], [1.5, () => 1.5], ['"2"', () => '2'], [NaN, () => NaN]]];
const NOT_OPTIONS = [['no options', () => undefined], ['options 3', () => 3], ['options null', () => null],
                     ['options a function', () => () => 1], ['options []', () => []]];

function batchArguments(name, [first, second], optionPicks, k) {
  const options = {};
  for (const [field, [, make]] of Object.entries(optionPicks)) {
    const value = make(first, second, optionPicks.dimensions[1]());
    if (value !== undefined || field === 'out') options[field] = value;
  }
  return name.startsWith('knn') ? [first, second, k, options] : [first, second, options];
}

const ARRAY_KINDS = [...KINDS.filter(([label]) => !label.startsWith('Uint16Array')),
  ['Uint16Array of 3', (v) => filled(Uint16Array, 3, v)], ['Uint16Array of 17', (v) => filled(Uint16Array, 17, v)]];

test('every batch function over every pair of kinds, with valid options', async () => {
  for (const name of BATCH) {
    for (const [first, makeFirst] of ARRAY_KINDS) {
      for (const [second, makeSecond] of ARRAY_KINDS) {
        const type = kindOf(makeFirst(0)) === 'Uint16Array' ? 'f16' : undefined;
        const args = batchArguments(name, [makeFirst(0), makeSecond(1)],
                                    { dimensions: ['', () => 1], type: ['', () => type], metric: ['', () => 'sqeuclidean'] }, 2);
        await checkBatch(name, args, `${first}, ${second}`);
      }
    }
  }
});

test('a seeded stream of random batch calls', async () => {
  const next = randomStream(0xBA7C);
  const pick = (list) => list[next(list.length)];
  const lengths = [3, 17, 0, 51];
  for (let call = 0; call < 6000; call++) {
    const name = pick(BATCH);
    const variant = next(5);
    // Mostly arrays of one supported kind with lengths that share divisors.
    let arrays, labels;
    if (next(4) === 0) {
      const picks = [pick(ARRAY_KINDS), pick(ARRAY_KINDS)];
      arrays = picks.map(([, make], i) => make(variant + i));
      labels = picks.map(([label]) => label);
    } else {
      const T = pick([Float64Array, Float32Array, Int8Array, Uint8Array, Uint16Array]);
      arrays = [filled(T, pick(lengths), variant), filled(T, pick(lengths), variant + 1)];
      labels = arrays.map((array) => `${T.name} of ${array.length}`);
    }
    // Each option is valid seven times in eight.
    const pickValue = ([valid, invalid]) => pick(next(8) ? valid : invalid);
    const optionPicks = Object.fromEntries(Object.entries(OPTION_VALUES).map(([field, lists]) => [field, pickValue(lists)]));
    const k = pickValue(K_VALUES);
    let args = batchArguments(name, arrays, optionPicks, k[1]());
    let label = [...labels, ...Object.values(optionPicks).map(([l]) => l), `k ${k[0]}`].join(', ');
    if (next(16) === 0) {
      const [l, make] = pick(NOT_OPTIONS);
      args = [...args.slice(0, -1), make()].slice(0, next(3) === 0 ? next(args.length + 1) : args.length);
      label += `, then ${l} (${args.length} arguments)`;
    }
    await checkBatch(name, args, label);
  }
});
