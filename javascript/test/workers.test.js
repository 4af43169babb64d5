'use strict';
// The module loaded and used in several worker threads at once: every
// JavaScript environment initialises the add-on for itself, and calls run
// concurrently on shared inputs, the batch functions with threads of their own.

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

function runWorkers(source, count, workerData) {
  return Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => { if (code !== 0) reject(new Error(`worker exited with ${code}`)); });
  })));
}

function sharedArray(TypedArray, values) {
  const array = new TypedArray(new SharedArrayBuffer(values.length * TypedArray.BYTES_PER_ELEMENT));
  array.set(values);
  return array;
}

test('several worker threads use the module at once', async () => {
  const names = ['dot', 'inner', 'sqeuclidean', 'euclidean', 'cosine', 'hamming', 'jaccard', 'kullbackleibler',
                 'jensenshannon'];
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
  const reports = await runWorkers(WORKER, workers, { modulePath, names, arrays, rounds: 50, ready, workers });

  for (const { results, rejected } of reports) {
    assert.deepEqual(results, expected);
    assert.equal(rejected, 'Wrong number of arguments');
  }
});

// Each worker computes distance matrices and neighbours of the shared rows,
// synchronously and asynchronously, on one thread and on several, while the
// others do the same.
const BATCH_WORKER = `
const { workerData, parentPort } = require('node:worker_threads');
const veknor = require(workerData.modulePath);
const { a, b, rounds } = workerData;
(async () => {
  const results = [];
  for (let round = 0; round < rounds; round++) {
    for (const metric of ['cosine', 'sqeuclidean', 'dot']) {
      const options = { dimensions: 16, metric, threads: 1 + (round % 3) };
      const pending = [veknor.cdistAsync(a, b, options), veknor.knnAsync(a, b, 5, options)];
      const now = [veknor.cdist(a, b, options), veknor.knn(a, b, 5, options)];
      results.push([metric, ...now, ...(await Promise.all(pending))]);
    }
  }
  parentPort.postMessage(results);
})();
`;

test('several worker threads call the batch functions at once', async () => {
  const random = (seed) => (i) => ((i * 7919 + seed * 104729) % 2001) / 1000 - 1;
  const a = sharedArray(Float32Array, Array.from({ length: 60 * 16 }, random(1)));
  const b = sharedArray(Float32Array, Array.from({ length: 500 * 16 }, random(2)));
  const expected = {};
  for (const metric of ['cosine', 'sqeuclidean', 'dot']) {
    expected[metric] = [veknor.cdist(a, b, { dimensions: 16, metric }), veknor.knn(a, b, 5, { dimensions: 16, metric })];
  }
  const reports = await runWorkers(BATCH_WORKER, 4, { modulePath, a, b, rounds: 6 });
  for (const results of reports) {
    assert.equal(results.length, 18);
    for (const [metric, matrix, nearest, asyncMatrix, asyncNearest] of results) {
      const [expectedMatrix, expectedNearest] = expected[metric];
      for (const [what, actual, wanted] of [['cdist', matrix, expectedMatrix], ['knn', nearest, expectedNearest],
        ['cdistAsync', asyncMatrix, expectedMatrix], ['knnAsync', asyncNearest, expectedNearest]]) {
        assert.deepEqual(actual, wanted, `${what} with ${metric}`);
      }
    }
  }
});
