'use strict';
// What several test files draw their inputs from: a seeded generator and
// conversions between numbers and the bit patterns of half-precision values.

// Deterministic pseudo-random numbers in [0, 1).
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const word = new Float32Array(1);
const wordBits = new Uint32Array(word.buffer);

// bfloat16 is the upper half of a binary32.
const bf16ToNumber = (bits) => ((wordBits[0] = bits << 16), word[0]);
// Exact for values that fit (the tests use no others).
const numberToBf16 = (x) => ((word[0] = x), wordBits[0] >>> 16);

function f16ToNumber(bits) {
  const sign = bits & 0x8000 ? -1 : 1, exponent = (bits >> 10) & 0x1F, mantissa = bits & 0x3FF;
  if (exponent === 0) return sign * mantissa * 2 ** -24;
  if (exponent === 31) return mantissa ? NaN : sign * Infinity;
  return sign * (1 + mantissa / 1024) * 2 ** (exponent - 15);
}

// Exact for values that fit: zeros, normal and subnormal binary16 numbers.
function numberToF16(x) {
  const sign = x < 0 || Object.is(x, -0) ? 0x8000 : 0;
  const magnitude = Math.abs(x);
  if (magnitude < 2 ** -14) return sign | Math.round(magnitude / 2 ** -24);
  const exponent = Math.floor(Math.log2(magnitude));
  return sign | ((exponent + 15) << 10) | Math.round((magnitude / 2 ** exponent - 1) * 1024);
}

module.exports = { generator, bf16ToNumber, numberToBf16, f16ToNumber, numberToF16 };
