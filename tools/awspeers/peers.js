#!/usr/bin/env node
// Test peers for the event table and alarm-picture storage client, on loopback only:
//   - the table service: dynalite;
//   - object storage: s3rver.
// Each sits behind a small front that recomputes every signed request's signature (dynalite only
// checks that one is present, s3rver only checks the key id of a version 4 signature) and refuses
// a wrong one with the answer the real service gives.
// Both listen on 127.0.0.1 on ports the OS chooses. Once both listen, one JSON line goes to
// standard output: {"table":"http://127.0.0.1:P","storage":"http://127.0.0.1:Q"}.
// The peers stop when standard input closes (the test that started them ended) or on SIGTERM.
//
// The key pair the peers accept comes from the environment, never from the command line:
//   AWSPEERS_KEY_ID, AWSPEERS_SECRET (defaults: "S3RVER" / "S3RVER").
// Options: --bucket NAME (created in storage at start, repeatable), --dir DIR (storage folder;
// default: a new temporary folder, removed at exit).
'use strict';

const http = require('http');
const fs = require('fs');
const os = require('os');
const path = require('path');
const aws4 = require('aws4');
const dynalite = require('dynalite');
const S3rver = require('s3rver');
const Account = require('s3rver/lib/models/account');

const keyId = process.env.AWSPEERS_KEY_ID || 'S3RVER';
const secret = process.env.AWSPEERS_SECRET || 'S3RVER';

const args = process.argv.slice(2);
const buckets = [];
let dir = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--bucket' && i + 1 < args.length) buckets.push(args[++i]);
  else if (args[i] === '--dir' && i + 1 < args.length) dir = args[++i];
  else {
    process.stderr.write(`awspeers: unknown argument ${args[i]}\n`);
    process.exit(2);
  }
}
const ownDir = !dir;
if (!dir) dir = fs.mkdtempSync(path.join(os.tmpdir(), 'awspeers-'));

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function coralError(res, status, type, message) {
  const body = JSON.stringify({ __type: `com.amazon.coral.service#${type}`, message });
  res.writeHead(status, { 'Content-Type': 'application/x-amz-json-1.0', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function storageError(res, status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// The refusals of each service, by what went wrong.
const refusals = {
  table: {
    unknownKey: (res) => coralError(res, 400, 'UnrecognizedClientException',
      'The security token included in the request is invalid.'),
    badSignature: (res) => coralError(res, 400, 'InvalidSignatureException',
      'The request signature we calculated does not match the signature you provided. ' +
      'Check your AWS Secret Access Key and signing method.'),
    unavailable: (res) => coralError(res, 500, 'InternalFailure', 'store unavailable'),
  },
  storage: {
    unknownKey: (res) => storageError(res, 403, 'InvalidAccessKeyId',
      'The AWS Access Key Id you provided does not exist in our records.'),
    badSignature: (res) => storageError(res, 403, 'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. ' +
      'Check your key and signing method.'),
    unavailable: (res) => storageError(res, 500, 'InternalError', 'store unavailable'),
  },
};

// Recomputes the signature of a signed request with the accepted secret. Answers null when the
// request may pass on (unsigned or malformed requests get the peer's own answers), else what is
// wrong: 'unknownKey' or 'badSignature'.
function checkSignature(req, body) {
  const auth = req.headers.authorization;
  if (!auth || !auth.startsWith('AWS4-HMAC-SHA256 ')) return null;
  const fields = {};
  for (const part of auth.slice(17).split(',')) {
    const eq = part.indexOf('=');
    if (eq > 0) fields[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  if (!fields.Credential || !fields.SignedHeaders || !fields.Signature) return null;
  const scope = fields.Credential.split('/');
  if (scope.length !== 5) return null;
  if (scope[0] !== keyId) return 'unknownKey';
  const headers = {};
  for (const name of fields.SignedHeaders.split(';')) {
    const value = req.headers[name];
    if (value === undefined) return 'badSignature';
    headers[name] = value;
  }
  // Signs exactly the headers the client signed, at the client's own time (x-amz-date).
  const signer = new aws4.RequestSigner({
    method: req.method, host: req.headers.host, path: req.url, headers, body,
    service: scope[3], region: scope[2], doNotModifyHeaders: true,
  }, { accessKeyId: keyId, secretAccessKey: secret });
  signer.datetime = req.headers['x-amz-date'] || '';
  if (!/^\d{8}T\d{6}Z$/.test(signer.datetime)) return 'badSignature';
  const signed = signer.sign();
  const got = /Signature=([0-9a-f]+)/.exec(signed.headers.Authorization || signed.headers.authorization || '');
  if (!got || got[1] !== fields.Signature) return 'badSignature';
  return null;
}

// A loopback front for the peer on innerPort that refuses badly signed requests.
function signedFront(innerPort, kind) {
  return http.createServer((req, res) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= 16 * 1024 * 1024) chunks.push(c);
    });
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const refused = checkSignature(req, body.toString('utf8'));
      if (refused) return refusals[kind][refused](res);
      const fwd = http.request({
        host: '127.0.0.1', port: innerPort, method: req.method, path: req.url, headers: req.headers,
      }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      fwd.on('error', () => refusals[kind].unavailable(res));
      fwd.end(body);
    });
  });
}

async function main() {
  const inner = dynalite({ createTableMs: 0, deleteTableMs: 0, updateTableMs: 0 });
  const front = signedFront(await listen(inner), 'table');
  const tablePort = await listen(front);

  // Object storage: s3rver with the accepted key pair.
  Account.DUMMY_ACCOUNT.createKeyPair(keyId, secret);
  const s3 = new S3rver({
    address: '127.0.0.1', port: 0, silent: true, directory: dir,
    configureBuckets: buckets.map((name) => ({ name, configs: [] })),
  });
  const storageAddress = await s3.run();
  const storageFront = signedFront(storageAddress.port, 'storage');
  const storagePort = await listen(storageFront);

  process.stdout.write(JSON.stringify({
    table: `http://127.0.0.1:${tablePort}`,
    storage: `http://127.0.0.1:${storagePort}`,
  }) + '\n');

  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    const done = () => {
      if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
      process.exit(0);
    };
    front.close();
    storageFront.close();
    inner.close();
    s3.close().then(done, done);
    setTimeout(done, 3000).unref();
  };
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((err) => {
  process.stderr.write(`awspeers: ${err && err.stack ? err.stack : err}\n`);
  if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
  process.exit(1);
});
