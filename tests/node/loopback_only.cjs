// Preloaded into test peers (node --require) so that every TCP server they
// open binds to the loopback interface only; Unix-socket servers are untouched.
'use strict';
const net = require('net');
const listen = net.Server.prototype.listen;
const LOOPBACK = '127.0.0.1';
const isPort = (v) => typeof v === 'number' || (typeof v === 'string' && /^\d+$/.test(v));
net.Server.prototype.listen = function (...args) {
  const first = args[0];
  if (first !== null && typeof first === 'object' && !Array.isArray(first)) {
    if (first.path === undefined && first.fd === undefined) args[0] = { ...first, host: LOOPBACK };
  } else if (isPort(first)) {
    if (args[1] === undefined || args[1] === null || typeof args[1] === 'string') args[1] = LOOPBACK;
    else args.splice(1, 0, LOOPBACK);
  }
  return listen.apply(this, args);
};
