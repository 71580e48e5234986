#!/usr/bin/env node
// Checks the camera peer with an outside ONVIF client (the npm "onvif" package): device
// information, profiles, stream and snapshot addresses, PTZ move and stop, presets, and an event
// pulled after the peer was asked to send one; with --discover IFACE, first finds the camera with a
// WS-Discovery probe on that interface (multicast: only inside a test's network namespace); with
// --set-clock, last sets the camera's clock to ours (manual UTC time) and reads it back.
//
//   node check.js --host H --port P [--discover IFACE] [--sources N] [--ptz] [--rtsp URL] [--set-clock]
//
// The account comes from ONVIFCAM_USER / ONVIFCAM_PASSWORD (as for the peer). Prints "ok STEP ..."
// for each step that passed and "FAIL STEP: why" for the first that didn't; exits 0 when all passed.
'use strict';

const http = require('http');
const onvif = require('onvif');

const args = process.argv.slice(2);
const opt = { host: '127.0.0.1', port: 0, discover: null, sources: 1, ptz: true, rtsp: 'rtsp://127.0.0.1:8554' };
for (let i = 0; i < args.length; i++) {
  const v = args[i + 1];
  switch (args[i]) {
    case '--host': opt.host = v; i++; break;
    case '--port': opt.port = +v; i++; break;
    case '--discover': opt.discover = v; i++; break;
    case '--sources': opt.sources = +v; i++; break;
    case '--no-ptz': opt.ptz = false; break;
    case '--rtsp': opt.rtsp = v; i++; break;
    case '--set-clock': opt.setClock = true; break;
    default:
      process.stderr.write(`check: unknown argument ${args[i]}\n`);
      process.exit(2);
  }
}
const user = process.env.ONVIFCAM_USER || 'admin';
const password = process.env.ONVIFCAM_PASSWORD || 'admin1234';

let step = 'start';
function ok(what, detail = '') {
  process.stdout.write(`ok ${what}${detail ? ' ' + detail : ''}\n`);
}
function fail(why) {
  process.stdout.write(`FAIL ${step}: ${why}\n`);
  process.exit(1);
}
function expect(cond, why) {
  if (!cond) fail(why);
}
const call = (cam, fn, ...a) => new Promise((resolve, reject) =>
  cam[fn](...a, (err, data) => (err ? reject(err) : resolve(data))));
// The answer's raw XML too (the client keeps only the first of some repeated elements).
const callXml = (cam, fn, ...a) => new Promise((resolve, reject) =>
  cam[fn](...a, (err, data, xml) => (err ? reject(err) : resolve({ data, xml }))));
const countOf = (xml, tag) => (String(xml).match(new RegExp(`<[\\w]+:${tag}[\\s>]`, 'g')) || []).length;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function control(path) {
  return new Promise((resolve, reject) => {
    http.get({ host: opt.host, port: opt.port, path }, (res) => {
      let body = '';
      res.on('data', (c) => (body += c));
      res.on('end', () => (res.statusCode === 200 ? resolve(body) : reject(new Error(`${path}: ${res.statusCode} ${body}`))));
    }).on('error', reject);
  });
}

async function discover() {
  step = 'discovery';
  const cams = await new Promise((resolve, reject) => {
    onvif.Discovery.probe({ timeout: 3000, device: opt.discover, resolve: false }, (err, found) =>
      (err ? reject(err) : resolve(found)));
  });
  const matches = (cams || []).map((c) => c.probeMatches && c.probeMatches.probeMatch).filter(Boolean);
  expect(matches.length === 1, `expected one answer, got ${matches.length}`);
  const m = matches[0];
  const xaddr = String(m.XAddrs).split(' ')[0];
  const url = new URL(xaddr);
  expect(url.hostname === opt.host && +url.port === opt.port, `XAddrs ${xaddr} is not the camera`);
  expect(String(m.types).includes('NetworkVideoTransmitter'), `types ${m.types}`);
  expect(String(m.scopes).includes('onvif://www.onvif.org/Profile/Streaming'), `scopes ${m.scopes}`);
  ok('discovery', xaddr);
  return url;
}

async function main() {
  let path = '/onvif/device_service';
  if (opt.discover) path = (await discover()).pathname;

  step = 'connect';
  const cam = new onvif.Cam({ hostname: opt.host, port: opt.port, path, username: user, password, timeout: 10000, autoconnect: false });
  await new Promise((resolve, reject) => cam.connect((err) => (err ? reject(err) : resolve())));
  ok('connect', `profiles=${cam.profiles.length} sources=${cam.videoSources.length}`);

  step = 'device information';
  const info = await call(cam, 'getDeviceInformation');
  expect(info.manufacturer && info.model && info.firmwareVersion && info.serialNumber, JSON.stringify(info));
  ok('device-information', `${info.manufacturer} / ${info.model} / ${info.firmwareVersion}`);

  step = 'system date and time';
  const date = await call(cam, 'getSystemDateAndTime');
  expect(date instanceof Date && !Number.isNaN(date.getTime()), `date ${date}`);
  ok('date', date.toISOString());

  step = 'profiles';
  const profiles = await call(cam, 'getProfiles');
  expect(profiles.length === opt.sources * 2, `${profiles.length} profiles for ${opt.sources} sources`);
  for (const p of profiles) {
    const enc = p.videoEncoderConfiguration;
    expect(enc && enc.encoding === 'H264' && enc.resolution.width > 0, `profile ${p.$.token}: ${JSON.stringify(enc)}`);
    expect(p.videoSourceConfiguration && p.videoSourceConfiguration.sourceToken, `profile ${p.$.token} has no source`);
  }
  const sources = await call(cam, 'getVideoSources');
  const srcCount = Array.isArray(sources) ? sources.length : 1;
  expect(srcCount === opt.sources, `${srcCount} video sources`);
  ok('profiles', profiles.map((p) => `${p.$.token}:${p.videoEncoderConfiguration.resolution.width}x${p.videoEncoderConfiguration.resolution.height}`).join(','));

  step = 'stream address';
  const main = profiles[0].$.token;
  const stream = await call(cam, 'getStreamUri', { protocol: 'RTSP', profileToken: main });
  expect(typeof stream.uri === 'string' && stream.uri.startsWith(opt.rtsp + '/'), `uri ${stream.uri}`);
  ok('stream-uri', stream.uri);

  step = 'snapshot address';
  const snap = await call(cam, 'getSnapshotUri', { profileToken: main });
  expect(typeof snap.uri === 'string' && snap.uri.startsWith('http://'), `uri ${snap.uri}`);
  const jpeg = await new Promise((resolve, reject) => http.get(snap.uri, (res) => {
    const bufs = [];
    res.on('data', (c) => bufs.push(c));
    res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(bufs) }));
  }).on('error', reject));
  expect(jpeg.status === 200 && jpeg.type === 'image/jpeg' && jpeg.body[0] === 0xff && jpeg.body[1] === 0xd8,
    `snapshot ${jpeg.status} ${jpeg.type} ${jpeg.body.length} bytes`);
  ok('snapshot-uri', `${snap.uri} ${jpeg.body.length} bytes`);

  if (opt.ptz) {
    step = 'ptz nodes';
    const nodes = await callXml(cam, 'getNodes');
    expect(nodes.data.PTZNode_0 && countOf(nodes.xml, 'PTZNode') === opt.sources, `nodes ${nodes.xml}`);
    expect(Number(nodes.data.PTZNode_0.maximumNumberOfPresets) > 0, `node ${JSON.stringify(nodes.data.PTZNode_0)}`);
    const configs = await callXml(cam, 'getConfigurations');
    expect(countOf(configs.xml, 'PTZConfiguration') === opt.sources, `configurations ${configs.xml}`);
    ok('ptz-nodes', `${countOf(nodes.xml, 'PTZNode')} nodes`);

    step = 'ptz move';
    await call(cam, 'continuousMove', { profileToken: main, x: 0.5, y: 0, zoom: 0, timeout: 10000 });
    await sleep(400);
    let st = JSON.parse(await control('/control/state')).ptz[0];
    expect(st.moving && st.pan > 0, `after the move: ${JSON.stringify(st)}`);
    ok('ptz-move', `pan=${st.pan.toFixed(3)}`);

    step = 'ptz stop';
    await call(cam, 'stop', { profileToken: main, panTilt: true, zoom: true });
    const stoppedAt = JSON.parse(await control('/control/state')).ptz[0].pan;
    await sleep(200);
    st = JSON.parse(await control('/control/state')).ptz[0];
    expect(!st.moving && st.stops === 1 && Math.abs(st.pan - stoppedAt) < 1e-9, `after the stop: ${JSON.stringify(st)}`);
    const status = await call(cam, 'getStatus', { profileToken: main });
    expect(status.moveStatus && status.moveStatus.panTilt === 'IDLE', `status ${JSON.stringify(status)}`);
    ok('ptz-stop', `pan=${st.pan.toFixed(3)}`);

    step = 'presets';
    const presets = await call(cam, 'getPresets', { profileToken: main });
    expect(Object.keys(presets).length === 2 && presets.Home && presets.Door, `presets ${JSON.stringify(presets)}`);
    const made = await call(cam, 'setPreset', { profileToken: main, presetName: 'Gate' });
    // The client hands back the parsed answer as it stands.
    const token = made.presetToken || (made[0] && made[0].setPresetResponse[0].presetToken[0]);
    expect(typeof token === 'string' && token.length > 0, `setPreset answered ${JSON.stringify(made)}`);
    const after = await call(cam, 'getPresets', { profileToken: main });
    const tokenOf = (p) => (p && typeof p === 'object' ? p.$.token : p);
    expect(tokenOf(after.Gate) === token, `the new preset is not listed: ${JSON.stringify(after)}`);
    await call(cam, 'gotoPreset', { profileToken: main, preset: tokenOf(presets.Door) });
    st = JSON.parse(await control('/control/state')).ptz[0];
    expect(Math.abs(st.pan - 0.5) < 1e-3 && Math.abs(st.zoom - 0.3) < 1e-3, `after going to Door: ${JSON.stringify(st)}`);
    ok('presets', `Gate=${token}, went to Door`);

    step = 'ptz home';
    await call(cam, 'gotoHomePosition', { profileToken: main });
    st = JSON.parse(await control('/control/state')).ptz[0];
    expect(st.homes === 1 && Math.abs(st.pan) < 1e-3 && Math.abs(st.zoom) < 1e-3, `after going home: ${JSON.stringify(st)}`);
    ok('ptz-home', `pan=${st.pan.toFixed(3)}`);
  }

  step = 'events';
  const props = await call(cam, 'getEventProperties');
  const topics = JSON.stringify(props.topicSet || {}).toLowerCase();
  expect(['motionalarm', 'globalscenechange', 'digitalinput'].every((t) => topics.includes(t)), `topics ${topics}`);
  await call(cam, 'createPullPointSubscription');
  const drain = await call(cam, 'pullMessages', { timeout: 1000, messageLimit: 100 });
  const initial = [].concat(drain.notificationMessage || []);
  expect(initial.length > 0, 'no initial property states');
  await control('/control/event?topic=motion&source=0&state=true');
  const pulled = await call(cam, 'pullMessages', { timeout: 5000, messageLimit: 10 });
  const msgs = [].concat(pulled.notificationMessage || []);
  expect(msgs.length === 1, `pulled ${msgs.length} messages`);
  const m = msgs[0];
  const topic = m.topic && m.topic._;
  const data = m.message.message.data.simpleItem.$;
  const src = m.message.message.source.simpleItem.$;
  expect(topic === 'tns1:VideoSource/MotionAlarm', `topic ${JSON.stringify(m.topic)}`);
  expect(m.message.message.$.PropertyOperation === 'Changed', `operation ${JSON.stringify(m.message.message.$)}`);
  expect(data.Name === 'State' && (data.Value === true || data.Value === 'true'), `data ${JSON.stringify(data)}`);
  expect(src.Value === 'VideoSource_0', `source ${JSON.stringify(src)}`);
  await call(cam, 'renew', {});
  await call(cam, 'unsubscribe');
  ok('event', `${topic} ${src.Value} ${data.Name}=${data.Value}`);

  if (opt.setClock) {
    // Last: the client learns the camera's time once, so its digests after this would be off.
    step = 'set clock';
    const set = await call(cam, 'setSystemDateAndTime',
      { dateTimeType: 'Manual', daylightSavings: false, timezone: 'UTC0', dateTime: new Date() });
    expect(set instanceof Date && Math.abs(set.getTime() - Date.now()) < 5000, `the camera's time once set: ${set}`);
    const st = JSON.parse(await control('/control/state'));
    expect(Math.abs(st.clockOffsetMs) < 5000, `the camera's clock is ${st.clockOffsetMs} ms off once set`);
    ok('set-clock', set.toISOString());
  }

  process.stdout.write('check passed\n');
  process.exit(0);
}

main().catch((e) => fail(e && e.message ? e.message : String(e)));
