'use strict';
// SPDX-License-Identifier: Apache-2.0
// The package's install and pack steps.
//
//   node javascript/install.js            install: use the prebuilt add-on
//                                          (prebuilds/linux-x64/veknor.node) when it
//                                          loads and passes a self-check here;
//                                          otherwise build build/Release/veknor.node
//                                          from source
//   node javascript/install.js --build-from-source
//                                          (or npm_config_build_from_source=true, as
//                                          `npm install --build-from-source` sets it)
//                                          build from source whatever the prebuilt does
//   node javascript/install.js --prepack   build the prebuilt add-on for the tarball
//                                          in build-prebuilt/ (npm pack and publish run it)
//   node javascript/install.js --postpack  remove the prebuilt add-on from the tree again
//
// Source builds use CMake against the headers of the Node.js that runs this
// script, offline. An already configured build/ (a developer's tree) keeps
// its own options; otherwise it is configured for the add-on alone, without
// the test suite and its dependencies.

const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;
const prebuilt = path.join(root, 'prebuilds', platform, 'veknor.node');
const prebuildDirectory = path.join(root, 'build-prebuilt');

function fail(message) {
  console.error(`veknor: ${message}`);
  process.exit(1);
}

function run(command, args, what) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.error) {
    fail(`cannot run ${command} (${result.error.code}): ${what}`);
  }
  if (result.status !== 0) fail(`\`${command} ${args.join(' ')}\` failed (exit status ${result.status}).`);
}

const toolchain = 'building the add-on from source needs CMake 3.22 or newer and a C++17 compiler (GCC 11 or ' +
                  'newer) on PATH';

// Loads an add-on in a separate Node.js process and checks a few results
// that every kernel level must give exactly; a crash there cannot take this
// process with it. Returns null when it passes, otherwise what went wrong.
function selfCheck(file) {
  const check = `
    const assert = require('assert');
    const veknor = require(process.argv[1]);
    const a = new Float32Array([1, 2, 3]), b = new Float32Array([4, 5, 6]);
    assert.strictEqual(veknor.dot(a, b), 32);
    assert.strictEqual(veknor.sqeuclidean(new Float64Array(a), new Float64Array(b)), 27);
    assert.strictEqual(veknor.dot(new Int8Array([-3, 4]), new Int8Array([5, 6])), 9);
    assert.strictEqual(veknor.hamming(new Uint8Array([0xFF]), new Uint8Array([0x0F])), 4);
    assert.strictEqual(veknor.jaccard(new Uint8Array([0xFF]), new Uint8Array([0x0F])), 0.5);
    assert.strictEqual(veknor.cosine(new Float64Array([1, 0]), new Float64Array([0, 1])), 1);
  `;
  const result = spawnSync(process.execPath, ['-e', check, file], { encoding: 'utf8', timeout: 60000 });
  if (result.error) return `${result.error.message}`;
  if (result.status === 0) return null;
  const output = `${result.stderr}`.trim().split('\n').filter((line) => line.trim() !== '');
  const reason = output.find((line) => /Error|error:/.test(line)) || output[0];
  return result.signal ? `it died of ${result.signal}` : `${reason || `exit status ${result.status}`}`;
}

// Node.js ships its headers in <prefix>/include/node; `npm install --nodedir=<dir>`
// points at another tree, as for other native add-ons.
function nodeHeaders() {
  const nodeDirectory = process.env.npm_config_nodedir || path.resolve(process.execPath, '..', '..');
  const headers = path.join(nodeDirectory, 'include', 'node');
  if (!fs.existsSync(path.join(headers, 'node_api.h')))
    fail(`the Node.js headers are missing: no ${path.join(headers, 'node_api.h')}. ` +
         `Install the headers of Node.js ${process.version} (official builds ship them in include/node), ` +
         'or pass --nodedir=<directory whose include/node holds node_api.h> to npm.');
  return headers;
}

// Configures (every time: a directory left half-configured by a failed run
// is completed, not taken as ready) and builds the library target. `options`
// apply to a directory without a cache; one that has a cache keeps its own.
function buildAddon(directory, options) {
  const configured = fs.existsSync(path.join(directory, 'CMakeCache.txt'));
  run('cmake', ['-S', root, '-B', directory, ...(configured ? [] : options)], `${toolchain}.`);
  const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(Math.min(os.cpus().length, 6));
  run('cmake', ['--build', directory, '--target', 'veknor', '--parallel', jobs], `${toolchain}.`);
  return path.join(directory, 'Release', 'veknor.node');
}

// The add-on alone: no tests, demo, static library or Python module.
function addonOptions() {
  return ['-DCMAKE_BUILD_TYPE=Release', '-DVEKNOR_BUILD_TESTS=OFF', '-DVEKNOR_BUILD_DEMO=OFF',
          '-DVEKNOR_BUILD_STATIC=OFF', '-DVEKNOR_BUILD_PYTHON=OFF', '-DVEKNOR_BUILD_NODE_ADDON=ON',
          `-DVEKNOR_NODE_INCLUDE_DIR=${nodeHeaders()}`];
}

function install() {
  const requested = process.argv.includes('--build-from-source') ||
                    /^(1|true|yes|on)$/i.test(process.env.npm_config_build_from_source || '');
  if (requested) {
    console.log('veknor: building the add-on from source, as asked');
  } else if (fs.existsSync(prebuilt)) {
    const problem = selfCheck(prebuilt);
    if (problem === null) {
      console.log(`veknor: using the prebuilt add-on for ${platform}`);
      return;
    }
    console.log(`veknor: the prebuilt add-on does not work here (${problem}); building it from source`);
  } else {
    console.log(`veknor: no prebuilt add-on for ${platform}; building it from source`);
  }
  const built = buildAddon(path.join(root, 'build'), addonOptions());
  const problem = selfCheck(built);
  if (problem !== null) fail(`the add-on built from source fails its self-check: ${problem}`);
}

// Builds the add-on for the tarball from scratch in its own directory, with
// the options above (never a developer's build with sanitizers or other
// flags), strips it and checks it.
function prepack() {
  if (platform !== 'linux-x64') fail(`prebuilt add-ons are made on linux-x64, not ${platform}`);
  fs.rmSync(prebuildDirectory, { recursive: true, force: true });
  buildAddon(prebuildDirectory, addonOptions());
  const staging = fs.mkdtempSync(path.join(os.tmpdir(), 'veknor-prebuilt-'));
  try {
    run('cmake', ['--install', prebuildDirectory, '--prefix', staging, '--component', 'runtime', '--strip'],
        `${toolchain}.`);
    const library = fs.readdirSync(path.join(staging, 'lib')).find((name) => /^libveknor\.so\.\d+\.\d+\.\d+$/.test(name));
    if (!library) fail(`no libveknor.so.X.Y.Z installed from ${prebuildDirectory}`);
    fs.mkdirSync(path.dirname(prebuilt), { recursive: true });
    fs.copyFileSync(path.join(staging, 'lib', library), prebuilt);
  } finally {
    fs.rmSync(staging, { recursive: true, force: true });
  }
  const problem = selfCheck(prebuilt);
  if (problem !== null) fail(`the prebuilt add-on fails its self-check: ${problem}`);
  console.log(`veknor: prebuilt ${path.relative(root, prebuilt)} (${fs.statSync(prebuilt).size} bytes)`);
}

if (process.argv.includes('--prepack')) prepack();
else if (process.argv.includes('--postpack')) fs.rmSync(path.join(root, 'prebuilds'), { recursive: true, force: true });
else install();
