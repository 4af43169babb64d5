'use strict';
// Loads the add-on from where the install script builds it. The add-on
// defines its functions as non-enumerable properties; they are re-exported
// one by one so that they show up in Object.keys and as named ES-module
// imports.
const addon = require('../build/Release/veknor.node');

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
