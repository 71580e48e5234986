-- Local device list.
CREATE TABLE DeviceInfo (
    djLsh     INTEGER PRIMARY KEY AUTOINCREMENT,
    p2p       TEXT,
    pushtype  TEXT,
    devname   TEXT,
    uuid      TEXT,
    IP        TEXT,
    domain    TEXT,
    userName  TEXT,
    passwd    TEXT,
    port      TEXT,
    chnNum    TEXT,
    online    TEXT,
    photoPath TEXT,
    remark    TEXT,
    -- Standard cameras (kind '1' by stream, '2' ONVIF): stream addresses without credentials,
    -- transport '0' TCP, '1' UDP; an ONVIF camera's abilities in caps.
    -- An ONVIF camera reached over HTTPS: https '1', and the SHA-256 fingerprint of the
    -- certificate the user trusted for it, if any.
    -- Stores of earlier releases lack these seven (or the last two); the device-list store adds
    -- them when it opens one.
    kind      TEXT DEFAULT '0',
    mainAddr  TEXT DEFAULT '',
    subAddr   TEXT DEFAULT '',
    transport TEXT DEFAULT '0',
    caps      TEXT DEFAULT '',
    https     TEXT DEFAULT '0',
    certificate TEXT DEFAULT ''
);
