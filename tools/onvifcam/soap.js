// SOAP 1.2 pieces of the camera peer: namespaces, reading a request envelope, writing answers and
// faults, WS-Security UsernameToken checks, HTTP digest checks, xs:duration and xs:dateTime.
'use strict';

const crypto = require('crypto');
const { XMLParser } = require('fast-xml-parser');

const NS = {
  s: 'http://www.w3.org/2003/05/soap-envelope',
  tt: 'http://www.onvif.org/ver10/schema',
  tds: 'http://www.onvif.org/ver10/device/wsdl',
  trt: 'http://www.onvif.org/ver10/media/wsdl',
  tptz: 'http://www.onvif.org/ver20/ptz/wsdl',
  tev: 'http://www.onvif.org/ver10/events/wsdl',
  tse: 'http://www.onvif.org/ver10/search/wsdl',
  trp: 'http://www.onvif.org/ver10/replay/wsdl',
  trc: 'http://www.onvif.org/ver10/recording/wsdl',
  ter: 'http://www.onvif.org/ver10/error',
  wsnt: 'http://docs.oasis-open.org/wsn/b-2',
  wstop: 'http://docs.oasis-open.org/wsn/t-1',
  wsa: 'http://www.w3.org/2005/08/addressing',
  tns1: 'http://www.onvif.org/ver10/topics',
  xs: 'http://www.w3.org/2001/XMLSchema',
  wsse: 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd',
  wsu: 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd',
};
const PASSWORD_DIGEST = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest';

const MAX_REQUEST = 256 * 1024;

function escapeXml(s) {
  return String(s).replace(/[<>&'"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' }[c]));
}

function envelope(body, header = '') {
  const decl = Object.entries(NS).map(([p, u]) => ` xmlns:${p}="${u}"`).join('');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<s:Envelope${decl}>` +
    (header ? `<s:Header>${header}</s:Header>` : '') + `<s:Body>${body}</s:Body></s:Envelope>`;
}

// A SOAP fault: code "Sender" or "Receiver", the subcodes (qualified names such as
// "ter:NotAuthorized"), and the reason text.
// A SOAP 1.2 fault; `detail` (XML) goes in its Detail element when given.
function fault(code, subcodes, reason, detail = '') {
  let sub = '';
  for (let i = subcodes.length - 1; i >= 0; i--)
    sub = `<s:Subcode><s:Value>${subcodes[i]}</s:Value>${sub}</s:Subcode>`;
  return envelope(`<s:Fault><s:Code><s:Value>s:${code}</s:Value>${sub}</s:Code>` +
    `<s:Reason><s:Text xml:lang="en">${escapeXml(reason)}</s:Text></s:Reason>` +
    (detail ? `<s:Detail>${detail}</s:Detail>` : '') + '</s:Fault>');
}

const parser = new XMLParser({
  ignoreAttributes: false,
  attributeNamePrefix: '@',
  removeNSPrefix: true,
  parseTagValue: false,
  parseAttributeValue: false,
  trimValues: true,
  processEntities: true,
  isArray: () => false,
});

// Reads a request envelope: { header, body, operation, args } or throws.
function parseRequest(text) {
  const doc = parser.parse(text, true);
  const env = doc && doc.Envelope;
  if (!env || typeof env !== 'object' || !env.Body || typeof env.Body !== 'object')
    throw new Error('not a SOAP envelope');
  const ops = Object.keys(env.Body).filter((k) => !k.startsWith('@'));
  if (ops.length !== 1) throw new Error('the body holds no single operation');
  const args = env.Body[ops[0]];
  return { header: env.Header || {}, operation: ops[0], args: typeof args === 'object' ? args : {} };
}

// The text of a parsed element (a string, or an object with "#text").
function text(v) {
  if (v === undefined || v === null) return undefined;
  if (typeof v === 'object') return v['#text'] !== undefined ? String(v['#text']) : '';
  return String(v);
}

// All values of a repeated element as an array.
function all(v) {
  if (v === undefined) return [];
  return Array.isArray(v) ? v : [v];
}

// xs:duration to milliseconds (PnYnMnDTnHnMnS, years and months counted as 365 and 30 days);
// NaN when it isn't one.
function parseDuration(s) {
  const m = /^(-)?P(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?$/.exec(String(s).trim());
  if (!m || s.trim() === 'P' || s.trim().endsWith('T')) return NaN;
  const [, neg, y, mo, d, h, mi, sec] = m;
  const ms = ((+(y || 0) * 365 + +(mo || 0) * 30 + +(d || 0)) * 86400 + +(h || 0) * 3600 + +(mi || 0) * 60 +
    +(sec || 0)) * 1000;
  return neg ? -ms : ms;
}

// An absolute xs:dateTime or a duration from `now`, to epoch milliseconds; NaN when neither.
function parseTimeOrDuration(s, now) {
  if (s === undefined) return NaN;
  const str = String(s).trim();
  if (str.startsWith('P') || str.startsWith('-P')) return now + parseDuration(str);
  return parseDateTime(str);
}

function parseDateTime(s) {
  if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?$/.test(String(s).trim())) return NaN;
  let str = String(s).trim();
  if (!/(Z|[+-]\d\d:\d\d)$/.test(str)) str += 'Z';
  return Date.parse(str);
}

function isoTime(ms) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// WS-Security UsernameToken check. Returns null when accepted, else the reason.
//   header: the parsed SOAP header; users: Map name -> password; nowMs: the camera's clock;
//   windowMs: how far Created may be from that clock; seen: a Map of nonces seen (replay check).
function checkUsernameToken(header, users, nowMs, windowMs, seen) {
  const sec = header && header.Security;
  const tok = sec && sec.UsernameToken;
  if (!tok) return 'no UsernameToken';
  const user = text(tok.Username);
  const pwEl = tok.Password;
  const pw = text(pwEl);
  const type = pwEl && typeof pwEl === 'object' ? pwEl['@Type'] : undefined;
  if (!user || !users.has(user) || pw === undefined) return 'unknown user';
  const secret = users.get(user);
  if (type === PASSWORD_DIGEST) {
    const nonceB64 = text(tok.Nonce);
    const created = text(tok.Created);
    if (!nonceB64 || !created) return 'digest without nonce or created';
    const createdMs = parseDateTime(created);
    if (Number.isNaN(createdMs)) return 'bad created time';
    if (Math.abs(createdMs - nowMs) > windowMs) return 'created time outside the window';
    const nonce = Buffer.from(nonceB64, 'base64');
    const want = crypto.createHash('sha1').update(Buffer.concat([nonce, Buffer.from(created, 'utf8'),
      Buffer.from(secret, 'utf8')])).digest('base64');
    if (want !== pw) return 'wrong digest';
    const key = nonceB64 + '|' + created;
    if (seen.has(key)) return 'nonce replayed';
    seen.set(key, nowMs);
    if (seen.size > 4096) {
      for (const [k, t] of seen) if (Math.abs(nowMs - t) > windowMs) seen.delete(k);
      while (seen.size > 4096) seen.delete(seen.keys().next().value);
    }
    return null;
  }
  // PasswordText (or no type): compared as it stands.
  return pw === secret ? null : 'wrong password';
}

// HTTP digest (RFC 7616, MD5, qop=auth). Returns null when the Authorization header is accepted.
function checkHttpDigest(authorization, method, users, realm, nonces) {
  if (!authorization || !/^Digest\s/i.test(authorization)) return 'no digest';
  const params = {};
  const re = /(\w+)=(?:"([^"]*)"|([^\s,]+))/g;
  let m;
  while ((m = re.exec(authorization.slice(7))) !== null) params[m[1].toLowerCase()] = m[2] !== undefined ? m[2] : m[3];
  const { username, nonce, uri, response, qop, nc, cnonce } = params;
  if (!username || !users.has(username) || !nonce || !uri || !response) return 'incomplete digest';
  if (params.realm !== realm) return 'wrong realm';
  if (!nonces.has(nonce)) return 'stale nonce';
  const md5 = (s) => crypto.createHash('md5').update(s).digest('hex');
  const ha1 = md5(`${username}:${realm}:${users.get(username)}`);
  const ha2 = md5(`${method}:${uri}`);
  const want = qop ? md5(`${ha1}:${nonce}:${nc}:${cnonce}:${qop}:${ha2}`) : md5(`${ha1}:${nonce}:${ha2}`);
  return want === response ? null : 'wrong digest response';
}

module.exports = {
  NS, PASSWORD_DIGEST, MAX_REQUEST, escapeXml, envelope, fault, parseRequest, text, all, parseDuration,
  parseTimeOrDuration, parseDateTime, isoTime, checkUsernameToken, checkHttpDigest,
};
