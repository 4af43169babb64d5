'use strict';
// Builds the add-on, build/Release/veknor.node, with CMake against the headers
// of the Node.js that runs this script. Works offline: nothing is downloaded.
// An already configured build/ (a developer's tree) is only rebuilt, with its
// own options; otherwise it is configured for the add-on alone, without the
// test suite and its dependencies.

const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..');
const buildDirectory = path.join(root, 'build');

function fail(message) {
  console.error(`veknor: ${message}`);
  process.exit(1);
}

function cmake(args) {
  const run = spawnSync('cmake', args, { cwd: root, stdio: 'inherit' });
  if (run.error) {
    fail(`cannot run cmake (${run.error.code}): building the add-on needs CMake 3.25 or newer on PATH ` +
         'and a C++17 compiler (GCC 12 or newer).');
  }
  if (run.status !== 0) fail(`\`cmake ${args.join(' ')}\` failed (exit status ${run.status}).`);
}

// Node.js ships its headers in <prefix>/include/node; `npm install --nodedir=<dir>`
// points at another tree, as for other native add-ons.
const nodeDirectory = process.env.npm_config_nodedir || path.resolve(process.execPath, '..', '..');
const headers = path.join(nodeDirectory, 'include', 'node');
if (!fs.existsSync(path.join(headers, 'node_api.h')))
  fail(`the Node.js headers are missing: no ${path.join(headers, 'node_api.h')}. ` +
       `Install the headers of Node.js ${process.version} (official builds ship them in include/node), ` +
       'or pass --nodedir=<directory whose include/node holds node_api.h> to npm.');

if (!fs.existsSync(path.join(buildDirectory, 'CMakeCache.txt'))) {
  cmake(['-S', root, '-B', buildDirectory, '-DCMAKE_BUILD_TYPE=Release', '-DVEKNOR_BUILD_TESTS=OFF',
         '-DVEKNOR_BUILD_DEMO=OFF', `-DVEKNOR_NODE_INCLUDE_DIR=${headers}`]);
}
const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(Math.min(os.cpus().length, 6));
cmake(['--build', buildDirectory, '--target', 'veknor', '--parallel', jobs]);
