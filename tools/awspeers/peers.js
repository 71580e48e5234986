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
// default: a new temporary folder, removed at exit), --demo SERIAL (creates the event table
// "zevizoverura" and puts a few alarm events of today for that device serial, each with a
// picture in the first bucket, so the event screens have something to show; repeatable, one
// set of events per serial).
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
const demoSerials = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--bucket' && i + 1 < args.length) buckets.push(args[++i]);
  else if (args[i] === '--dir' && i + 1 < args.length) dir = args[++i];
  else if (args[i] === '--demo' && i + 1 < args.length) demoSerials.push(args[++i]);
  else {
    process.stderr.write(`awspeers: unknown argument ${args[i]}\n`);
    process.exit(2);
  }
}
if (demoSerials.length > 0 && buckets.length === 0) buckets.push('alarm-pictures');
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

// A small RGB PNG of one colour with a lighter band, for the demo pictures.
function demoPNG(width, height, rgb) {
  const zlib = require('zlib');
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    const band = y > height * 0.4 && y < height * 0.6;
    for (let x = 0; x < width; x++)
      for (let k = 0; k < 3; k++) row[1 + x * 3 + k] = band ? Math.min(255, rgb[k] + 90) : rgb[k];
    rows.push(row);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// One request to a front, signed with the accepted key pair.
function signedRequest(port, service, opts, body) {
  return new Promise((resolve, reject) => {
    const headers = Object.assign({}, opts.headers || {});
    if (service === 's3') headers['X-Amz-Content-Sha256'] = require('crypto').createHash('sha256').update(body).digest('hex');
    const signed = aws4.sign({ host: `127.0.0.1:${port}`, method: opts.method, path: opts.path, headers, body,
      service, region: 'us-west-2' }, { accessKeyId: keyId, secretAccessKey: secret });
    const r = http.request({ host: '127.0.0.1', port, method: opts.method, path: signed.path, headers: signed.headers },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      });
    r.on('error', reject);
    r.end(body);
  });
}

function two(n) { return String(n).padStart(2, '0'); }
function utcText(d) {
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
}

async function seedDemo(tablePort, storagePort, serial, bucket) {
  const table = (op, json) => signedRequest(tablePort, 'dynamodb', {
    method: 'POST', path: '/',
    headers: { 'Content-Type': 'application/x-amz-json-1.0', 'X-Amz-Target': `DynamoDB_20120810.${op}` },
  }, JSON.stringify(json));
  const created = await table('CreateTable', {
    TableName: 'zevizoverura',
    AttributeDefinitions: [{ AttributeName: 'devicesn', AttributeType: 'S' }, { AttributeName: 'alarmtime', AttributeType: 'S' }],
    KeySchema: [{ AttributeName: 'devicesn', KeyType: 'HASH' }, { AttributeName: 'alarmtime', KeyType: 'RANGE' }],
    ProvisionedThroughput: { ReadCapacityUnits: 5, WriteCapacityUnits: 5 },
  });
  if (created.status !== 200 && !created.body.includes('ResourceInUseException'))
    throw new Error(`demo table: ${created.body}`);
  // Motion, video loss, occlusion and a disk alarm over the last hours of today (local time).
  const kinds = [[0x0101, 0, [200, 60, 40]], [0x0102, 1, [40, 120, 200]], [0x0104, 0, [60, 160, 80]], [0x0103, -1, [120, 80, 160]]];
  const now = new Date();
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  for (let i = 0; i < kinds.length; i++) {
    const [type, channel, rgb] = kinds[i];
    const when = new Date(Math.max(midnight.getTime() + 60000 * (i + 1), now.getTime() - (i * 47 + 5) * 60000));
    const stamp = utcText(when).replace(/[- :]/g, '');
    const mediakey = `${serial}_${channel}_${type}_${stamp}`;
    const data = type === 0x0103 ? { channelMask: 0, diskNo: 1 } : { channelMask: channel >= 0 ? 1 << channel : 0, diskNo: 0 };
    const put = await table('PutItem', {
      TableName: 'zevizoverura',
      Item: {
        devicesn: { S: serial }, alarmtime: { S: utcText(when) }, alarmtype: { N: String(type) },
        channel: { N: String(channel) }, mediakey: { S: mediakey }, mediaext: { S: '.png' },
        medianum: { N: '1' }, status: { N: '0' }, alarmdata: { S: JSON.stringify({ data }) },
      },
    });
    if (put.status !== 200) throw new Error(`demo event: ${put.body}`);
    const picture = await signedRequest(storagePort, 's3', {
      method: 'PUT', path: `/${bucket}/${encodeURIComponent(mediakey + '_0.png')}`, headers: { 'Content-Type': 'image/png' },
    }, demoPNG(320, 180, rgb));
    if (picture.status !== 200) throw new Error(`demo picture: ${picture.body}`);
  }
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

  for (const serial of demoSerials) await seedDemo(tablePort, storagePort, serial, buckets[0]);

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
