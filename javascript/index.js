'use strict';
// Loads the add-on: the one the install script built from source
// (build/Release), else the prebuilt one that came with the package
// (prebuilds/<platform>). The add-on defines its functions as non-enumerable
// properties; they are re-exported one by one so that they show up in
// Object.keys and as named ES-module imports.
const fs = require('fs');
const path = require('path');

function loadAddon() {
  const root = path.resolve(__dirname, '..');
  const places = [path.join('build', 'Release', 'veknor.node'),
                  path.join('prebuilds', `${process.platform}-${process.arch}`, 'veknor.node')];
  const failures = [];
  for (const place of places) {
    if (!fs.existsSync(path.join(root, place))) continue;
    try {
      return require(path.join(root, place));
    } catch (error) {
      failures.push(`${place}: ${error.message}`);
    }
  }
  const script = path.join(root, 'javascript', 'install.js');
  throw new Error(failures.length > 0
    ? `veknor: the add-on does not load here (${failures.join('; ')}); build it for this machine with ` +
      `\`node ${script} --build-from-source\` (needs CMake and a C++17 compiler)`
    : `veknor: the add-on is missing: neither ${places.join(' nor ')} exists in ${root}. The install script ` +
      'checks the prebuilt add-on or builds one; npm skipped it (--ignore-scripts, or an install script not ' +
      `approved: \`npm install-scripts approve veknor\`). Run \`npm rebuild veknor\` or \`node ${script}\``);
}

const addon = loadAddon();

exports.dot = addon.dot;
exports.inner = addon.inner;
exports.sqeuclidean = addon.sqeuclidean;
exports.euclidean = addon.euclidean;
exports.cosine = addon.cosine;
exports.hamming = addon.hamming;
exports.jaccard = addon.jaccard;
exports.kullbackleibler = addon.kullbackleibler;
exports.jensenshannon = addon.jensenshannon;
exports.cdist = addon.cdist;
exports.knn = addon.knn;
exports.cdistAsync = addon.cdistAsync;
exports.knnAsync = addon.knnAsync;

// The package's version, which is the library's (a test keeps them equal).
exports.version = require('../package.json').version;
