'use strict';
// The JavaScript functions against references computed here, their errors,
// packed bits over every array type, empty arrays and views at an offset.

const test = require('node:test');
const assert = require('node:assert/strict');
const { veknor } = require('./load.js');
const { generator } = require('./fixtures.js');

const NAMES = ['dot', 'inner', 'sqeuclidean', 'euclidean', 'cosine', 'hamming', 'jaccard', 'kullbackleibler',
               'jensenshannon'];
const MISSING_KERNEL = 'Unsupported datatype for given metric';

// Per element type: the unit roundoff of the kernels' sums (0 where integer
// sums are exact) and how to draw an element.
const TYPES = {
  Float64Array: { Array: Float64Array, epsilon: 2 ** -53, draw: (random) => random() * 2 - 1 },
  Float32Array: { Array: Float32Array, epsilon: 2 ** -24, draw: (random) => random() * 2 - 1 },
  Int8Array: { Array: Int8Array, epsilon: 0, draw: (random) => Math.floor(random() * 256) - 128 },
  Uint8Array: { Array: Uint8Array, epsilon: 0, draw: (random) => Math.floor(random() * 256) },
};
const ALL_TYPES = Object.keys(TYPES);
const FLOAT_TYPES = ['Float64Array', 'Float32Array'];
const F32 = 2 ** -24;        // integer sums become single-precision floats before finishing
const ESTIMATE = 6.51e-4;    // relative error of the portable square-root estimates
const LOG_ERROR = 1e-5;      // absolute error of the vectorised logarithm, per unit of weight
const EPSILON = 1e-7;        // added to the weights of the divergences

function sum(n, term) {
  let total = 0;
  for (let i = 0; i < n; i++) total += term(i);
  return total;
}

const dotReference = (a, b, { epsilon }) => {
  const n = a.length;
  return { value: sum(n, (i) => a[i] * b[i]), tolerance: (n + 2) * epsilon * sum(n, (i) => Math.abs(a[i] * b[i])) };
};

const sqeuclideanValue = (a, b) => sum(a.length, (i) => (a[i] - b[i]) ** 2);

// The arrays' bytes, whatever their element type.
const bytesOf = (array) => new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
const popcount = (byte) => { let count = 0; for (; byte; byte >>= 1) count += byte & 1; return count; };
function bitCounts(a, b) {
  const x = bytesOf(a), y = bytesOf(b);
  return {
    differing: sum(x.length, (i) => popcount(x[i] ^ y[i])),
    intersection: sum(x.length, (i) => popcount(x[i] & y[i])),
    union: sum(x.length, (i) => popcount(x[i] | y[i])),
  };
}

// Σ p·ln((p + ε) / (q + ε)), and Σ|p| to scale the logarithm's absolute error.
function klTerms(p, q) {
  const n = p.length;
  return {
    value: sum(n, (i) => p[i] * Math.log((p[i] + EPSILON) / (q[i] + EPSILON))),
    weight: sum(n, (i) => Math.abs(p[i])),
  };
}

function jsDivergence(p, q) {
  const m = Array.from(p, (pi, i) => (pi + q[i]) / 2);
  const terms = (x) => klTerms(x, m);
  const [fromP, fromQ] = [terms(p), terms(q)];
  return { value: (fromP.value + fromQ.value) / 2, weight: (fromP.weight + fromQ.weight) / 2 };
}

// One row per JavaScript function: the element types it accepts, how its
// inputs are drawn (see draw), its reference { value, tolerance }, and its
// result for empty arrays.
//
// The divergences' logarithm is a three-term series on some levels, accurate
// only for ratios near 1, and a polynomial with an absolute error of 1e-5 on
// others; the Jensen-Shannon kernel of one level also uses an unrefined
// reciprocal (relative error 2^-14). Their inputs keep the ratios where all of
// these agree within a few per cent, far closer than any misread input.
const MEASURES = [
  { name: 'dot', types: ALL_TYPES, inputs: 'values', empty: 0, reference: dotReference },
  { name: 'inner', types: ALL_TYPES, inputs: 'values', empty: 0, reference: dotReference },
  {
    name: 'sqeuclidean', types: ALL_TYPES, inputs: 'values', empty: 0,
    reference: (a, b, { epsilon }) => {
      const value = sqeuclideanValue(a, b);
      return { value, tolerance: (a.length + 3) * epsilon * value };
    },
  },
  {
    name: 'euclidean', types: ALL_TYPES, inputs: 'values', empty: 0,
    reference: (a, b, { epsilon }) => {
      const value = Math.sqrt(sqeuclideanValue(a, b));
      return { value, tolerance: (ESTIMATE + 2 * F32 + a.length * epsilon) * value };
    },
  },
  {
    name: 'cosine', types: ALL_TYPES, inputs: 'values', empty: 0,
    reference: (a, b, { epsilon }) => {
      const n = a.length;
      const ab = sum(n, (i) => a[i] * b[i]), aa = sum(n, (i) => a[i] ** 2), bb = sum(n, (i) => b[i] ** 2);
      const value = aa === 0 && bb === 0 ? 0 : ab === 0 ? 1 : Math.max(0, 1 - ab / Math.sqrt(aa * bb));
      // Σ|a·b| ≤ |a|·|b|, so rounding in the sums moves the ratio by at most n·ε.
      return { value, tolerance: 2 * ESTIMATE + 8 * F32 + 4 * n * epsilon };
    },
  },
  {
    name: 'hamming', types: ALL_TYPES, inputs: 'bytes', empty: 0,
    reference: (a, b) => ({ value: bitCounts(a, b).differing, tolerance: 0 }),
  },
  {
    name: 'jaccard', types: ALL_TYPES, inputs: 'bytes', empty: 1,
    reference: (a, b) => {
      const { intersection, union } = bitCounts(a, b);
      return { value: union === 0 ? 1 : 1 - intersection / union, tolerance: 0 };
    },
  },
  {
    name: 'kullbackleibler', types: FLOAT_TYPES, inputs: 'weights', empty: 0,
    ratio: (random) => 0.9 + 0.2 * random(),
    reference: (p, q) => {
      const { value, weight } = klTerms(p, q);
      return { value, tolerance: 2 * LOG_ERROR * weight + 1e-2 * Math.abs(value) };
    },
  },
  {
    name: 'jensenshannon', types: FLOAT_TYPES, inputs: 'weights', empty: 0,
    // Every element 20% to 40% off, so that no term is small enough for the
    // reciprocal's error to dominate it.
    ratio: (random) => 1 + (random() < 0.5 ? -1 : 1) * (0.2 + 0.2 * random()),
    reference: (p, q) => {
      // The error bound of the divergence s, carried through the square root.
      const { value, weight } = jsDivergence(p, q);
      const bound = 5e-2 * value + LOG_ERROR * 2 * weight;
      const distance = Math.sqrt(value);
      return { value: distance, tolerance: ESTIMATE * distance + Math.min(bound / distance, Math.sqrt(bound)) };
    },
  },
];

test('the module defines the nine functions first, then the batch functions', () => {
  // The package's index.js adds `version` after them.
  const names = [...NAMES, 'cdist', 'knn', 'cdistAsync', 'knnAsync'];
  assert.deepEqual(Object.getOwnPropertyNames(veknor).slice(0, names.length), names);
  for (const name of names) assert.equal(typeof veknor[name], 'function', name);
});

// Two arrays of `count` elements of `type` for a row: random element values;
// random bytes seen as elements, a third of them equal in both; or positive
// weights p and q = p × row.ratio().
function draw(measure, type, count, random) {
  const { Array: TypedArray, draw: element } = TYPES[type];
  if (measure.inputs === 'bytes') {
    const bytes = new Uint8Array(count * TypedArray.BYTES_PER_ELEMENT).map(() => Math.floor(random() * 256));
    const other = bytes.map((byte, i) => (i % 3 === 0 ? byte : Math.floor(random() * 256)));
    return [new TypedArray(bytes.buffer), new TypedArray(other.buffer)];
  }
  if (measure.inputs === 'weights') {
    const p = TypedArray.from({ length: count }, () => 0.05 + random());
    return [p, p.map((x) => x * measure.ratio(random))];
  }
  const values = () => TypedArray.from({ length: count }, () => element(random));
  return [values(), values()];
}

// The same contents as a view that starts `offset` elements into a larger array.
function viewAt(array, offset) {
  const larger = new array.constructor(array.length + offset + 3);
  larger.set(array, offset);
  return larger.subarray(offset, offset + array.length);
}

// Runs a call; reports whether the library has no kernel for it yet.
function callOrMissing(call) {
  try {
    return { value: call() };
  } catch (error) {
    if (error.message === MISSING_KERNEL) return { missing: true };
    throw error;
  }
}

for (const measure of MEASURES) {
  for (const type of measure.types) {
    test(`${measure.name} over ${type} matches the reference`, (t) => {
      const random = generator(measure.name.length * 1009 + type.length);
      for (const count of [1, 7, 64, 1001]) {
        const [a, b] = draw(measure, type, count, random);
        const { value, tolerance } = measure.reference(a, b, TYPES[type]);
        for (const [layout, x, y] of [['arrays', a, b], ['views at an offset', viewAt(a, 1), viewAt(b, 5)]]) {
          const result = callOrMissing(() => veknor[measure.name](x, y));
          if (result.missing) return t.skip(`no ${measure.name} kernel for ${type} in this build yet`);
          const error = Math.abs(result.value - value);
          assert.ok(error <= tolerance,
                    `${layout} of ${count}: ${result.value}, expected ${value} within ${tolerance} (off by ${error})`);
        }
      }
    });

    test(`${measure.name} over two empty ${type} gives ${measure.empty}`, (t) => {
      const result = callOrMissing(() => veknor[measure.name](new TYPES[type].Array(0), new TYPES[type].Array(0)));
      if (result.missing) return t.skip(`no ${measure.name} kernel for ${type} in this build yet`);
      assert.equal(result.value, measure.empty);
    });
  }
}

test('documented values', () => {
  for (const type of ALL_TYPES) {
    const TypedArray = TYPES[type].Array;
    assert.equal(veknor.dot(new TypedArray([1, 2, 3]), new TypedArray([4, 5, 6])), 32, type);
    assert.equal(veknor.inner(new TypedArray([1, 2, 3]), new TypedArray([4, 5, 6])), 32, type);
  }
  const skipIfMissing = (call, expected, what) => {
    const result = callOrMissing(call);
    if (!result.missing) assert.equal(result.value, expected, what);
  };
  skipIfMissing(() => veknor.hamming(new Uint8Array([0xFF]), new Uint8Array([0x0F])), 4, 'hamming');
  skipIfMissing(() => veknor.jaccard(new Uint8Array([0xFF]), new Uint8Array([0x0F])), 0.5, 'jaccard');
  skipIfMissing(() => veknor.jaccard(new Uint8Array([0xF0]), new Uint8Array([0x0F])), 1, 'jaccard');
  skipIfMissing(() => veknor.sqeuclidean(new Uint8Array([255]), new Uint8Array([0])), 255 * 255, 'u8 sqeuclidean');
  skipIfMissing(() => veknor.sqeuclidean(new Int8Array([-128]), new Int8Array([127])), 255 * 255,
                'i8 sqeuclidean');
});

test('a NaN element gives NaN, never a distance of 0', () => {
  assert.ok(Number.isNaN(veknor.cosine(new Float32Array([NaN, 1]), new Float32Array([1, 1]))));
  for (const TypedArray of [Float64Array, Float32Array]) {
    for (const name of ['sqeuclidean', 'euclidean', 'cosine', 'kullbackleibler', 'jensenshannon']) {
      // In a full block of every level and in the last, partial one.
      for (const [count, at] of [[1, 0], [100, 0], [100, 99]]) {
        const a = new TypedArray(count).fill(0.01), b = a.slice();
        a[at] = NaN;
        assert.ok(Number.isNaN(veknor[name](a, b)), `${name} over ${TypedArray.name}, NaN in a at ${at}`);
        assert.ok(Number.isNaN(veknor[name](b, a)), `${name} over ${TypedArray.name}, NaN in b at ${at}`);
      }
    }
  }
});

test('hamming and jaccard count every byte of wider arrays', (t) => {
  // Two elements whose only differing bits sit in the last byte: counting
  // elements instead of bytes would see no difference at all.
  for (const type of ALL_TYPES) {
    const TypedArray = TYPES[type].Array;
    const a = new Uint8Array(2 * TypedArray.BYTES_PER_ELEMENT).fill(0x0F);
    const b = a.slice();
    b[b.length - 1] = 0xFF;
    const [x, y] = [new TypedArray(a.buffer), new TypedArray(b.buffer)];
    const hamming = callOrMissing(() => veknor.hamming(x, y));
    const jaccard = callOrMissing(() => veknor.jaccard(x, y));
    if (hamming.missing || jaccard.missing) return t.skip('no packed-bit kernels in this build yet');
    assert.equal(hamming.value, 4, `hamming over ${type}`);
    const union = 4 * a.length + 4;
    assert.equal(jaccard.value, 1 - (union - 4) / union, `jaccard over ${type}`);
  }
});

const MESSAGES = {
  count: 'Wrong number of arguments',
  arrays: 'Both arguments must be typed arrays of matching types and dimensionality',
  type: 'Only `float64`, `float32`, `int8` and `uint8` arrays are supported in JavaScript bindings',
  kernel: MISSING_KERNEL,
};

// Arguments and the error they raise, for every function; the earlier check
// wins where several apply.
const REJECTED_CALLS = [
  ['no arguments', [], 'count'],
  ['one argument', [new Float32Array(3)], 'count'],
  ['three arguments', [new Float32Array(3), new Float32Array(3), new Float32Array(3)], 'count'],
  ['three unsupported arrays', [new Int16Array(3), new Int16Array(3), new Int16Array(3)], 'count'],
  ['Float32Array against Float64Array', [new Float32Array(3), new Float64Array(3)], 'arrays'],
  ['lengths 3 and 4', [new Float32Array(3), new Float32Array(4)], 'arrays'],
  ['plain arrays', [[1, 2], [3, 4]], 'arrays'],
  ['a typed array and a plain array', [new Float64Array(2), [3, 4]], 'arrays'],
  ['numbers', [1, 2], 'arrays'],
  ['undefined', [undefined, undefined], 'arrays'],
  ['an ArrayBuffer', [new ArrayBuffer(8), new ArrayBuffer(8)], 'arrays'],
  ['a DataView', [new DataView(new ArrayBuffer(8)), new DataView(new ArrayBuffer(8))], 'arrays'],
  ['Int16Array of lengths 3 and 4', [new Int16Array(3), new Int16Array(4)], 'arrays'],
  ['Int16Array', [new Int16Array(3), new Int16Array(3)], 'type'],
  ['Uint16Array', [new Uint16Array(3), new Uint16Array(3)], 'type'],
  ['Int32Array', [new Int32Array(3), new Int32Array(3)], 'type'],
  ['Uint32Array', [new Uint32Array(3), new Uint32Array(3)], 'type'],
  ['Uint8ClampedArray', [new Uint8ClampedArray(3), new Uint8ClampedArray(3)], 'type'],
  ['BigInt64Array', [new BigInt64Array(3), new BigInt64Array(3)], 'type'],
  ['BigUint64Array', [new BigUint64Array(3), new BigUint64Array(3)], 'type'],
  ['empty Int16Array', [new Int16Array(0), new Int16Array(0)], 'type'],
];

test('every function rejects bad arguments with the message of the first failing check', () => {
  for (const name of NAMES) {
    for (const [what, args, message] of REJECTED_CALLS) {
      assert.throws(() => veknor[name](...args), { name: 'Error', message: MESSAGES[message] }, `${name}: ${what}`);
    }
  }
});

test('the divergences have no kernel for byte arrays', () => {
  for (const name of ['kullbackleibler', 'jensenshannon']) {
    for (const TypedArray of [Int8Array, Uint8Array]) {
      assert.throws(() => veknor[name](new TypedArray([1, 2]), new TypedArray([2, 1])), { message: MESSAGES.kernel },
                    `${name} over ${TypedArray.name}`);
    }
  }
});

test('a Buffer is a Uint8Array', () => {
  assert.equal(veknor.dot(Buffer.from([1, 2, 3]), new Uint8Array([4, 5, 6])), 32);
});
