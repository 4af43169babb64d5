'use strict';
// The module under test: the add-on named by VEKNOR_ADDON (CTest points it at
// the veknor.node it has just built), otherwise the package itself.
const path = require('path');

const modulePath = process.env.VEKNOR_ADDON ? path.resolve(process.env.VEKNOR_ADDON) : path.resolve(__dirname, '..');

module.exports = { veknor: require(modulePath), modulePath };
