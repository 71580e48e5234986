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
    -- Standard cameras (kind '1'): stream addresses without credentials, transport '0' TCP, '1' UDP.
    -- Stores of earlier releases lack these four; the device-list store adds them when it opens one.
    kind      TEXT DEFAULT '0',
    mainAddr  TEXT DEFAULT '',
    subAddr   TEXT DEFAULT '',
    transport TEXT DEFAULT '0'
);
