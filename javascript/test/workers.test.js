'use strict';
// The module loaded and used in several worker threads at once: every
// JavaScript environment initialises the add-on for itself, and calls run
// concurrently on shared inputs.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { veknor, modulePath } = require('./load.js');

// Each worker loads the module, waits until all have loaded, then computes
// every measure over the shared arrays many times and reports what it saw.
const WORKER = `
const { workerData, parentPort } = require('node:worker_threads');
const veknor = require(workerData.modulePath);
const { names, arrays, rounds, ready } = workerData;
Atomics.add(ready, 0, 1);
while (Atomics.load(ready, 0) < workerData.workers) Atomics.wait(ready, 0, Atomics.load(ready, 0), 10);
const results = {};
for (const name of names) {
  for (const [type, [a, b]] of Object.entries(arrays)) {
    let first;
    for (let round = 0; round < rounds; round++) {
      let value;
      try { value = veknor[name](a, b); } catch (error) { value = error.message; }
      if (round === 0) first = value;
      else if (!Object.is(value, first)) throw new Error(name + ' over ' + type + ' changed between rounds');
    }
    results[name + ' ' + type] = first;
  }
}
let rejected;
try { veknor.dot(arrays.Float32Array[0]); } catch (error) { rejected = error.message; }
parentPort.postMessage({ results, rejected });
`;

function sharedArray(TypedArray, values) {
  const array = new TypedArray(new SharedArrayBuffer(values.length * TypedArray.BYTES_PER_ELEMENT));
  array.set(values);
  return array;
}

test('several worker threads use the module at once', async () => {
  const names = Object.getOwnPropertyNames(veknor);
  const length = 1000;
  const values = (scale, offset) => Array.from({ length }, (_, i) => ((i * scale + offset) % 200) - 100);
  const arrays = {};
  for (const TypedArray of [Float64Array, Float32Array, Int8Array, Uint8Array]) {
    const toElement = TypedArray === Uint8Array ? (x) => x + 100 : (x) => x;
    arrays[TypedArray.name] = [sharedArray(TypedArray, values(7, 3).map(toElement)),
                               sharedArray(TypedArray, values(13, 5).map(toElement))];
  }

  // What the main thread computes serves as the expected answer.
  const expected = {};
  for (const name of names) {
    for (const [type, [a, b]] of Object.entries(arrays)) {
      try { expected[`${name} ${type}`] = veknor[name](a, b); } catch (error) { expected[`${name} ${type}`] = error.message; }
    }
  }
  assert.equal(expected['dot Int8Array'], expected['inner Int8Array']);

  const workers = 4;
  const ready = new Int32Array(new SharedArrayBuffer(4));
  const reports = await Promise.all(Array.from({ length: workers }, () => new Promise((resolve, reject) => {
    const worker = new Worker(WORKER, { eval: true, workerData: { modulePath, names, arrays, rounds: 50, ready, workers } });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => { if (code !== 0) reject(new Error(`worker exited with ${code}`)); });
  })));

  for (const { results, rejected } of reports) {
    assert.deepEqual(results, expected);
    assert.equal(rejected, 'Wrong number of arguments');
  }
});
