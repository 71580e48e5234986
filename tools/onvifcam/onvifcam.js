#!/usr/bin/env node
// A test ONVIF camera (or recorder with several video inputs) on loopback, written from ONVIF's
// service descriptions: the device, media, PTZ, event (PullPoint), recording search, recording and
// replay services over SOAP 1.2, a JPEG snapshot over HTTP, and WS-Discovery. Its stream and
// replay addresses point at an RTSP server given on the command line; it serves no video itself.
//
// Once it listens it prints "port N" (its HTTP port), then "discovery-port N" when it answers
// WS-Discovery probes. It stops on SIGTERM or when standard input closes (with --stdin-stop).
// Run with --help for the options. The account comes from the environment: ONVIFCAM_USER and
// ONVIFCAM_PASSWORD (defaults "admin" / "admin1234").
//
// Control (loopback tests): GET /control/<what> on the same port, no authentication:
//   /control/event?topic=motion|tamper|input&source=N&state=true|false   queue an event
//   /control/refuse?on=1|0        refuse every password (or accept the right one again)
//   /control/silent?on=1|0        stop answering SOAP requests (connections stay open, no answer)
//   /control/slow?ms=N            wait N ms before each answer
//   /control/state                JSON: PTZ positions, presets, subscriptions, clock offset, calls
'use strict';

const http = require('http');
const https = require('https');
const dgram = require('dgram');
const fs = require('fs');
const crypto = require('crypto');
const { spawnSync } = require('child_process');
const soap = require('./soap');
const { escapeXml: esc, envelope, fault, text, all, isoTime } = soap;

// ---------------------------------------------------------------------------------------------
// Options

const HELP = `onvifcam: a test ONVIF camera on loopback
  --host ADDR            address to listen on (default 127.0.0.1)
  --port N               HTTP port (default 0: the OS chooses)
  --sources N            video sources (default 1; 8 for a recorder with eight inputs; at most 64)
  --rtsp URL             base of the stream addresses (default rtsp://127.0.0.1:8554)
  --stream-path T        stream path under the base, {source} 0.., {stream} main|sub
                         (default /src{source}/{stream})
  --replay-path T        replay path under the base, {recording} (default /replay/{recording})
  --no-ptz               no PTZ service
  --no-home              the PTZ nodes have no home position (GotoHomePosition is refused)
  --no-recordings        no recording search, recording or replay service
  --backchannel          profiles carry an audio output (talk back channel)
  --jpeg-only            every profile encodes JPEG (a camera without H.264)
  --auth wsse|digest|any WS-Security UsernameToken (default), HTTP digest only, or either
  --refuse-password      refuse every password
  --slow MS              wait MS before each answer
  --silent               accept connections but never answer
  --clock-offset S       the camera's clock is S seconds ahead (negative: behind)
  --auth-window S        how far a digest's Created may be from the camera's clock (default 300)
  --auth-clock-offset S  the password check reads a clock S seconds off ours, apart from the time
                         the camera shows (default: the one it shows); setting its time sets both
  --max-termination S    the longest an event subscription is granted or renewed for (default 3600)
  --max-pull-timeout S   the longest a PullMessages waits: a longer Timeout is refused with a
                         PullMessagesFaultResponse giving it (default 120)
  --segment HH:MM-HH:MM  a recorded span on each of yesterday and today (repeatable; default
                         00:05-00:20 and 08:00-08:30; today's end at now at most)
  --discovery            answer WS-Discovery probes sent to a UDP port on --host (prints discovery-port)
  --multicast            also join 239.255.255.250:3702 on --host's interface (only inside a test's
                         network namespace)
  --tls-cert F --tls-key F   serve HTTPS with this certificate
  --tls-alongside        with --tls-cert: the port stays plain HTTP, HTTPS listens on a second port
                         (prints https-port N) and every address the camera gives is on that one
  --name S --maker S --model S --firmware S --serial S   device information
  --stdin-stop           stop when standard input closes
`;

function parseArgs(argv) {
  const o = {
    host: '127.0.0.1', port: 0, sources: 1, rtsp: 'rtsp://127.0.0.1:8554', streamPath: '/src{source}/{stream}',
    replayPath: '/replay/{recording}', ptz: true, home: true, recordings: true, backchannel: false, jpegOnly: false,
    auth: 'wsse', refuse: false, slowMs: 0, silent: false, clockOffsetS: 0, authWindowS: 300, maxTerminationS: 3600,
    maxPullTimeoutS: 120, segments: [],
    discovery: false, multicast: false, tlsCert: null, tlsKey: null, name: 'onvifcam', maker: 'Krymobile Test',
    model: 'TestCam 1', firmware: '1.0.0', serial: 'TC0001', stdinStop: false,
  };
  const need = (i) => {
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    switch (a) {
      case '--help': process.stdout.write(HELP); process.exit(0); break;
      case '--host': o.host = need(i); i++; break;
      case '--port': o.port = +need(i); i++; break;
      case '--sources': o.sources = +need(i); i++; break;
      case '--rtsp': o.rtsp = need(i).replace(/\/+$/, ''); i++; break;
      case '--stream-path': o.streamPath = need(i); i++; break;
      case '--replay-path': o.replayPath = need(i); i++; break;
      case '--no-ptz': o.ptz = false; break;
      case '--no-home': o.home = false; break;
      case '--no-recordings': o.recordings = false; break;
      case '--backchannel': o.backchannel = true; break;
      case '--jpeg-only': o.jpegOnly = true; break;
      case '--auth': o.auth = need(i); i++; break;
      case '--refuse-password': o.refuse = true; break;
      case '--slow': o.slowMs = +need(i); i++; break;
      case '--silent': o.silent = true; break;
      case '--clock-offset': o.clockOffsetS = +need(i); i++; break;
      case '--auth-window': o.authWindowS = +need(i); i++; break;
      case '--auth-clock-offset': o.authClockOffsetS = +need(i); i++; break;
      case '--max-termination': o.maxTerminationS = +need(i); i++; break;
      case '--max-pull-timeout': o.maxPullTimeoutS = +need(i); i++; break;
      case '--segment': o.segments.push(need(i)); i++; break;
      case '--discovery': o.discovery = true; break;
      case '--multicast': o.multicast = true; o.discovery = true; break;
      case '--tls-cert': o.tlsCert = need(i); i++; break;
      case '--tls-key': o.tlsKey = need(i); i++; break;
      case '--tls-alongside': o.tlsAlongside = true; break;
      case '--name': o.name = need(i); i++; break;
      case '--maker': o.maker = need(i); i++; break;
      case '--model': o.model = need(i); i++; break;
      case '--firmware': o.firmware = need(i); i++; break;
      case '--serial': o.serial = need(i); i++; break;
      case '--stdin-stop': o.stdinStop = true; break;
      default: throw new Error(`unknown argument ${a}`);
    }
  }
  if (!Number.isInteger(o.sources) || o.sources < 1 || o.sources > 64) throw new Error('--sources: 1 to 64');
  if (!Number.isInteger(o.port) || o.port < 0 || o.port > 65535) throw new Error('--port: 0 to 65535');
  if (!['wsse', 'digest', 'any'].includes(o.auth)) throw new Error('--auth: wsse, digest or any');
  if (!(o.maxTerminationS >= 1)) throw new Error('--max-termination: at least 1 second');
  if (!(o.maxPullTimeoutS >= 1)) throw new Error('--max-pull-timeout: at least 1 second');
  if (!/^rtsps?:\/\//.test(o.rtsp)) throw new Error('--rtsp: an rtsp:// or rtsps:// address');
  if (!o.segments.length) o.segments = ['00:05-00:20', '08:00-08:30'];
  o.segments = o.segments.map((s) => {
    const m = /^(\d\d):(\d\d)-(\d\d):(\d\d)$/.exec(s);
    if (!m) throw new Error(`--segment: HH:MM-HH:MM, not ${s}`);
    const from = (+m[1] * 60 + +m[2]) * 60000, to = (+m[3] * 60 + +m[4]) * 60000;
    if (to <= from || to > 86400000) throw new Error(`--segment: ${s} is empty or past midnight`);
    return { from, to };
  });
  if (!!o.tlsCert !== !!o.tlsKey) throw new Error('--tls-cert and --tls-key go together');
  if (o.tlsAlongside && !o.tlsCert) throw new Error('--tls-alongside needs --tls-cert and --tls-key');
  return o;
}

let opt;
try {
  opt = parseArgs(process.argv.slice(2));
} catch (e) {
  process.stderr.write(`onvifcam: ${e.message}\n`);
  process.exit(2);
}

const users = new Map([[process.env.ONVIFCAM_USER || 'admin', process.env.ONVIFCAM_PASSWORD || 'admin1234']]);
const REALM = 'onvifcam';

// ---------------------------------------------------------------------------------------------
// State

const state = {
  clockOffsetMs: opt.clockOffsetS * 1000,
  // The clock the password check reads, when it isn't the one shown (null: it is).
  authClockOffsetMs: opt.authClockOffsetS === undefined ? null : opt.authClockOffsetS * 1000,
  refuse: opt.refuse,
  silent: opt.silent,
  slowMs: opt.slowMs,
  seenNonces: new Map(),
  httpNonces: new Set(),
  calls: {},
  nodes: [],
  subscriptions: new Map(),
  searches: new Map(),
  soapConnections: 0,
  openSoapConnections: 0,
  soapRequests: 0,
  nextId: 1,
};
const now = () => Date.now() + state.clockOffsetMs;
const authNow = () => Date.now() + (state.authClockOffsetMs === null ? state.clockOffsetMs : state.authClockOffsetMs);

const uuid = crypto.randomUUID();
let baseUrl = '';  // http://host:port, set once listening

const sources = [];
for (let i = 0; i < opt.sources; i++) {
  sources.push({ index: i, token: `VideoSource_${i}`, width: 1920, height: 1080, fps: 25 });
  if (opt.ptz) {
    state.nodes.push({
      token: `PTZNode_${i}`, pan: 0, tilt: 0, zoom: 0, vx: 0, vy: 0, vz: 0, since: Date.now(), until: 0,
      presets: [{ token: 'Preset_1', name: 'Home', pan: 0, tilt: 0, zoom: 0 },
        { token: 'Preset_2', name: 'Door', pan: 0.5, tilt: -0.2, zoom: 0.3 }],
      nextPreset: 3, moves: 0, stops: 0, homes: 0, home: { pan: 0, tilt: 0, zoom: 0 },
    });
  }
}
const MAX_PRESETS = 16;

function profilesOf(src) {
  return [
    { token: `Profile_${src.index}_main`, name: `Source ${src.index + 1} main`, stream: 'main', width: 1920, height: 1080, fps: 25, bitrate: 4096 },
    { token: `Profile_${src.index}_sub`, name: `Source ${src.index + 1} sub`, stream: 'sub', width: 640, height: 360, fps: 15, bitrate: 512 },
  ].map((p) => ({ ...p, source: src, encoding: opt.jpegOnly ? 'JPEG' : 'H264' }));
}
const profiles = sources.flatMap(profilesOf);
const profileByToken = (t) => profiles.find((p) => p.token === t);

// Recorded spans: each --segment on yesterday and today (local days of the camera's clock), today's
// ending at now at most.
function recordedSpans(src) {
  const t = now();
  const d = new Date(t);
  const today = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const yesterday = new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1).getTime();
  const spans = [];
  for (const day of [yesterday, today]) {
    for (const s of opt.segments) {
      const from = day + s.from, to = Math.min(day + s.to, t);
      if (to > from) spans.push({ from, to, source: src });
    }
  }
  return spans;
}
const recordingToken = (src) => `Recording_${src.index}`;
const trackToken = (src) => `Track_${src.index}_video`;
const sourceOfRecording = (tok) => sources.find((s) => recordingToken(s) === tok);

// ---------------------------------------------------------------------------------------------
// Service faults

class Fault extends Error {
  constructor(code, subcodes, reason, status = 400, detail = '') {
    super(reason);
    this.code = code;
    this.subcodes = subcodes;
    this.status = status;
    this.detail = detail;
  }
}
const invalidArg = (what, reason) => new Fault('Sender', ['ter:InvalidArgVal', `ter:${what}`], reason);
const noProfile = () => invalidArg('NoProfile', 'The requested profile token does not exist');
const actionNotSupported = (reason) => new Fault('Receiver', ['ter:ActionNotSupported'], reason, 500);

function argText(args, name) {
  return text(args && args[name]);
}

// ---------------------------------------------------------------------------------------------
// Device service

function dateTimeXml(tag, ms, local) {
  const d = new Date(ms);
  const g = local
    ? { Y: d.getFullYear(), M: d.getMonth() + 1, D: d.getDate(), h: d.getHours(), m: d.getMinutes(), s: d.getSeconds() }
    : { Y: d.getUTCFullYear(), M: d.getUTCMonth() + 1, D: d.getUTCDate(), h: d.getUTCHours(), m: d.getUTCMinutes(), s: d.getUTCSeconds() };
  return `<tt:${tag}><tt:Time><tt:Hour>${g.h}</tt:Hour><tt:Minute>${g.m}</tt:Minute><tt:Second>${g.s}</tt:Second></tt:Time>` +
    `<tt:Date><tt:Year>${g.Y}</tt:Year><tt:Month>${g.M}</tt:Month><tt:Day>${g.D}</tt:Day></tt:Date></tt:${tag}>`;
}

function xaddr(service) {
  return `${baseUrl}/onvif/${service}_service`;
}

const device = {
  GetSystemDateAndTime() {
    const t = now();
    return `<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>` +
      `<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>` +
      dateTimeXml('UTCDateTime', t, false) + dateTimeXml('LocalDateTime', t, false) +
      `</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>`;
  },
  SetSystemDateAndTime(args) {
    const type = argText(args, 'DateTimeType');
    if (type === 'NTP') {
      state.clockOffsetMs = 0;
    } else {
      const u = args.UTCDateTime;
      if (!u || !u.Date || !u.Time) throw invalidArg('InvalidDateTime', 'Manual time without UTCDateTime');
      const n = (v) => Number(text(v));
      const ms = Date.UTC(n(u.Date.Year), n(u.Date.Month) - 1, n(u.Date.Day), n(u.Time.Hour), n(u.Time.Minute), n(u.Time.Second));
      if (!Number.isFinite(ms) || n(u.Date.Month) < 1 || n(u.Date.Month) > 12 || n(u.Time.Hour) > 23)
        throw invalidArg('InvalidDateTime', 'The date or time is not valid');
      state.clockOffsetMs = ms - Date.now();
    }
    state.authClockOffsetMs = null;  // one clock from now on
    return '<tds:SetSystemDateAndTimeResponse/>';
  },
  GetDeviceInformation() {
    return `<tds:GetDeviceInformationResponse><tds:Manufacturer>${esc(opt.maker)}</tds:Manufacturer>` +
      `<tds:Model>${esc(opt.model)}</tds:Model><tds:FirmwareVersion>${esc(opt.firmware)}</tds:FirmwareVersion>` +
      `<tds:SerialNumber>${esc(opt.serial)}</tds:SerialNumber><tds:HardwareId>${esc(opt.model)}-HW</tds:HardwareId>` +
      `</tds:GetDeviceInformationResponse>`;
  },
  GetCapabilities(args) {
    const cats = all(args && args.Category).map(text);
    const want = (c) => !cats.length || cats.includes('All') || cats.includes(c);
    let x = '<tds:GetCapabilitiesResponse><tds:Capabilities>';
    if (want('Device')) {
      x += `<tt:Device><tt:XAddr>${xaddr('device')}</tt:XAddr><tt:Network><tt:IPFilter>false</tt:IPFilter>` +
        `<tt:ZeroConfiguration>false</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false</tt:DynDNS></tt:Network>` +
        `<tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve><tt:DiscoveryBye>false</tt:DiscoveryBye>` +
        `<tt:RemoteDiscovery>false</tt:RemoteDiscovery><tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>` +
        `<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tt:SupportedVersions></tt:System>` +
        `<tt:IO><tt:InputConnectors>1</tt:InputConnectors><tt:RelayOutputs>0</tt:RelayOutputs></tt:IO>` +
        `<tt:Security><tt:TLS1.1>false</tt:TLS1.1><tt:TLS1.2>${opt.tlsCert ? 'true' : 'false'}</tt:TLS1.2>` +
        `<tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration><tt:AccessPolicyConfig>false</tt:AccessPolicyConfig>` +
        `<tt:X.509Token>false</tt:X.509Token><tt:SAMLToken>false</tt:SAMLToken><tt:KerberosToken>false</tt:KerberosToken>` +
        `<tt:RELToken>false</tt:RELToken></tt:Security></tt:Device>`;
    }
    if (want('Events')) {
      x += `<tt:Events><tt:XAddr>${xaddr('events')}</tt:XAddr><tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport>` +
        `<tt:WSPullPointSupport>true</tt:WSPullPointSupport><tt:WSPausableSubscriptionManagerInterfaceSupport>false</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>`;
    }
    if (want('Media')) {
      x += `<tt:Media><tt:XAddr>${xaddr('media')}</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>` +
        `<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>`;
    }
    if (want('PTZ') && opt.ptz) x += `<tt:PTZ><tt:XAddr>${xaddr('ptz')}</tt:XAddr></tt:PTZ>`;
    if (opt.recordings && (want('Device') || want('Media'))) {
      x += `<tt:Extension><tt:Recording><tt:XAddr>${xaddr('recording')}</tt:XAddr><tt:ReceiverSource>false</tt:ReceiverSource>` +
        `<tt:MediaProfileSource>false</tt:MediaProfileSource><tt:DynamicRecordings>false</tt:DynamicRecordings>` +
        `<tt:DynamicTracks>false</tt:DynamicTracks><tt:MaxStringLength>64</tt:MaxStringLength></tt:Recording>` +
        `<tt:Search><tt:XAddr>${xaddr('search')}</tt:XAddr><tt:MetadataSearch>false</tt:MetadataSearch></tt:Search>` +
        `<tt:Replay><tt:XAddr>${xaddr('replay')}</tt:XAddr></tt:Replay></tt:Extension>`;
    }
    return x + '</tds:Capabilities></tds:GetCapabilitiesResponse>';
  },
  GetServices(args) {
    const withCaps = argText(args, 'IncludeCapability') === 'true';
    const svc = (ns, name, caps, major = 2, minor = 60) =>
      `<tds:Service><tds:Namespace>${ns}</tds:Namespace><tds:XAddr>${xaddr(name)}</tds:XAddr>` +
      (withCaps ? `<tds:Capabilities>${caps}</tds:Capabilities>` : '') +
      `<tds:Version><tt:Major>${major}</tt:Major><tt:Minor>${minor}</tt:Minor></tds:Version></tds:Service>`;
    let x = '<tds:GetServicesResponse>';
    x += svc(soap.NS.tds, 'device', serviceCaps.device());
    x += svc(soap.NS.trt, 'media', serviceCaps.media());
    x += svc(soap.NS.tev, 'events', serviceCaps.events());
    if (opt.ptz) x += svc(soap.NS.tptz, 'ptz', serviceCaps.ptz());
    if (opt.recordings) {
      x += svc(soap.NS.trc, 'recording', serviceCaps.recording());
      x += svc(soap.NS.tse, 'search', serviceCaps.search());
      x += svc(soap.NS.trp, 'replay', serviceCaps.replay());
    }
    return x + '</tds:GetServicesResponse>';
  },
  GetServiceCapabilities() {
    return `<tds:GetServiceCapabilitiesResponse>${serviceCaps.device('tds')}</tds:GetServiceCapabilitiesResponse>`;
  },
  GetScopes() {
    return '<tds:GetScopesResponse>' + scopes().map((s) =>
      `<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>${esc(s)}</tt:ScopeItem></tds:Scopes>`).join('') +
      '</tds:GetScopesResponse>';
  },
  GetHostname() {
    return `<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP><tt:Name>${esc(opt.name)}</tt:Name>` +
      `</tds:HostnameInformation></tds:GetHostnameResponse>`;
  },
};

const serviceCaps = {
  device: (p = 'tds') => `<${p}:Capabilities><${p}:Network IPFilter="false" ZeroConfiguration="false" IPVersion6="false" DynDNS="false"/>` +
    `<${p}:Security UsernameToken="true" HttpDigest="${opt.auth !== 'wsse'}" TLS1.2="${!!opt.tlsCert}"/>` +
    `<${p}:System DiscoveryResolve="false" DiscoveryBye="false" RemoteDiscovery="false" SystemBackup="false" FirmwareUpgrade="false"/>` +
    `<${p}:Misc AuxiliaryCommands=""/></${p}:Capabilities>`,
  media: () => `<trt:Capabilities SnapshotUri="true" Rotation="false" VideoSourceMode="false" OSD="false">` +
    `<trt:ProfileCapabilities MaximumNumberOfProfiles="${profiles.length}"/>` +
    `<trt:StreamingCapabilities RTPMulticast="false" RTP_TCP="true" RTP_RTSP_TCP="true" NonAggregateControl="false"/></trt:Capabilities>`,
  events: () => '<tev:Capabilities WSSubscriptionPolicySupport="false" WSPullPointSupport="true" ' +
    'WSPausableSubscriptionManagerInterfaceSupport="false" MaxNotificationProducers="0" MaxPullPoints="16" PersistentNotificationStorage="false"/>',
  ptz: () => '<tptz:Capabilities EFlip="false" Reverse="false" GetCompatibleConfigurations="false" MoveStatus="true" StatusPosition="true"/>',
  recording: () => '<trc:Capabilities DynamicRecordings="false" DynamicTracks="false" MaxRecordings="64" MaxRecordingJobs="0"/>',
  search: () => '<tse:Capabilities MetadataSearch="false" GeneralStartEvents="false"/>',
  replay: () => '<trp:Capabilities ReversePlayback="false" SessionTimeoutRange="10 600" RTP_RTSP_TCP="true"/>',
};

function scopes() {
  const enc = (s) => encodeURIComponent(s);
  const list = ['onvif://www.onvif.org/type/video_encoder', 'onvif://www.onvif.org/type/ptz',
    'onvif://www.onvif.org/Profile/Streaming', `onvif://www.onvif.org/name/${enc(opt.name)}`,
    `onvif://www.onvif.org/hardware/${enc(opt.model)}`, 'onvif://www.onvif.org/location/test'];
  if (opt.recordings) list.push('onvif://www.onvif.org/Profile/G');
  return list;
}

// ---------------------------------------------------------------------------------------------
// Media service

function videoSourceXml(src, tag = 'trt:VideoSources') {
  return `<${tag} token="${src.token}"><tt:Framerate>${src.fps}</tt:Framerate><tt:Resolution><tt:Width>${src.width}</tt:Width>` +
    `<tt:Height>${src.height}</tt:Height></tt:Resolution></${tag}>`;
}

function profileXml(p, tag = 'trt:Profiles') {
  const s = p.source;
  let x = `<${tag} token="${p.token}" fixed="true"><tt:Name>${esc(p.name)}</tt:Name>` +
    `<tt:VideoSourceConfiguration token="VideoSourceConfig_${s.index}"><tt:Name>Source ${s.index + 1}</tt:Name><tt:UseCount>2</tt:UseCount>` +
    `<tt:SourceToken>${s.token}</tt:SourceToken><tt:Bounds x="0" y="0" width="${s.width}" height="${s.height}"/></tt:VideoSourceConfiguration>` +
    `<tt:VideoEncoderConfiguration token="VideoEncoderConfig_${s.index}_${p.stream}"><tt:Name>${p.stream}</tt:Name><tt:UseCount>1</tt:UseCount>` +
    `<tt:Encoding>${p.encoding}</tt:Encoding><tt:Resolution><tt:Width>${p.width}</tt:Width><tt:Height>${p.height}</tt:Height></tt:Resolution>` +
    `<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>${p.fps}</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>` +
    `<tt:BitrateLimit>${p.bitrate}</tt:BitrateLimit></tt:RateControl>` +
    (p.encoding === 'H264' ? `<tt:H264><tt:GovLength>${p.fps * 2}</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>` : '') +
    `<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port>` +
    `<tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>`;
  if (opt.ptz) {
    x += `<tt:PTZConfiguration token="PTZConfig_${s.index}"><tt:Name>PTZ ${s.index + 1}</tt:Name><tt:UseCount>2</tt:UseCount>` +
      `<tt:NodeToken>PTZNode_${s.index}</tt:NodeToken>` +
      '<tt:DefaultContinuousPanTiltVelocitySpace>http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace</tt:DefaultContinuousPanTiltVelocitySpace>' +
      '<tt:DefaultContinuousZoomVelocitySpace>http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace</tt:DefaultContinuousZoomVelocitySpace>' +
      '<tt:DefaultPTZTimeout>PT5S</tt:DefaultPTZTimeout></tt:PTZConfiguration>';
  }
  if (opt.backchannel) {
    x += `<tt:Extension><tt:AudioOutputConfiguration token="AudioOutputConfig_${s.index}"><tt:Name>Speaker</tt:Name><tt:UseCount>1</tt:UseCount>` +
      `<tt:OutputToken>AudioOutput_${s.index}</tt:OutputToken><tt:SendPrimacy>www.onvif.org/ver20/HalfDuplex/Auto</tt:SendPrimacy>` +
      `<tt:OutputLevel>50</tt:OutputLevel></tt:AudioOutputConfiguration>` +
      `<tt:AudioDecoderConfiguration token="AudioDecoderConfig_${s.index}"><tt:Name>G711</tt:Name><tt:UseCount>1</tt:UseCount>` +
      `</tt:AudioDecoderConfiguration></tt:Extension>`;
  }
  return x + `</${tag}>`;
}

function requireProfile(args) {
  const p = profileByToken(argText(args, 'ProfileToken'));
  if (!p) throw noProfile();
  return p;
}

function mediaUri(tag, uri) {
  return `<${tag}><trt:MediaUri><tt:Uri>${esc(uri)}</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>` +
    `<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></${tag}>`;
}

function streamUri(p) {
  return opt.rtsp + opt.streamPath.replace('{source}', String(p.source.index)).replace('{stream}', p.stream);
}

const media = {
  GetVideoSources() {
    return `<trt:GetVideoSourcesResponse>${sources.map((s) => videoSourceXml(s)).join('')}</trt:GetVideoSourcesResponse>`;
  },
  GetProfiles() {
    return `<trt:GetProfilesResponse>${profiles.map((p) => profileXml(p)).join('')}</trt:GetProfilesResponse>`;
  },
  GetProfile(args) {
    return `<trt:GetProfileResponse>${profileXml(requireProfile(args), 'trt:Profile')}</trt:GetProfileResponse>`;
  },
  GetStreamUri(args) {
    const p = requireProfile(args);
    const setup = args.StreamSetup || {};
    const stream = text(setup.Stream);
    const proto = setup.Transport ? text(setup.Transport.Protocol) : undefined;
    if (stream && stream !== 'RTP-Unicast') throw invalidArg('InvalidStreamSetup', 'Only unicast streams');
    if (proto && !['RTSP', 'TCP', 'UDP', 'HTTP'].includes(proto)) throw invalidArg('InvalidStreamSetup', 'Unknown transport');
    if (proto === 'HTTP') throw invalidArg('InvalidStreamSetup', 'RTSP over HTTP is not offered');
    return mediaUri('trt:GetStreamUriResponse', streamUri(p));
  },
  GetSnapshotUri(args) {
    const p = requireProfile(args);
    return mediaUri('trt:GetSnapshotUriResponse', `${baseUrl}/onvif/snapshot/${p.source.index}.jpg`);
  },
  GetAudioOutputs() {
    if (!opt.backchannel) return '<trt:GetAudioOutputsResponse/>';
    return '<trt:GetAudioOutputsResponse>' + sources.map((s) => `<trt:AudioOutputs token="AudioOutput_${s.index}"/>`).join('') +
      '</trt:GetAudioOutputsResponse>';
  },
  GetServiceCapabilities() {
    return `<trt:GetServiceCapabilitiesResponse>${serviceCaps.media()}</trt:GetServiceCapabilitiesResponse>`;
  },
};

// ---------------------------------------------------------------------------------------------
// PTZ service: continuous moves run until Stop or their timeout; positions in the generic spaces.

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

function settle(node) {
  const t = Date.now();
  const end = node.until ? Math.min(t, node.until) : t;
  const dt = Math.max(0, end - node.since) / 1000;
  node.pan = clamp(node.pan + node.vx * dt * 0.5, -1, 1);
  node.tilt = clamp(node.tilt + node.vy * dt * 0.5, -1, 1);
  node.zoom = clamp(node.zoom + node.vz * dt * 0.5, 0, 1);
  node.since = t;
  if (node.until && t >= node.until) {
    node.vx = node.vy = node.vz = 0;
    node.until = 0;
  }
}

function nodeOf(args) {
  if (!opt.ptz) throw actionNotSupported('No PTZ');
  const p = requireProfile(args);
  return state.nodes[p.source.index];
}

function vec(el) {
  if (!el || typeof el !== 'object') return null;
  const x = Number(el['@x']), y = el['@y'] !== undefined ? Number(el['@y']) : 0;
  if (!Number.isFinite(x) || !Number.isFinite(y)) throw invalidArg('InvalidVelocity', 'Not a number');
  return { x, y };
}

const NODE_SPACES = '<tt:SupportedPTZSpaces>' +
  '<tt:ContinuousPanTiltVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace</tt:URI>' +
  '<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange><tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange></tt:ContinuousPanTiltVelocitySpace>' +
  '<tt:ContinuousZoomVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace</tt:URI>' +
  '<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange></tt:ContinuousZoomVelocitySpace></tt:SupportedPTZSpaces>';

function positionXml(tag, n) {
  return `<${tag}><tt:PanTilt x="${n.pan.toFixed(4)}" y="${n.tilt.toFixed(4)}" space="http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"/>` +
    `<tt:Zoom x="${n.zoom.toFixed(4)}" space="http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"/></${tag}>`;
}

const ptz = {
  GetNodes() {
    return '<tptz:GetNodesResponse>' + state.nodes.map((n, i) =>
      `<tptz:PTZNode token="${n.token}" FixedHomePosition="false"><tt:Name>PTZ ${i + 1}</tt:Name>${NODE_SPACES}` +
      `<tt:MaximumNumberOfPresets>${MAX_PRESETS}</tt:MaximumNumberOfPresets><tt:HomeSupported>${opt.home}</tt:HomeSupported></tptz:PTZNode>`).join('') +
      '</tptz:GetNodesResponse>';
  },
  GetNode(args) {
    const tok = argText(args, 'NodeToken');
    const i = state.nodes.findIndex((n) => n.token === tok);
    if (i < 0) throw invalidArg('NoEntity', 'No such node');
    return `<tptz:GetNodeResponse><tptz:PTZNode token="${tok}"><tt:Name>PTZ ${i + 1}</tt:Name>${NODE_SPACES}` +
      `<tt:MaximumNumberOfPresets>${MAX_PRESETS}</tt:MaximumNumberOfPresets><tt:HomeSupported>${opt.home}</tt:HomeSupported></tptz:PTZNode></tptz:GetNodeResponse>`;
  },
  GetConfigurations() {
    return '<tptz:GetConfigurationsResponse>' + state.nodes.map((n, i) =>
      `<tptz:PTZConfiguration token="PTZConfig_${i}"><tt:Name>PTZ ${i + 1}</tt:Name><tt:UseCount>2</tt:UseCount><tt:NodeToken>${n.token}</tt:NodeToken>` +
      '<tt:DefaultContinuousPanTiltVelocitySpace>http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace</tt:DefaultContinuousPanTiltVelocitySpace>' +
      '<tt:DefaultContinuousZoomVelocitySpace>http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace</tt:DefaultContinuousZoomVelocitySpace>' +
      '<tt:DefaultPTZTimeout>PT5S</tt:DefaultPTZTimeout></tptz:PTZConfiguration>').join('') + '</tptz:GetConfigurationsResponse>';
  },
  ContinuousMove(args) {
    const n = nodeOf(args);
    settle(n);
    const v = args.Velocity || {};
    const pt = vec(v.PanTilt), z = vec(v.Zoom);
    if (pt && (Math.abs(pt.x) > 1 || Math.abs(pt.y) > 1)) throw invalidArg('InvalidVelocity', 'Outside the velocity space');
    if (z && Math.abs(z.x) > 1) throw invalidArg('InvalidVelocity', 'Outside the velocity space');
    if (pt) { n.vx = pt.x; n.vy = pt.y; }
    if (z) n.vz = z.x;
    const timeout = args.Timeout !== undefined ? soap.parseDuration(text(args.Timeout)) : 5000;
    if (Number.isNaN(timeout) || timeout < 0) throw invalidArg('InvalidTimeout', 'Not a duration');
    n.until = Date.now() + Math.min(timeout, 60000);
    n.moves++;
    return '<tptz:ContinuousMoveResponse/>';
  },
  Stop(args) {
    const n = nodeOf(args);
    settle(n);
    const stopPt = argText(args, 'PanTilt') !== 'false', stopZ = argText(args, 'Zoom') !== 'false';
    if (stopPt) n.vx = n.vy = 0;
    if (stopZ) n.vz = 0;
    n.stops++;
    return '<tptz:StopResponse/>';
  },
  GetStatus(args) {
    const n = nodeOf(args);
    settle(n);
    const moving = n.vx || n.vy ? 'MOVING' : 'IDLE', zooming = n.vz ? 'MOVING' : 'IDLE';
    return `<tptz:GetStatusResponse><tptz:PTZStatus>${positionXml('tt:Position', n)}` +
      `<tt:MoveStatus><tt:PanTilt>${moving}</tt:PanTilt><tt:Zoom>${zooming}</tt:Zoom></tt:MoveStatus>` +
      `<tt:UtcTime>${isoTime(now())}</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>`;
  },
  GetPresets(args) {
    const n = nodeOf(args);
    return '<tptz:GetPresetsResponse>' + n.presets.map((p) =>
      `<tptz:Preset token="${esc(p.token)}"><tt:Name>${esc(p.name)}</tt:Name>${positionXml('tt:PTZPosition', p)}</tptz:Preset>`).join('') +
      '</tptz:GetPresetsResponse>';
  },
  GotoPreset(args) {
    const n = nodeOf(args);
    const p = n.presets.find((q) => q.token === argText(args, 'PresetToken'));
    if (!p) throw invalidArg('NoToken', 'No such preset');
    settle(n);
    n.vx = n.vy = n.vz = 0;
    n.pan = p.pan; n.tilt = p.tilt; n.zoom = p.zoom;
    return '<tptz:GotoPresetResponse/>';
  },
  GotoHomePosition(args) {
    const n = nodeOf(args);
    if (!opt.home) throw new Fault('Receiver', ['ter:Action', 'ter:NoHomePosition'], 'No home position', 500);
    settle(n);
    n.vx = n.vy = n.vz = 0;
    n.until = 0;
    n.pan = n.home.pan; n.tilt = n.home.tilt; n.zoom = n.home.zoom;
    n.homes++;
    return '<tptz:GotoHomePositionResponse/>';
  },
  SetHomePosition(args) {
    const n = nodeOf(args);
    if (!opt.home) throw new Fault('Receiver', ['ter:Action', 'ter:CannotOverwriteHome'], 'No home position', 500);
    settle(n);
    n.home = { pan: n.pan, tilt: n.tilt, zoom: n.zoom };
    return '<tptz:SetHomePositionResponse/>';
  },
  SetPreset(args) {
    const n = nodeOf(args);
    settle(n);
    const name = argText(args, 'PresetName');
    const tok = argText(args, 'PresetToken');
    if (name !== undefined && (name.length > 64 || name.length === 0)) throw invalidArg('InvalidPresetName', 'Preset name empty or too long');
    let p;
    if (tok) {
      p = n.presets.find((q) => q.token === tok);
      if (!p) throw invalidArg('NoToken', 'No such preset');
    } else {
      if (n.presets.length >= MAX_PRESETS) throw new Fault('Receiver', ['ter:Action', 'ter:TooManyPresets'], 'Preset list full', 500);
      if (name && n.presets.some((q) => q.name === name)) throw invalidArg('PresetExist', 'A preset has that name');
      p = { token: `Preset_${n.nextPreset++}`, name: name || `Preset ${n.nextPreset - 1}` };
      n.presets.push(p);
    }
    if (name) p.name = name;
    p.pan = n.pan; p.tilt = n.tilt; p.zoom = n.zoom;
    return `<tptz:SetPresetResponse><tptz:PresetToken>${esc(p.token)}</tptz:PresetToken></tptz:SetPresetResponse>`;
  },
  RemovePreset(args) {
    const n = nodeOf(args);
    const i = n.presets.findIndex((q) => q.token === argText(args, 'PresetToken'));
    if (i < 0) throw invalidArg('NoToken', 'No such preset');
    n.presets.splice(i, 1);
    return '<tptz:RemovePresetResponse/>';
  },
  GetServiceCapabilities() {
    return `<tptz:GetServiceCapabilitiesResponse>${serviceCaps.ptz()}</tptz:GetServiceCapabilitiesResponse>`;
  },
};

// ---------------------------------------------------------------------------------------------
// Event service: PullPoint subscriptions. Events come from /control/event; each subscription
// starts with the properties' current state ("Initialized").

const TOPICS = {
  motion: { topic: 'tns1:VideoSource/MotionAlarm', sourceName: 'Source', dataName: 'State' },
  tamper: { topic: 'tns1:VideoSource/GlobalSceneChange/ImagingService', sourceName: 'Source', dataName: 'State' },
  input: { topic: 'tns1:Device/Trigger/DigitalInput', sourceName: 'InputToken', dataName: 'LogicalState' },
};
const properties = new Map();  // "kind|sourceToken" -> boolean
for (const s of sources) {
  properties.set(`motion|${s.token}`, false);
  properties.set(`tamper|${s.token}`, false);
}
properties.set('input|DigitalInput_0', false);
const MAX_QUEUE = 256;

function notificationXml(kind, sourceValue, value, op, t) {
  const d = TOPICS[kind];
  return '<wsnt:NotificationMessage><wsnt:Topic Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">' +
    `${d.topic}</wsnt:Topic><wsnt:Message><tt:Message UtcTime="${isoTime(t)}" PropertyOperation="${op}">` +
    `<tt:Source><tt:SimpleItem Name="${d.sourceName}" Value="${esc(sourceValue)}"/></tt:Source>` +
    `<tt:Data><tt:SimpleItem Name="${d.dataName}" Value="${value}"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>`;
}

function expireSubscriptions() {
  const t = now();
  for (const [id, s] of state.subscriptions) {
    if (s.termination <= t) {
      if (s.waiter) s.waiter();
      state.subscriptions.delete(id);
    }
  }
}

function queueEvent(kind, sourceValue, value) {
  properties.set(`${kind}|${sourceValue}`, value);
  expireSubscriptions();
  const xml = notificationXml(kind, sourceValue, value, 'Changed', now());
  for (const s of state.subscriptions.values()) {
    if (s.queue.length >= MAX_QUEUE) s.queue.shift();
    s.queue.push(xml);
    if (s.waiter) s.waiter();
  }
}

function subscriptionOf(req) {
  const m = /^\/onvif\/subscription\/(\d+)$/.exec(req.path);
  expireSubscriptions();
  const s = m && state.subscriptions.get(m[1]);
  if (!s) throw new Fault('Receiver', ['wsrf-rw:ResourceUnknownFault'], 'No such subscription', 500);
  return s;
}

function terminationOf(value, fallbackMs) {
  const t = now();
  if (value === undefined) return t + fallbackMs;
  const ms = soap.parseTimeOrDuration(value, t);
  if (Number.isNaN(ms) || ms <= t) throw new Fault('Sender', ['wsnt:UnacceptableInitialTerminationTimeFault'], 'Bad termination time');
  return Math.min(ms, t + opt.maxTerminationS * 1000);
}

const events = {
  GetEventProperties() {
    const desc = (kind) => {
      const d = TOPICS[kind];
      const srcType = kind === 'input' ? 'tt:ReferenceToken' : 'tt:ReferenceToken';
      return `<tt:MessageDescription IsProperty="true"><tt:Source><tt:SimpleItemDescription Name="${d.sourceName}" Type="${srcType}"/></tt:Source>` +
        `<tt:Data><tt:SimpleItemDescription Name="${d.dataName}" Type="xs:boolean"/></tt:Data></tt:MessageDescription>`;
    };
    return '<tev:GetEventPropertiesResponse><tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>' +
      '<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet><wstop:TopicSet>' +
      `<tns1:VideoSource><MotionAlarm wstop:topic="true">${desc('motion')}</MotionAlarm>` +
      `<GlobalSceneChange><ImagingService wstop:topic="true">${desc('tamper')}</ImagingService></GlobalSceneChange></tns1:VideoSource>` +
      `<tns1:Device><Trigger><DigitalInput wstop:topic="true">${desc('input')}</DigitalInput></Trigger></tns1:Device>` +
      '</wstop:TopicSet><wsnt:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet</wsnt:TopicExpressionDialect>' +
      '<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete</wsnt:TopicExpressionDialect>' +
      '<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter</tev:MessageContentFilterDialect>' +
      '<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd</tev:MessageContentSchemaLocation>' +
      '</tev:GetEventPropertiesResponse>';
  },
  CreatePullPointSubscription(args) {
    expireSubscriptions();
    if (state.subscriptions.size >= 16) throw new Fault('Receiver', ['ter:Action', 'ter:TooManySubscriptions'], 'Too many subscriptions', 500);
    const termination = terminationOf(argText(args, 'InitialTerminationTime'), 60000);
    const id = String(state.nextId++);
    const t = now();
    const queue = [];
    for (const [key, value] of properties) {
      const [kind, src] = key.split('|');
      queue.push(notificationXml(kind, src, value, 'Initialized', t));
    }
    state.subscriptions.set(id, { id, termination, queue, waiter: null, pulls: 0, renewals: 0, refusedPulls: 0, longestPullMs: 0 });
    return '<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference>' +
      `<wsa:Address>${baseUrl}/onvif/subscription/${id}</wsa:Address></tev:SubscriptionReference>` +
      `<wsnt:CurrentTime>${isoTime(t)}</wsnt:CurrentTime><wsnt:TerminationTime>${isoTime(termination)}</wsnt:TerminationTime>` +
      '</tev:CreatePullPointSubscriptionResponse>';
  },
  async PullMessages(args, req) {
    const s = subscriptionOf(req);
    const timeout = soap.parseDuration(argText(args, 'Timeout') || 'PT0S');
    const limit = Number(argText(args, 'MessageLimit') || '1');
    if (Number.isNaN(timeout) || timeout < 0 || !Number.isInteger(limit) || limit < 1)
      throw invalidArg('InvalidArgs', 'Bad Timeout or MessageLimit');
    if (timeout > opt.maxPullTimeoutS * 1000) {
      s.refusedPulls++;
      throw new Fault('Sender', ['ter:InvalidArgVal'], 'Timeout longer than this pull point waits', 400,
        `<tev:PullMessagesFaultResponse><tev:MaxTimeout>PT${opt.maxPullTimeoutS}S</tev:MaxTimeout>` +
        '<tev:MaxMessageLimit>100</tev:MaxMessageLimit></tev:PullMessagesFaultResponse>');
    }
    s.pulls++;
    s.longestPullMs = Math.max(s.longestPullMs, timeout);
    if (!s.queue.length && timeout > 0) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, timeout);
        s.waiter = () => { clearTimeout(timer); resolve(); };
        req.onClose(() => { clearTimeout(timer); resolve(); });
      });
      s.waiter = null;
    }
    const msgs = s.queue.splice(0, limit);
    return `<tev:PullMessagesResponse><tev:CurrentTime>${isoTime(now())}</tev:CurrentTime>` +
      `<tev:TerminationTime>${isoTime(s.termination)}</tev:TerminationTime>${msgs.join('')}</tev:PullMessagesResponse>`;
  },
  Renew(args, req) {
    const s = subscriptionOf(req);
    s.termination = terminationOf(argText(args, 'TerminationTime'), 60000);
    s.renewals++;
    return `<wsnt:RenewResponse><wsnt:TerminationTime>${isoTime(s.termination)}</wsnt:TerminationTime>` +
      `<wsnt:CurrentTime>${isoTime(now())}</wsnt:CurrentTime></wsnt:RenewResponse>`;
  },
  Unsubscribe(args, req) {
    const s = subscriptionOf(req);
    if (s.waiter) s.waiter();
    state.subscriptions.delete(s.id);
    return '<wsnt:UnsubscribeResponse/>';
  },
  SetSynchronizationPoint(args, req) {
    const s = subscriptionOf(req);
    const t = now();
    for (const [key, value] of properties) {
      const [kind, src] = key.split('|');
      s.queue.push(notificationXml(kind, src, value, 'Initialized', t));
    }
    return '<tev:SetSynchronizationPointResponse/>';
  },
  GetServiceCapabilities() {
    return `<tev:GetServiceCapabilitiesResponse>${serviceCaps.events()}</tev:GetServiceCapabilitiesResponse>`;
  },
};

// ---------------------------------------------------------------------------------------------
// Recording, search and replay services (one recording per video source, one video track).

function requireRecordings() {
  if (!opt.recordings) throw actionNotSupported('No recordings');
}

function recordingInfoXml(src) {
  const spans = recordedSpans(src);
  const from = spans.length ? spans[0].from : now(), to = spans.length ? spans[spans.length - 1].to : now();
  return `<tt:RecordingToken>${recordingToken(src)}</tt:RecordingToken><tt:Source><tt:SourceId>${esc(xaddr('device'))}#${src.token}</tt:SourceId>` +
    `<tt:Name>Source ${src.index + 1}</tt:Name><tt:Location>test</tt:Location><tt:Description>Camera input ${src.index + 1}</tt:Description>` +
    `<tt:Address>${esc(xaddr('device'))}</tt:Address></tt:Source><tt:EarliestRecording>${isoTime(from)}</tt:EarliestRecording>` +
    `<tt:LatestRecording>${isoTime(to)}</tt:LatestRecording><tt:Content>Continuous</tt:Content>` +
    `<tt:Track><tt:TrackToken>${trackToken(src)}</tt:TrackToken><tt:TrackType>Video</tt:TrackType><tt:Description>Video</tt:Description>` +
    `<tt:DataFrom>${isoTime(from)}</tt:DataFrom><tt:DataTo>${isoTime(to)}</tt:DataTo></tt:Track><tt:RecordingStatus>Stopped</tt:RecordingStatus>`;
}

function scopeSources(scope) {
  if (!scope || typeof scope !== 'object') scope = {};  // <Scope/>: everything
  const incSources = all(scope && scope.IncludedSources).map((x) => text(x && typeof x === 'object' && x.Token !== undefined ? x.Token : x));
  const incRecs = all(scope && scope.IncludedRecordings).map(text);
  return sources.filter((s) => (!incSources.length || incSources.includes(s.token)) &&
    (!incRecs.length || incRecs.includes(recordingToken(s))));
}

function newSearch(kind, result, keepAlive) {
  for (const [tok, s] of state.searches) if (s.expires < Date.now()) state.searches.delete(tok);
  if (state.searches.size >= 16) throw new Fault('Receiver', ['ter:Action', 'ter:TooManySearches'], 'Too many searches', 500);
  const token = `Search_${state.nextId++}`;
  const ka = Number.isNaN(keepAlive) ? 10000 : clamp(keepAlive, 1000, 600000);
  state.searches.set(token, { kind, result, keepAlive: ka, expires: Date.now() + ka });
  return token;
}

function searchOf(args, kind) {
  const tok = argText(args, 'SearchToken');
  const s = state.searches.get(tok);
  if (!s || s.kind !== kind || s.expires < Date.now()) throw invalidArg('InvalidToken', 'No such search');
  s.expires = Date.now() + s.keepAlive;
  return { tok, s };
}

function pageOf(s, args) {
  const max = Number(argText(args, 'MaxResults') || '100');
  const n = Number.isInteger(max) && max > 0 ? Math.min(max, 1000) : 100;
  const page = s.result.splice(0, n);
  return { page, done: s.result.length === 0 };
}

const recording = {
  GetRecordings() {
    requireRecordings();
    return '<trc:GetRecordingsResponse>' + sources.map((s) =>
      `<trc:RecordingItem><tt:RecordingToken>${recordingToken(s)}</tt:RecordingToken><tt:Configuration><tt:Source>` +
      `<tt:SourceId>${esc(xaddr('device'))}#${s.token}</tt:SourceId><tt:Name>Source ${s.index + 1}</tt:Name><tt:Location>test</tt:Location>` +
      `<tt:Description>Camera input ${s.index + 1}</tt:Description><tt:Address>${esc(xaddr('device'))}</tt:Address></tt:Source>` +
      '<tt:Content>Continuous</tt:Content><tt:MaximumRetentionTime>P7D</tt:MaximumRetentionTime></tt:Configuration>' +
      `<tt:Tracks><tt:Track><tt:TrackToken>${trackToken(s)}</tt:TrackToken><tt:Configuration><tt:TrackType>Video</tt:TrackType>` +
      '<tt:Description>Video</tt:Description></tt:Configuration></tt:Track></tt:Tracks></trc:RecordingItem>').join('') +
      '</trc:GetRecordingsResponse>';
  },
  GetServiceCapabilities() {
    return `<trc:GetServiceCapabilitiesResponse>${serviceCaps.recording()}</trc:GetServiceCapabilitiesResponse>`;
  },
};

const search = {
  GetRecordingSummary() {
    requireRecordings();
    const spans = sources.flatMap(recordedSpans);
    const from = Math.min(...spans.map((s) => s.from)), to = Math.max(...spans.map((s) => s.to));
    return `<tse:GetRecordingSummaryResponse><tse:Summary><tt:DataFrom>${isoTime(spans.length ? from : now())}</tt:DataFrom>` +
      `<tt:DataUntil>${isoTime(spans.length ? to : now())}</tt:DataUntil><tt:NumberRecordings>${sources.length}</tt:NumberRecordings>` +
      '</tse:Summary></tse:GetRecordingSummaryResponse>';
  },
  GetRecordingInformation(args) {
    requireRecordings();
    const src = sourceOfRecording(argText(args, 'RecordingToken'));
    if (!src) throw invalidArg('InvalidToken', 'No such recording');
    return `<tse:GetRecordingInformationResponse><tse:RecordingInformation>${recordingInfoXml(src)}</tse:RecordingInformation>` +
      '</tse:GetRecordingInformationResponse>';
  },
  FindRecordings(args) {
    requireRecordings();
    let found = scopeSources(args.Scope);
    const max = Number(argText(args, 'MaxMatches'));
    if (Number.isInteger(max) && max > 0) found = found.slice(0, max);
    const token = newSearch('recordings', found, soap.parseDuration(argText(args, 'KeepAliveTime') || 'PT10S'));
    return `<tse:FindRecordingsResponse><tse:SearchToken>${token}</tse:SearchToken></tse:FindRecordingsResponse>`;
  },
  GetRecordingSearchResults(args) {
    requireRecordings();
    const { s } = searchOf(args, 'recordings');
    const { page, done } = pageOf(s, args);
    return `<tse:GetRecordingSearchResultsResponse><tse:ResultList><tt:SearchState>${done ? 'Completed' : 'Searching'}</tt:SearchState>` +
      page.map((src) => `<tt:RecordingInformation>${recordingInfoXml(src)}</tt:RecordingInformation>`).join('') +
      '</tse:ResultList></tse:GetRecordingSearchResultsResponse>';
  },
  FindEvents(args) {
    requireRecordings();
    const t = now();
    const start = soap.parseDateTime(argText(args, 'StartPoint'));
    const endArg = argText(args, 'EndPoint');
    const end = endArg !== undefined ? soap.parseDateTime(endArg) : t;
    if (Number.isNaN(start) || Number.isNaN(end)) throw invalidArg('InvalidArgs', 'Bad StartPoint or EndPoint');
    const lo = Math.min(start, end), hi = Math.max(start, end);
    const results = [];
    // IncludeStartState: each recording's state at the search's start comes first, as a virtual
    // event (StartStateEvent true), so a search that begins inside a span finds it.
    const startState = ['true', '1'].includes(String(argText(args, 'IncludeStartState')).trim());
    for (const src of scopeSources(args.Scope)) {
      const spans = recordedSpans(src);
      if (startState) {
        const present = spans.some((sp) => sp.from <= start && start < sp.to);
        results.push({ src, time: start, present, startState: true });
      }
      for (const span of spans) {
        for (const [time, present] of [[span.from, true], [span.to, false]])
          if (time >= lo && time <= hi && !(startState && time === start)) results.push({ src, time, present });
      }
    }
    results.sort((a, b) => (start <= end ? a.time - b.time : b.time - a.time));
    const max = Number(argText(args, 'MaxMatches'));
    const found = Number.isInteger(max) && max > 0 ? results.slice(0, max) : results;
    const token = newSearch('events', found, soap.parseDuration(argText(args, 'KeepAliveTime') || 'PT10S'));
    return `<tse:FindEventsResponse><tse:SearchToken>${token}</tse:SearchToken></tse:FindEventsResponse>`;
  },
  GetEventSearchResults(args) {
    requireRecordings();
    const { s } = searchOf(args, 'events');
    const { page, done } = pageOf(s, args);
    return `<tse:GetEventSearchResultsResponse><tse:ResultList><tt:SearchState>${done ? 'Completed' : 'Searching'}</tt:SearchState>` +
      page.map((r) => `<tt:Result><tt:RecordingToken>${recordingToken(r.src)}</tt:RecordingToken><tt:TrackToken>${trackToken(r.src)}</tt:TrackToken>` +
        `<tt:Time>${isoTime(r.time)}</tt:Time><tt:Event><wsnt:Topic Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">` +
        'tns1:RecordingHistory/Track/State</wsnt:Topic><wsnt:Message>' +
        `<tt:Message UtcTime="${isoTime(r.time)}" PropertyOperation="Changed"><tt:Source>` +
        `<tt:SimpleItem Name="RecordingToken" Value="${recordingToken(r.src)}"/><tt:SimpleItem Name="Track" Value="${trackToken(r.src)}"/>` +
        `</tt:Source><tt:Data><tt:SimpleItem Name="IsDataPresent" Value="${r.present}"/></tt:Data></tt:Message></wsnt:Message></tt:Event>` +
        `<tt:StartStateEvent>${!!r.startState}</tt:StartStateEvent></tt:Result>`).join('') +
      '</tse:ResultList></tse:GetEventSearchResultsResponse>';
  },
  EndSearch(args) {
    requireRecordings();
    const tok = argText(args, 'SearchToken');
    if (!state.searches.delete(tok)) throw invalidArg('InvalidToken', 'No such search');
    return `<tse:EndSearchResponse><tse:Endpoint>${isoTime(now())}</tse:Endpoint></tse:EndSearchResponse>`;
  },
  GetServiceCapabilities() {
    return `<tse:GetServiceCapabilitiesResponse>${serviceCaps.search()}</tse:GetServiceCapabilitiesResponse>`;
  },
};

const replay = {
  GetReplayUri(args) {
    requireRecordings();
    const src = sourceOfRecording(argText(args, 'RecordingToken'));
    if (!src) throw invalidArg('InvalidToken', 'No such recording');
    const uri = opt.rtsp + opt.replayPath.replace('{recording}', recordingToken(src));
    return `<trp:GetReplayUriResponse><trp:Uri>${esc(uri)}</trp:Uri></trp:GetReplayUriResponse>`;
  },
  GetServiceCapabilities() {
    return `<trp:GetServiceCapabilitiesResponse>${serviceCaps.replay()}</trp:GetServiceCapabilitiesResponse>`;
  },
};

// ---------------------------------------------------------------------------------------------
// HTTP

const SERVICES = { device, media, ptz, events, recording, search, replay };
// Operations a client may call before it has credentials.
const PRE_AUTH = new Set(['GetSystemDateAndTime', 'GetCapabilities', 'GetServices', 'GetServiceCapabilities',
  'GetWsdlUrl', 'GetEndpointReference']);

function serviceOf(path) {
  if (/^\/onvif\/subscription\/\d+$/.test(path)) return events;
  const m = /^\/onvif\/(\w+)_service$/.exec(path);
  if (!m || !SERVICES[m[1]]) return null;
  if (!opt.ptz && m[1] === 'ptz') return null;
  if (!opt.recordings && ['recording', 'search', 'replay'].includes(m[1])) return null;
  return SERVICES[m[1]];
}

function send(res, status, body, headers = {}) {
  if (res.writableEnded || res.destroyed) return;
  const buf = Buffer.from(body, 'utf8');
  res.writeHead(status, { 'Content-Type': 'application/soap+xml; charset=utf-8', 'Content-Length': buf.length, ...headers });
  res.end(buf);
}

function digestChallenge(res, contentType = 'text/plain') {
  const nonce = crypto.randomBytes(16).toString('hex');
  state.httpNonces.add(nonce);
  if (state.httpNonces.size > 1024) state.httpNonces.delete(state.httpNonces.values().next().value);
  res.writeHead(401, { 'WWW-Authenticate': `Digest realm="${REALM}", qop="auth", nonce="${nonce}", algorithm=MD5`,
    'Content-Type': contentType, 'Content-Length': 0 });
  res.end();
}

function httpDigestOk(req) {
  if (state.refuse) return false;
  return soap.checkHttpDigest(req.headers.authorization, req.method, users, REALM, state.httpNonces) === null;
}

// The camera's verdict on a request's credentials: 'ok', 'fault' (NotAuthorized) or 'challenge' (401).
function authorize(req, header, operation) {
  if (PRE_AUTH.has(operation)) return 'ok';
  const wsse = !state.refuse && soap.checkUsernameToken(header, users, authNow(), opt.authWindowS * 1000, state.seenNonces) === null;
  if (opt.auth === 'wsse') return wsse ? 'ok' : 'fault';
  if (opt.auth === 'any' && wsse) return 'ok';
  if (httpDigestOk(req)) return 'ok';
  // With credentials in the header but HTTP digest wanted, or none at all: ask for digest.
  return 'challenge';
}

let snapshotJpeg = null;
function snapshot() {
  if (snapshotJpeg) return snapshotJpeg;
  const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=1',
    '-frames:v', '1', '-f', 'mjpeg', '-'], { maxBuffer: 4 << 20 });
  if (r.status === 0 && r.stdout.length > 4) snapshotJpeg = r.stdout;
  return snapshotJpeg;
}

function handleControl(req, res, url) {
  const q = url.searchParams;
  const reply = (status, body) => {
    res.writeHead(status, { 'Content-Type': 'text/plain' });
    res.end(body + '\n');
  };
  switch (url.pathname) {
    case '/control/event': {
      const kind = q.get('topic') || 'motion';
      if (!TOPICS[kind]) return reply(400, 'topic: motion, tamper or input');
      const idx = Number(q.get('source') || '0');
      const value = (q.get('state') || 'true') === 'true';
      let src;
      if (kind === 'input') {
        if (idx !== 0) return reply(400, 'one digital input: 0');
        src = 'DigitalInput_0';
      } else {
        if (!Number.isInteger(idx) || idx < 0 || idx >= sources.length) return reply(400, 'no such source');
        src = sources[idx].token;
      }
      queueEvent(kind, src, value);
      return reply(200, `queued ${kind} ${src} ${value} for ${state.subscriptions.size} subscription(s)`);
    }
    case '/control/refuse': state.refuse = q.get('on') !== '0'; return reply(200, `refuse ${state.refuse}`);
    case '/control/silent': state.silent = q.get('on') !== '0'; return reply(200, `silent ${state.silent}`);
    case '/control/slow': state.slowMs = Math.max(0, Number(q.get('ms') || '0')); return reply(200, `slow ${state.slowMs}`);
    case '/control/state': {
      state.nodes.forEach(settle);
      const body = JSON.stringify({
        clockOffsetMs: state.clockOffsetMs,
        calls: state.calls,
        ptz: state.nodes.map((n) => ({ token: n.token, pan: n.pan, tilt: n.tilt, zoom: n.zoom, moving: !!(n.vx || n.vy || n.vz),
          moves: n.moves, stops: n.stops, homes: n.homes, presets: n.presets.map((p) => ({ token: p.token, name: p.name })) })),
        subscriptions: [...state.subscriptions.values()].map((s) => ({ id: s.id, queued: s.queue.length, pulls: s.pulls,
          renewals: s.renewals, refusedPulls: s.refusedPulls, longestPullMs: s.longestPullMs, termination: isoTime(s.termination) })),
        connections: state.soapConnections, openConnections: state.openSoapConnections, requests: state.soapRequests,
      });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(body);
    }
    default: return reply(404, 'unknown control');
  }
}

async function handleSoap(req, res, path, body) {
  const service = serviceOf(path);
  if (!service) return send(res, 404, fault('Sender', ['ter:InvalidArgVal'], 'No service at this address'));
  // HTTP authentication comes before the message: an empty request (an HTTP client opening its
  // digest exchange) is asked for credentials.
  if (opt.auth !== 'wsse' && !body.trim() && !httpDigestOk(req)) return digestChallenge(res, 'application/soap+xml; charset=utf-8');
  let parsed;
  try {
    parsed = soap.parseRequest(body);
  } catch (e) {
    return send(res, 400, fault('Sender', ['ter:WellFormed'], `Malformed request: ${e.message}`));
  }
  const { header, operation, args } = parsed;
  let handler = service[operation];
  // A device service address answers every service's operations too (some clients use it for all).
  if (!handler && service === device) {
    for (const [name, s] of Object.entries(SERVICES)) {
      if (s[operation] && serviceOf(`/onvif/${name}_service`)) { handler = s[operation]; break; }
    }
  }
  if (!handler) return send(res, 400, fault('Sender', ['ter:ActionNotSupported'], `Unknown operation ${operation}`));
  const verdict = authorize(req, header, operation);
  if (verdict === 'challenge') return digestChallenge(res, 'application/soap+xml; charset=utf-8');
  if (verdict === 'fault') return send(res, 400, fault('Sender', ['ter:NotAuthorized'], 'Sender not authorized'));
  state.calls[operation] = (state.calls[operation] || 0) + 1;
  try {
    const out = await handler(args, { path, onClose: (fn) => res.on('close', fn) });
    send(res, 200, envelope(out));
  } catch (e) {
    if (e instanceof Fault) return send(res, e.status, fault(e.code, e.subcodes, e.message, e.detail));
    process.stderr.write(`onvifcam: ${operation}: ${e.stack}\n`);
    send(res, 500, fault('Receiver', ['ter:Action'], 'Internal error'));
  }
}

function onRequest(req, res) {
  const url = new URL(req.url, 'http://camera');
  if (url.pathname.startsWith('/control/')) return handleControl(req, res, url);
  // The connections that carried a camera request (not a control one), counted once each.
  state.soapRequests++;
  const sock = req.socket;
  if (!sock.onvifcamCounted) {
    sock.onvifcamCounted = true;
    state.soapConnections++;
    state.openSoapConnections++;
    sock.once('close', () => { state.openSoapConnections--; });
  }
  if (state.silent) return;  // accept, read, never answer
  const chunks = [];
  let size = 0;
  req.on('data', (c) => {
    size += c.length;
    if (size > soap.MAX_REQUEST) {
      send(res, 413, fault('Sender', ['ter:InvalidArgVal'], 'Request too large'));
      req.destroy();
      return;
    }
    chunks.push(c);
  });
  req.on('end', () => {
    if (size > soap.MAX_REQUEST) return;
    const go = () => {
      if (state.silent) return;
      const m = /^\/onvif\/snapshot\/(\d+)\.jpg$/.exec(url.pathname);
      if (req.method === 'GET' && m) {
        if (Number(m[1]) >= sources.length) return send(res, 404, '', { 'Content-Type': 'text/plain' });
        if (opt.auth !== 'wsse' && !httpDigestOk(req)) return digestChallenge(res);
        const jpg = snapshot();
        if (!jpg) return send(res, 500, '', { 'Content-Type': 'text/plain' });
        res.writeHead(200, { 'Content-Type': 'image/jpeg', 'Content-Length': jpg.length });
        return res.end(jpg);
      }
      if (req.method !== 'POST') return send(res, 405, '', { 'Content-Type': 'text/plain', Allow: 'POST' });
      handleSoap(req, res, url.pathname, Buffer.concat(chunks).toString('utf8'));
    };
    if (state.slowMs > 0) setTimeout(go, state.slowMs); else go();
  });
}

// ---------------------------------------------------------------------------------------------
// WS-Discovery: Probe in, ProbeMatches out (unicast to the sender).

const WSD = 'http://schemas.xmlsoap.org/ws/2005/04/discovery';
const WSA04 = 'http://schemas.xmlsoap.org/ws/2004/08/addressing';
const DN = 'http://www.onvif.org/ver10/network/wsdl';
let messageNumber = 0;

// Whether the probe's Types (qualified names) and Scopes match this device.
function probeMatches(probe, rawXml) {
  const types = text(probe.Types);
  if (types) {
    for (const t of types.split(/\s+/).filter(Boolean)) {
      const local = t.includes(':') ? t.split(':')[1] : t;
      const prefix = t.includes(':') ? t.split(':')[0] : '';
      // The prefix must stand for the ONVIF network or device namespace.
      const nsDecl = new RegExp(`xmlns:${prefix}="([^"]*)"`).exec(rawXml);
      const ns = nsDecl ? nsDecl[1] : '';
      const ok = (local === 'NetworkVideoTransmitter' && ns === DN) || (local === 'Device' && ns === soap.NS.tds);
      if (!ok) return false;
    }
  }
  const want = text(probe.Scopes);
  if (want) {
    const ours = scopes();
    for (const w of want.split(/\s+/).filter(Boolean)) {
      const ws = w.replace(/\/+$/, '');
      if (!ours.some((o) => o === ws || o.startsWith(ws + '/'))) return false;
    }
  }
  return true;
}

function probeMatchXml(relatesTo) {
  return '<?xml version="1.0" encoding="UTF-8"?>' +
    `<s:Envelope xmlns:s="${soap.NS.s}" xmlns:a="${WSA04}" xmlns:d="${WSD}" xmlns:dn="${DN}" xmlns:tds="${soap.NS.tds}">` +
    `<s:Header><a:MessageID>urn:uuid:${crypto.randomUUID()}</a:MessageID><a:RelatesTo>${esc(relatesTo)}</a:RelatesTo>` +
    `<a:To>${WSA04}/role/anonymous</a:To><a:Action>${WSD}/ProbeMatches</a:Action>` +
    `<d:AppSequence InstanceId="${Math.floor(Date.now() / 1000)}" MessageNumber="${++messageNumber}"/></s:Header>` +
    `<s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:${uuid}</a:Address></a:EndpointReference>` +
    `<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types><d:Scopes>${scopes().map(esc).join(' ')}</d:Scopes>` +
    `<d:XAddrs>${xaddr('device')}</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>`;
}

function onProbe(sock, msg, rinfo) {
  if (msg.length > 16384 || state.silent) return;
  let parsed;
  try {
    const raw = msg.toString('utf8');
    parsed = soap.parseRequest(raw);
    if (parsed.operation !== 'Probe') return;
    const action = text(parsed.header.Action);
    if (action && action !== `${WSD}/Probe`) return;
    if (!probeMatches(parsed.args, raw)) return;
  } catch (e) {
    return;
  }
  const id = text(parsed.header.MessageID) || '';
  const reply = Buffer.from(probeMatchXml(id), 'utf8');
  const go = () => sock.send(reply, rinfo.port, rinfo.address);
  if (state.slowMs > 0) setTimeout(go, Math.min(state.slowMs, 2000)); else go();
}

function startDiscovery() {
  return new Promise((resolve, reject) => {
    const unicast = dgram.createSocket({ type: 'udp4' });
    unicast.on('message', (m, r) => onProbe(unicast, m, r));
    unicast.once('error', reject);
    unicast.bind(0, opt.host, () => {
      if (!opt.multicast) return resolve(unicast.address().port);
      const mc = dgram.createSocket({ type: 'udp4', reuseAddr: true });
      mc.on('message', (m, r) => onProbe(unicast, m, r));
      mc.once('error', reject);
      mc.bind(3702, () => {
        mc.addMembership('239.255.255.250', opt.host);
        resolve(unicast.address().port);
      });
    });
  });
}

// ---------------------------------------------------------------------------------------------

async function main() {
  const tls = opt.tlsCert ? { cert: fs.readFileSync(opt.tlsCert), key: fs.readFileSync(opt.tlsKey) } : null;
  const listen = async (server, port) => {
    server.keepAliveTimeout = 5000;
    server.headersTimeout = 10000;
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, opt.host, resolve);
    });
    return server.address().port;
  };
  const port = await listen(tls && !opt.tlsAlongside ? https.createServer(tls, onRequest) : http.createServer(onRequest),
    opt.port);
  const host = opt.host.includes(':') ? `[${opt.host}]` : opt.host;
  baseUrl = `${tls && !opt.tlsAlongside ? 'https' : 'http'}://${host}:${port}`;
  let httpsPort = 0;
  if (opt.tlsAlongside) {
    httpsPort = await listen(https.createServer(tls, onRequest), 0);
    baseUrl = `https://${host}:${httpsPort}`;
  }
  process.stdout.write(`port ${port}\n`);
  if (opt.discovery) {
    const dport = await startDiscovery();
    process.stdout.write(`discovery-port ${dport}\n`);
  }
  if (httpsPort) process.stdout.write(`https-port ${httpsPort}\n`);
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (opt.stdinStop) {
    process.stdin.on('end', stop);
    process.stdin.resume();
  }
}

main().catch((e) => {
  process.stderr.write(`onvifcam: ${e.message}\n`);
  process.exit(1);
});
